// The table row operations on an index-organised table: insert, update and
// delete through the catalog's row door reach the iotlets of the table's
// key index (two local pieces, the second from key "m"); the duplicate key
// is refused with the table unchanged, a key change gives a new ROWID, the
// changes are taken back by the transaction's undo, and what the layer
// cannot store for this kind is refused, never stored wrongly.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/cons/cons.h"
#include "catalog/cons/cons_check.h"
#include "storage/txn/trans_life.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/iot_key_check.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "types/ttype.h"
#include "tests/storage/iot_env.h"

using namespace iot_test;

namespace {

std::atomic<uint32_t> ops_sto_a{0}, ops_sto_b{0};

void ops_local_major(uint32_t gsto, bool, uint16_t *node, uint32_t *store_no, uint32_t *split) {
  *node = (uint16_t)my_node_id;
  *store_no = gsto == 910 ? ops_sto_a.load() : ops_sto_b.load();
  *split = 0;
}

int ops_err_of(const std::function<void()> &f) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

class IotOpsEnv {
 public:
  IotOpsEnv() {
    install_tab_row_ops();
    set_bt_piece_if(BtPieceIf{ops_local_major, nullptr});
    a = env.new_store(910);
    b = env.new_store(911);
    ops_sto_a = a->store_no;
    ops_sto_b = b->store_no;
    mem = (MemCtx *)create_link_mem(cata_mem, false);
    lets = (void **)mc_alloc0(mem, sizeof(void *) * 2);
    lets[0] = get_iotlet_info(0, a->store_no, 1);
    get_iotlet_info(0, b->store_no, 1);
    auto low = iot_brow("m", "");
    lets[1] = make_iotlet(low.data(), 911, 1);
    tab = (Table *)mc_alloc0(mem, sizeof(Table));
    tab->name = mc_strdup(mem, "T");
    tab->table_type = TAB_IOT;
    tab->acl_mask = 15;
    tab->field_num = 2;
    tab->parti_num = tab->subparti_num = 1;
    tab->fields = (FieldInfo *)mc_alloc0(mem, sizeof(FieldInfo) * 2);
    tab->fields[0].name = mc_strdup(mem, "K");
    tab->fields[0].not_null = 1;
    tab->fields[1].name = mc_strdup(mem, "V");
    Index *x = (Index *)mc_alloc0(mem, sizeof(Index));
    x->table = tab;
    x->mem = mem;
    x->key_num = 1;
    x->key_cols = key_cols;
    x->key_types = key_types;
    x->is_primary = 1;
    x->usable = 1;
    x->parti_num = x->subparti_num = 1;
    x->idx_partis = &list;
    list = BtParti{910, 2, lets};
    tab->iot_index = x;
  }
  ~IotOpsEnv() {
    set_bt_piece_if(BtPieceIf{});
    set_major_store_fn(nullptr);
    set_btidx_open_fn(nullptr);
    reset_tab_row_op_if();
    mem->clear(mem);
    mc_free(mc_owner(mem), mem);
  }
  ROWID insert(const std::string &k, const std::string &v) {
    heap_test::Rec r({heap_test::Col{k}, heap_test::Col{v}});
    ROWID id{};
    insert_table_row(tab, &r.rec, &id, 0);
    return id;
  }
  // The value the transaction sees, "<gone>" when none.
  std::string value(const ROWID &id) {
    IotCell c;
    IotTab t{"T", 1, kIotRaw, &list, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    load_iot_vi_row(&t, id, &c.v);
    if (var_is_null(&c.v) || iot_row_deleted((const uint8_t *)var_ptr(&c.v))) return "<gone>";
    return col_of((const uint8_t *)var_ptr(&c.v), 1);
  }
  int live(const std::string &k) {
    Key1 key(k);
    IotTab t{"T", 1, kIotRaw, &list, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    return iot_check_unique(&t, 0, &key.key);
  }
  uint32_t gsto_of(const ROWID &id) { return (uint32_t)((uint64_t)id.pos >> 32); }

  IotEnv env;
  Store *a = nullptr, *b = nullptr;
  MemCtx *mem = nullptr;
  void **lets = nullptr;
  BtParti list{};
  int32_t key_cols[1] = {0};
  uint8_t key_types[1] = {0};
  Table *tab = nullptr;
};

}  // namespace

TEST(TabIotOps, InsertRoutesAndRefusesADuplicateKey) {
  IotOpsEnv t;
  ROWID a = t.insert("a", "1");
  ROWID z = t.insert("z", "2");
  EXPECT_EQ(t.gsto_of(a), 910u);
  EXPECT_EQ(t.gsto_of(z), 911u);
  EXPECT_NE(a.rec_id, z.rec_id);
  EXPECT_EQ(t.value(a), "1");
  EXPECT_EQ(t.value(z), "2");
  // The second row of a key is taken back: one live row stays.
  EXPECT_EQ(ops_err_of([&] { t.insert("z", "again"); }), 12);
  EXPECT_EQ(t.live("z"), 1);
  EXPECT_EQ(t.value(z), "2");
  // The key column keeps its NOT NULL.
  EXPECT_EQ(ops_err_of([&] {
              heap_test::Rec r({heap_test::null_col(), heap_test::Col{"x"}});
              ROWID id{};
              insert_table_row(t.tab, &r.rec, &id, 0);
            }),
            134);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(TabIotOps, UpdateAndDeleteFollowTheKey) {
  IotOpsEnv t;
  ROWID b = t.insert("b", "old");
  t.insert("q", "other");
  {
    // A non-key change stays in place.
    heap_test::Rec before({heap_test::Col{"b"}, heap_test::Col{"old"}});
    heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(1, heap_test::Col{"new"});
    ROWID id = b;
    update_table_row(t.tab, &id, &before.rec, &r.rec, true, 0);
    EXPECT_EQ(id.pos, b.pos);
    EXPECT_EQ(id.rec_id, b.rec_id);
    EXPECT_EQ(t.value(b), "new");
  }
  ROWID moved{};
  {
    // A new key moves the row to the piece of that key, with a new ROWID
    // handed back to the caller; the other columns come along.
    heap_test::Rec before({heap_test::Col{"b"}, heap_test::Col{"new"}});
    heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(0, heap_test::Col{"x"});
    moved = b;
    update_table_row(t.tab, &moved, &before.rec, &r.rec, true, 0);
    EXPECT_NE(moved.rec_id, b.rec_id);
    EXPECT_EQ(t.gsto_of(moved), 911u);
    EXPECT_EQ(t.value(moved), "new");
    EXPECT_EQ(t.value(b), "<gone>");
    EXPECT_EQ(t.live("b"), 0);
  }
  {
    // A key change onto a live key is refused, the row left as it was.
    heap_test::Rec before({heap_test::Col{"x"}, heap_test::Col{"new"}});
    heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(0, heap_test::Col{"q"});
    ROWID id = moved;
    EXPECT_EQ(ops_err_of([&] { update_table_row(t.tab, &id, &before.rec, &r.rec, true, 0); }), 12);
    EXPECT_EQ(t.live("q"), 1);
  }
  heap_test::Rec before({heap_test::Col{"x"}, heap_test::Col{"new"}});
  delete_table_row(t.tab, &moved, &before.rec, 0);
  EXPECT_EQ(t.live("x"), 0);
  EXPECT_EQ(t.value(moved), "<gone>");
  // A row already marked stays deleted.
  EXPECT_EQ(ops_err_of([&] { delete_table_row(t.tab, &moved, &before.rec, 0); }), 0);
  EXPECT_EQ(t.live("x"), 0);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(TabIotOps, RollbackTakesEveryChangeBack) {
  IotOpsEnv t;
  ROWID kept = t.insert("c", "committed");
  TransCtl *tr = t.env.heap.trans();
  int64_t mark = tr->last_undo_pos;
  ROWID n = t.insert("n", "new");
  {
    heap_test::Rec before({heap_test::Col{"c"}, heap_test::Col{"committed"}});
    heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(1, heap_test::Col{"changed"});
    ROWID id = kept;
    update_table_row(t.tab, &id, &before.rec, &r.rec, true, 0);
  }
  heap_test::Rec before({heap_test::Col{"n"}, heap_test::Col{"new"}});
  delete_table_row(t.tab, &n, &before.rec, 0);
  undo_back_to(tr, mark);
  EXPECT_EQ(t.value(kept), "committed");
  EXPECT_EQ(t.live("c"), 1);
  EXPECT_EQ(t.live("n"), 0);
  // The key is free again after the rollback.
  t.insert("n", "again");
  EXPECT_EQ(t.live("n"), 1);
}

TEST(TabIotOps, WhatThisKindCannotStoreIsRefused) {
  struct Case {
    const char *what;
    std::function<void(IotOpsEnv &)> set;
    int flags;
    int err;
  };
  const Case cases[] = {
      {"stored", [](IotOpsEnv &) {}, 0, 0},
      {"no insert right", [](IotOpsEnv &e) { e.tab->acl_mask = 0; }, 0, 371},
      {"partitioned on no key column", [](IotOpsEnv &e) { e.tab->iot_index->parti_num = 2; }, 0, 245},
      {"key not the leading column", [](IotOpsEnv &e) { e.key_cols[0] = 1; }, 0, 245},
      {"large-object column", [](IotOpsEnv &e) { e.tab->lob_num = 1; }, 0, 245},
      {"replacing insert", [](IotOpsEnv &) {}, 0x100, 245},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    IotOpsEnv t;
    c.set(t);
    heap_test::Rec r({heap_test::Col{"k"}, heap_test::Col{"v"}});
    ROWID id{};
    EXPECT_EQ(ops_err_of([&] { insert_table_row(t.tab, &r.rec, &id, c.flags); }), c.err);
    EXPECT_EQ(t.live("k"), c.err == 0 ? 1 : 0);
  }
}

// The constraint layer's key checks, by record and by serialised row: the
// key taken from the named column wherever it lies, counted over the
// pieces that may hold it; a deleted row and a NULL key count as none.
TEST(TabIotOps, KeyChecksByRecordAndSerialisedRow) {
  IotOpsEnv t;
  t.insert("b", "1");
  t.insert("m", "low key of the second piece");
  ROWID x = t.insert("x", "2");
  {
    heap_test::Rec before({heap_test::Col{"x"}, heap_test::Col{"2"}});
    delete_table_row(t.tab, &x, &before.rec, 0);
  }
  Index *idx = t.tab->iot_index;
  struct Case {
    const char *key;
    int want;
  };
  // The key in column 1 of a record of another shape, as a foreign key's
  // child row carries it.
  const int32_t cols[1] = {1};
  for (const Case &c : {Case{"b", 1}, Case{"m", 1}, Case{"a", 0}, Case{"x", 0}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.key ? c.key : "NULL");
    heap_test::Rec r({heap_test::Col{"other"}, c.key ? heap_test::Col{c.key} : heap_test::null_col()});
    EXPECT_EQ(iot_check_unique(idx, &r.rec, cols, 1, 0), c.want);
    EXPECT_EQ(iot_check_fkey(idx, &r.rec, cols, 1, 0), c.want);
    int len = 0;
    SRow *s = make_srow(r.rec.vals, 2, len);
    EXPECT_EQ(iot_check_unique(idx, s, cols, 1, 0), c.want);
    EXPECT_EQ(iot_check_fkey(idx, s, cols, 1, 0), c.want);
    mc_free(mc_owner(s), s);
  }
  const int32_t bad[1] = {5};
  heap_test::Rec r({heap_test::Col{"b"}});
  EXPECT_EQ(ops_err_of([&] { iot_check_unique(idx, &r.rec, bad, 1, 0); }), 245);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// The constraint layer asks the key index of an index-organised table: a
// duplicate key is refused before the row is stored (the pre-check), and
// a foreign key naming the table finds its parent through the iotlets;
// the child's key may lie in any column and reach its value by reference.
TEST(TabIotOps, ConstraintLayerChecksTheKeys) {
  IotOpsEnv t;
  t.insert("b", "1");
  ROWID x = t.insert("x", "2");
  {
    heap_test::Rec before({heap_test::Col{"x"}, heap_test::Col{"2"}});
    delete_table_row(t.tab, &x, &before.rec, 0);
  }
  auto *pk = (UkeyCons *)mc_alloc0(t.mem, sizeof(UkeyCons));
  pk->kind = CONS_UKEY;
  pk->enabled = pk->valid = 1;
  pk->index = t.tab->iot_index;
  pk->table_type = TAB_IOT;
  pk->key_num = 1;
  pk->keys = t.key_cols;
  t.tab->mem = t.mem;
  cons_append(t.tab, pk);

  // A child table whose column 1 refers to the key.
  Table *child = (Table *)mc_alloc0(t.mem, sizeof(Table));
  child->name = mc_strdup(t.mem, "C");
  child->mem = t.mem;
  child->table_type = TAB_HEAP;
  child->field_num = 2;
  child->fields = (FieldInfo *)mc_alloc0(t.mem, sizeof(FieldInfo) * 2);
  static int32_t child_cols[1] = {1}, parent_cols[1] = {0};
  auto *fk = new (mc_alloc0(t.mem, sizeof(CheckFKey))) CheckFKey{};
  fk->kind = CONS_CHECK_FKEY;
  fk->enabled = fk->valid = 1;
  fk->col_num = 1;
  fk->cols = child_cols;
  fk->match = 'U';
  FkTarget target{t.tab->iot_index, TAB_IOT, child_cols, parent_cols};
  fk->target.store(&target, std::memory_order_release);
  cons_append(child, fk);

  const int saved_mode = check_unique_mode.load();
  check_unique_mode.store(2);
  struct Case {
    const char *key;  // nullptr: NULL
    bool by_ref;
    int ukey, fkey;   // errors of the key's pre-check and of the child row
  };
  const Case cases[] = {
      {"b", false, 12, 0}, {"b", true, 12, 0}, {"c", false, 0, 233},
      {"x", false, 0, 233}, {"x", true, 0, 233}, {nullptr, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key ? c.key : "NULL") + (c.by_ref ? " by reference" : ""));
    heap_test::Rec r({c.key ? heap_test::Col{c.key} : heap_test::null_col(), heap_test::Col{"v"}});
    ZMVar cells[2];
    cells[0] = r.rec.vals[0];
    cells[0].cap = 0;
    cells[0].buf = nullptr;
    cells[1] = cells[0];
    if (c.by_ref) {
      memset((void *)&cells[0], 0, sizeof(ZMVar));
      cells[0].len = VF_REF;
      cells[0].data.ref = &cells[1];
    }
    Record own{2, cells};
    if (c.key) {
      EXPECT_EQ(ops_err_of([&] { cons_check_insert(t.tab, &own); }), c.ukey);
    }
    // The child's key in column 1, the parent's in column 0.
    ZMVar kid[2];
    memset((void *)kid, 0, sizeof(kid));
    kid[1] = cells[0];
    Record crow{2, kid};
    EXPECT_EQ(ops_err_of([&] { cons_check_insert(child, &crow); }), c.fkey);
  }
  // Without the pre-check the insert itself refuses the second row.
  check_unique_mode.store(1);
  heap_test::Rec dup({heap_test::Col{"b"}, heap_test::Col{"v"}});
  EXPECT_EQ(ops_err_of([&] { cons_check_insert(t.tab, &dup.rec); }), 0);
  EXPECT_EQ(ops_err_of([&] { t.insert("b", "again"); }), 12);
  check_unique_mode.store(saved_mode);
  EXPECT_EQ(t.live("b"), 1);
  {
    // A key change checked at the statement's end re-reads the row by its
    // new ROWID, an iotlet position.
    const int saved_delay = delay_check_unique.load();
    delay_check_unique.store(1);
    ROWID id = t.insert("d", "v");
    heap_test::Rec before({heap_test::Col{"d"}, heap_test::Col{"v"}});
    heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(0, heap_test::Col{"e"});
    update_table_row(t.tab, &id, &before.rec, &r.rec, true, 0);
    EXPECT_EQ(ops_err_of([&] { do_all_on_cmd_ok(t.env.heap.trans()); }), 0);
    delay_check_unique.store(saved_delay);
    EXPECT_EQ(t.live("e"), 1);
  }
  cons_take(child, fk);
  cons_take(t.tab, pk);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// A key index hash-partitioned on the key: each row goes to the piece list
// of its partition (910 for partition 0, 911 for 1), the key checks look
// there, and a key change moves the row to the new key's partition; a
// partition marked absent takes no row (429). A partition column outside
// the key is refused: a non-key update would leave the row in its old
// partition.
TEST(TabIotOps, PartitionedKeyIndexRoutesEachRow) {
  IotOpsEnv t;
  Index *x = t.tab->iot_index;
  void *first_b = get_iotlet_info(0, t.b->store_no, 1);
  BtParti parts[2] = {BtParti{910, 1, &t.lets[0]}, BtParti{911, 1, &first_b}};
  x->idx_partis = parts;
  x->parti_type = PARTI_HASH;
  x->parti_num = 2;
  x->parti_key_num = 1;
  x->parti_keys = t.key_cols;
  auto parti_of = [&](const std::string &k) {
    heap_test::Rec r({heap_test::Col{k}, heap_test::Col{"v"}});
    return get_parti_no(x, &r.rec);
  };
  auto live = [&](const std::string &k) {
    heap_test::Rec r({heap_test::Col{k}, heap_test::Col{"v"}});
    return iot_check_unique(x, &r.rec, t.key_cols, 1, 0);
  };
  int seen[2] = {0, 0};
  std::vector<std::pair<std::string, ROWID>> rows;
  for (const char *k : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    SCOPED_TRACE(k);
    ROWID id = t.insert(k, std::string("v") + k);
    int p = parti_of(k);
    ASSERT_TRUE(p == 0 || p == 1);
    ++seen[p];
    EXPECT_EQ(t.gsto_of(id), p == 0 ? 910u : 911u);
    EXPECT_EQ(live(k), 1);
    rows.emplace_back(k, id);
  }
  ASSERT_GT(seen[0], 0);
  ASSERT_GT(seen[1], 0);
  EXPECT_EQ(live("zz"), 0);
  EXPECT_EQ(ops_err_of([&] { t.insert("c", "again"); }), 12);
  // A key change into the other partition.
  auto [from, id] = rows[0];
  std::string to;
  for (const char *k : {"p", "q", "r", "s", "t", "u"})
    if (to.empty() && parti_of(k) != parti_of(from)) to = k;
  ASSERT_FALSE(to.empty());
  heap_test::Rec before({heap_test::Col{from}, heap_test::Col{"v" + from}});
  heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
  r.change(0, heap_test::Col{to});
  ROWID moved = id;
  update_table_row(t.tab, &moved, &before.rec, &r.rec, true, 0);
  EXPECT_EQ(t.gsto_of(moved), parti_of(to) == 0 ? 910u : 911u);
  EXPECT_EQ(t.value(moved), "v" + from);
  EXPECT_EQ(live(from), 0);
  EXPECT_EQ(live(to), 1);
  // A partition the table marks absent takes no row, inserted or moved in:
  // the scans pass it by.
  uint8_t online = 0x01;
  t.tab->parti_type = PARTI_HASH;
  t.tab->parti_num = 2;
  t.tab->parti_online = &online;
  std::string on, off;
  for (const char *k : {"j", "k", "l", "m", "n", "o"}) {
    if (parti_of(k) == 0 && on.empty() && live(k) == 0) on = k;
    if (parti_of(k) == 1 && off.empty() && live(k) == 0) off = k;
  }
  ASSERT_FALSE(on.empty());
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(ops_err_of([&] { t.insert(off, "v"); }), 429);
  EXPECT_EQ(live(off), 0);
  ROWID kept = t.insert(on, "v");
  heap_test::Rec kb({heap_test::Col{on}, heap_test::Col{"v"}});
  heap_test::Rec kr({heap_test::null_col(), heap_test::null_col()});
  kr.change(0, heap_test::Col{off});
  EXPECT_EQ(ops_err_of([&] { update_table_row(t.tab, &kept, &kb.rec, &kr.rec, true, 0); }), 429);
  EXPECT_EQ(live(off), 0);
  t.tab->parti_online = nullptr;
  t.tab->parti_type = 0;
  t.tab->parti_num = 1;
  // Range bounds that leave a key without a partition (1142) or, under a
  // hash partition, without a sub-partition (1143); nothing is stored.
  auto bound = [&](const char *v) {
    Key *k = key_alloc(t.mem, 1);
    k->count = 1;
    k->ent[0].type_id = TID_CHAR;
    mcSetData(t.mem, &k->ent[0].val, v, (uint32_t)strlen(v));
    return (void *)k;
  };
  void *bounds[2] = {bound("h"), bound("p")};
  x->parti_type = PARTI_RANGE;
  x->parti_vals = bounds;
  EXPECT_EQ(ops_err_of([&] { t.insert("w", "v"); }), 1142);
  x->parti_type = PARTI_HASH;
  x->subparti_type = PARTI_RANGE;
  x->subparti_num = 2;
  x->subparti_key_num = 1;
  x->subparti_keys = t.key_cols;
  x->subparti_vals = bounds;
  EXPECT_EQ(ops_err_of([&] { t.insert("w", "v"); }), 1143);
  EXPECT_EQ(ops_err_of([&] { live("w"); }), 1143);
  x->subparti_num = 1;
  EXPECT_EQ(live("w"), 0);
  // Partitioned on the non-key column.
  int32_t other[1] = {1};
  x->parti_keys = other;
  EXPECT_EQ(ops_err_of([&] { t.insert("k", "v"); }), 245);
  EXPECT_EQ(ops_err_of([&] { live("a"); }), 245);
  EXPECT_EQ(curr_thd->latch_num, 0);
}
