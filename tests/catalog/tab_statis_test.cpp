// The row count an open table shows the planner: counted from the
// committed row counts of its stores, which inserts and deletes change at
// commit and a rollback leaves alone; and the statistics job, which
// refreshes only the tables still cached.
#include <gtest/gtest.h>

#include <vector>

#include "base/setup.h"
#include "catalog/core/cache_obj.h"
#include "catalog/statis/statis_reg.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "cluster/pipe/rpc_pipe.h"
#include "tests/cluster/clu_env.h"
#include "tests/catalog/cata_env.h"
#include "tests/catalog/tab_rows_env.h"

using namespace tab_rows_test;

namespace {

constexpr const char *STATIS_TAB = "SYS_SCHEMAS";

struct StatisTest : ::testing::Test {
  // The job reports over a pipe: the message environment comes before the
  // stores' (its node table would replace theirs).
  bool msg = (ensure_msg_env(), true);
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

// The job's report reaches the registry through pipe code 58 to this node
// (the acting master of a node alone): a table the job could not count
// reports a zero counter and is left out.
TEST_F(StatisTest, JobRefreshesCachedTablesOnly) {
  static bool pipes = (init_rpc_system(2047), true);
  (void)pipes;
  init_statis_registry(16);
  install_statis_reg_calls();
  StatisEnt ent{};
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
  EXPECT_FALSE(get_statis_ent(t->db_id, t->obj_id, ent)) << "an uncounted table is not registered";
  // Cached: the counted rows replace the count it was opened with, and
  // the lock the job took went with the thread's transaction.
  cache_add_obj(t->db_id, t->schema_id, t->name, t);
  struct Uncache {
    Table *t;
    ~Uncache() { cache_remove_obj(t->db_id, t->obj_id); }
  } uncache{t};
  t->ana_policy = ANA_POL_IMME;
  t->ana_level = 4;
  recompute_tables_statis_info(nullptr);
  EXPECT_EQ(table_rows(t), 3);
  EXPECT_FALSE(trans_left_owners(sto_thd(curr_thd)->curr_trans));
  ASSERT_TRUE(get_statis_ent(t->db_id, t->obj_id, ent));
  EXPECT_EQ(ent.latest_rows, 3u);
  EXPECT_GT(ent.latest_changes, 0u);
  EXPECT_EQ(ent.node_id, (uint16_t)my_node_id);
  EXPECT_EQ(ent.policy, ANA_POL_IMME);
  EXPECT_EQ(ent.level, 4);
  t->ana_policy = t->ana_level = 0;
  init_statis_registry(16);
}

// A count becomes an ordinary table's row count; a temporary table's row
// count is the row layer's running count and stays.
TEST_F(StatisTest, CountRefreshesRowCountOfOrdinaryTablesOnly) {
  add();
  ASSERT_EQ(commit_trans(), 0);
  struct Back {
    Table *t;
    ~Back() { t->temp_type = TEMP_NONE; }
  } back{t};
  set_table_rows(t, 42);
  t->temp_type = TEMP_LOCAL;
  EXPECT_EQ(get_table_row_num(t, false, false), 1);
  EXPECT_EQ(table_rows(t), 42);
  t->temp_type = TEMP_NONE;
  EXPECT_EQ(get_table_row_num(t, false, false), 1);
  EXPECT_EQ(table_rows(t), 1);
}

// A table of three partitions: two over the stores of two catalog tables,
// the third over a global store that has no major copy anywhere.
struct PartedStatisTest : ::testing::Test {
  cata_test::CataEnv cata;
  TabRowsEnv env{{STATIS_TAB, "SYS_USERS"}};
  Table *t = TabRowsEnv::tab(STATIS_TAB);
  Table *other = TabRowsEnv::tab("SYS_USERS");
  uint32_t heads[3] = {t->gsto_no, other->gsto_no, 987654};
  int64_t counts[3] = {-1, -1, -1};
  int32_t saved_num = t->parti_num, saved_sub = t->subparti_num;
  uint32_t *saved_nos = t->gsto_nos;
  int64_t *saved_counts = t->parti_row_nums;

  ~PartedStatisTest() override {
    t->parti_type = 0;
    t->auto_parti_type = 0;
    t->parti_num = saved_num;
    t->subparti_num = saved_sub;
    t->gsto_nos = saved_nos;
    t->parti_row_nums = saved_counts;
    seqscan_skip_err.store(false, std::memory_order_relaxed);
  }
  void add(Table *into) {
    std::vector<ZMVar> cells((size_t)into->field_num, ZMVar{});
    Record rec{(uint16_t)into->field_num, cells.data()};
    ROWID rid{};
    insert_table_row(into, &rec, &rid, 0);
  }
  void part(int32_t n) {
    t->parti_type = 1;
    t->parti_num = n;
    t->subparti_num = 1;
    t->gsto_nos = heads;
    t->parti_row_nums = counts;
  }
};

TEST_F(PartedStatisTest, EveryPartitionKeepsItsOwnCount) {
  for (int i = 0; i < 2; ++i) add(t);
  for (int i = 0; i < 5; ++i) add(other);
  ASSERT_EQ(commit_trans(), 0);
  part(2);
  EXPECT_EQ(get_table_row_num(t, false, false), 7);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 5);
  begin_trans(false);
  add(other);
  EXPECT_EQ(get_table_row_num(t, true, false), 8) << "own insert";
  EXPECT_EQ(counts[1], 6);
  ASSERT_EQ(commit_trans(), 0);
  counts[0] = counts[1] = -1;
  uint64_t changes = 0, rows = 0;
  get_table_statis_info(t, changes, rows);
  EXPECT_EQ(rows, 8u);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[1], 6);
  // New interval partitions may replace the array while no lock is held:
  // it is left alone then.
  t->auto_parti_type = 1;
  counts[0] = -1;
  EXPECT_EQ(get_table_row_num(t, false, false), 8);
  EXPECT_EQ(counts[0], -1);
}

TEST_F(PartedStatisTest, StoreWithoutMajorCopyRaisesOrIsSkipped) {
  add(other);
  ASSERT_EQ(commit_trans(), 0);
  part(3);
  int retries = major_retry_num.load(std::memory_order_relaxed);
  major_retry_num.store(0, std::memory_order_relaxed);  // no waits for a copy that never comes
  struct Back {
    int n;
    ~Back() { major_retry_num.store(n, std::memory_order_relaxed); }
  } back{retries};
  try {
    get_table_row_num(t, false, false);
    ADD_FAILURE() << "no error";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 847);
    clear_error();
  }
  // An opening table's estimate counts the other stores whatever the
  // setting says.
  counts[2] = -1;
  EXPECT_EQ(get_table_row_estimate(t, false), 1);
  EXPECT_EQ(counts[2], 0);
  seqscan_skip_err.store(true, std::memory_order_relaxed);
  EXPECT_EQ(get_table_row_num(t, false, false), 1);
  EXPECT_EQ(counts[2], 0);
}

}  // namespace
