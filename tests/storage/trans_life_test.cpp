// Transaction lifecycle: begin and commit of reading and writing
// transactions (redo records, commit clock, locks), the callback lists and
// their order, rollback and abort, the root's distributed commit order
// against a fake cluster door, answer waits ended by a kill, counted lock
// holds, and a rollback whose undo fails.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <string>

#include "storage/txn/trans_life_int.h"
#include "storage/undo/undo.h"
#include "trans_life_env.h"

using namespace txn_test;

namespace {

struct LifeEnv : TxEnv {
  LifeEnv() { use_undo_space = 0; }
  DoorReset doors;
};

std::string g_seq;
void note(void *d, bool ok) { g_seq += std::string((const char *)d) + (ok ? "+" : "-"); }


}  // namespace

TEST(TransLifeTest, ReadOnlyCommit_NoRecordsButClockAndEnd) {
  LifeEnv env;
  uint64_t start = xlog_put_pos;
  TX_OK(begin_trans(true));
  TransCtl *t = cur();
  uint64_t tid = t->tid;
  ASSERT_TRUE(t->active);
  EXPECT_EQ(t->no_write, 1);
  EXPECT_EQ(t->implicit, 1);
  TX_OK(commit_trans());
  auto recs = redo_since(start);
  EXPECT_EQ(count_kind(recs, XK_BEGIN_TRANS, tid), 0);
  EXPECT_EQ(count_kind(recs, XK_END_TRANS, tid), 0) << "a reader writes no commit record";
  uint64_t clock = 0;
  get_trans_commit_clock(tid, clock);
  EXPECT_NE(clock, 0u) << "but its commit clock is recorded";
  EXPECT_FALSE(t->active);
  EXPECT_EQ(t->tid, 0u);
  EXPECT_EQ(act_trans_num, 0) << "none active is 0, not 1";
}

TEST(TransLifeTest, WritingCommit_BeginAndEndRecordsLockReleased) {
  LifeEnv env;
  TxWorker other;
  // Position 0 of a fresh log would read as "no record yet".
  TX_OK(begin_trans(false));
  TX_OK(commit_trans());
  uint64_t start = xlog_put_pos;
  TX_OK(begin_trans(true));
  TransCtl *t = cur();
  uint64_t tid = t->tid;
  EXPECT_EQ(t->first_xpos.load(), 0u);
  TX_OK(begin_trans(false));  // the reader becomes a writer
  EXPECT_EQ(t->no_write, 0);
  EXPECT_NE(t->first_xpos.load(), 0u) << "the oldest redo it needs";
  EXPECT_FALSE(free_for_other(other, trans_own_lock_id(tid)));
  TX_OK(commit_trans(t));
  auto recs = redo_since(start);
  EXPECT_EQ(count_kind(recs, XK_BEGIN_TRANS, tid), 1);
  EXPECT_EQ(count_kind(recs, XK_END_TRANS, tid), 1);
  EXPECT_TRUE(free_for_other(other, trans_own_lock_id(tid)));
  EXPECT_EQ(t->first_xpos.load(), 0u);
  uint64_t clock = 0;
  get_trans_commit_clock(tid, clock);
  EXPECT_NE(clock, 0u);
}

TEST(TransLifeTest, BeginTrans_ReadOnlyAtLevelsThreeAndFourStartsWriting) {
  LifeEnv env;
  for (int lvl : {0, 1, 2, 3, 4}) {
    cur()->iso_level = lvl;
    TX_OK(begin_trans(true));
    EXPECT_EQ(cur()->no_write, lvl < 3 ? 1 : 0) << lvl;
    EXPECT_EQ(cur()->read_only_level, lvl == 0 ? 1 : 0) << lvl;
    TX_OK(commit_trans());
  }
  cur()->iso_level = 1;
}

TEST(TransLifeTest, Callbacks_NewestFirstWithTheirFlags) {
  LifeEnv env;
  TX_OK(begin_trans(false));
  g_seq.clear();
  on_trans_commit(note, (void *)"c1");
  on_trans_commit(note, (void *)"c2");
  on_cmd_idx_delay(note, (void *)"i1");
  on_cmd_idx_delay(note, (void *)"i2");
  on_cmd_ok(note, (void *)"o1");
  on_cmd_ok(note, (void *)"o2");
  on_cmd_end(note, (void *)"e1");
  on_cmd_err(note, (void *)"x1");
  on_trans_abort(note, (void *)"a1");
  on_trans_commit(nullptr, nullptr);  // skipped
  TX_OK(commit_trans());
  // Command lists first (ok, then end), then the commit list with the
  // delayed index work moved onto it as if registered last.
  EXPECT_EQ(g_seq, "o2+o1+e1+i2+i1+c2+c1+");
  EXPECT_EQ(cur()->on_commit, nullptr);
  EXPECT_EQ(cur()->on_abort, nullptr);
  EXPECT_EQ(cur()->on_cmd_err, nullptr);

  // A failed command: err then end, with false; ok is dropped.
  TX_OK(begin_trans(false));
  g_seq.clear();
  on_cmd_ok(note, (void *)"o1");
  on_cmd_err(note, (void *)"x1");
  on_cmd_err(note, (void *)"x2");
  on_cmd_end(note, (void *)"e1");
  do_all_on_cmd_err();
  EXPECT_EQ(g_seq, "x2-x1-e1-");
  EXPECT_EQ(cur()->on_cmd_ok, nullptr);
  TX_OK(commit_trans());
}

TEST(TransLifeTest, CommitCallbackErrors_NeverStopTheCommit) {
  LifeEnv env;
  TX_OK(begin_trans(false));
  uint64_t tid = cur()->tid;
  g_seq.clear();
  on_trans_commit(note, (void *)"last");
  on_trans_commit([](void *, bool) { zm_raise(ERROR, 14); }, nullptr);
  on_trans_commit([](void *, bool) { zm_raise(ABORT, 1); }, nullptr);
  on_trans_commit([](void *, bool) {
    EXPECT_EQ(cur()->skip_idx_delay, 0);
    zm_raise(ABORT, 1);
  }, nullptr);
  on_trans_commit(note, (void *)"first");
  TX_OK(commit_trans());
  EXPECT_EQ(g_seq, "first+last+");
  EXPECT_FALSE(trans_id_active(tid));
  EXPECT_EQ(cur()->skip_idx_delay, 0) << "cleared after the commit";
}

// A refusing pre-commit check ends the transaction rolled back (on_abort
// runs, on_commit does not) and its error is the commit's; a passing one
// runs before the commit callbacks.
TEST(TransLifeTest, PrecommitCheck_RefusalRollsBackAndFailsTheCommit) {
  LifeEnv env;
  TX_OK(begin_trans(false));
  g_seq.clear();
  on_trans_commit(note, (void *)"c");
  on_trans_precommit(note, (void *)"p");
  TX_OK(commit_trans());
  EXPECT_EQ(g_seq, "p+c+");

  TX_OK(begin_trans(false));
  uint64_t tid = cur()->tid;
  g_seq.clear();
  on_trans_commit(note, (void *)"c");
  on_trans_abort(note, (void *)"a");
  on_trans_precommit([](void *, bool) { zm_raise(ERROR, 233); }, nullptr);
  on_trans_precommit(note, (void *)"p");
  EXPECT_EQ(TX_ERR(commit_trans()), ErrPair(ERROR, 233));
  clear_error();
  EXPECT_EQ(g_seq, "p+a-");
  EXPECT_FALSE(cur()->active);
  EXPECT_FALSE(trans_id_active(tid));
  EXPECT_EQ(cur()->on_precommit, nullptr);

  // A rollback drops the checks: nothing is left to check.
  TX_OK(begin_trans(false));
  g_seq.clear();
  on_trans_precommit(note, (void *)"p");
  TX_OK(rollback_trans());
  TX_OK(commit_trans());
  EXPECT_EQ(g_seq, "");
}

TEST(TransLifeTest, CommitOfInactiveRecord_OnlyClearsLists) {
  LifeEnv env;
  TransCtl *t = cur();
  g_seq.clear();
  on_trans_commit(note, (void *)"c");
  on_trans_abort(note, (void *)"a");
  t->cmd_no = 5;
  uint64_t next = (uint64_t)g_ctl_var.trans_id;
  TX_OK(commit_trans());
  EXPECT_EQ(g_seq, "");
  EXPECT_EQ(t->on_commit, nullptr);
  EXPECT_EQ(t->on_abort, nullptr);
  EXPECT_EQ(t->cmd_no, 0);
  EXPECT_EQ((uint64_t)g_ctl_var.trans_id, next) << "no transaction was started";
}

TEST(TransLifeTest, Rollback_AbortCallbacksAndReadOnlyAbort) {
  LifeEnv env;
  // A writer: on_abort runs newest first with false, on_commit is dropped.
  TX_OK(begin_trans(false));
  g_seq.clear();
  on_trans_commit(note, (void *)"c");
  on_trans_abort(note, (void *)"a1");
  on_trans_abort(note, (void *)"a2");
  TX_OK(rollback_trans());
  EXPECT_EQ(g_seq, "a2-a1-");
  EXPECT_TRUE(cur()->active) << "rollback leaves it active";
  TX_OK(commit_trans());
  EXPECT_EQ(g_seq, "a2-a1-");

  // A reader: rollback does nothing, the abort's commit runs on_commit.
  TX_OK(begin_trans(true));
  g_seq.clear();
  on_trans_commit(note, (void *)"c");
  on_trans_abort(note, (void *)"a");
  TX_OK(abort_trans(cur()));
  EXPECT_EQ(g_seq, "c+");
  EXPECT_FALSE(cur()->active);
}

// A fake cluster: one participant (node 2) that answers at once, or
// refuses the prepare; it notes each action and whether the root's commit
// record was durable when the action was sent.
struct FakeCluster {
  static inline std::string log;
  static inline bool refuse_prepare = false;
  static inline bool answer = true;
  static inline uint64_t mark = 0;
  static inline uint64_t clock_sent = 0;  // the clock of the last commit message

  static void send(TransCtl *t, int action, int) {
    bool durable = false;
    for (auto &r : redo_since(mark))
      if (r.first == XK_END_TRANS && r.second == t->tid) durable = xlog_wrt_pos.load() >= xlog_put_pos.load();
    log += std::to_string(action) + (durable ? "d " : " ");
    if (action == RT_COMMIT) clock_sent = t->commit_clock;
    MutexLock g(trans_op_mutex(t));
    t->rt_sent = t->rt_done = 0;
    for (TransStub *s = t->participants; s; s = s->next) {
      s->stub_state = 1;
      ++t->rt_sent;
      if (!answer) continue;
      s->stub_state = action == RT_PREPARE && refuse_prepare ? STUB_REFUSED : STUB_ANSWERED;
      ++t->rt_done;
    }
  }
  // The modify-log node: notes "m" and the action, answers at once.
  static void modi_send(TransCtl *t, int action, int) {
    log += "m" + std::to_string(action) + " ";
    MutexLock g(trans_op_mutex(t));
    t->modi_sent = t->modi_done = 0;
    if (action != RT_COMMIT) return;
    for (TransStub *s = t->modi_stubs; s; s = s->next) {
      s->stub_state = STUB_ANSWERED;
      ++t->modi_sent;
      ++t->modi_done;
    }
  }
  static void add_modi_stub(TransCtl *t) {
    TransStub *s = alloc_trans_stub();
    s->node = 3;
    MutexLock g(trans_op_mutex(t));
    s->next = t->modi_stubs;
    t->modi_stubs = s;
  }
  static bool alive(uint16_t) { return true; }
  static void add_participant(TransCtl *t) {
    TransStub *s = alloc_trans_stub();
    s->node = 2;
    MutexLock g(trans_op_mutex(t));
    s->next = t->participants;
    t->participants = s;
  }
  FakeCluster() {
    log.clear();
    refuse_prepare = false;
    answer = true;
    mark = xlog_put_pos;
    set_rtrans_if({send, modi_send, alive, nullptr});
  }
};

TEST(TransLifeTest, DistributedCommit_OwnRecordDurableBeforeParticipantsCommit) {
  LifeEnv env;
  FakeCluster fc;
  TX_OK(begin_trans(false));
  TransCtl *t = cur();
  uint64_t tid = t->tid;
  FakeCluster::add_participant(t);
  TX_OK(commit_trans());
  EXPECT_EQ(FakeCluster::log, "1 2d ") << "prepare, then the commit after the root's record is on disk";
  EXPECT_FALSE(trans_id_active(tid));
  MutexLock g(trans_op_mutex(t));
  EXPECT_EQ(t->participants, nullptr);
}

// A ROLLBACK of a root with a participant: the participant is told to
// roll back, and the end that follows carries the clock no snapshot
// reaches (the participant records it, and its own end says rolled back),
// where a commit carries a real clock.
TEST(TransLifeTest, DistributedAbort_ParticipantsEndWithTheNeverClock) {
  LifeEnv env;
  FakeCluster fc;
  TX_OK(begin_trans(false));
  FakeCluster::add_participant(cur());
  TX_OK(commit_trans());
  EXPECT_NE(FakeCluster::clock_sent, 0u);
  EXPECT_NE(FakeCluster::clock_sent, NEVER_COMMIT_CLOCK);
  FakeCluster::log.clear();
  TX_OK(begin_trans(false));
  const uint64_t tid = cur()->tid;
  FakeCluster::add_participant(cur());
  TX_OK(abort_trans(cur()));
  EXPECT_EQ(FakeCluster::log.substr(0, 2), "4 ") << FakeCluster::log;
  EXPECT_EQ(FakeCluster::clock_sent, NEVER_COMMIT_CLOCK);
  uint64_t clock = 0;
  get_trans_commit_clock(tid, clock);
  EXPECT_EQ(clock, NEVER_COMMIT_CLOCK);
}

// What other nodes are told of a commit: oldest first, once the
// participants have committed, with the locks still held; a failure does
// not undo the commit and a rollback drops the list.
TEST(TransLifeTest, SettledCallbacks_AfterParticipantsBeforeLocksOldestFirst) {
  LifeEnv env;
  FakeCluster fc;
  TxWorker other;
  static TxWorker *g_other;
  static uint64_t g_tid;
  g_other = &other;
  struct Seen {
    static void at(void *d, bool ok) {
      g_seq += std::string((const char *)d) + (ok ? "+" : "-");
      g_seq += FakeCluster::log.find("2d") != std::string::npos ? "c" : "?";
      g_seq += free_for_other(*g_other, trans_own_lock_id(g_tid)) ? "u " : "l ";
    }
    static void fails(void *, bool) { zm_raise(ERROR, 1125); }
  };
  TX_OK(begin_trans(false));
  TransCtl *t = cur();
  g_tid = t->tid;
  FakeCluster::add_participant(t);
  g_seq.clear();
  on_trans_settled(Seen::at, (void *)"s1");
  on_trans_settled(Seen::fails, nullptr);
  on_trans_settled(Seen::at, (void *)"s2");
  TX_OK(commit_trans());
  EXPECT_EQ(g_seq, "s1+cl s2+cl ");
  EXPECT_FALSE(trans_id_active(g_tid)) << "a failed callback leaves it committed";

  TX_OK(begin_trans(false));
  g_seq.clear();
  on_trans_settled(Seen::at, (void *)"r");
  TX_OK(rollback_trans());
  TX_OK(commit_trans());
  EXPECT_EQ(g_seq, "");
  EXPECT_EQ(cur()->on_settled, nullptr);
}

TEST(TransLifeTest, DistributedCommit_RefusedPrepareFailsBeforeAnyDecision) {
  LifeEnv env;
  FakeCluster fc;
  FakeCluster::refuse_prepare = true;
  TX_OK(begin_trans(false));
  TransCtl *t = cur();
  uint64_t tid = t->tid;
  FakeCluster::add_participant(t);
  EXPECT_EQ(TX_ERR(commit_trans()), ErrPair(ERROR, 1125));
  EXPECT_TRUE(t->active) << "the caller rolls it back";
  EXPECT_EQ(count_kind(redo_since(FakeCluster::mark), XK_END_TRANS, tid), 0);
  TX_OK(rollback_trans());
  FakeCluster::refuse_prepare = false;
  TX_OK(commit_trans());
  EXPECT_EQ(FakeCluster::log, "1 4 1 2d ") << "prepare, rollback, then the empty commit";
  EXPECT_FALSE(trans_id_active(tid));
}

// The modify log commits its items (subscribers may read them at once)
// only after every participant prepared: a refused prepare leaves them
// pending, and the caller's rollback discards them.
TEST(TransLifeTest, DistributedCommit_ModifyLogCommitsAfterEveryPrepare) {
  for (bool refuse : {false, true}) {
    LifeEnv env;
    FakeCluster fc;
    FakeCluster::refuse_prepare = refuse;
    TX_OK(begin_trans(false));
    TransCtl *t = cur();
    FakeCluster::add_participant(t);
    FakeCluster::add_modi_stub(t);
    if (!refuse) {
      TX_OK(commit_trans());
      EXPECT_EQ(FakeCluster::log, "1 m2 2d ");
      continue;
    }
    EXPECT_EQ(TX_ERR(commit_trans()), ErrPair(ERROR, 1125));
    EXPECT_EQ(FakeCluster::log, "1 ") << "nothing committed in the modify log";
    TX_OK(rollback_trans());
    EXPECT_EQ(FakeCluster::log, "1 4 m4 ");
    FakeCluster::refuse_prepare = false;
    TX_OK(commit_trans());
    EXPECT_EQ(FakeCluster::log, "1 4 m4 1 2d ");
  }
}

TEST(TransLifeTest, AnswerWait_EndsOnKill) {
  LifeEnv env;
  FakeCluster fc;
  FakeCluster::answer = false;  // the participant never answers
  TxWorker w;
  TransCtl *t = w.trans();
  Thd *wt = w.thd();
  auto f = w.start([] {
    begin_trans(false);
    FakeCluster::add_participant(cur());
    return TX_ERR(commit_trans());
  });
  ASSERT_TRUE(wait_for([&] { return wt->wait_state.load() == 24; }));
  EXPECT_TRUE(blocked(f));
  sto_thd(wt)->cancel_code.store(101);
  sem_post(&wt->sem);
  EXPECT_EQ(f.get(), ErrPair(ABORT, 1));
  EXPECT_TRUE(t->active);
  FakeCluster::answer = true;
  w.run([] {
    rollback_trans();
    commit_trans();
  });
  EXPECT_FALSE(t->active);
}

TEST(TransLifeTest, LockRef_TwoIncsTwoDecsHoldUntilEnd) {
  LifeEnv env;
  TxWorker other;
  const uint64_t obj = 0x1234;
  const uint64_t gid = obj | LOCK_GLOBAL_BIT;
  TX_OK(begin_trans(false));
  TX_OK(inc_lock_ref(obj));
  TX_OK(inc_lock_ref(obj));
  dec_lock_ref(obj);
  dec_lock_ref(obj);
  EXPECT_FALSE(free_for_other(other, gid)) << "held while the transaction runs";
  TX_OK(commit_trans());
  EXPECT_TRUE(free_for_other(other, gid));
  dec_lock_ref(obj);  // nothing held: nothing happens
}

TEST(TransLifeTest, BeginTrans_WaitsWhileTransactionsDisabled) {
  LifeEnv env;
  TxWorker w;
  enable_new_trans(false);
  auto f = w.start([] {
    begin_trans(true);
    bool a = cur()->active;
    commit_trans();
    return a;
  });
  EXPECT_TRUE(blocked(f, 30));
  enable_new_trans(true);
  EXPECT_TRUE(f.get());
}

// The test undo kind: fails while g_undo_fail is set.
namespace {
bool g_undo_fail = false;
int g_undone_n = 0;
int64_t life_test_undo(const uint8_t *, uint32_t) {
  if (g_undo_fail) zm_raise(ERROR, 14);
  ++g_undone_n;
  return 0;
}
void put_test_undo(TransCtl *t) {
  uint8_t it[UNDO_HEAD_LEN];
  init_undo_head(it, UK_OPEN_OBJ, t->tid, t->cmd_no);
  reg_undo_item(t, it, UNDO_HEAD_LEN);
}
}  // namespace

TEST(TransLifeTest, FailedUndo_NeverCountsAsDoneAndCommitRetries) {
  LifeEnv env;
  set_undo_handler(UK_OPEN_OBJ, life_test_undo);
  g_undone_n = 0;
  TX_OK(begin_trans(false));
  TransCtl *t = cur();
  uint64_t tid = t->tid;
  TX_OK(put_test_undo(t));
  TX_OK(put_test_undo(t));
  g_undo_fail = true;
  EXPECT_EQ(TX_ERR(rollback_trans()), ErrPair(ERROR, 14));
  EXPECT_TRUE(t->active);
  EXPECT_EQ(t->undo_failed, 1);
  EXPECT_EQ(TX_ERR(commit_trans()), ErrPair(ERROR, 14)) << "nothing half undone is committed";
  EXPECT_TRUE(trans_id_active(tid));
  g_undo_fail = false;
  TX_OK(commit_trans());
  EXPECT_EQ(g_undone_n, 2) << "the rollback was finished first";
  EXPECT_FALSE(trans_id_active(tid));
  set_undo_handler(UK_OPEN_OBJ, nullptr);
}
