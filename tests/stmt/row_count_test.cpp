// The row count an open table shows the planner, kept by the real row
// operations over a real catalog (ddl_cata_env.h): a table created, then
// filled and emptied, shows its rows at once.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/cursor/row_op_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "common/err_of.h"
#include "tests/sql/parse_util.h"
#include "storage/heap/heap.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/ddl_run.h"

namespace {

using ddl_cata::DdlCataEnv;

using ddl_cata::run_ddl;

}  // namespace

// A table filled and emptied after it was opened: its row count moves with
// every row stored and deleted, before any commit and without the
// statistics job, and never drops below 0.
TEST(RowCountTest, FollowsRowsStoredAndDeletedBeforeAnyCount) {
  DdlCataEnv env;
  ASSERT_EQ(run_ddl("CREATE TABLE RC (A INTEGER PRIMARY KEY, B INTEGER)"), 0);
  int32_t id = DdlCataEnv::obj_id("RC");
  ASSERT_NE(id, 0);
  if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
  Table *t = open_table(1, id, LOCK_IX);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(table_rows(t), 0);
  std::vector<ROWID> rids;
  for (int32_t i = 0; i < 50; ++i) {
    ZMVar cells[2]{};
    var_set_scalar<int32_t>(&cells[0], i);
    var_set_scalar<int32_t>(&cells[1], i * 2);
    Record rec{2, cells};
    ROWID rid{};
    ASSERT_EQ(err_of([&] { insert_table_row(t, &rec, &rid, 0); }), 0) << i;
    rids.push_back(rid);
  }
  EXPECT_EQ(table_rows(t), 50);
  auto del = [&](size_t i) {
    ZMVar cells[2]{};
    var_set_scalar<int32_t>(&cells[0], (int32_t)i);
    var_set_scalar<int32_t>(&cells[1], (int32_t)i * 2);
    Record rec{2, cells};
    return err_of([&] { delete_table_row(t, &rids[i], &rec, 0); });
  };
  for (size_t i = 0; i < 20; ++i) ASSERT_EQ(del(i), 0) << i;
  EXPECT_EQ(table_rows(t), 30);
  // Counted low by an earlier recount: deletes stop at 0.
  set_table_rows(t, 5);
  for (size_t i = 20; i < 30; ++i) ASSERT_EQ(del(i), 0) << i;
  EXPECT_EQ(table_rows(t), 0);
}
