// Autonomous transactions: push and pop on one thread, nesting, the
// independence of the child's commit from the parent's rollback, locks
// covered by the parent, the release of the child's own locks when it
// ends (counted holds included), and abort_trans over the stack.
#include <gtest/gtest.h>

#include "trans_life_env.h"

using namespace txn_test;

namespace {

struct AutoEnv : TxEnv {
  // The base TxEnv is already built when this clears use_undo_space, so the setting holds for the
  // transactions a test starts afterwards.
  AutoEnv() { use_undo_space = 0; }
  DoorReset doors;
};


}  // namespace

TEST(AutoTransTest, PopWithoutChild_ReturnsFalseChangesNothing) {
  AutoEnv env;
  TX_OK(begin_trans(false));
  TransCtl *t = cur();
  uint64_t tid = t->tid;
  // With no child on the stack the pop must leave the ordinary transaction running; false tells
  // the caller nothing was popped.
  EXPECT_FALSE(pop_autonomous_trans());
  EXPECT_EQ(cur(), t);
  EXPECT_TRUE(trans_id_active(tid));
  TX_OK(commit_trans());
}

TEST(AutoTransTest, Nested_PopsBackToTheOutermost) {
  AutoEnv env;
  // The parent gets level 3 and begins with true, so a child that merely copied its parent would
  // fail the checks for level 1 and for writing.
  cur()->iso_level = 3;
  TX_OK(begin_trans(true));
  TransCtl *outer = cur();
  TX_OK(begin_autonomous_trans());
  TransCtl *a1 = cur();
  TX_OK(begin_autonomous_trans());
  TransCtl *a2 = cur();
  EXPECT_EQ(a1->parent, outer);
  EXPECT_EQ(outer->child, a1);
  EXPECT_EQ(a2->parent, a1);
  EXPECT_EQ(a1->iso_level, 1) << "always READ COMMITTED";
  EXPECT_EQ(a2->no_write, 0) << "always writing";
  EXPECT_TRUE(a2->active);
  // Ids are read before the pops, since the control blocks need not keep them afterwards.
  uint64_t t1 = a1->tid, t2 = a2->tid;
  EXPECT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(cur(), a1);
  EXPECT_EQ(a1->child, nullptr);
  EXPECT_FALSE(trans_id_active(t2));
  EXPECT_TRUE(pop_autonomous_trans());
  EXPECT_EQ(cur(), outer);
  EXPECT_FALSE(trans_id_active(t1));
  // The outermost transaction is not autonomous, so a further pop returns false and leaves it
  // active.
  EXPECT_FALSE(pop_autonomous_trans());
  EXPECT_TRUE(outer->active);
  TX_OK(commit_trans());
  cur()->iso_level = 1;
}

TEST(AutoTransTest, ChildCommitsWhileParentRollsBack) {
  AutoEnv env;
  // Taken before either transaction begins, so the scan below covers all their redo.
  uint64_t start = xlog_put_pos;
  TX_OK(begin_trans(false));
  TransCtl *outer = cur();
  uint64_t ptid = outer->tid;
  TX_OK(begin_autonomous_trans());
  uint64_t ctid = cur()->tid;
  EXPECT_TRUE(pop_autonomous_trans());
  TX_OK(abort_trans(outer));
  auto recs = redo_since(start);
  // Exactly one end record and a nonzero commit clock show that the child's commit survived the
  // parent's abort.
  EXPECT_EQ(count_kind(recs, XK_END_TRANS, ctid), 1);
  uint64_t c = 0;
  get_trans_commit_clock(ctid, c);
  EXPECT_NE(c, 0u);
  EXPECT_FALSE(trans_id_active(ptid));
}

TEST(AutoTransTest, AbortFromInsideTheChild_EndsTheWholeStack) {
  AutoEnv env;
  TX_OK(begin_trans(false));
  TransCtl *outer = cur();
  uint64_t ptid = outer->tid;
  TX_OK(begin_autonomous_trans());
  TX_OK(begin_autonomous_trans());
  uint64_t ctid = cur()->tid;
  // The innermost child is current while its grandparent is aborted, so the call has to end both
  // children and make outer current again.
  TX_OK(abort_trans(outer));
  EXPECT_EQ(cur(), outer);
  EXPECT_EQ(outer->child, nullptr);
  EXPECT_FALSE(trans_id_active(ptid));
  EXPECT_FALSE(trans_id_active(ctid));
}

TEST(AutoTransTest, Locks_ParentCoversChildChildReleasesItsOwn) {
  AutoEnv env;
  TxWorker other;
  const uint64_t pid = 0x100, cid = 0x200, obj = 0x300;
  TX_OK(begin_trans(false));
  TransCtl *outer = cur();
  TX_OK(lock(pid, LOCK_X, -1));
  TX_OK(begin_autonomous_trans());
  TransCtl *child = cur();
  int r = 0;
  // The parent's exclusive hold would block any unrelated transaction; for its child the shared
  // request returns 3 instead of waiting.
  TX_OK(r = lock(pid, LOCK_S, 0));
  EXPECT_EQ(r, 3) << "covered by the parent's hold";
  TX_OK(lock(cid, LOCK_X, -1));
  TX_OK(inc_lock_ref(obj));
  TX_OK(inc_lock_ref(obj));  // a counted hold outlives a plain commit
  EXPECT_TRUE(pop_autonomous_trans());
  EXPECT_TRUE(free_for_other(other, cid)) << "the child's lock ends with it";
  // The two counted references were taken on obj, but the lock to test carries LOCK_GLOBAL_BIT.
  // One pop must drop both counts.
  EXPECT_TRUE(free_for_other(other, obj | LOCK_GLOBAL_BIT)) << "released at the pop, not at reuse";
  {
    // The owner list is read under the child's own mutex. It must already be empty, though the
    // parent is still running.
    MutexLock g(trans_op_mutex(child));
    EXPECT_EQ(child->owner_list.first, nullptr);
  }
  EXPECT_FALSE(free_for_other(other, pid)) << "the parent keeps its own";
  // Only the parent's commit frees pid; the child's covered request must not have released it
  // earlier.
  TX_OK(commit_trans(outer));
  EXPECT_TRUE(free_for_other(other, pid));
}
