// Killing transactions: by id (the errors for an unknown id, a proxy and a
// transaction running an autonomous child; an idle one aborted at once)
// and by record, a worker woken from a lock wait (through the lock-waiter
// door) and from an answer wait (ended here) raising error 1 at level 4,
// after which the killer aborts the transaction: locks released, changes
// undone, `killed` left for the session to report; and the one pass over
// a record's threads that stops a session's statement without the abort;
// the forced checkpoint killing the writers that hold the redo log back
// (undo kept in the log), also when it runs on the holder's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/chkpt/chkpt.h"
#include "storage/undo/undo.h"

#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"
#include "storage/txn/sto_thd_hooks.h"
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

// A worker that served a session's transaction when the session was
// stopped (the cancel code set, no wait to end) and left it, the session
// closed inside it, keeps that code; the next task it ran of a kind that
// clears nothing itself (a job here) took the code in its first lock wait
// and failed as killed. Every task now starts without it.
ErrPair g_task_lock;
TEST(TransKillTest, StaleCancelCode_NextTaskOfAnyKindGetsItsLock) {
  KillEnv env;
  TxWorker w, other;
  SessRec rec;
  // The task hooks added to what is installed, which is put back after:
  // threads later tests start still need their storage record.
  static ThdHooks before, hooks;
  before = hooks = thd_hooks_now();
  hooks.task_fail = sto_thd_task_fail;
  hooks.task_start = sto_thd_task_start;
  set_thd_hooks(&hooks);
  struct Reset {
    ~Reset() {
      set_task_handler(TASK_JOB, nullptr);
      set_thd_hooks(&before);
    }
  } reset;
  w.run([&] {
    bind_trans(rec.t);
    begin_trans(false);
  });
  EXPECT_EQ(cancel_trans_thds(rec.t), 1);
  w.run([] { bind_trans(sto_thd(curr_thd)->own_trans); });
  ASSERT_EQ(sto_thd(w.thd())->cancel_code.load(), CANCEL_KILLED) << "left on the worker";

  g_task_lock = ErrPair(-1, -1);
  set_task_handler(TASK_JOB, [](void *) {
    g_task_lock = TX_ERR({
      begin_trans(false);
      lock(kKillObj, LOCK_X, 1000);
    });
  });
  w.run([] { run_task(curr_thd, TASK_JOB, nullptr); });
  EXPECT_EQ(g_task_lock, ErrPair(0, 0));
  EXPECT_FALSE(free_for_other(other, kKillObj)) << "the job holds its lock";
  w.run([] { clean_trans(cur()); });
}

// Undo kept in the redo log, with the real checkpoint (1 MiB redo files)
// and the kill as the start-up fills it. Undo items of UK_OPEN_OBJ note
// their tag when a rollback takes them back.
std::string g_holder_undone;
int64_t note_holder_undo(const uint8_t *it, uint32_t) {
  g_holder_undone += std::to_string(undo_cmd_no(it)) + " ";
  return 0;
}

// An undo item tagged `tag` for the current transaction.
void holder_change(int tag) {
  uint8_t it[UNDO_HEAD_LEN];
  init_undo_head(it, UK_OPEN_OBJ, cur()->tid, tag);
  reg_undo_item(cur(), it, UNDO_HEAD_LEN);
}

void put_filler_redo(int n) {
  std::string b(1000, '\0');
  b[0] = 18;
  for (int i = 0; i < n; ++i) reg_redo_item(b.data(), (uint16_t)b.size());
}

struct HolderEnv : KillEnv {
  HolderEnv() {
    init_buff_mgr(1);
    init_buff_io();
    init_checkpoint();
    set_sys_clock();
    g_ctl_var.chkpt_xpos = 0;
    set_chkpt_kill_old(kill_old_transs);
    set_undo_handler(UK_OPEN_OBJ, note_holder_undo);
    g_holder_undone.clear();
    // Position 0 is no first record (first_xpos 0 means none yet).
    put_filler_redo(1);
  }
  ~HolderEnv() {
    set_undo_handler(UK_OPEN_OBJ, nullptr);
    set_event_handler(EV_OLD_TRANS, nullptr);
    process_events();
    set_chkpt_if({nullptr, nullptr, nullptr});
    set_xlog_chkpt_if({nullptr, nullptr});
  }
};

// In the record, on the worker: a transaction holding `obj` in X with one
// change tagged `tag`, left open; the worker goes back to its own.
uint64_t open_writer(TxWorker &w, TransCtl *rec, int tag, uint64_t obj = kKillObj) {
  return w.run([rec, tag, obj] {
    TransCtl *own = cur();
    bind_trans(rec);
    begin_trans(false);
    lock(obj, LOCK_X, -1);
    holder_change(tag);
    uint64_t tid = rec->tid;
    bind_trans(own);
    return tid;
  });
}

// A long-open writer keeps every checkpoint at its first redo record;
// once the log runs more than a file past it, the forced checkpoint kills
// it: its change undone, its lock released, the position past it. A
// transaction that committed meanwhile keeps its change, and one that
// began after the kill's bound is left running.
TEST(TransKillTest, ForcedCheckpoint_KillsTheWriterHoldingTheLog) {
  HolderEnv env;
  TxWorker w, late, other;
  SessRec old_rec, late_rec;
  const uint64_t tid = open_writer(w, old_rec.t, 1);
  const uint64_t first = old_rec.t->first_xpos;
  ASSERT_GT(first, 0u);
  TX_OK(begin_trans(false));
  holder_change(2);
  TX_OK(commit_trans());

  put_filler_redo(600);
  TX_OK(forcibly_checkpoint(true));
  EXPECT_TRUE(old_rec.t->active) << "less than a file behind: nobody is killed";
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)first);

  put_filler_redo(600);
  constexpr uint64_t kLateObj = 0x4713;
  open_writer(late, late_rec.t, 3, kLateObj);
  ASSERT_GT(xlog_put_pos, first + (uint64_t)x_file_size);
  TX_OK(forcibly_checkpoint(false));
  EXPECT_FALSE(old_rec.t->active);
  EXPECT_EQ(old_rec.t->killed, 1) << "its session is told";
  EXPECT_EQ(g_holder_undone, "1 ") << "only the killed transaction's change is taken back";
  EXPECT_NE(event_log().find("Kill transaction " + std::to_string(tid)), std::string::npos);
  EXPECT_TRUE(late_rec.t->active) << "began after the bound";
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)late_rec.t->first_xpos) << "room back up to the next writer";
  EXPECT_TRUE(obj_free(other)) << "the killed writer's lock went with it";
  EXPECT_FALSE(free_for_other(other, kLateObj)) << "the late writer keeps its own";
  late.run([&] {
    TransCtl *own = cur();
    bind_trans(late_rec.t);
    abort_trans(late_rec.t);
    bind_trans(own);
    return 0;
  });
}

// The holder's own thread waits for room and runs the forced checkpoint
// itself, in the middle of its statement: it does not roll itself back
// there. The kill is handed to the maintenance thread (the old-transaction
// event); the waiting thread then stops with error 1 at level 4, the
// maintenance thread rolls the transaction back, and the room is there.
TEST(TransKillTest, ForcedCheckpoint_OnTheHoldersOwnThread) {
  HolderEnv env;
  TxWorker w, maint, other;
  SessRec rec;
  open_writer(w, rec.t, 1);
  put_filler_redo(1100);
  ASSERT_GT(xlog_put_pos, rec.t->first_xpos + (uint64_t)x_file_size);
  // More than fits before the limit, so the worker waits for room.
  constexpr uint32_t kNeed = 800 * 1024;
  auto f = w.start([&] {
    TransCtl *own = cur();
    bind_trans(rec.t);
    ErrPair e = TX_ERR(xlog_wait_room(kNeed));
    bind_trans(own);
    return e;
  });
  std::atomic<int> reported{0};
  static std::atomic<int> *seen;
  seen = &reported;
  set_event_handler(EV_OLD_TRANS, [](const SysEvent *ev) {
    seen->fetch_add(1);
    kill_old_trans(ev->id);
  });
  ASSERT_TRUE(wait_for([&] {
    maint.run([] {
      process_events();
      return 0;
    });
    return reported.load() > 0;
  }));
  EXPECT_EQ(f.get(), ErrPair(ABORT, 1));
  EXPECT_EQ(reported.load(), 1) << "reported once, however often the wait came back";
  EXPECT_FALSE(rec.t->active);
  EXPECT_EQ(g_holder_undone, "1 ");
  EXPECT_TRUE(obj_free(other));
  EXPECT_EQ(TX_ERR(xlog_wait_room(kNeed)), ErrPair(0, 0)) << "room once the holder is gone";
}

}  // namespace

