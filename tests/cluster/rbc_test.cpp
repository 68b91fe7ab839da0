// Batched remote calls: to this node through the local post and a worker,
// and to a made-up three-node table whose other nodes are answered by the
// test. Reply handlers see every answered call; windows of 4 buffers (1
// when strict); a dead node fails the batch or is skipped when errors are
// ignored; node death writes off unanswered buffers; error answers and
// heads the batch never sent; the receiver's errors, after which the
// worker is bound back and its lock and latch are free.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/thread_annot.h"
#include "cluster/call/rbc.h"
#include "runtime/held_res.h"
#include "storage/sto_thd.h"
#include "storage/store/store_drop.h"
#include "tests/cluster/call_env.h"

namespace {

constexpr RbcID ID_DOUBLE = RBC_GET_LSN;     // x -> 2x
constexpr RbcID ID_FAIL = RBC_SET_MIRROR;    // raises its argument
constexpr RbcID ID_NONE = (RbcID)RBC_ID_NUM;  // beyond the ids: no handler
constexpr int REPLY_SUM = 15;
constexpr int ARG_LEN = 200;

// Reply handler results by context id.
constexpr int CTX_NUM = 4096;
std::atomic<int64_t> got[CTX_NUM];
std::atomic<int> replies{0};

// The worker that ran a handler raising with resources held, and what a
// later call on that worker found.
constexpr uint64_t HOLD_LOCK_ID = LOCK_KIND_STORE | 0x5152;
Mutex hold_mutex = {PTHREAD_MUTEX_INITIALIZER};
std::atomic<TransCtl *> caller_trans{nullptr};
std::atomic<Thd *> failed_thd{nullptr};
std::atomic<int> met_failed{0}, met_bound_own{0};

int on_double(int, const uint8_t *arg, uint8_t *reply) {
  if (curr_thd == failed_thd.load()) {
    StoThd *st = curr_thd->sto;
    met_bound_own = st && st->curr_trans == st->own_trans;
    ++met_failed;
  }
  int32_t x;
  memcpy(&x, arg + 16, 4);
  x *= 2;
  memcpy(reply + 16, &x, 4);
  return 20;
}

// Raises its argument; with byte 20 set, first takes a lock of its own
// transaction and a latch, then binds the caller's transaction. The latch
// is left to the call service's clean-up, which the lock analysis cannot
// follow.
int on_fail(int, const uint8_t *arg, uint8_t *) NO_THREAD_SAFETY_ANALYSIS {
  int32_t x;
  memcpy(&x, arg + 16, 4);
  if (arg[20]) {
    ensure_worker_sto();
    if (lock(HOLD_LOCK_ID, LOCK_X, 0) == 0) zm_raise(DLOCK, 33);   // still held from before
    hold_mutex.lock();
    Thd *thd = curr_thd;
    thd->latches[thd->latch_num].kind = LATCH_MUTEX;
    thd->latches[thd->latch_num].obj = hold_mutex.native();
    ++thd->latch_num;
    bind_trans(caller_trans.load());
    failed_thd = thd;
  }
  zm_raise(ERROR, x);
  return 0;
}

// Is the failing handler's latch free (taken and given back at once)?
bool hold_latch_free() NO_THREAD_SAFETY_ANALYSIS {
  if (!hold_mutex.try_lock()) return false;
  hold_mutex.unlock();
  return true;
}

void sum_reply(int, const uint8_t *reply, int len, int id) {
  RbcHead h;
  memcpy(&h, reply, sizeof h);
  int32_t v = -1;
  if (len >= 20 && id == ID_DOUBLE) memcpy(&v, reply + 16, 4);
  if (h.ctx < CTX_NUM) got[h.ctx].store(v);
  ++replies;
}

struct Arg {
  uint8_t b[ARG_LEN] = {};
  Arg(uint64_t ctx, int32_t x, uint64_t fn = REPLY_SUM) {
    RbcHead h{fn, ctx};
    memcpy(b, &h, sizeof h);
    memcpy(b + 16, &x, 4);
  }
};

void add(RbcCtl &c, uint16_t node, uint64_t ctx, int32_t x, RbcID id = ID_DOUBLE, int len = ARG_LEN) {
  Arg a(ctx, x);
  rbc_add_call(c, node, id, a.b, len);
}

// Calls of ARG_LEN bytes that fill one request buffer.
int calls_per_buffer() {
  int rec = ARG_LEN + 4, n = 0;
  for (int cur = 0; cur < msg_data_size - RBC_SEND_ROOM; cur += rec) ++n;
  return n;
}

// The answer node `src` gives to the kept request `req`: each record
// echoed with 2x, or `heads` overridden with a head never sent.
void answer_batch(int src, const MsgBuff *req, bool forge = false) {
  MsgBuff *b = alloc_udp_lbuff(0);
  call_head_init(b, MSG_RBC_RES);
  b->head.src = (uint16_t)src;
  b->head.dst = (uint16_t)my_node_id;
  msg_set<uint32_t>(b, CALL_COUNTER_OFF, call_counter(req));
  msg_set<uint64_t>(b, CALL_TOKEN_OFF, call_token(req));
  int32_t n = msg_get<int32_t>(req, RBC_COUNT_OFF);
  const uint8_t *p = req->msg() + MSG_CALL_HEAD_SIZE;
  uint8_t *q = b->msg() + MSG_CALL_HEAD_SIZE;
  for (int i = 0; i < n; ++i) {
    uint16_t len;
    memcpy(&len, p + 2, 2);
    memcpy(q, p, 2);
    uint16_t m = 20;
    memcpy(q + 2, &m, 2);
    memcpy(q + 4, p + 4, 16);
    if (forge) memset(q + 4 + 8, 0x5A, 8);
    int32_t x;
    memcpy(&x, p + 4 + 16, 4);
    x *= 2;
    memcpy(q + 4 + 16, &x, 4);
    p += 4 + len;
    q += 24;
  }
  msg_set<int32_t>(b, RBC_COUNT_OFF, n);
  b->head.len = (uint32_t)(q - b->msg());
  b->head.frag_cnt = 1;
  msg_handler1(b);
}

void answer_err(int src, const MsgBuff *req, int no) {
  MsgBuff *b = alloc_udp_lbuff(0);
  call_head_init(b, MSG_RBC_ERR);
  b->head.src = (uint16_t)src;
  b->head.dst = (uint16_t)my_node_id;
  msg_set<uint32_t>(b, RBC_ERR_COUNTER_OFF, call_counter(req));
  msg_set<int16_t>(b, RBC_ERR_LEVEL_OFF, 3);
  msg_set<int16_t>(b, RBC_ERR_NO_OFF, (int16_t)no);
  msg_set<uint64_t>(b, RBC_ERR_TOKEN_OFF, call_token(req));
  b->head.len = RBC_ERR_LEN;
  b->head.frag_cnt = 1;
  msg_handler1(b);
}

class RbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    static bool once = [] {
      init_rbc_system();
      set_rbc_fn(ID_DOUBLE, on_double, 20);
      set_rbc_fn(ID_FAIL, on_fail, 20);
      set_rbc_reply_fn(REPLY_SUM, sum_reply);
      return true;
    }();
    (void)once;
    for (auto &g : got) g.store(0);
    replies = 0;
  }
  CallThdScope thd_;
};

// The kept requests to `nid`, oldest first.
std::vector<MsgBuff *> sent_to_all(ThreeNodes &net, int nid) {
  std::lock_guard<std::mutex> g(net.mu);
  std::vector<MsgBuff *> v;
  for (MsgBuff *b : net.sent)
    if (b->head.dst == nid && b->head.kind == MSG_RBC_REQ) v.push_back(b);
  return v;
}

}  // namespace

TEST_F(RbcTest, ToSelf_EveryReplyHandlerRuns_EmptyBatchEndsAtOnce) {
  {
    RbcCtl c(false, false);
    EXPECT_EQ(CALL_ERR(rbc_call_end(c)), CallErr(0, 0));
    EXPECT_EQ(c.sent, 0u);
  }
  for (bool strict : {false, true}) {
    replies = 0;
    int n = 3 * calls_per_buffer() + 2;   // several full buffers and a partial one
    RbcCtl c(strict, false);
    for (int i = 0; i < n; ++i) add(c, (uint16_t)my_node_id, (uint64_t)i, i + 1);
    EXPECT_EQ(CALL_ERR(rbc_call_end(c)), CallErr(0, 0)) << strict;
    EXPECT_EQ(c.sent, 4u) << strict;
    EXPECT_EQ(replies.load(), n) << strict;
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i].load(), 2 * (i + 1)) << i;
  }
}

TEST_F(RbcTest, NestedBatch_BothAnswered) {
  const int per = calls_per_buffer();
  RbcCtl outer(false, false);
  for (int i = 0; i < 2 * per + 1; ++i) add(outer, (uint16_t)my_node_id, (uint64_t)i, i);
  {
    RbcCtl inner(true, false);
    for (int i = 100; i < 100 + per + 1; ++i) add(inner, (uint16_t)my_node_id, (uint64_t)i, i);
    EXPECT_EQ(CALL_ERR(rbc_call_end(inner)), CallErr(0, 0));
  }
  EXPECT_EQ(CALL_ERR(rbc_call_end(outer)), CallErr(0, 0));
  EXPECT_EQ(replies.load(), 3 * per + 2);
  for (int i = 0; i < 2 * per + 1; ++i) ASSERT_EQ(got[i].load(), 2 * i) << i;
  for (int i = 100; i < 100 + per + 1; ++i) ASSERT_EQ(got[i].load(), 2 * i) << i;
}

TEST_F(RbcTest, ToSelf_ReceiverErrorsEndTheBatch) {
  struct Case {
    const char *what;
    RbcID id;
    int len;
    bool ignore;
    CallErr want;
  } cases[] = {
      {"handler raises", ID_FAIL, ARG_LEN, false, {3, 847}},
      {"handler raises, ignored", ID_FAIL, ARG_LEN, true, {0, 0}},
      {"id without handler", ID_NONE, ARG_LEN, false, {3, 245}},
      {"record shorter than its handler reads", ID_DOUBLE, 18, false, {3, 570}},
  };
  for (const Case &k : cases) {
    replies = 0;
    RbcCtl c(false, k.ignore);
    add(c, (uint16_t)my_node_id, 1, 847, k.id, k.len);
    add(c, (uint16_t)my_node_id, 2, 5);   // after the failing call: not run
    EXPECT_EQ(CALL_ERR(rbc_call_end(c)), k.want) << k.what;
    EXPECT_EQ(replies.load(), 0) << k.what;
    EXPECT_EQ(c.err_no, k.ignore ? 847 : k.want.second) << k.what;
  }
  RbcCtl c(false, false);
  uint8_t big[RBC_ARG_MAX + 1] = {};
  EXPECT_EQ(CALL_ERR(rbc_add_call(c, (uint16_t)my_node_id, ID_DOUBLE, big, sizeof big)), CallErr(3, 74));
  EXPECT_EQ(CALL_ERR(rbc_add_call(c, (uint16_t)my_node_id, ID_DOUBLE, big, 15)), CallErr(3, 74));
}

// A handler raising while it holds a lock and a latch and works for the
// caller's transaction: the error reaches the caller after the worker let
// both go, and the worker's next call finds it bound to its own
// transaction again.
TEST_F(RbcTest, ToSelf_HandlerRaisingWithResourcesHeld_WorkerMended) {
  caller_trans = thd_.get()->sto->own_trans;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    failed_thd = nullptr;
    RbcCtl c(false, false);
    Arg a(1, 847);
    a.b[20] = 1;
    rbc_add_call(c, (uint16_t)my_node_id, ID_FAIL, a.b, ARG_LEN);
    ASSERT_EQ(CALL_ERR(rbc_call_end(c)), CallErr(3, 847));
    ASSERT_NE(failed_thd.load(), nullptr);
    ASSERT_TRUE(hold_latch_free()) << "the latch is free";
    EXPECT_EQ(lock(HOLD_LOCK_ID, LOCK_X, 0), 1) << "the lock is free";
    unlock(HOLD_LOCK_ID, LOCK_X);
    // Single calls until one lands on that worker.
    met_failed = 0;
    for (int i = 0; i < 2000 && met_failed.load() == 0; ++i) {
      RbcCtl d(false, false);
      add(d, (uint16_t)my_node_id, 2, i);
      ASSERT_EQ(CALL_ERR(rbc_call_end(d)), CallErr(0, 0));
    }
    ASSERT_GT(met_failed.load(), 0) << "no later call ran on the worker";
    EXPECT_EQ(met_bound_own.load(), 1) << "the worker works for its own transaction";
  }
  failed_thd = nullptr;
}

TEST_F(RbcTest, Window_FifthBufferWaitsForFirstAnswer_StrictSecond) {
  for (bool strict : {false, true}) {
    ThreeNodes net;
    replies = 0;
    const int per = calls_per_buffer();
    const size_t window = strict ? 1 : 4;
    std::atomic<int> added{0};
    std::atomic<bool> done{false};
    CallErr err;
    std::thread caller([&] {
      CallThdScope t;
      RbcCtl c(strict, false);
      for (int i = 0; i < 5 * per; ++i) {
        add(c, 2, (uint64_t)i, i);
        ++added;
      }
      err = CALL_ERR(rbc_call_end(c));
      done = true;
    });
    ASSERT_TRUE(wait_until([&] { return net.sent_count() == window; })) << strict;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(net.sent_count(), window) << strict << ": the window holds";
    EXPECT_EQ(added.load(), (int)window * per + per - 1) << strict << ": blocked on the call that fills the next";
    size_t answered = 0;
    while (answered < 5) {
      ASSERT_TRUE(wait_until([&] { return sent_to_all(net, 2).size() > answered; })) << strict;
      answer_batch(2, sent_to_all(net, 2)[answered++]);
    }
    caller.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(err, CallErr(0, 0)) << strict;
    EXPECT_EQ(net.sent_count(), 5u);
    EXPECT_EQ(replies.load(), 5 * per) << strict;
  }
}

TEST_F(RbcTest, DeadNode_FailsBatchOrIsSkippedWhenIgnored) {
  for (bool ignore : {false, true}) {
    ThreeNodes net;
    net.set_state(3, NODE_DEAD);
    replies = 0;
    RbcCtl c(false, ignore);
    add(c, 2, 1, 10);
    add(c, 3, 2, 20);   // records 3/1125
    add(c, 2, 3, 30);   // dropped unless errors are ignored
    add(c, 3, 4, 40);
    std::thread answer([&] {
      if (!ignore) return;
      ASSERT_TRUE(wait_until([&] { return net.sent_count() == 1; }));
      answer_batch(2, net.sent_to(2));
    });
    CallErr err = CALL_ERR(rbc_call_end(c));
    answer.join();
    EXPECT_EQ(err, ignore ? CallErr(0, 0) : CallErr(3, 1125)) << ignore;
    EXPECT_EQ(c.err_no, 1125);
    EXPECT_EQ(net.sent_count(), ignore ? 1u : 0u) << ignore << ": the open buffer of node 2";
    EXPECT_EQ(replies.load(), ignore ? 2 : 0) << ignore;
    if (ignore) {
      EXPECT_EQ(got[1].load(), 20);
      EXPECT_EQ(got[3].load(), 60);
    }
  }
}

// A caller waiting for a node's window once the node is declared dead,
// before its death's walk ran (the walk may queue behind the recovery of
// another node this very batch belongs to): it stops waiting on its own.
TEST_F(RbcTest, WindowWaitEndsWhenTheNodeIsDeclaredDead) {
  ThreeNodes net;
  replies = 0;
  const int per = calls_per_buffer();
  std::atomic<bool> done{false};
  CallErr err;
  std::thread caller([&] {
    CallThdScope t;
    RbcCtl c(true, true);
    for (int i = 0; i < 3 * per; ++i) add(c, 2, (uint64_t)i, i);
    err = CALL_ERR(rbc_call_end(c));
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load()) << "the strict window holds";
  net.set_state(2, NODE_DEAD);
  ASSERT_TRUE(wait_until([&] { return done.load(); })) << "still waiting on a dead node";
  caller.join();
  EXPECT_EQ(err, CallErr(0, 0)) << "errors ignored";
  EXPECT_EQ(net.sent_count(), 1u) << "nothing more posted to the dead node";
  EXPECT_EQ(replies.load(), 0);
}

TEST_F(RbcTest, NodeDeathWritesOffUnansweredBuffers_ErrorAnswerAndForgedHeads) {
  struct Case {
    const char *what;
    int how;   // 0 node 2 dies, 1 node 2 answers 3/494, 2 forged heads then real answers
    CallErr want;
    int buffers_replied;   // buffers whose reply handlers run
  } cases[] = {
      {"death with two unanswered", 0, {3, 1125}, 0},
      {"error answer", 1, {3, 494}, 1},
      {"forged heads skipped", 2, {0, 0}, 0},
  };
  for (const Case &k : cases) {
    ThreeNodes net;
    replies = 0;
    const int per = calls_per_buffer();
    CallErr err;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      CallThdScope t;
      RbcCtl c(false, false);
      for (int i = 0; i < 2 * per; ++i) add(c, 2, (uint64_t)i, i);
      err = CALL_ERR(rbc_call_end(c));
      done = true;
    });
    ASSERT_TRUE(wait_until([&] { return net.sent_count() == 2; })) << k.what;
    std::vector<MsgBuff *> reqs = sent_to_all(net, 2);
    if (k.how == 0) {
      rbc_on_node_dead(2);
    } else if (k.how == 1) {
      answer_err(2, reqs[0], 494);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(done.load()) << k.what << ": one buffer still out";
      answer_batch(2, reqs[1]);
    } else {
      answer_batch(2, reqs[0], true);
      answer_batch(3, reqs[1]);   // from a node the buffer never went to
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(replies.load(), 0) << k.what;
      answer_batch(2, reqs[1], true);
    }
    caller.join();
    EXPECT_EQ(err, k.want) << k.what;
    EXPECT_EQ(replies.load(), k.buffers_replied * per) << k.what;
  }
}

TEST_F(RbcTest, StoresDoorRunsTheBatch) {
  StoreCluIf cif = store_clu_if_now();
  ASSERT_TRUE(cif.rbc_begin && cif.rbc_add_call && cif.rbc_call_end);
  void *ctl = cif.rbc_begin();
  Arg a(7, 21);
  cif.rbc_add_call(ctl, my_node_id, ID_DOUBLE, a.b, ARG_LEN);
  cif.rbc_add_call(ctl, 9, ID_DOUBLE, a.b, ARG_LEN);   // no such node: ignored by the door's batch
  EXPECT_EQ(CALL_ERR(cif.rbc_call_end(ctl)), CallErr(0, 0));
  EXPECT_EQ(got[7].load(), 42);
}
