// The row count an open table shows the planner: counted from the
// committed row counts of its stores, which inserts and deletes change at
// commit and a rollback leaves alone; and the statistics job, which
// refreshes only the tables still cached.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/core/cache_obj.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "tests/catalog/cata_env.h"
#include "tests/catalog/tab_rows_env.h"

using namespace tab_rows_test;

namespace {

constexpr const char *STATIS_TAB = "SYS_SCHEMAS";

struct StatisTest : ::testing::Test {
  cata_test::CataEnv cata;
  TabRowsEnv env{{STATIS_TAB}};
  Table *t = TabRowsEnv::tab(STATIS_TAB);

  ROWID add() {
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    ROWID rid{};
    insert_table_row(t, &rec, &rid, 0);
    return rid;
  }
  void del(ROWID rid) { delete_table_row(t, &rid, nullptr, 0); }
  // The job's counting step for this table: rows and change counter.
  std::pair<int64_t, uint64_t> refreshed() {
    uint64_t changes = 0, rows = 0;
    get_table_statis_info(t, changes, rows);
    EXPECT_EQ((int64_t)rows, table_rows(t)) << "the count becomes the table's row count";
    return {(int64_t)rows, changes};
  }
};

TEST_F(StatisTest, CountFollowsCommitsNotRollbacks) {
  set_table_rows(t, 0);
  std::vector<ROWID> rids;
  for (int i = 0; i < 7; ++i) rids.push_back(add());
  // Uncommitted rows are the transaction's own: not counted yet.
  EXPECT_EQ(refreshed().first, 0);
  EXPECT_EQ(get_table_row_num(t, true, false), 7) << "own changes counted on request";
  ASSERT_EQ(commit_trans(), 0);
  auto [rows, changes] = refreshed();
  EXPECT_EQ(rows, 7);
  EXPECT_GT(changes, 0u);

  begin_trans(false);
  del(rids[0]);
  del(rids[1]);
  add();
  ASSERT_EQ(commit_trans(), 0);
  EXPECT_EQ(refreshed().first, 6);
  EXPECT_GT(refreshed().second, changes) << "every change raises the change counter";

  begin_trans(false);
  for (int i = 0; i < 5; ++i) add();
  del(rids[2]);
  rollback_trans();
  EXPECT_EQ(refreshed().first, 6) << "a rolled-back transaction changes nothing";
  EXPECT_EQ(get_table_row_num(t, false, false), 6);
}

TEST_F(StatisTest, JobRefreshesCachedTablesOnly) {
  for (int i = 0; i < 3; ++i) add();
  ASSERT_EQ(commit_trans(), 0);
  init_table_mgr();
  add_opened_table(t);
  struct Unring {
    Table *t;
    ~Unring() { remove_opened_table(t); }
  } unring{t};
  // On the ring but not in the catalog cache: its count is left alone.
  set_table_rows(t, 1000);
  recompute_tables_statis_info(nullptr);
  EXPECT_EQ(table_rows(t), 1000);
  EXPECT_FALSE(refresh_table_statis(t->db_id, t->obj_id));
  // Cached: the counted rows replace the count it was opened with, and
  // the lock the job took went with the thread's transaction.
  cache_add_obj(t->db_id, t->schema_id, t->name, t);
  struct Uncache {
    Table *t;
    ~Uncache() { cache_remove_obj(t->db_id, t->obj_id); }
  } uncache{t};
  recompute_tables_statis_info(nullptr);
  EXPECT_EQ(table_rows(t), 3);
  EXPECT_FALSE(trans_left_owners(sto_thd(curr_thd)->curr_trans));
}

}  // namespace
