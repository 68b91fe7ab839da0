// Stream positions and chain bounds over real SYS_STREAMS and
// SYS_MODIFY_LOGS stores: missing rows, a second save of one key, the
// maximum's first call on a missing row, database 0's own rows, and the
// setters' own transactions.
#include <gtest/gtest.h>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/systab/sys_defs.h"
#include "storage/txn/trans_life.h"
#include "tests/catalog/sys_rows_env.h"
#include "tools/modi/modi_bounds.h"

namespace {

using sys_rows_test::SysRowsEnv;

TEST(ModiBounds, PositionsAndBounds) {
  SysRowsEnv env({SYSTAB_STREAMS, SYSTAB_MODIFY_LOGS}, 871);
  const int32_t db0 = curr_thd->db_id;
  curr_thd->db_id = 8;
  begin_trans(false);
  int64_t off = -5;

  // Positions per subscriber and partition; a second save moves the row.
  EXPECT_EQ(get_stream_pos(4, 3, &off), -1);
  EXPECT_EQ(off, 0);
  set_stream_pos(4, 3, 7, 4096);
  EXPECT_EQ(get_stream_pos(4, 3, &off), 7);
  EXPECT_EQ(off, 4096);
  EXPECT_EQ(get_stream_pos(4, 2, &off), -1);
  EXPECT_EQ(off, 0);
  EXPECT_EQ(get_stream_pos(5, 3, &off), -1);
  set_stream_pos(4, 3, 8, 60);
  EXPECT_EQ(get_stream_pos(4, 3, &off), 8);
  EXPECT_EQ(off, 60);
  EXPECT_EQ(env.updates, 1);

  // The maximum's first call makes the row with both bounds 0; the minimum
  // never makes one.
  set_modify_log_min_fn(8, 1, 3);
  EXPECT_EQ(get_modify_log_min_fn(8, 1), 0);
  set_modify_log_max_fn(8, 1, 5);
  EXPECT_EQ(get_modify_log_max_fn(8, 1), 0);
  set_modify_log_max_fn(8, 1, 5);
  EXPECT_EQ(get_modify_log_max_fn(8, 1), 5);
  set_modify_log_min_fn(8, 1, 2);
  EXPECT_EQ(get_modify_log_min_fn(8, 1), 2);
  EXPECT_EQ(get_modify_log_max_fn(8, 2), 0);

  // Database 0 names the shared chain's row only, not database 8's.
  EXPECT_EQ(get_modify_log_max_fn(0, 1), 0);
  set_modify_log_max_fn(0, 1, 0);
  set_modify_log_max_fn(0, 1, 9);
  EXPECT_EQ(get_modify_log_max_fn(0, 1), 9);
  EXPECT_EQ(get_modify_log_max_fn(8, 1), 5);

  // The caller's transaction is committed and begun again, read-only kept.
  commit_trans();
  begin_trans(true);
  set_stream_pos(4, 1, 0, 0);
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  EXPECT_TRUE(t->active);
  EXPECT_TRUE(t->no_write);
  commit_trans();
  begin_trans(false);
  curr_thd->db_id = db0;
}

}  // namespace
