// The automatic and the fast analysis over a real catalog (ddl_cata_env.h)
// with their pipes served by this node: the columns each chooses, the rows
// of SYS_COLUMNS they write in a transaction of their own, the reload of
// the open table, and the fast analysis's rollback of every index of the
// run when one index's store has no live major copy.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/thd.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/statis/statis_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "common/err_of.h"
#include "exec/statis/analyze_column.h"
#include "exec/statis/auto_analyze.h"
#include "exec/statis/auto_analyze_rpc.h"
#include "exec/statis/fast_analyze.h"
#include "exec/statis/idx_analyze_rpc.h"
#include "runtime/sga.h"
#include "storage/btree/btlet.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/exec/scan_rpc_env.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/ddl_run.h"
#include "types/zm_var.h"

namespace {

using ddl_cata::DdlCataEnv;
using ddl_cata::run_ddl;

struct AnaCataEnv {
  scan_rpc_env::ScanRpcEnv rpc;
  DdlCataEnv env;
  uint8_t share = ena_share_sga;
  AnaCataEnv() {
    // The sorts of the analyses take SGA work memory: a pool of their own,
    // not whatever an earlier test of the process left (one made without
    // blocks lends nothing: 1040). It stays made: the catalog's open
    // tables still hold blocks of it when the suite ends.
    ena_share_sga = 1;
    init_sga_mgr(64);
    rpc.start();
    set_rpc_code_fn(RPC_AUTO_ANALYZE_TABLETS, scan_rpc_env::on_worker<_rpc_auto_analyze_tablets>);
    set_rpc_code_fn(RPC_IDX_ANALYZE_TABLETS, scan_rpc_env::on_worker<_rpc_idx_analyze_tablets>);
    install_tab_notices();
  }
  ~AnaCataEnv() {
    set_rpc_code_fn(RPC_AUTO_ANALYZE_TABLETS, nullptr);
    set_rpc_code_fn(RPC_IDX_ANALYZE_TABLETS, nullptr);
    ena_share_sga = share;
  }
  // A table of three INTEGER columns A, B, C (and the keys `keys`) with
  // rows (i, i % 7, i % 3) for i = 1 .. n (C NULL when `c_null`),
  // committed.
  Table *make(const char *name, const char *keys, int n, bool c_null = false) {
    std::string ddl = std::string("CREATE TABLE ") + name + " (A INTEGER, B INTEGER, C INTEGER, " + keys + ")";
    EXPECT_EQ(run_ddl(ddl.c_str()), 0);
    if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
    Table *t = open_table(1, DdlCataEnv::obj_id(name), LOCK_IX);
    EXPECT_NE(t, nullptr);
    if (t == nullptr) return nullptr;
    for (int32_t i = 1; i <= n; ++i) {
      ZMVar cells[3]{};
      var_set_scalar<int32_t>(&cells[0], i);
      var_set_scalar<int32_t>(&cells[1], i % 7);
      if (c_null)
        var_set_null(&cells[2]);
      else
        var_set_scalar<int32_t>(&cells[2], i % 3);
      Record rec{3, cells};
      ROWID rid{};
      EXPECT_EQ(err_of([&] { insert_table_row(t, &rec, &rid, 0); }), 0) << i;
    }
    // The sampling sees committed rows: a DDL commits them.
    std::string other = std::string("CREATE TABLE ") + name + "_X (K INTEGER)";
    EXPECT_EQ(run_ddl(other.c_str()), 0);
    if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
    return t;
  }
  // MIN_VAL, MAX_VAL, DISPERSION and REPET_RATE by column number.
  static std::map<int, ddl_cata::Row> stats(int32_t id) {
    std::map<int, ddl_cata::Row> out;
    for (ddl_cata::Row &r :
         DdlCataEnv::rows("SYS_COLUMNS", "TABLE_ID", id, {"COL_NO:i", "MIN_VAL:s", "MAX_VAL:s"}))
      out[std::stoi(r["COL_NO"])] = r;
    return out;
  }
};

// One catalog and pipe environment for the suite: each test makes tables
// of its own.
class AnalyzeCataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { env_ = new AnaCataEnv(); }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }
  static inline AnaCataEnv *env_ = nullptr;
};

// Mode 1 takes the key columns only; mode 2 the numbers too. Up to
// 131,071 rows the interval is at most 2: a unique key's rate is 1, and
// every one of B's seven values is seen.
TEST_F(AnalyzeCataTest, AutoChoosesColumnsAndWritesTheirRows) {
  AnaCataEnv &a = *env_;
  Table *t = a.make("AA1", "PRIMARY KEY (A)", 1000);
  ASSERT_NE(t, nullptr);
  auto_analyze_table(1, t->obj_id, 1, 10, true, false);
  auto rows = AnaCataEnv::stats(t->obj_id);
  EXPECT_NE(rows[0]["MIN_VAL"], "<null>");
  EXPECT_NE(rows[0]["MAX_VAL"], "<null>");
  // Rows are skipped 0, 1, 1, 2 at a time from a random entry: about every
  // second row of 1 .. 1000.
  EXPECT_LE(std::stoi(rows[0]["MIN_VAL"]), 4);
  EXPECT_GE(std::stoi(rows[0]["MAX_VAL"]), 997);
  EXPECT_EQ(rows[1]["MIN_VAL"], "<null>") << "B is no key column";
  EXPECT_DOUBLE_EQ(t->fields[0].repet_rate, 1) << "the reload reached the open table";
  EXPECT_GE(t->fields[0].dispersion, 400);
  EXPECT_LE(t->fields[0].dispersion, 600);

  auto_analyze_table(1, t->obj_id, 2, 10, true, false);
  rows = AnaCataEnv::stats(t->obj_id);
  EXPECT_EQ(rows[1]["MIN_VAL"], "0");
  EXPECT_EQ(rows[1]["MAX_VAL"], "6");
  EXPECT_DOUBLE_EQ(t->fields[1].dispersion, 7);
  EXPECT_GT(t->fields[1].repet_rate, 1);
  EXPECT_EQ(rows[2]["MAX_VAL"], "2");

  // ANA_FLAG 2 keeps a column out; a missing table ends quietly.
  std::atomic_ref<uint8_t>(t->fields[2].ana_flag).store(2);
  double before = t->fields[2].dispersion;
  auto_analyze_table(1, t->obj_id, 2, 10, true, true);
  EXPECT_DOUBLE_EQ(t->fields[2].dispersion, before);
  std::atomic_ref<uint8_t>(t->fields[2].ana_flag).store(0);
  auto_analyze_table(1, 987654, 2, 10, true, true);
  auto_analyze_table(99, t->obj_id, 2, 10, true, true);
  EXPECT_EQ(curr_thd->err_level, 0) << "nothing is left raised";
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

// A column of which the sample holds no value keeps the statistics it had;
// the others of the run are written.
TEST_F(AnalyzeCataTest, ColumnWithNoSampledValueKeepsItsRow) {
  AnaCataEnv &a = *env_;
  Table *t = a.make("AN1", "PRIMARY KEY (A)", 200, true);
  ASSERT_NE(t, nullptr);
  ColStatRow before;
  before.min_val = "5";
  before.max_val = "9";
  ASSERT_TRUE(write_col_stats(t->obj_id, 2, before));
  EXPECT_EQ(run_ddl("CREATE TABLE AN1_Y (K INTEGER)"), 0);  // commits the row
  if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
  // b_threshold: C is chosen though it has bounds already.
  auto_analyze_table(1, t->obj_id, 2, 10, true, true);
  auto rows = AnaCataEnv::stats(t->obj_id);
  EXPECT_EQ(rows[1]["MAX_VAL"], "6") << "B analysed in the same run";
  EXPECT_EQ(rows[2]["MIN_VAL"], "5");
  EXPECT_EQ(rows[2]["MAX_VAL"], "9");
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

// A batch whose pass fails (a listed store missing on its node) ends
// alone: its pipes go, nothing is raised, and the next batch writes.
TEST_F(AnalyzeCataTest, FailedBatchLeavesTheNextOne) {
  AnaCataEnv &a = *env_;
  Table *t = a.make("AB1", "PRIMARY KEY (A)", 40);
  ASSERT_NE(t, nullptr);
  TabletTab bad{};
  bad.push_back(Tablet{(uint16_t)my_node_id, 99999});
  TabletTab good = collect_table_tablets(t);
  ASSERT_GT(good.size(), 0);
  int cols_a[1] = {0}, cols_b[1] = {1};
  auto_analyze_columns(t, bad, 1, cols_a, 1, 1);
  EXPECT_EQ(curr_thd->err_level, 0);
  auto_analyze_columns(t, good, 1, cols_b, 1, 1);
  auto rows = AnaCataEnv::stats(t->obj_id);
  EXPECT_EQ(rows[0]["MIN_VAL"], "<null>");
  EXPECT_EQ(rows[1]["MIN_VAL"], "0");
  EXPECT_EQ(rows[1]["MAX_VAL"], "6");
  bad.release();
  good.release();
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

// A composite index (A, B): both columns from one pass, A first; the
// ANA_FLAG-2 key column C of the index (C, A) skipped. Bounds mode: each store's minimum and
// maximum only; every key with b_all.
TEST_F(AnalyzeCataTest, FastCompositeIndexAndSkippedKey) {
  AnaCataEnv &a = *env_;
  Table *t = a.make("FA1", "PRIMARY KEY (A, B), UNIQUE (C, A)", 500);
  ASSERT_NE(t, nullptr);
  std::atomic_ref<uint8_t>(t->fields[2].ana_flag).store(2);
  fast_analyze_indexes(1, t->obj_id, 3, 1, false);
  auto rows = AnaCataEnv::stats(t->obj_id);
  EXPECT_EQ(rows[0]["MIN_VAL"], "1");
  EXPECT_EQ(rows[0]["MAX_VAL"], "500");
  EXPECT_DOUBLE_EQ(t->fields[0].dispersion, 2) << "one store: its two bounds";
  EXPECT_NE(rows[1]["MIN_VAL"], "<null>") << "B from the same pass";
  EXPECT_EQ(rows[2]["MIN_VAL"], "<null>") << "C has ANA_FLAG 2";
  fast_analyze_indexes(1, t->obj_id, 3, 1, true);
  EXPECT_DOUBLE_EQ(t->fields[0].dispersion, 500);
  EXPECT_DOUBLE_EQ(t->fields[1].dispersion, 7);
  EXPECT_DOUBLE_EQ(t->fields[1].repet_rate, 500 / 7);
  std::atomic_ref<uint8_t>(t->fields[2].ana_flag).store(0);
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

// The second index's piece names a global store without a live major
// copy: 847, and the first index's statistics of the run roll back.
TEST_F(AnalyzeCataTest, FastStoreWithoutMajorRollsBackTheRun) {
  AnaCataEnv &a = *env_;
  Table *t = a.make("FA2", "PRIMARY KEY (A), UNIQUE (B, A)", 50);
  ASSERT_NE(t, nullptr);
  Index *second = nullptr;
  for (int i = 0; i < t->idx_num; ++i)
    if (t->indexes[i] && t->indexes[i]->key_cols[0] == 1) second = t->indexes[i];
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second->idx_partis, nullptr);
  ASSERT_GE(second->idx_partis[0].let_num, 1);
  uint8_t made_up[BT_MIN_DESC_LEN] = {};
  uint32_t gsto = 987654;
  memcpy(made_up, &gsto, 4);
  bt_wr16(made_up, 4, BT_MIN_DESC_LEN);
  void *saved = second->idx_partis[0].lets[0];
  second->idx_partis[0].lets[0] = made_up;
  int retries = major_retry_num.load();
  major_retry_num = 0;
  EXPECT_EQ(err_of([&] { fast_analyze_index(t, second, 3, 1, true); }), 847);
  clear_error();
  fast_analyze_indexes(1, t->obj_id, 3, 1, true);
  major_retry_num = retries;
  second->idx_partis[0].lets[0] = saved;
  auto rows = AnaCataEnv::stats(t->obj_id);
  EXPECT_EQ(rows[0]["MIN_VAL"], "<null>") << "A's rows rolled back with the run";
  EXPECT_DOUBLE_EQ(t->fields[0].dispersion, 0);
  EXPECT_EQ(curr_thd->err_level, 0);
  // The same run without the made-up store writes both.
  fast_analyze_indexes(1, t->obj_id, 3, 1, true);
  rows = AnaCataEnv::stats(t->obj_id);
  EXPECT_EQ(rows[0]["MIN_VAL"], "1");
  EXPECT_EQ(rows[1]["MAX_VAL"], "6");
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

}  // namespace
