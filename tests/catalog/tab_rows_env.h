// System tables over real heap stores for the table layer's catalog-row
// tests: each named table gets a store of its own (one node mastering one
// group, the test thread's transaction writing and reading its own rows),
// and the table row door inserts, updates and deletes in those stores.
// Rows are added with `add` and read back with `rows`.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/core/cata_if.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "types/ttype.h"
#include "tests/catalog/node1_store.h"

namespace tab_rows_test {

class TabRowsEnv {
 public:
  explicit TabRowsEnv(std::vector<const char *> names, uint32_t first_gsto = 700, int nodes = 1)
      : cl_(1, nodes, {1}) {
    static bool types = [] {
      init_dtype_tab();
      return true;
    }();
    (void)types;
    init_trans(heap.trans(), false);
    uint32_t no = first_gsto;
    for (const char *n : names) {
      int pos = sys_tab_pos(n);
      EXPECT_GE(pos, 0) << n;
      Store *st = new_node1_store(heap, no);
      Table *t = build_sys_table(sys_tab_def(pos));
      t->gsto_no = no++;
      sys_tables[pos] = t;
      poses_.push_back(pos);
      stores()[t] = st;
    }
    TabRowOpIf rif{};
    rif.insert_row = [](Table *t, Record *r, ROWID *rid, int) {
      Row *row = make_heap_row(curr_mem(), r, false);
      ASSERT_EQ(insert_heap_row(stores().at(t), row, 15, *rid, 0), 0);
    };
    rif.update_row = [](Table *t, ROWID *rid, Record *, Record *r, bool, int) {
      ASSERT_EQ(update_heap_row(stores().at(t), heap_pos_blk(rid->pos), heap_pos_slot(rid->pos), r, 0), 0);
    };
    rif.delete_row = [](Table *t, ROWID *rid, Record *, int) {
      ASSERT_EQ(delete_heap_row(stores().at(t), heap_pos_blk(rid->pos), heap_pos_slot(rid->pos), 0), 0);
    };
    set_tab_row_op_if(rif);
  }
  ~TabRowsEnv() {
    for (int p : poses_) sys_tables[p] = nullptr;
    stores().clear();
    reset_cata_if();
    reset_tab_row_op_if();
  }

  static Table *tab(const char *name) { return sys_tables[sys_tab_pos(name)]; }

  // Inserts a row of `table`; `fill` sets its columns.
  void add(const char *table, const std::function<void(Record *, Table *)> &fill) {
    Table *t = tab(table);
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    fill(&rec, t);
    ROWID rid{};
    insert_table_row(t, &rec, &rid, 0);
  }

  // Runs `each` on every row of `table` with `col` = `key` in database 1.
  static int rows(const char *table, const char *col, int32_t key, const std::function<void(CScan *)> &each = {}) {
    ZMVar k{};
    var_set_scalar<int32_t>(&k, key);
    std::unique_ptr<CScan> cs(new CScan(1, tab(table), col, &k, false));
    int n = 0;
    if (!cs->begin()) return 0;
    while (cs->next()) {
      ++n;
      if (each) each(cs.get());
    }
    return n;
  }

  static std::string text(CScan *cs, const char *col) {
    if (cata_test_null(cs, col)) return "<null>";
    char *s = get_field_str(cs, col);
    std::string out = s ? s : "";
    if (s) mc_free(mc_owner(s), s);
    return out;
  }

  heap_test::HeapEnv heap;

 private:
  static std::map<Table *, Store *> &stores() {
    static std::map<Table *, Store *> m;
    return m;
  }
  GsCluster cl_;
  heap_test::HeapTxSystem tx_;
  std::vector<int> poses_;
};

}  // namespace tab_rows_test
