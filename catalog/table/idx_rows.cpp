/*
 * Writes, queries and rewrites index rows in SYS_INDEXES through catalog scans, and hands an
 * index's build and its B-tree check to the storage layer. Lookups open their scan with a last
 * argument of false, while the rewrites pass true and go through change_first, which updates the
 * row through that same scan. The check walks slots and then pieces, reaching a piece directly or
 * by remote call depending on the node that holds it.
 */
#include "catalog/table/idx_rows.h"

#include <strings.h>
#include <time.h>

#include <cstdio>
#include <vector>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/rt_idx.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "cluster/gstore/gcall.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/store/store.h"

using namespace tab_rows;

namespace {

// Local time in microseconds: the clock's seconds shifted by the
// server's zone offset.
int64_t local_now_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The offset is in seconds, so it is added before scaling: 10 s and 5000 ns with an offset of
  // 3600 give (10 + 3600) x 1000000 + 5 = 3610000005.
  return ((int64_t)ts.tv_sec + g_sys_timez) * 1000000 + ts.tv_nsec / 1000;
}

// Callers pass the raw pointer of a temporary scan; the temporary lives until the whole call
// expression ends, so the pointer holds through the update. Just the first matching row is
// changed, even when the scan would find more.
template <class F>
void change_first(CScan *cs, F fill) {
  if (!cs->begin() || !cs->next()) return;
  RowRec r(cs->table());
  fill(&r.rec, cs->table());
  cs->update(&r.rec);
}

std::unique_ptr<CScan> by_keys(Table *tab, const char *keys) {
  ZMVar kt = int_key(tab->obj_id), kk = text_key(keys);
  std::unique_ptr<CScan> cs(new CScan(tab->db_id, sys_tab("SYS_INDEXES"), "TABLE_ID", &kt, true));
  cs->add_key("KEYS", &kk);
  return cs;
}

// Key cells of one piece, released at scope end.
struct KeyCells {
  std::vector<ZMVar> v;
  // Cells start as NULL, so the destructor can release cells that were never filled, as when an
  // error is raised between the minimum and the maximum read. At least one cell exists even for k
  // = 0.
  explicit KeyCells(int k) : v((size_t)(k > 0 ? k : 1), ZMVar{}) {
    for (auto &c : v) var_set_null(&c);
  }
  ~KeyCells() {
    for (auto &c : v) var_release(&c);
  }
};

// > 0 when a is above b, by each entry's comparison; NULL sorts first.
int cmp_keys(const Index *idx, const ZMVar *a, const ZMVar *b) {
  // The first column that differs decides. With NULL against 5 the result is -1, with 5 against
  // NULL it is 1, and two NULLs are equal and pass on to the next column; cmp_func is not called
  // with a NULL on either side.
  for (int i = 0; i < idx->key_num; ++i) {
    bool na = var_is_null(&a[i]), nb = var_is_null(&b[i]);
    int c;
    if (na || nb)
      c = na == nb ? 0 : (na ? -1 : 1);
    else
      c = idx->keys[i].cmp_func(var_ptr(&a[i]), (int)var_len(&a[i]), var_ptr(&b[i]), (int)var_len(&b[i]));
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

void reg_index_info(const IdxRowDesc &d) {
  Table *t = sys_tab("SYS_INDEXES");
  RowRec r(t);
  Record *rec = &r.rec;
  set_field_i4(rec, t, "DB_ID", d.db_id);
  set_field_i4(rec, t, "TABLE_ID", d.table_id);
  set_field_i4(rec, t, "INDEX_ID", d.index_id);
  set_field_str(rec, t, "INDEX_NAME", d.name);
  set_field_i4(rec, t, "INDEX_TYPE", d.index_type);
  set_field_bool(rec, t, "IS_PRIMARY", d.is_primary);
  set_field_bool(rec, t, "IS_UNIQUE", d.is_unique);
  set_field_bool(rec, t, "IS_LOCAL", d.is_local);
  set_field_i4(rec, t, "PARTI_TYPE", d.parti_type);
  set_field_i4(rec, t, "PARTI_NUM", d.parti_num);
  set_field_str(rec, t, "PARTI_KEY", d.parti_key);
  set_field_i4(rec, t, "SUBPARTI_TYPE", d.subparti_type);
  set_field_i4(rec, t, "SUBPARTI_NUM", d.subparti_num);
  set_field_str(rec, t, "SUBPARTI_KEY", d.subparti_key);
  set_field_i4(rec, t, "GSTO_NO", (int32_t)d.gsto_no);
  set_field_i4(rec, t, "COPY_NUM", d.copy_num);
  set_field_i4(rec, t, "FIELD_NUM", d.key_num);
  set_field_str(rec, t, "KEYS", d.keys);
  if (d.filter) set_field_str(rec, t, "FILTER", d.filter);
  if (d.vocable) set_field_str(rec, t, "VOCABLE", d.vocable);
  if (d.lexer) set_field_str(rec, t, "LEXER", d.lexer);
  set_field_i4(rec, t, "WORD_LEN", d.word_len);
  set_field_bool(rec, t, "ENABLE_TRANS", d.enable_trans);
  set_field_i8(rec, t, "CREATE_TIME", local_now_us());
  // A negative user id marks the index as a system one; without a current thread the flag is
  // false.
  set_field_bool(rec, t, "IS_SYS", curr_thd && curr_thd->user_id < 0);
  set_field_bool(rec, t, "NOLOGGING", d.nologging);
  set_field_bool(rec, t, "VALID", 1);
  ROWID rid{};
  insert_table_row(t, rec, &rid, 0);
}

int32_t get_index_id(int32_t db, int32_t table_id, const char *name) {
  auto cs = scan(db, "SYS_INDEXES", "TABLE_ID", table_id, false);
  if (!cs->begin()) return 0;
  while (cs->next()) {
    FieldText n(get_field_str(cs.get(), "INDEX_NAME"));
    if (g_cata_caps ? strcasecmp(n.c_str(), name) == 0 : strcmp(n.c_str(), name) == 0)
      return get_field_i4(cs.get(), "INDEX_ID");
  }
  return 0;
}

int32_t get_index_table_oid(int32_t db, int32_t index_id) {
  auto cs = scan(db, "SYS_INDEXES", "INDEX_ID", index_id, false);
  if (!cs->begin() || !cs->next()) return 0;
  return get_field_i4(cs.get(), "TABLE_ID");
}

void cata_set_index_type(int32_t db, int32_t index_id, bool is_primary, bool is_unique) {
  change_first(scan(db, "SYS_INDEXES", "INDEX_ID", index_id, true).get(), [&](Record *rec, Table *t) {
    set_field_bool(rec, t, "IS_PRIMARY", is_primary);
    set_field_bool(rec, t, "IS_UNIQUE", is_unique);
  });
}

void set_index_valid(int32_t db, int32_t index_id, bool valid) {
  change_first(scan(db, "SYS_INDEXES", "INDEX_ID", index_id, true).get(),
               [&](Record *rec, Table *t) { set_field_bool(rec, t, "VALID", valid); });
}

void set_index_not_uk(Table *tab, const char *keys) {
  change_first(by_keys(tab, keys).get(), [&](Record *rec, Table *t) {
    set_field_bool(rec, t, "IS_PRIMARY", 0);
    set_field_bool(rec, t, "IS_UNIQUE", 0);
  });
}

void rebuild_index_keys(Index *idx) {
  // The key text is formed before the scan opens and is held by FieldText until the update has
  // read it.
  FieldText keys(index_key2str(idx));
  change_first(scan(idx->db_id, "SYS_INDEXES", "INDEX_ID", idx->index_id, true).get(),
               [&](Record *rec, Table *t) { set_field_str(rec, t, "KEYS", keys.c_str()); });
}

// The builder works on idx->table; `tab` serves just to tell whether a bitmap index stands on a
// heap table. A handled kind returns from its case, so reaching the end of the switch means that
// nothing was built.
void build_index(Index *idx, Table *tab, int flag, int a, int b) {
  const TabDdlIf &d = tab_ddl_if();
  switch (idx->index_type) {
    case IDX_BTREE: d.build_btree_index(idx, idx->table, flag, a, b); return;
    case IDX_FULLTEXT: d.build_fullt_index(idx, idx->table, flag, a, b); return;
    case IDX_RTREE: build_rtree_index(idx, idx->table, flag, a, b); return;
    case IDX_BITMAP:
      if (tab->table_type == TAB_HEAP) {
        d.build_bitmap_index(idx, idx->table, flag, a, b);
        return;
      }
      break;
    default: break;
  }
  // No builder: an index left empty must not pass for a built one.
  zm_raise(ERROR, ERR_NO_SUPPORT_IDX, idx->index_name);
}

int64_t check_index(Index *idx) {
  Table *tab = idx->table;
  const TabDdlIf &d = tab_ddl_if();
  // Held over the whole walk of slots and pieces, and released before the total is printed.
  PartiReadLock rel(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
  int k = idx->key_num;
  int64_t total = 0;
  // Counts of zero stand for one: 4 partitions with 0 sub-partitions give 4 x 1 = 4 slots, and an
  // unpartitioned index gives 1.
  int slots = (idx->parti_num > 0 ? idx->parti_num : 1) * (idx->subparti_num > 0 ? idx->subparti_num : 1);
  // An index without its partition array skips the loop and reports a total of 0.
  for (int s = 0; idx->idx_partis && s < slots; ++s) {
    const IdxParti &p = idx->idx_partis[s];
    KeyCells prev_max(k);
    int64_t count = 0;
    for (int i = 0; i < p.let_num; ++i) {
      uint32_t gsto = d.btlet_gsto_no(p.lets[i]);
      uint16_t node = 0;
      uint32_t store_no = 0, split = 0;
      // The piece's global store number is resolved to a node and a store number on that node; the
      // node decides between the direct calls and the rfc_ ones below.
      get_major_info(gsto, node, store_no, split);
      KeyCells min(k), max(k);
      bool local = node == my_node_id;
      if (local) {
        Store *sto = get_store(store_no);
        if (sto == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
        count += btlet_check_irows(sto, idx->key_types, k);
        btlet_get_min_val(store_no, min.v.data(), k);
      } else {
        count += d.rfc_check_btlet(node, store_no, idx->key_types, k);
        d.rfc_btlet_get_min_val(node, store_no, min.v.data(), k);
      }
      // Pieces are expected in key order, so the previous piece's maximum may not lie above this
      // one's minimum. A maximum of 20 before a minimum of 15 is printed as a crossing, while 20
      // before 20 is not, since equal keys may span two pieces. A crossing is just printed: it
      // raises nothing and leaves the count as it is.
      if (i > 0 && cmp_keys(idx, prev_max.v.data(), min.v.data()) > 0)
        printf("BtIdx belet area cross:%d\r\n", i);
      if (local)
        btlet_get_max_val(store_no, max.v.data(), k);
      else
        d.rfc_btlet_get_max_val(node, store_no, max.v.data(), k);
      // Swapping hands this maximum on to the next round without copying; the older cells go into
      // `max` and are released with it, so each value is released once.
      prev_max.v.swap(max.v);
    }
    printf("Idx(%s) parti_no:%d part_irow_num=%lld\r\n", idx->index_name, s, (long long)count);
    total += count;
  }
  rel.release();
  printf("Idx(%s.%s) total_irow_num=%lld\r\n", tab->name, idx->index_name, (long long)total);
  fflush(stdout);
  return total;
}
