// A root's answer to a participant that restarted with its proxy
// unfinished, from what the node durably knows of its ended transactions.
#include <gtest/gtest.h>

#include "storage/recover/xrepair.h"
#include "storage/txn/trans_visible.h"
#include "storage/txn/txlog.h"
#include "txn_env.h"

using namespace txn_test;

TEST(RootOutcomeTest, AnsweredFromTheCommitClockLog) {
  TxOpts o;
  o.locks = o.pclock = o.redo = false;
  TxEnv env(o);
  struct Case {
    uint64_t tid;
    bool record;
    uint64_t clock;
    RootOutcome want;
  } cases[] = {
      {1001, true, 77, ROOT_COMMITTED},
      {1002, true, NEVER_COMMIT_CLOCK, ROOT_ROLLED_BACK},   // rolled back by recovery
      {1003, true, 0, ROOT_ROLLED_BACK},                    // ended without a clock
      {1004, false, 0, ROOT_ROLLED_BACK},                   // unknown, not active
  };
  for (const Case &c : cases)
    if (c.record) reg_trans_commit(c.tid, c.clock);
  for (const Case &c : cases) EXPECT_EQ(root_trans_outcome(c.tid), c.want) << c.tid;
}

// Recovery met the end of root transaction 2001 but the crash took its
// clock: the entry it makes answers "committed" once the tables are gone,
// and one already recorded is kept.
TEST(RootOutcomeTest, RecoveryRebuildsLostCommitClocks) {
  TxOpts o;
  o.locks = o.pclock = o.redo = false;
  TxEnv env(o);
  reg_trans_commit(2002, 55);
  open_mtrans_tab();
  set_mtrans_commit(2001);
  set_mtrans_commit(2002);
  EXPECT_EQ(root_trans_outcome(2001), ROOT_COMMITTED) << "from the recovery table";
  EXPECT_EQ(rebuild_own_commit_clocks(), 1);
  clean_repair();
  EXPECT_EQ(root_trans_outcome(2001), ROOT_COMMITTED);
  uint64_t clock = 0;
  get_trans_commit_clock(2002, clock);
  EXPECT_EQ(clock, 55u);
  EXPECT_EQ(root_trans_outcome(2003), ROOT_ROLLED_BACK);
}
