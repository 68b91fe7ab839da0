// Remote transactions on a participant and a root, in one process: this
// node (1) serves proxies of transactions rooted on node 2, whose control
// messages the test writes and whose answers it reads from the captured
// posts; and it is the root of transactions with made-up participants 2
// and 3. Covered: answers for unknown proxies, commit (at once and after
// the redo writer), the order of a transaction's messages behind its
// rollback task, prepared proxies kept in doubt, binding from the wire,
// the root's counting of answers, node death and the deadlock questions,
// and remote call 7.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cluster/rtrans/rtrans.h"
#include "cluster/glock/gdl.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/file/ctl_file.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrepair.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/trans_life_env.h"
#include "tests/storage/txn_env.h"

using namespace txn_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

constexpr uint16_t ROOT = 2;

struct RtAnswer {
  uint16_t dst;
  int action;
  int arg;
  uint64_t tid;
  int32_t thd;
  uint16_t seq;
};

// The environment: storage with redo, the call families, three alive
// nodes whose posts are kept, and the service's doors (put back at the
// end for the other tests of the binary).
class RtransTest : public ::testing::Test {
 protected:
  void SetUp() override { init_trans_proxy(8192, 4); }
  void TearDown() override {
    set_rtrans_if({nullptr, nullptr, nullptr, nullptr});
    set_rtrans_stub_fn(nullptr);
    set_rtrans_commited_fn(nullptr);
    set_gdl_rtrans_fn(nullptr);
  }

  // Kind-24 messages posted so far (answers and questions), in order.
  std::vector<RtAnswer> posted() {
    std::vector<RtAnswer> v;
    std::lock_guard<std::mutex> g(net_.mu);
    for (MsgBuff *b : net_.sent)
      if (b->head.kind == MSG_RTRANS)
        v.push_back({b->head.dst, msg_get<int32_t>(b, RT_ACTION_OFF), msg_get<int32_t>(b, RT_ARG_OFF),
                     msg_get<uint64_t>(b, RT_TID_OFF), msg_get<int32_t>(b, RT_THD_OFF),
                     msg_get<uint16_t>(b, RT_SEQ_OFF)});
    return v;
  }
  // Waits until `n` kind-24 posts were made.
  bool posted_n(size_t n) {
    return wait_for([&] { return posted().size() >= n; });
  }

  // The one-node message set-up first (the node table below replaces it);
  // undo kept in the redo log.
  bool msg_env_ = (ensure_call_env(), restore_msg_env(), use_undo_space = 0, true);
  TxEnv env_;
  ThreeNodes net_;
};

void bind_own() { bind_trans(sto_thd(curr_thd)->own_trans); }

// Works for the root's transaction `tid` as a pipe request would: binds,
// takes lock `id` in X when given (a writing proxy), binds back.
TransCtl *touch(uint64_t tid, int sp = 0, int cmd = 1, uint64_t id = 0, bool read_only = false) {
  TransCtl *p = nullptr;
  try {
    touch_proxy_trans(ROOT, ROOT, tid, 0, sp, cmd, 1, read_only, read_only, 77);
    p = sto_thd(curr_thd)->curr_trans;
    if (id) lock(id, LOCK_X, -1);
  } catch (ZMEx &e) {
    ADD_FAILURE() << "touch: error " << e.no;
  }
  bind_own();
  return p;
}

}  // namespace

TEST_F(RtransTest, UnknownProxy_AnsweredDoneExceptAbortAndUnknownActions) {
  struct Case {
    int action;
    bool answered;
  } cases[] = {{RT_PREPARE, true}, {RT_COMMIT, true},   {RT_SAVEPOINT, true}, {RT_ROLLBACK, true},
               {RT_ROLLBACK_TO, true}, {RT_ROLLBACK_CMD, true}, {RT_ABORT, false}, {99, false}};
  uint64_t tid = 9000;
  size_t expect = 0;
  for (const Case &c : cases) {
    rt_from(ROOT, ++tid, c.action, 1);
    if (c.answered) {
      ++expect;
      ASSERT_TRUE(posted_n(expect)) << "action " << c.action;
      RtAnswer a = posted().back();
      EXPECT_EQ(std::make_tuple(a.dst, a.action, a.arg, a.tid), std::make_tuple(ROOT, (int)RT_DONE, 1, tid))
          << "action " << c.action;
    }
  }
  // The unanswered ones are not merely slow: a later message's answer
  // comes after them on the same line.
  rt_from(ROOT, 9001, RT_SAVEPOINT, 1);
  ASSERT_TRUE(posted_n(expect + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(posted().size(), expect + 1);
}

TEST_F(RtransTest, Commit_EndsProxyWithRootsClockAndFreesLocks) {
  // At once, and left to the redo writer (the root's strict flag).
  for (int defer : {0, 1}) {
    SCOPED_TRACE(defer);
    const uint64_t tid = 700 + defer, id = 0x5000 + defer;
    TransCtl *p = touch(tid, 0, 1, id);
    ASSERT_NE(p, nullptr);
    const uint64_t local = p->tid;
    EXPECT_EQ(p->root_node, ROOT);
    EXPECT_EQ(p->root_tid, tid);
    EXPECT_NE(local, 0u);
    EXPECT_EQ(find_proxy_trans(ROOT, tid), p);
    TxWorker other;
    EXPECT_FALSE(free_for_other(other, id));
    size_t n = posted().size();
    rt_from(ROOT, tid, RT_COMMIT, defer, 0x4242'0000ull + defer);
    ASSERT_TRUE(posted_n(n + 1));
    RtAnswer a = posted().back();
    EXPECT_EQ(std::make_tuple(a.action, a.arg, a.tid), std::make_tuple((int)RT_DONE, 1, tid));
    EXPECT_EQ(find_proxy_trans(ROOT, tid), nullptr);
    EXPECT_TRUE(free_for_other(other, id));
    EXPECT_FALSE(trans_id_active(local));
    uint64_t clock = 0;
    get_trans_commit_clock(local, clock);
    EXPECT_EQ(clock, 0x4242'0000ull + defer) << "the root's commit clock";
  }
}

TEST_F(RtransTest, Touch_ReusesProxyAndFollowsRootsCommand) {
  TransCtl *p = touch(800, 0, 3);
  EXPECT_EQ(p->cmd_no, 3);
  EXPECT_EQ(p->cmd_clock, 77u);
  EXPECT_EQ(touch(800, 2, 5), p) << "one proxy per root transaction";
  EXPECT_EQ(p->cmd_no, 5);
  EXPECT_EQ(p->sp_level, 2);
  EXPECT_EQ(proxy_trans_num(), 1);
  // try_ makes none.
  EXPECT_EQ(try_touch_proxy_trans(ROOT, ROOT, 801, 0, 1, 1, false, false, 0), 0);
  EXPECT_EQ(find_proxy_trans(ROOT, 801), nullptr);
  EXPECT_TRUE(abort_proxy_trans(ROOT, 800));
  EXPECT_EQ(proxy_trans_num(), 0);
}

TEST_F(RtransTest, RollbackTask_LaterMessagesWaitAndRunInOrder) {
  TransCtl *p = touch(900, 0, 1, 0x6000);
  for (int i = 0; i < 3; ++i) TX_OK({
      bind_trans(p);
      create_savepoint(("s" + std::to_string(i)).c_str());
      bind_own();
    });
  ASSERT_EQ(p->sp_level, 3);
  size_t n = posted().size();
  // The rollback to level 1 runs as a task; the savepoint that follows
  // must not overtake it, nor the statement rollback behind both.
  rt_from(ROOT, 900, RT_ROLLBACK_TO, 1);
  rt_from(ROOT, 900, RT_SAVEPOINT, 7);
  rt_from(ROOT, 900, RT_ROLLBACK_CMD, 1);
  ASSERT_TRUE(posted_n(n + 3));
  EXPECT_EQ(p->sp_level, 7) << "the savepoint came after the rollback";
  for (size_t i = n; i < n + 3; ++i) EXPECT_EQ(posted()[i].action, RT_DONE);
  // The deferral ended: a plain message is served by the line again.
  rt_from(ROOT, 900, RT_SAVEPOINT, 8);
  ASSERT_TRUE(posted_n(n + 4));
  EXPECT_EQ(p->sp_level, 8);
  EXPECT_TRUE(abort_proxy_trans(ROOT, 900));
}

TEST_F(RtransTest, Prepared_KeptInDoubtByAbortAndRootDeath) {
  TransCtl *prepared = touch(1000, 0, 1, 0x7000);
  TransCtl *open = touch(1001, 0, 1, 0x7001);
  size_t n = posted().size();
  rt_from(ROOT, 1000, RT_PREPARE, 0);
  ASSERT_TRUE(posted_n(n + 1));
  EXPECT_EQ(posted().back().arg, 1);
  EXPECT_EQ(prepared->state.load(), 2);

  // A root that no longer knows them (restarted) says "gone": only the
  // unprepared one ends.
  rt_from(ROOT, 1000, RT_ABORT);
  rt_from(ROOT, 1001, RT_ABORT);
  TxWorker other;
  ASSERT_TRUE(wait_for([&] { return free_for_other(other, 0x7001); })) << "the unprepared proxy ended";
  EXPECT_EQ(find_proxy_trans(ROOT, 1001), nullptr);
  EXPECT_EQ(find_proxy_trans(ROOT, 1000), prepared);
  EXPECT_FALSE(free_for_other(other, 0x7000)) << "the prepared proxy keeps its locks";

  // The root dies: the prepared proxy still waits; a new unprepared one ends.
  touch(1002, 0, 1, 0x7002);
  (void)open;
  net_.set_state(ROOT, NODE_DEAD);
  TX_OK(trans_on_node_dead(ROOT));
  EXPECT_EQ(find_proxy_trans(ROOT, 1002), nullptr);
  EXPECT_EQ(find_proxy_trans(ROOT, 1000), prepared);
  EXPECT_FALSE(free_for_other(other, 0x7000));
  // An administrator's kill ends it.
  EXPECT_TRUE(abort_proxy_trans(ROOT, 1000));
  EXPECT_TRUE(free_for_other(other, 0x7000));
  net_.set_state(ROOT, NODE_ALIVE);
}

// A call of `code` with one u64 from node `src`, as the transport hands
// it over; the reply goes to `src` (kept in the posts).
void rfc_from(uint16_t src, uint16_t code, uint64_t arg) {
  MsgBuff *b = alloc_udp_lbuff(0);
  call_head_init(b, MSG_RFC_REQ);
  b->head.src = src;
  b->head.dst = (uint16_t)my_node_id;
  msg_set<uint16_t>(b, CALL_CODE_OFF, code);
  MsgBuff *w = b;
  msg_put_i8(&w, (int64_t)arg);
  call_buff_close(b);
  b->head.frag_cnt = 1;
  msg_handler1(b);
}

// Proxies kept in doubt at their root's death: the cleaner leaves them
// while the root is away (it aborted them, so that a root that had written
// its commit record was rolled back here); once the root is back, its
// code 15 commits one and its "not committed" to the cleaner's code 16
// rolls the other back.
TEST_F(RtransTest, InDoubt_SettledOnceTheDeadRootIsBack) {
  TransCtl *keep = touch(1100, 0, 1, 0x7100);
  TransCtl *drop = touch(1101, 0, 1, 0x7101);
  size_t n = posted().size();
  rt_from(ROOT, 1100, RT_PREPARE, 0);
  rt_from(ROOT, 1101, RT_PREPARE, 0);
  ASSERT_TRUE(posted_n(n + 2));
  net_.set_state(ROOT, NODE_DEAD);
  TX_OK(trans_on_node_dead(ROOT));
  keep->start_time -= 31;
  drop->start_time -= 31;
  TX_OK(clear_corpse_trans(nullptr));
  TX_OK(clear_corpse_trans(nullptr));
  EXPECT_EQ(find_proxy_trans(ROOT, 1100), keep);
  EXPECT_EQ(find_proxy_trans(ROOT, 1101), drop);
  TxWorker other;
  EXPECT_FALSE(free_for_other(other, 0x7100));

  net_.set_state(ROOT, NODE_ALIVE);
  rfc_from(ROOT, 15, 1100);
  // The answer is posted once the receiver is done.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> g(net_.mu);
    for (MsgBuff *b : net_.sent)
      if (b->head.dst == ROOT && b->head.kind == MSG_RFC_RES) return true;
    return false;
  }));
  EXPECT_EQ(find_proxy_trans(ROOT, 1100), nullptr) << "code 15 commits it";
  EXPECT_TRUE(wait_for([&] { return free_for_other(other, 0x7100); }));
  EXPECT_EQ(find_proxy_trans(ROOT, 1101), drop);

  std::thread cleaner([] {
    CallThdScope s;
    clear_corpse_trans(nullptr);
    clear_corpse_trans(nullptr);
  });
  MsgBuff *q = nullptr;
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> g(net_.mu);
    for (MsgBuff *b : net_.sent)
      if (b->head.dst == ROOT && b->head.kind == MSG_RFC_REQ && call_code(b) == 16) q = b;
    return q != nullptr;
  }));
  const uint8_t no = 0;
  answer_as(ROOT, q, MSG_RFC_RES, &no, 1);
  cleaner.join();
  EXPECT_EQ(find_proxy_trans(ROOT, 1101), nullptr) << "the root's \"not committed\" rolls it back";
  EXPECT_TRUE(wait_for([&] { return free_for_other(other, 0x7101); }));
}

TEST_F(RtransTest, RootDeath_LiveRootIsAsked) {
  touch(1100);
  size_t n = posted().size();
  TX_OK(trans_on_node_dead(3));   // another node died; the root is alive
  ASSERT_TRUE(posted_n(n + 1));
  RtAnswer a = posted().back();
  EXPECT_EQ(std::make_tuple(a.dst, a.action, a.tid), std::make_tuple(ROOT, (int)RT_ALIVE, (uint64_t)1100));
  EXPECT_NE(find_proxy_trans(ROOT, 1100), nullptr);
  EXPECT_TRUE(abort_proxy_trans(ROOT, 1100));
}

// The root dies while a worker still runs a request for its proxy: the
// death pass interrupts the worker as a kill would and waits for it to let
// the proxy go before rolling back and giving the record back.
TEST_F(RtransTest, RootDeath_ProxyWorkerStoppedBeforeTheAbort) {
  static std::atomic<bool> stop{false}, left{false};
  stop = false, left = false;
  TxWorker worker;
  auto done = worker.start([] {
    touch_proxy_trans(ROOT, ROOT, 1150, 0, 0, 1, 1, false, false, 77);
    // A statement's checks: it stops at the kill's cancel code.
    StoThd *st = sto_thd(curr_thd);
    while (!stop && st->cancel_code.load(std::memory_order_acquire) != CANCEL_KILLED)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool killed = !stop;
    st->cancel_code.store(0, std::memory_order_relaxed);
    bind_own();
    left = true;
    return killed;
  });
  ASSERT_TRUE(wait_for([] { return find_proxy_trans(ROOT, 1150) != nullptr; }));
  net_.set_state(ROOT, NODE_DEAD);
  TX_OK(trans_on_node_dead(ROOT));
  const bool left_first = left;
  stop = true;
  EXPECT_TRUE(left_first) << "the proxy was ended under a worker still bound to it";
  EXPECT_TRUE(done.get()) << "the worker was interrupted";
  EXPECT_EQ(find_proxy_trans(ROOT, 1150), nullptr);
  net_.set_state(ROOT, NODE_ALIVE);
}

// A root transaction of this node with participants 2 and 3.
struct RootTrans {
  TransCtl *t = nullptr;
  explicit RootTrans(TxWorker &w) {
    w.run([this] {
      begin_trans(false);
      t = sto_thd(curr_thd)->curr_trans;
    });
    for (uint16_t node : {2, 3}) {
      TransStub *s = alloc_trans_stub();
      s->node = node;
      MutexLock g(trans_op_mutex(t));
      s->next = t->participants;
      t->participants = s;
    }
  }
  // The participants dropped (nobody would answer a rollback); the
  // worker's end cleans the record.
  ~RootTrans() {
    TransStub *s;
    {
      MutexLock g(trans_op_mutex(t));
      s = t->participants;
      t->participants = nullptr;
    }
    while (s) {
      TransStub *n = s->next;
      free_trans_stub(s);
      s = n;
    }
  }
  TransStub *stub(uint16_t node) {
    MutexLock g(trans_op_mutex(t));
    for (TransStub *s = t->participants; s; s = s->next)
      if (s->node == node) return s;
    return nullptr;
  }
};

TEST_F(RtransTest, WireBinding_LocalRootOnlyFromItsParticipants) {
  TxWorker w;
  RootTrans r(w);
  const uint64_t tid = r.t->tid;
  // A participant binds; a node that is none is refused; this node binds.
  EXPECT_EQ(TX_ERR(touch_proxy_trans(3, 1, tid, 0, 0, 1, 1, false, false, 0)), ErrPair(0, 0));
  EXPECT_EQ(sto_thd(curr_thd)->curr_trans, r.t);
  bind_own();
  r.stub(3)->node = 0;   // no longer a participant
  EXPECT_EQ(TX_ERR(touch_proxy_trans(3, 1, tid, 0, 0, 1, 1, false, false, 0)), ErrPair(ERROR, 245));
  EXPECT_NE(sto_thd(curr_thd)->curr_trans, r.t);
  EXPECT_EQ(touch_proxy_trans(1, 1, tid, 0, 0, 1, 1, false, false, 0), 1);
  bind_own();
  // A local id of a proxy is no root transaction of this node.
  TransCtl *p = touch(1200);
  EXPECT_EQ(touch_proxy_trans(ROOT, 1, p->tid, 0, 0, 1, 1, false, false, 0), 0);
  EXPECT_TRUE(abort_proxy_trans(ROOT, 1200));
}

TEST_F(RtransTest, RootSide_SendsToLiveParticipantsAndCountsFirstAnswers) {
  TxWorker w;
  RootTrans r(w);
  const uint64_t tid = r.t->tid;
  net_.set_state(3, NODE_DEAD);
  size_t n = posted().size();
  send_rtrans_ctls(r.t, RT_PREPARE, 0);
  EXPECT_EQ(r.t->rt_sent, 1) << "the dead participant is not counted";
  ASSERT_TRUE(posted_n(n + 1));
  EXPECT_EQ(posted().back().dst, 2);
  EXPECT_EQ(r.stub(3)->stub_state, 0);
  net_.set_state(3, NODE_ALIVE);

  send_rtrans_ctls(r.t, RT_PREPARE, 0);
  ASSERT_EQ(r.t->rt_sent, 2);
  // Node 3 refuses; node 2 answers twice: counted once.
  rt_from(3, tid, RT_DONE, 0);
  rt_from(2, tid, RT_DONE, 1);
  rt_from(2, tid, RT_DONE, 1);
  ASSERT_TRUE(wait_for([&] {
    MutexLock g(trans_op_mutex(r.t));
    return r.t->rt_done == 2;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r.t->rt_done, 2);
  EXPECT_EQ(r.stub(3)->stub_state, STUB_REFUSED);
  EXPECT_EQ(r.stub(2)->stub_state, STUB_ANSWERED);

  // Is it alive? Asked by a participant: no answer; by another node: abort.
  n = posted().size();
  check_rtrans_alive(2, tid);
  check_rtrans_alive(ROOT, tid + 1000);
  ASSERT_TRUE(posted_n(n + 1));
  RtAnswer a = posted().back();
  EXPECT_EQ(std::make_tuple(a.dst, a.action, a.tid), std::make_tuple(ROOT, (int)RT_ABORT, tid + 1000));
  EXPECT_EQ(posted().size(), n + 1);
}

TEST_F(RtransTest, NodeDeath_OnlyTheDeadNodesUnansweredStubCounts) {
  TxWorker w;
  RootTrans r(w);
  send_rtrans_ctls(r.t, RT_PREPARE, 0);
  rt_from(2, r.t->tid, RT_DONE, 1);
  ASSERT_TRUE(wait_for([&] {
    MutexLock g(trans_op_mutex(r.t));
    return r.t->rt_done == 1;
  }));
  // Node 2 answered and dies: nothing more is counted.
  TX_OK(trans_on_node_dead(2));
  EXPECT_EQ(r.t->rt_done, 1);
  // Node 3 dies unanswered: its stub counts, the count is complete.
  TX_OK(trans_on_node_dead(3));
  EXPECT_EQ(r.t->rt_done, 2);
  EXPECT_EQ(r.stub(3)->stub_state, STUB_ANSWERED);
  // mark_dead_proxy: the root learns that a participant died.
  EXPECT_EQ(r.t->part_dead, 0);
  mark_dead_proxy(3);
  EXPECT_EQ(r.t->part_dead, 1);
}

// The commit's question after deaths: did a dead participant (or one that
// died and came back) make a change no live holder keeps? Node 2 makes
// the changes; node 3 and this node (1) can hold copies of them.
TEST_F(RtransTest, NodeDeath_ChangesWithoutALiveHolderAreLost) {
  struct Case {
    const char *what;
    std::vector<std::vector<uint16_t>> changes;   // copy holders of each change made on node 2
    std::vector<uint16_t> dead;                   // dead at the commit
    std::vector<uint16_t> back;                   // died and came back
    bool lost;
  };
  const Case cases[] = {
      {"only copy, its node alive", {{}}, {}, {}, false},
      {"only copy, its node dead", {{}}, {2}, {}, true},
      {"only copy, its node back", {{}}, {}, {2}, true},
      {"nothing changed there", {}, {2}, {}, false},
      {"copy on node 3", {{3}}, {2}, {}, false},
      {"copy on node 3, both dead", {{3}}, {2, 3}, {}, true},
      {"copy on node 3, which came back", {{3}}, {2}, {3}, true},
      {"copy on this node", {{1, 3}}, {2, 3}, {}, false},
      {"one change of several without a copy", {{3}, {}, {3}}, {2}, {}, true},
      {"the copy dead, the maker alive", {{3}}, {3}, {}, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    TxWorker w;
    {
      RootTrans r(w);
      for (const auto &copies : k.changes) trans_note_change_holders(r.t, 2, copies.data(), (int)copies.size());
      for (uint16_t n : k.back) mark_dead_proxy(n);
      for (uint16_t n : k.dead) {
        net_.set_state(n, NODE_DEAD);
        mark_dead_proxy(n);
      }
      EXPECT_EQ(trans_lost_only_copy(r.t), k.lost);
      for (uint16_t n : k.dead) net_.set_state(n, NODE_ALIVE);
    }
    // Ended, so that the next case's record is not still listed active.
    w.commit();
  }
}

TEST_F(RtransTest, DeadlockQuestions_RootAsksItsOtherParticipants) {
  TxWorker w;
  RootTrans r(w);
  size_t n = posted().size();
  // Asked by node 3 on behalf of its waiting thread 77 (wait 5): node 2,
  // the other participant, is asked for the proxy's locks.
  rt_from(3, r.t->tid, RT_MTRANS_RES, 3);
  ASSERT_TRUE(posted_n(n + 1));
  RtAnswer a = posted().back();
  EXPECT_EQ(std::make_tuple(a.dst, a.action, a.arg, a.tid), std::make_tuple((uint16_t)2, (int)RT_XTRANS_RES, 3, r.t->tid));
  // The deadlock checker's question goes out through its door.
  n = posted().size();
  GdlRtransFn ask = gdl_rtrans_fn_now();
  ASSERT_NE(ask, nullptr);
  ask(2, RT_XTRANS_RES, 55, 1, 77, 5);
  ASSERT_TRUE(posted_n(n + 1));
  a = posted().back();
  EXPECT_EQ(std::make_tuple(a.dst, a.action, a.arg, a.tid, a.thd, a.seq),
            std::make_tuple((uint16_t)2, (int)RT_XTRANS_RES, 1, (uint64_t)55, 77, (uint16_t)5));
}

TEST_F(RtransTest, Call7_RecordsAWorkerNodeOnce) {
  TxWorker w;
  TransCtl *t = nullptr;
  w.run([&] {
    begin_trans(false);
    t = sto_thd(curr_thd)->curr_trans;
  });
  // To this node itself: the call takes the road of every call.
  EXPECT_EQ(CALL_ERR(rfc_create_rtrans_stub(1, t->tid, 3)), CallErr(0, 0));
  EXPECT_EQ(CALL_ERR(rfc_create_rtrans_stub(1, t->tid, 3)), CallErr(0, 0));
  EXPECT_EQ(CALL_ERR(rfc_create_rtrans_stub(1, t->tid, 1)), CallErr(0, 0));
  {
    MutexLock g(trans_op_mutex(t));
    ASSERT_NE(t->participants, nullptr);
    EXPECT_EQ(t->participants->node, 3);
    EXPECT_EQ(t->participants->next, nullptr);
  }
  EXPECT_EQ(CALL_ERR(rfc_create_rtrans_stub(1, t->tid + 999, 3)), CallErr(ERROR, 38));
  // The kill calls towards a dead node end quietly.
  net_.set_state(3, NODE_DEAD);
  EXPECT_EQ(CALL_ERR(rfc_kill_proxy_trans(3, t->tid)), CallErr(0, 0));
  EXPECT_EQ(CALL_ERR(rfc_kill_proxy_thds(3, t->tid)), CallErr(0, 0));
  net_.set_state(3, NODE_ALIVE);
  TransStub *s;
  {
    MutexLock g(trans_op_mutex(t));
    s = t->participants;
    t->participants = nullptr;
  }
  free_trans_stub(s);
}

// Codes 15 and 16 to this node itself, then to node 3: a failed question is
// asked again while the node lives (an error is no "not committed"); a
// dead node answers -1 at once.
TEST_F(RtransTest, Calls15And16_SettleCommitsAndRetryUnanswered) {
  struct Clean {
    ~Clean() { clean_repair(); }
  } clean;
  // Outside a recovery the table takes nothing: the id would be another
  // node's, read later as one of this node's own.
  rfc_set_mtrans_commit(1, 4242);
  EXPECT_EQ(rfc_chk_mtrans_commit(1, 4242), 0);
  open_mtrans_tab();
  EXPECT_EQ(rfc_chk_mtrans_commit(1, 4242), 0);
  rfc_set_mtrans_commit(1, 4242);
  rfc_set_mtrans_commit(1, 4242);
  EXPECT_EQ(rfc_chk_mtrans_commit(1, 4242), 1);
  EXPECT_EQ(rfc_chk_mtrans_commit(1, 4243), 0);

  // Node 3 fails the first question (3/1125) and answers the second.
  auto question = [&](size_t n) -> MsgBuff * {
    MsgBuff *found = nullptr;
    wait_for([&] {
      std::lock_guard<std::mutex> g(net_.mu);
      size_t k = 0;
      for (MsgBuff *b : net_.sent)
        if (b->head.dst == 3 && b->head.kind == MSG_RFC_REQ && call_code(b) == 16 && ++k == n) found = b;
      return found != nullptr;
    });
    return found;
  };
  int got = -2;
  std::thread asker([&] {
    CallThdScope s;
    got = rfc_chk_mtrans_commit(3, 77);
  });
  MsgBuff *q1 = question(1);
  ASSERT_NE(q1, nullptr);
  answer_as(3, q1, MSG_RFC_ERR, nullptr, 0, ERROR, 1125);
  MsgBuff *q2 = question(2);
  ASSERT_NE(q2, nullptr);
  const uint8_t yes = 1;
  answer_as(3, q2, MSG_RFC_RES, &yes, 1);
  asker.join();
  EXPECT_EQ(got, 1);

  net_.set_state(3, NODE_DEAD);
  EXPECT_EQ(rfc_chk_mtrans_commit(3, 77), -1);
  EXPECT_EQ(CALL_ERR(rfc_set_mtrans_commit(3, 77)), CallErr(0, 0)) << "swallowed";
  net_.set_state(3, NODE_ALIVE);
}

namespace {
std::vector<std::pair<int, uint32_t>> g_sess_kills;
}  // namespace

// Codes 8, 11 and 12 to this node itself: the session kills reach the
// session layer's door (245 while it is unset); a root transaction is
// killed, an ended one answers the kill's 38; a dead node raises 3/1125.
TEST_F(RtransTest, Calls8_11_12_KillRootTransactionsAndSessions) {
  set_sess_kill_fns(nullptr, nullptr);
  EXPECT_EQ(CALL_ERR(rfc_kill_session(1, 5)), CallErr(ERROR, ERR_NO_SUPPORT));
  g_sess_kills.clear();
  set_sess_kill_fns([](uint32_t s) { g_sess_kills.push_back({11, s}); },
                    [](uint32_t s) { g_sess_kills.push_back({12, s}); });
  EXPECT_EQ(CALL_ERR(rfc_kill_session(1, 5)), CallErr(0, 0));
  EXPECT_EQ(CALL_ERR(rfc_kill_session_trans(1, 0xFFFFFFF0u)), CallErr(0, 0));
  EXPECT_EQ(g_sess_kills, (std::vector<std::pair<int, uint32_t>>{{11, 5}, {12, 0xFFFFFFF0u}}));
  set_sess_kill_fns(nullptr, nullptr);

  // A session's record with an open transaction, no thread bound to it.
  TransCtl *rec = take_trans_ctl(my_node_id);
  TxWorker w;
  uint64_t tid = w.run([rec] {
    TransCtl *own = sto_thd(curr_thd)->curr_trans;
    bind_trans(rec);
    begin_trans(false);
    uint64_t id = rec->tid;
    bind_trans(own);
    return id;
  });
  EXPECT_EQ(CALL_ERR(rfc_kill_root_trans(1, tid)), CallErr(0, 0));
  EXPECT_FALSE(rec->active);
  EXPECT_EQ(rec->killed, 1);
  EXPECT_EQ(CALL_ERR(rfc_kill_root_trans(1, tid)), CallErr(ERROR, 38)) << "the kill's own error comes back";
  if (rec->active) clean_trans(rec);
  give_trans_ctl(rec);

  net_.set_state(3, NODE_DEAD);
  EXPECT_EQ(CALL_ERR(rfc_kill_root_trans(3, tid)), CallErr(ERROR, 1125));
  EXPECT_EQ(CALL_ERR(rfc_kill_session(3, 5)), CallErr(ERROR, 1125));
  net_.set_state(3, NODE_ALIVE);
}

// The corpse cleaner acts only on its second look at the same oldest
// transaction. A root's commit waiting on a participant that died is
// released once the transaction is 30 s old; one 0x8000001 ids behind the
// next id is killed.
TEST_F(RtransTest, CorpseCleaner_ReleasesDeadParticipantWaitAndKillsVeryOld) {
  {
    TxWorker w1;
    RootTrans r(w1);
    send_rtrans_ctls(r.t, RT_PREPARE, 0);
    rt_from(2, r.t->tid, RT_DONE, 1);
    ASSERT_TRUE(wait_for([&] {
      MutexLock g(trans_op_mutex(r.t));
      return r.t->rt_done == 1;
    }));
    {
      MutexLock g(trans_op_mutex(r.t));
      r.t->rt_waiter = w1.thd();
    }
    net_.set_state(3, 0);
    TX_OK(clear_corpse_trans(nullptr));
    TX_OK(clear_corpse_trans(nullptr));
    EXPECT_EQ(r.t->rt_done, 1) << "a young transaction is left alone";
    r.t->start_time -= 31;
    TX_OK(clear_corpse_trans(nullptr));
    {
      MutexLock g(trans_op_mutex(r.t));
      EXPECT_EQ(r.t->rt_done, 2);
      EXPECT_EQ(r.t->rt_waiter, nullptr) << "the waiter was not woken";
    }
    EXPECT_EQ(r.stub(3)->stub_state, STUB_ANSWERED);
    net_.set_state(3, NODE_ALIVE);
  }

  // A session's record no thread is bound to, as between requests.
  TxWorker w;
  TransCtl *t = take_trans_ctl(my_node_id);
  uint64_t tid = w.run([t] {
    TransCtl *own = sto_thd(curr_thd)->curr_trans;
    bind_trans(t);
    begin_trans(false);
    bind_trans(own);
    return t->tid;
  });
  int64_t saved;
  {
    MutexLock g(trans_act_lock);
    saved = g_ctl_var.trans_id;
    g_ctl_var.trans_id = (int64_t)(tid + 0x8000001);
  }
  TX_OK(clear_corpse_trans(nullptr));
  TX_OK(clear_corpse_trans(nullptr));
  {
    MutexLock g(trans_act_lock);
    g_ctl_var.trans_id = saved;
  }
  EXPECT_EQ(t->killed.load(), 1) << "the very old transaction was not killed";
  EXPECT_FALSE(t->active) << "it is still active";
  if (t->active) clean_trans(t);
  give_trans_ctl(t);
}
