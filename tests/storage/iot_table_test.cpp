// Index-organised table operations over a piece list of two local
// iotlets: routing by low key (a key equal to a low key goes to the iotlet
// before), the primary key checked after the insert and across pieces,
// updates that keep or renew the ROWID, a full iotlet without a split, and
// a list without iotlets.
#include <gtest/gtest.h>

#include "runtime/sys_state.h"
#include "storage/btree/bt_idx.h"
#include "tests/storage/iot_env.h"

using namespace iot_test;

namespace {

std::atomic<uint32_t> tab_sto_a{0}, tab_sto_b{0};
std::atomic<int> tab_lookups{0}, tab_split_calls{0};

void tab_local_major(uint32_t gsto, bool, uint16_t *node, uint32_t *store_no, uint32_t *split) {
  tab_lookups.fetch_add(1, std::memory_order_relaxed);
  *node = (uint16_t)my_node_id;
  *store_no = gsto == 900 ? tab_sto_a.load() : tab_sto_b.load();
  *split = 0;
}

class IotTabEnv {
 public:
  IotTabEnv() {
    a = env.new_store(900);
    b = env.new_store(901);
    tab_sto_a = a->store_no;
    tab_sto_b = b->store_no;
    lets[0] = get_iotlet_info(0, a->store_no, 1);
    get_iotlet_info(0, b->store_no, 1);
    auto low = iot_brow("m", "");
    lets[1] = make_iotlet(low.data(), 901, 1);
    list = BtParti{900, 2, lets};
    tab = IotTab{"T", 1, kIotRaw, &list, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    set_bt_piece_if(BtPieceIf{tab_local_major, nullptr});
  }
  ~IotTabEnv() { set_bt_piece_if(BtPieceIf{}); }
  ROWID insert(const std::string &k, const std::string &v) {
    Rec r({Col{k}, Col{v}});
    return insert_iot_table(&tab, 0, &r.rec, 0);
  }
  std::vector<uint8_t> read(const ROWID &id) {
    IotCell c;
    load_iot_vi_row(&tab, id, &c.v);
    return c.bytes();
  }
  int check(const std::string &k) {
    Key1 key(k);
    return iot_check_unique(&tab, 0, &key.key);
  }

  IotEnv env;
  Store *a = nullptr, *b = nullptr;
  void *lets[2] = {};
  BtParti list{};
  IotTab tab{};
};

uint32_t tab_gsto_of(const ROWID &id) { return (uint32_t)((uint64_t)id.pos >> 32); }

int tab_err_of(const std::function<void()> &f) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

}  // namespace

TEST(IotTable, RoutingAndThePrimaryKey) {
  IotTabEnv t;
  EXPECT_EQ(tab_gsto_of(t.insert("a", "1")), 900u);
  EXPECT_EQ(tab_gsto_of(t.insert("z", "1")), 901u);
  ROWID m = t.insert("m", "1");
  EXPECT_EQ(tab_gsto_of(m), 900u) << "a key equal to a low key goes to the iotlet before";
  EXPECT_EQ(t.check("m"), 1);
  // A second row of the key is taken back and refused.
  EXPECT_EQ(tab_err_of([&] { t.insert("m", "2"); }), 12);
  EXPECT_EQ(t.check("m"), 1);
  EXPECT_EQ(tab_err_of([&] { t.insert("z", "2"); }), 12);
  // Equal keys in two pieces are both counted.
  ROWID id{};
  auto r = iot_brow("m", "in b");
  ASSERT_EQ(insert_iot_row(t.b, r.data(), kIotRaw, 1, id, 0), 0);
  EXPECT_EQ(t.check("m"), 2);
  EXPECT_EQ(t.check("q"), 0);
  // An import is routed the same way and registers no undo or row redo.
  int64_t undo = t.env.heap.trans()->last_undo_pos;
  size_t r0 = redo_log().size();
  auto q = iot_brow("q", "imported");
  import_iot_table(&t.tab, 0, q.data());
  EXPECT_EQ(t.check("q"), 1);
  Key1 qk("q");
  EXPECT_EQ(iot_check_ukey(t.b, &qk.key, 1), 1);
  EXPECT_EQ(t.env.heap.trans()->last_undo_pos, undo);
  EXPECT_EQ(t.env.heap.kinds(XK_IOT_INSERT, r0), 0);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(IotTable, UpdatesKeepOrRenewTheRowid) {
  IotTabEnv t;
  ROWID id = t.insert("b", "first");
  // Rows in front of it split the leaf and move it.
  for (int i = 0; i < 300; ++i) t.insert("a" + iot_key((uint64_t)i), std::string(100, 'x'));
  ASSERT_GT(t.a->hot_blk_no, 1);
  {
    Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(1, Col{"second"});
    ROWID after = update_iot_table_row(&t.tab, 0, id, &r.rec, 0);
    EXPECT_EQ(after.pos, id.pos) << "a non-key update keeps the ROWID";
    EXPECT_EQ(after.rec_id, id.rec_id);
    EXPECT_EQ(col_of(t.read(id).data(), 1), "second");
  }
  {
    // The key assigned its old value: the mark decides, a new row.
    Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(0, Col{"b"});
    ROWID after = update_iot_table_row(&t.tab, 0, id, &r.rec, 0);
    EXPECT_NE(after.rec_id, id.rec_id);
    EXPECT_TRUE(t.read(id).empty()) << "the old row is gone";
    auto row = t.read(after);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(col_of(row.data(), 0), "b");
    EXPECT_EQ(col_of(row.data(), 1), "second") << "unset columns come from the old row";
    EXPECT_TRUE(var_is_null(&r.cells[1])) << "the record is given back as it came";
    EXPECT_EQ(t.check("b"), 1);
    // A key moved into the other iotlet.
    Rec r2({heap_test::null_col(), heap_test::null_col()});
    r2.change(0, Col{"y"});
    ROWID moved = update_iot_table_row(&t.tab, 0, after, &r2.rec, 0);
    EXPECT_EQ(tab_gsto_of(moved), 901u);
    EXPECT_EQ(t.check("b"), 0);
    EXPECT_EQ(col_of(t.read(moved).data(), 1), "second");
    delete_iot_table_row(&t.tab, moved, 0);
    EXPECT_TRUE(t.read(moved).empty());
    EXPECT_EQ(tab_err_of([&] { update_iot_table_row(&t.tab, 0, moved, &r.rec, 0); }), 802);
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(IotTable, AFullIotletWithoutASplitAndAnEmptyList) {
  IotTabEnv t;
  int err = 0;
  for (int i = 0; i < 5000 && !err; ++i)
    err = tab_err_of([&] { t.insert("c" + iot_key((uint64_t)i * 7919 % 10007), std::string(700, 'f')); });
  EXPECT_EQ(err, 47);
  // A split door that leaves the iotlet full: the row gives up with 47
  // after its hundredth split request.
  tab_split_calls = 0;
  set_iot_split_fn([](IotTab *, int, uint32_t, uint32_t, const uint8_t *, int) { ++tab_split_calls; });
  err = 0;
  for (int i = 0; i < 5000 && !err; ++i)
    err = tab_err_of([&] { t.insert("d" + iot_key((uint64_t)i), std::string(700, 'f')); });
  set_iot_split_fn(nullptr);
  EXPECT_EQ(err, 47);
  EXPECT_EQ(tab_split_calls.load(), 100);
  BtParti none{0, 0, nullptr};
  IotTab empty{"E", 1, kIotRaw, &none, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  Rec r({Col{"k"}, Col{"v"}});
  EXPECT_EQ(tab_err_of([&] { insert_iot_table(&empty, 0, &r.rec, 0); }), 847);
  EXPECT_EQ(tab_err_of([&] { insert_iot_table(&empty, 1, &r.rec, 0); }), 1142);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// A piece whose store is no longer the major copy: an update gives up with
// 1132 after 99 waits (a hundred look-ups of the major), an insert once its
// re-routings are used up; nothing is changed.
TEST(IotTable, NotTheMajorCopyAnyMore) {
  IotTabEnv t;
  ROWID z = t.insert("z", "kept");
  {
    MutexLock lk(store_latch(t.b->store_no));
    set_state_bits(t.b, STO_MIRROR);
  }
  Rec r({heap_test::null_col(), heap_test::null_col()});
  r.change(1, Col{"changed"});
  tab_lookups = 0;
  EXPECT_EQ(tab_err_of([&] { update_iot_table_row(&t.tab, 0, z, &r.rec, 0); }), 1132);
  EXPECT_EQ(tab_lookups.load(), 100);
  EXPECT_EQ(tab_err_of([&] { t.insert("y", "new"); }), 1132);
  {
    MutexLock lk(store_latch(t.b->store_no));
    set_state_bits(t.b, STO_MAJOR);
  }
  EXPECT_EQ(col_of(t.read(z).data(), 1), "kept");
  EXPECT_EQ(t.check("y"), 0);
  EXPECT_EQ(curr_thd->latch_num, 0);
}
