// Killing transactions: by id (the errors for an unknown id, a proxy and a
// transaction running an autonomous child; an idle one aborted at once)
// and by record, a worker woken from a lock wait (through the lock-waiter
// door) and from an answer wait (ended here) raising error 1 at level 4,
// after which the killer aborts the transaction: locks released, changes
// undone, `killed` left for the session to report; and the one pass over
// a record's threads that stops a session's statement without the abort.
#include <gtest/gtest.h>

#include <atomic>

#include "storage/txn/trans_kill.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"
#include "storage/txn/trans_pool.h"
#include "trans_life_env.h"

using namespace txn_test;

namespace {

constexpr uint64_t kKillObj = 0x4711;

struct KillEnv : TxEnv {
  KillEnv() { use_undo_space = 0; }
  ~KillEnv() { set_trans_kill_if({}); }
};

// A record no thread owns, as a session's: workers bind to it for a while
// and go back to their own.
struct SessRec {
  TransCtl *t = take_trans_ctl(my_node_id);
  ~SessRec() {
    if (t->active) clean_trans(t);
    give_trans_ctl(t);
  }
};

// In the record: a writing transaction holding kKillObj in X; the worker
// is bound back to its own record. Returns the id.
uint64_t begin_in(TxWorker &w, TransCtl *rec) {
  return w.run([rec] {
    TransCtl *own = cur();
    bind_trans(rec);
    begin_trans(false);
    lock(kKillObj, LOCK_X, -1);
    uint64_t tid = rec->tid;
    bind_trans(own);
    return tid;
  });
}

bool obj_free(TxWorker &w) { return free_for_other(w, kKillObj); }

TEST(TransKillTest, ById_ErrorsAndIdleAbortedAtOnce) {
  KillEnv env;
  TxWorker w, other;
  SessRec rec;
  uint64_t tid = begin_in(w, rec.t);
  EXPECT_FALSE(obj_free(other));

  EXPECT_EQ(TX_ERR(kill_root_trans(tid + 1000)), ErrPair(ERROR, 38));
  rec.t->root_tid = tid + 1;   // a proxy of another node's transaction
  EXPECT_EQ(TX_ERR(kill_root_trans(tid)), ErrPair(ERROR, 38));
  rec.t->root_tid = tid;
  SessRec child;
  rec.t->child = child.t;
  EXPECT_EQ(TX_ERR(kill_root_trans(tid)), ErrPair(ERROR, 45));
  EXPECT_TRUE(rec.t->active) << "refused kills change nothing";
  EXPECT_EQ(rec.t->killed, 0);
  rec.t->child = nullptr;

  TransCtl *mine = cur();
  EXPECT_EQ(TX_ERR(kill_root_trans(tid)), ErrPair(0, 0));
  EXPECT_EQ(cur(), mine) << "the killer is bound back";
  EXPECT_FALSE(rec.t->active);
  EXPECT_EQ(rec.t->killed, 1);
  EXPECT_TRUE(obj_free(other));
  EXPECT_NE(event_log().find("Kill transaction " + std::to_string(tid)), std::string::npos) << event_log();
  EXPECT_EQ(TX_ERR(kill_root_trans(tid)), ErrPair(ERROR, 38)) << "ended: no longer there";
}

TEST(TransKillTest, ByRecord_NoTransactionNothing) {
  KillEnv env;
  SessRec rec;
  EXPECT_EQ(kill_root_trans(rec.t), 0);
  EXPECT_EQ(rec.t->killed, 0) << "the session is not told of a kill";
  EXPECT_FALSE(rec.t->active);
}

// The lock-waiter door as the cluster fills it, here ending the wait by
// the holder's release (the waiter then sees its cancel code).
std::atomic<int32_t> g_aborted_thd{0};
std::atomic<int> g_abort_code{0};
TxWorker *g_holder = nullptr;
void fake_abort_lock_waiter(int32_t thd_id, int code) {
  g_aborted_thd = thd_id;
  g_abort_code = code;
  g_holder->start([] {
    unlock(kKillObj, LOCK_X);
    return 0;
  });
}

// A worker bound to the record waits: for kKillObj held by `holder` (wait
// state 6) or for a participant's answer (24). The kill wakes it with
// error 1 at level 4; once it has left the record the killer aborts.
TEST(TransKillTest, BusyWorker_WokenThenAborted) {
  struct Case {
    const char *what;
    bool lock_wait;
    bool by_id;
  } cases[] = {{"lock wait, by record", true, false}, {"answer wait, by id", false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KillEnv env;
    TxWorker holder, w, other;
    g_holder = &holder;
    g_aborted_thd = 0;
    g_abort_code = 0;
    TransKillIf kif{};
    kif.abort_lock_waiter = fake_abort_lock_waiter;
    set_trans_kill_if(kif);
    if (c.lock_wait) holder.run([] { return lock(kKillObj, LOCK_X, -1); });
    SessRec rec;
    std::atomic<uint64_t> tid{0};
    auto f = w.start([&] {
      TransCtl *own = cur();
      bind_trans(rec.t);
      auto body = [&] {
        begin_trans(false);
        tid = rec.t->tid;
        if (c.lock_wait) {
          lock(kKillObj, LOCK_X, -1);
          return;
        }
        {
          MutexLock g(trans_op_mutex(rec.t));
          rec.t->rt_sent = 1;
          rec.t->rt_done = 0;
        }
        trans_answer_wait(rec.t, ANS_PARTICIPANTS);
      };
      ErrPair e = TX_ERR(body());
      bind_trans(own);
      return e;
    });
    int want_state = c.lock_wait ? 6 : 24;
    ASSERT_TRUE(wait_for([&] { return w.thd()->wait_state.load() == want_state; }));
    ASSERT_TRUE(blocked(f));
    if (c.by_id)
      TX_OK(kill_root_trans(tid.load()));
    else
      TX_OK(kill_root_trans(rec.t));
    EXPECT_EQ(f.get(), ErrPair(ABORT, 1));
    EXPECT_FALSE(rec.t->active);
    EXPECT_EQ(rec.t->killed, 1);
    EXPECT_EQ(g_abort_code.load(), c.lock_wait ? CANCEL_KILLED : 0);
    EXPECT_EQ(g_aborted_thd.load(), c.lock_wait ? w.thd()->tid : 0);
    EXPECT_TRUE(obj_free(other)) << "the abort released the record's locks";
    EXPECT_EQ(sto_thd(w.thd())->cancel_code.load(), 0) << "taken by the woken wait";
  }
}

// One pass over the record's threads: a worker waiting for a lock is woken
// with error 1 at level 4, and the transaction is left as it was (active,
// its other lock kept) for whoever ends the session. Nothing while a kill
// of the record is under way: the killer stops the threads itself.
TEST(TransKillTest, CancelRecordThreads_WokenNotAborted) {
  constexpr uint64_t kKept = 0x4712;
  KillEnv env;
  TxWorker holder, w, other;
  g_holder = &holder;
  g_aborted_thd = 0;
  g_abort_code = 0;
  TransKillIf kif{};
  kif.abort_lock_waiter = fake_abort_lock_waiter;
  set_trans_kill_if(kif);
  holder.run([] { return lock(kKillObj, LOCK_X, -1); });
  SessRec rec;
  auto f = w.start([&] {
    TransCtl *own = cur();
    bind_trans(rec.t);
    ErrPair e = TX_ERR([] {
      begin_trans(false);
      lock(kKept, LOCK_X, -1);
      lock(kKillObj, LOCK_X, -1);
    }());
    bind_trans(own);
    return e;
  });
  ASSERT_TRUE(wait_for([&] { return w.thd()->wait_state.load() == 6; }));

  rec.t->killed = 1;
  EXPECT_EQ(cancel_trans_thds(rec.t), 0);
  EXPECT_TRUE(blocked(f));
  EXPECT_EQ(sto_thd(w.thd())->cancel_code.load(), 0);
  rec.t->killed = 0;

  EXPECT_EQ(cancel_trans_thds(rec.t), 1);
  EXPECT_EQ(f.get(), ErrPair(ABORT, 1));
  EXPECT_EQ(g_aborted_thd.load(), w.thd()->tid);
  EXPECT_EQ(g_abort_code.load(), CANCEL_KILLED);
  EXPECT_EQ(sto_thd(w.thd())->cancel_code.load(), 0) << "taken by the woken wait";
  EXPECT_TRUE(rec.t->active) << "not aborted here";
  EXPECT_EQ(rec.t->killed, 0);
  EXPECT_FALSE(free_for_other(other, kKept)) << "its locks stay until the transaction ends";
  EXPECT_EQ(cancel_trans_thds(rec.t), 0) << "nobody bound any more";
}

}  // namespace
