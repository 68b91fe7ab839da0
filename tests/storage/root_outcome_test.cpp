// A root's answer to a participant that restarted with its proxy
// unfinished, from what the node durably knows of its ended transactions.
#include <gtest/gtest.h>

#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "storage/txn/trans_visible.h"
#include "storage/txn/txlog.h"
#include "trans_life_env.h"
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

namespace {

// The end record of tid at or after `from`; null when there is none.
const uint8_t *end_record_of(uint64_t from, uint64_t tid) {
  flush_redo_log(0);
  for (uint64_t pos = from; pos < xlog_put_pos;) {
    uint16_t len = 0;
    const uint8_t *b = read_x(1, pos, &len);
    if (!b) break;
    if (xkind(b) == XK_END_TRANS && xrd64(b, 32) == tid) return b;
  }
  return nullptr;
}

}  // namespace

// Real root transactions of this node: one committed, one rolled back (a
// ROLLBACK: abort_trans) and one still running on another thread. Each is
// answered as it ended, live and after a crash that lost the commit-clock
// log's cache (recovery's tables, then the clocks it rebuilds): a root that
// rolled back is never taken for a commit, though it ended with an end
// record like a commit.
TEST(RootOutcomeTest, RootTransactionsAnsweredAsTheyEnded_AlsoAfterACrash) {
  TxEnv env;
  init_buff_mgr(1);
  init_buff_io();
  clean_repair();
  g_ctl_var.trans_id = 1;
  TX_OK(begin_trans(false));
  TX_OK(commit_trans());  // position 0 of a fresh log reads as "no record"
  const uint64_t from = xlog_put_pos;
  TX_OK(begin_trans(false));
  const uint64_t committed = cur()->tid;
  TX_OK(commit_trans());
  TX_OK(begin_trans(false));
  const uint64_t rolled = cur()->tid;
  TX_OK(abort_trans(cur()));
  TxWorker other;
  const uint64_t running = other.run([] {
    begin_trans(false);
    return cur()->tid;
  });

  EXPECT_EQ(root_trans_outcome(committed), ROOT_COMMITTED);
  EXPECT_EQ(root_trans_outcome(rolled), ROOT_ROLLED_BACK);
  EXPECT_EQ(root_trans_outcome(running), ROOT_UNDECIDED);
  uint64_t clock = 0;
  get_trans_commit_clock(rolled, clock);
  EXPECT_EQ(clock, NEVER_COMMIT_CLOCK) << "no snapshot sees a rolled back root";
  const uint8_t *end = end_record_of(from, rolled);
  ASSERT_NE(end, nullptr) << "a rolled back writer still ends with a record";
  EXPECT_TRUE(xend_rolled_back(end));
  end = end_record_of(from, committed);
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(xend_rolled_back(end));

  // The crash: the commit-clock log's cache was never written back.
  other.run([] { commit_trans(); });
  flush_redo_log(0);
  close_redo_log();
  close_txlog_file();
  init_txlog_system();
  open_txlog_file();
  init_redo_mgr();
  open_redo_log(from);
  xlog_rollforward(0, 0);
  EXPECT_EQ(root_trans_outcome(committed), ROOT_COMMITTED) << "from recovery's table";
  EXPECT_EQ(root_trans_outcome(rolled), ROOT_ROLLED_BACK);
  EXPECT_EQ(repair_commited_num(), 2) << "the committed root and the one that ran on; not the rolled back";
  rebuild_own_commit_clocks();
  clean_repair();
  EXPECT_EQ(root_trans_outcome(committed), ROOT_COMMITTED) << "from the rebuilt clock";
  EXPECT_EQ(root_trans_outcome(rolled), ROOT_ROLLED_BACK);
}
