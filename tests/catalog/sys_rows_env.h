// System tables over real heap stores for the catalog row code: each
// listed position gets a store of its own, and the table-row door inserts,
// updates and deletes in that store under the test thread's transaction,
// so what the code under test writes is what its next catalog scan reads.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalog/core/cata_hash_int.h"
#include "catalog/core/cata_if.h"
#include "catalog/listen/listener.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/txn/trans.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "types/ttype.h"
#include "types/zm_var.h"
#include "tests/catalog/node1_store.h"

namespace sys_rows_test {

class SysRowsEnv {
 public:
  SysRowsEnv(std::vector<int> poses, uint32_t gsto_base) : poses_(std::move(poses)), cl_(1, 1, {1}) {
    static bool types = [] {
      init_dtype_tab();
      return true;
    }();
    (void)types;
    // Notices and the object cache the row code reaches on one node.
    init_listener_mgr(1024);
    if (cata_hash.size == 0) init_catalog_cache(8192);
    init_trans(heap.trans(), false);
    for (size_t i = 0; i < poses_.size(); i++) {
      uint32_t no = gsto_base + (uint32_t)i;
      Store *st = new_node1_store(heap, no);
      Table *t = build_sys_table(sys_tab_def(poses_[i]));
      t->gsto_no = no;
      sys_tables[poses_[i]] = t;
      tabs_.push_back(t);
      stores_.push_back(st);
    }
    self() = this;
    TabRowOpIf rif{};
    rif.insert_row = [](Table *t, Record *r, ROWID *rid, int) { self()->insert(t, r, rid); };
    rif.update_row = [](Table *t, ROWID *rid, Record *, Record *r, bool, int) {
      ++self()->updates;
      ASSERT_EQ(update_heap_row(self()->store_of(t), heap_pos_blk(rid->pos), heap_pos_slot(rid->pos), r, 0), 0);
    };
    rif.delete_row = [](Table *t, ROWID *rid, Record *, int) {
      ++self()->deletes;
      ASSERT_EQ(delete_heap_row(self()->store_of(t), heap_pos_blk(rid->pos), heap_pos_slot(rid->pos), 0), 0);
    };
    set_tab_row_op_if(rif);
  }
  ~SysRowsEnv() {
    for (int p : poses_) sys_tables[p] = nullptr;
    reset_cata_if();
    reset_tab_row_op_if();
    self() = nullptr;
  }
  SysRowsEnv(const SysRowsEnv &) = delete;
  SysRowsEnv &operator=(const SysRowsEnv &) = delete;

  Table *table(int pos) const { return sys_tables[pos]; }
  Store *store_of(Table *t) {
    for (size_t i = 0; i < tabs_.size(); i++)
      if (tabs_[i] == t) return stores_[i];
    ADD_FAILURE() << "no store for " << t->name;
    return stores_[0];
  }
  void insert(Table *t, Record *r, ROWID *out = nullptr) {
    Row *row = make_heap_row(curr_mem(), r, false);
    ROWID rid{};
    ASSERT_EQ(insert_heap_row(store_of(t), row, 15, rid, 0), 0);
    if (out) *out = rid;
  }

  heap_test::HeapEnv heap;
  int updates = 0;
  int deletes = 0;

 private:
  static SysRowsEnv *&self() {
    static SysRowsEnv *s;
    return s;
  }
  std::vector<int> poses_;
  GsCluster cl_;
  heap_test::HeapTxSystem tx_;
  std::vector<Table *> tabs_;
  std::vector<Store *> stores_;
};

// A record laid out like the table, every cell NULL.
struct Rec {
  std::vector<ZMVar> cells;
  Record rec;
  explicit Rec(Table *t) : cells((size_t)t->field_num, ZMVar{}), rec{(uint16_t)t->field_num, cells.data()} {}
};

}  // namespace sys_rows_test
