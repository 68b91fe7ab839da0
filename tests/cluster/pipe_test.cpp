// Streaming pipes and their request service: ids, the one-message request,
// the credit window and receipts against a made-up peer node whose
// messages the test writes itself; calls to this node served by task
// workers (handler errors, unknown codes, the code-64 sink, a stream both
// ways); node death and kills; the transaction identity.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cluster/pipe/rpc_pipe.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans.h"
#include "tests/cluster/call_env.h"

namespace {

constexpr int CODE_ID = 60;      // records the called end's id
constexpr int CODE_RAISE = 61;   // reads an i32 number and raises 3/number
constexpr int CODE_ECHO = 62;    // reads i32 n and n bytes, sends them back
constexpr int CODE_NONE = 59;    // never registered here

std::atomic<uint64_t> called_ids[8];
std::atomic<int> called_n{0};

void h_id(RpcPipe *p) { called_ids[called_n++ % 8] = p->pipe_id; }

void h_raise(RpcPipe *p) { zm_raise2(ERROR, rpc_read_val<int32_t>(p)); }

void h_echo(RpcPipe *p) {
  int32_t n = rpc_read_val<int32_t>(p);
  std::vector<uint8_t> v((size_t)n);
  rpc_read(p, v.data(), n);
  rpc_send(p, v.data(), n);
}

}  // namespace

// The one-node message environment again when a test of the setup file
// loaded another setup into this process (shuffled runs).
void restore_msg_env() {
  if (max_msg_size != ENV_MSG_SIZE || my_node_id != 1 || max_node_num != 1) {
    clu_setup_single();
    max_msg_size = ENV_MSG_SIZE;
    msg_data_size = ENV_MSG_SIZE - 100;
    msg_buff_num = ENV_BUFF_NUM;
  }
  msg_gate_num = 2;
  rpc_wind_num = 8;
}

namespace {

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    restore_msg_env();
    init_rpc_system(2047);
    set_rpc_code_fn(CODE_ID, h_id);
    set_rpc_code_fn(CODE_RAISE, h_raise);
    set_rpc_code_fn(CODE_ECHO, h_echo);
    called_n = 0;
  }
  void TearDown() override {
    for (int c : {CODE_ID, CODE_RAISE, CODE_ECHO}) set_rpc_code_fn(c, nullptr);
  }
  CallThdScope thd_;
};

// A pipe message of `kind` as node `src` sends it to this node's end (owner, id).
void pipe_msg_from(int src, int kind, uint16_t owner, uint64_t id, const void *data = nullptr,
                   uint32_t n = 0) {
  uint32_t len = kind == MSG_RPC_RPT ? RPC_RPT_LEN : kind == MSG_RPC_ERR ? RPC_ERR_LEN : RPC_HEAD_SIZE + n;
  MsgBuff *b = make_msg(kind, len);
  b->head.src = (uint16_t)src;
  b->head.dst = (uint16_t)my_node_id;
  b->head.frag_cnt = 1;
  msg_set<int32_t>(b, RPC_OFF_OWNER, owner);
  msg_set<uint64_t>(b, RPC_OFF_ID, id);
  if (n) memcpy(b->msg() + RPC_HEAD_SIZE, data, n);
  msg_handler1(b);
}

std::vector<MsgBuff *> sent_of_kind(ThreeNodes &net, int kind) {
  std::lock_guard<std::mutex> g(net.mu);
  std::vector<MsgBuff *> out;
  for (MsgBuff *b : net.sent)
    if (b->head.kind == kind) out.push_back(b);
  return out;
}

}  // namespace

TEST_F(PipeTest, Ids_CallerEvenCalledOdd) {
  uint64_t caller[3];
  for (uint64_t &id : caller) {
    RpcPipe *p = rpc_begin((uint16_t)my_node_id, CODE_ID);
    id = p->pipe_id;
    rpc_stop(p);
  }
  EXPECT_EQ(caller[0], 2u);
  EXPECT_EQ(caller[1], 4u);
  EXPECT_EQ(caller[2], 6u);
  ASSERT_EQ(called_n.load(), 3);
  EXPECT_EQ(called_ids[0].load(), 3u);
  EXPECT_EQ(called_ids[1].load(), 5u);
  EXPECT_EQ(called_ids[2].load(), 7u);
}

TEST_F(PipeTest, FirstMessage_BareCodeIsOneWholeKind42) {
  ThreeNodes net;
  RpcPipe *p = rpc_begin(2, CODE_ID);
  EXPECT_EQ(net.sent_count(), 0u);   // nothing leaves before the flush
  rpc_flush(p);
  ASSERT_EQ(net.sent_count(), 1u);
  MsgBuff *b = net.sent[0];
  EXPECT_EQ(b->head.kind, MSG_RPC_OPEN);
  EXPECT_EQ(b->head.len, 46u);
  EXPECT_EQ(b->head.dst, 2);
  EXPECT_EQ(msg_get<uint32_t>(b, RPC_OFF_FLAGS), RPC_FLAG_WHOLE);
  EXPECT_EQ(msg_get<int32_t>(b, RPC_OFF_OWNER), my_node_id);
  EXPECT_EQ(msg_get<uint64_t>(b, RPC_OFF_ID), p->pipe_id + 1);
  EXPECT_EQ(msg_get<uint16_t>(b, RPC_HEAD_SIZE), CODE_ID);

  // Aborting tells the peer end 3/1.
  rpc_abort(p);
  auto errs = sent_of_kind(net, MSG_RPC_ERR);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0]->head.len, (uint32_t)RPC_ERR_LEN);
  EXPECT_EQ(msg_get<int32_t>(errs[0], RPC_OFF_ERR_LEVEL), 3);
  EXPECT_EQ(msg_get<int32_t>(errs[0], RPC_OFF_ERR_NO), 1);
}

TEST_F(PipeTest, Send_ExactFreeSpaceLeavesAtOnceWithoutWholeFlag) {
  ThreeNodes net;
  RpcPipe *p = rpc_begin(2, CODE_ID);
  std::vector<uint8_t> fill((size_t)msg_data_size - 2, 7);
  rpc_send(p, fill.data(), (int)fill.size());
  ASSERT_EQ(net.sent_count(), 1u);
  EXPECT_EQ(net.sent[0]->head.kind, MSG_RPC_OPEN);
  EXPECT_EQ(net.sent[0]->head.len, (uint32_t)(RPC_HEAD_SIZE + msg_data_size));
  EXPECT_EQ(msg_get<uint32_t>(net.sent[0], RPC_OFF_FLAGS), 0u);
  rpc_send_val<int32_t>(p, 5);
  rpc_flush(p);
  ASSERT_EQ(net.sent_count(), 2u);
  EXPECT_EQ(net.sent[1]->head.kind, MSG_RPC_DATA);
  EXPECT_EQ(msg_get<uint32_t>(net.sent[1], RPC_OFF_FLAGS), 0u);
  EXPECT_EQ(net.sent[1]->head.len, (uint32_t)RPC_HEAD_SIZE + 4);
  rpc_abort(p);
}

TEST_F(PipeTest, Window8_WriterWaitsAfterEightBuffersUntilReceipts) {
  ThreeNodes net;
  ASSERT_EQ(rpc_wind_num, 8);
  std::atomic<Thd *> writer{nullptr};
  std::atomic<bool> done{false};
  std::thread t([&] {
    CallThdScope scope;
    writer = scope.get();
    RpcPipe *p = rpc_begin(2, CODE_ID);
    std::vector<uint8_t> data((size_t)msg_data_size * 10 - 2, 1);
    rpc_send(p, data.data(), (int)data.size());
    rpc_abort(p);
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 8 && writer.load() &&
                                       writer.load()->wait_state.load() == WAIT_RPC_CREDIT; }));
  EXPECT_FALSE(done.load());
  MsgBuff *first = net.sent[0];
  EXPECT_EQ(first->head.kind, MSG_RPC_OPEN);
  EXPECT_EQ(msg_get<uint32_t>(first, RPC_OFF_FLAGS), 0u);
  EXPECT_EQ(net.sent[7]->head.kind, MSG_RPC_DATA);
  uint64_t mine = msg_get<uint64_t>(first, RPC_OFF_ID) ^ 1;

  // A receipt from another node than the peer is not a credit.
  pipe_msg_from(3, MSG_RPC_RPT, (uint16_t)my_node_id, mine);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(net.sent_count(), 8u);

  pipe_msg_from(2, MSG_RPC_RPT, (uint16_t)my_node_id, mine);
  ASSERT_TRUE(wait_until([&] { return net.sent_count() == 9; }));
  pipe_msg_from(2, MSG_RPC_RPT, (uint16_t)my_node_id, mine);
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  t.join();
  EXPECT_EQ(sent_of_kind(net, MSG_RPC_DATA).size(), 9u);
}

TEST_F(PipeTest, Receipts_FirstBufferReadSendsNone) {
  ThreeNodes net;
  RpcPipe *p = rpc_begin(2, CODE_ID);
  rpc_flush(p);
  for (int32_t v : {1, 2, 3}) pipe_msg_from(2, MSG_RPC_DATA, (uint16_t)my_node_id, p->pipe_id, &v, 4);
  // Data for this end from node 3 is not the peer's: dropped.
  int32_t forged = 99;
  pipe_msg_from(3, MSG_RPC_DATA, (uint16_t)my_node_id, p->pipe_id, &forged, 4);

  EXPECT_EQ(rpc_read_val<int32_t>(p), 1);
  EXPECT_EQ(sent_of_kind(net, MSG_RPC_RPT).size(), 1u);   // taking up buffer 2 sent one
  EXPECT_EQ(rpc_read_val<int32_t>(p), 2);
  EXPECT_EQ(rpc_read_val<int32_t>(p), 3);
  auto rpts = sent_of_kind(net, MSG_RPC_RPT);
  ASSERT_EQ(rpts.size(), 2u);
  for (MsgBuff *r : rpts) {
    EXPECT_EQ(r->head.len, (uint32_t)RPC_RPT_LEN);
    EXPECT_EQ(r->head.dst, 2);
    EXPECT_EQ(msg_get<uint64_t>(r, RPC_OFF_ID), p->pipe_id + 1);
  }
  int32_t nine = 9;
  pipe_msg_from(2, MSG_RPC_DATA, (uint16_t)my_node_id, p->pipe_id, &nine, 4);
  EXPECT_EQ(rpc_read_val<int32_t>(p), 9);   // not the forged 99
  uint64_t id = p->pipe_id;
  rpc_abort(p);

  // Late data for the released end: freed, nothing answered.
  size_t before = net.sent_count();
  int32_t buffs = lmsg_buff_num.load();
  pipe_msg_from(2, MSG_RPC_DATA, (uint16_t)my_node_id, id, &nine, 4);
  EXPECT_EQ(net.sent_count(), before);
  EXPECT_EQ(lmsg_buff_num.load(), buffs);
}

TEST_F(PipeTest, HandlerErrors_ReachTheCallersNextRead) {
  struct Case {
    const char *id;
    int code;
    int32_t arg;
    CallErr want;
  } cases[] = {
      {"handler raises 3/847", CODE_RAISE, 847, {3, 847}},
      {"handler ends early (11): the caller still ends", CODE_RAISE, 11, {3, 11}},
      {"code no subsystem serves", CODE_NONE, 0, {3, 245}},
      {"sink refuses a block above its buffer", RPC_CODE_MAX, 2000, {3, 570}},
      {"whole request shorter than its handler reads", CODE_ECHO, 100, {3, 570}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    RpcPipe *p = rpc_begin((uint16_t)my_node_id, (uint64_t)c.code);
    rpc_send_val<int32_t>(p, c.arg);
    rpc_flush(p);
    EXPECT_EQ(CALL_ERR(rpc_read_val<int32_t>(p)), c.want);
    rpc_abort(p);
    EXPECT_EQ(thd_.get()->res_list.next, &thd_.get()->res_list);   // off the cleanup list
  }
  // Code 0 has no handler: the bare end answer.
  RpcPipe *p = rpc_begin((uint16_t)my_node_id, 0);
  EXPECT_EQ(CALL_ERR(rpc_stop(p)), CallErr(0, 0));
}

TEST_F(PipeTest, SelfStream_BothWaysThroughTheWindow) {
  // Far more buffers than credits each way, with both ends on this node.
  const int n = msg_data_size * 25 + 17;
  std::vector<uint8_t> out((size_t)n);
  for (int i = 0; i < n; ++i) out[(size_t)i] = (uint8_t)(i * 7 + 3);
  RpcPipe *p = rpc_begin((uint16_t)my_node_id, CODE_ECHO);
  rpc_send_val<int32_t>(p, n);
  rpc_send(p, out.data(), n);
  rpc_flush(p);
  std::vector<uint8_t> back((size_t)n);
  rpc_read(p, back.data(), n);
  EXPECT_EQ(back, out);
  EXPECT_EQ(CALL_ERR(rpc_stop(p)), CallErr(0, 0));

  // The throughput pair, a few blocks.
  EXPECT_GE(test_rpc_send((uint16_t)my_node_id, 64), 0);
}

TEST_F(PipeTest, Failures_NodeDeathAndKillWakeWaiters) {
  ThreeNodes net;
  net.set_state(3, NODE_DEAD);
  EXPECT_EQ(CALL_ERR(rpc_begin(0, CODE_ID)), CallErr(3, 1125));
  EXPECT_EQ(CALL_ERR(rpc_begin(3, CODE_ID)), CallErr(3, 1125));

  std::atomic<Thd *> reader{nullptr};
  CallErr got{0, 0};
  std::thread t([&] {
    CallThdScope scope;
    RpcPipe *p = rpc_begin(2, CODE_ID);
    rpc_flush(p);
    reader = scope.get();
    got = CALL_ERR(rpc_read_val<int32_t>(p));
    rpc_abort(p);
  });
  ASSERT_TRUE(wait_until([&] { return reader.load() && reader.load()->wait_state.load() == WAIT_RPC_DATA; }));
  rpc_on_node_dead(2);
  t.join();
  EXPECT_EQ(got, CallErr(3, 1125));

  reader = nullptr;
  std::thread k([&] {
    CallThdScope scope;
    RpcPipe *p = rpc_begin(2, CODE_ID);
    rpc_flush(p);
    reader = scope.get();
    got = CALL_ERR(rpc_read_val<int32_t>(p));
    rpc_abort(p);
  });
  ASSERT_TRUE(wait_until([&] { return reader.load() && reader.load()->wait_state.load() == WAIT_RPC_DATA; }));
  Thd *r = reader.load();
  abort_rpc_waiter(r, r->sto->curr_trans->tid + 1);   // another transaction: no effect
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(r->wait_state.load(), WAIT_RPC_DATA);
  abort_rpc_waiter(r, r->sto->curr_trans->tid);
  k.join();
  EXPECT_EQ(got, CallErr(4, 1));
}

TEST_F(PipeTest, TouchRtrans_IdentityAndParticipants) {
  ThreeNodes net;
  // No active transaction: exactly 8 zero bytes.
  RpcPipe *p = rpc_begin(2, CODE_ID);
  rpc_touch_rtrans(p);
  rpc_flush(p);
  ASSERT_EQ(net.sent_count(), 1u);
  EXPECT_EQ(net.sent[0]->head.len, (uint32_t)(RPC_HEAD_SIZE + 2 + 8));
  EXPECT_EQ(msg_get<uint64_t>(net.sent[0], RPC_HEAD_SIZE + 2), 0u);
  rpc_abort(p);

  // An active transaction of this node, made up in the thread's record.
  TransCtl *t = thd_.get()->sto->curr_trans;
  TransCtl parent{};
  parent.tid = 40;
  t->active = 1;
  t->tid = 41;
  t->root_node = (uint16_t)my_node_id;
  t->parent = &parent;
  t->sp_level = 2;
  t->cmd_no = 9;
  t->iso_level = 1;
  t->no_write = 1;
  t->cmd_read_only = 0;
  t->cmd_clock = 0x1122334455667788ull;
  struct Undo {
    TransCtl *t;
    ~Undo() {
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
      t->active = 0;
      t->tid = 0;
      t->parent = nullptr;
    }
  } undo{t};

  for (int i = 0; i < 2; ++i) {
    p = rpc_begin(2, CODE_ID);
    rpc_touch_rtrans(p);
    rpc_flush(p);
    rpc_abort(p);
  }
  p = rpc_begin((uint16_t)my_node_id, CODE_ID);
  rpc_touch_rtrans(p);   // this node itself: never a participant
  rpc_abort(p);
  {
    MutexLock g(trans_op_mutex(t));
    ASSERT_NE(t->participants, nullptr);
    EXPECT_EQ(t->participants->node, 2);
    EXPECT_EQ(t->participants->next, nullptr);
  }
  auto opens = sent_of_kind(net, MSG_RPC_OPEN);
  ASSERT_EQ(opens.size(), 3u);
  const MsgBuff *b = opens[1];
  const uint32_t d = RPC_HEAD_SIZE + 2;
  EXPECT_EQ(b->head.len, d + 36);
  EXPECT_EQ(msg_get<uint64_t>(b, d), 41u);
  EXPECT_EQ(msg_get<uint64_t>(b, d + 8), 40u);
  EXPECT_EQ(msg_get<uint16_t>(b, d + 16), my_node_id);
  EXPECT_EQ(msg_get<uint16_t>(b, d + 18), 2);
  EXPECT_EQ(msg_get<int32_t>(b, d + 20), 9);
  EXPECT_EQ(msg_get<uint16_t>(b, d + 24), 1);
  EXPECT_EQ(b->msg()[d + 26], 1);
  EXPECT_EQ(b->msg()[d + 27], 0);
  EXPECT_EQ(msg_get<uint64_t>(b, d + 28), 0x1122334455667788ull);

  // A proxy: the home node registers the peer, through the door.
  t->root_node = 3;
  t->root_tid = 500;
  p = rpc_begin(2, CODE_ID);
  EXPECT_EQ(CALL_ERR(rpc_touch_rtrans(p)), CallErr(3, 1125));   // no door yet
  rpc_abort(p);
  static uint64_t seen[3];
  set_rtrans_stub_fn([](uint16_t home, uint64_t tid, uint16_t peer) {
    seen[0] = home;
    seen[1] = tid;
    seen[2] = peer;
  });
  p = rpc_begin(2, CODE_ID);
  rpc_touch_rtrans(p);
  rpc_flush(p);
  rpc_abort(p);
  set_rtrans_stub_fn(nullptr);
  EXPECT_EQ(seen[0], 3u);
  EXPECT_EQ(seen[1], 500u);
  EXPECT_EQ(seen[2], 2u);
  opens = sent_of_kind(net, MSG_RPC_OPEN);
  EXPECT_EQ(msg_get<uint64_t>(opens.back(), d), 500u);
  EXPECT_EQ(msg_get<uint16_t>(opens.back(), d + 16), 3);
}

// Mend: a caller on another node that opens a pipe and goes silent before
// its request is whole held the task worker serving it for ever (sixteen
// such pipes starved the pool); past nio_timeout seconds the serving end
// is ended with 572 and the caller told.
TEST_F(PipeTest, SilentCaller_ServingEndEndedAfterTheBound) {
  ThreeNodes net;
  int32_t saved = nio_timeout;
  nio_timeout = 1;
  uint8_t req[6];
  uint16_t code = CODE_ECHO;
  int32_t n = 100;   // the echo handler waits for 100 bytes that never come
  memcpy(req, &code, 2);
  memcpy(req + 2, &n, 4);
  pipe_msg_from(2, MSG_RPC_OPEN, 2, 11, req, sizeof req);
  EXPECT_TRUE(wait_until([&] { return !sent_of_kind(net, MSG_RPC_ERR).empty(); }, 10000));
  auto errs = sent_of_kind(net, MSG_RPC_ERR);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0]->head.dst, 2);
  EXPECT_EQ(msg_get<int32_t>(errs[0], RPC_OFF_ERR_NO), 572);
  nio_timeout = saved;
}

// Mend: a wait on a pipe whose peer is declared dead lasted until that
// node's death walk failed the pipe, and that walk could wait behind a
// lock the waiter held (a store repair reading from a node that died).
// Caller waits (data, credits) and a serving end's wait end on their own
// with 1125; the walk is never run here.
TEST_F(PipeTest, PeerDeclaredDead_WaitsEndWithoutTheWalk) {
  struct Case {
    const char *id;
    int wait_state;
  };
  for (const Case &c : {Case{"caller reads", WAIT_RPC_DATA}, Case{"caller wants credit", WAIT_RPC_CREDIT}}) {
    ThreeNodes net;
    std::atomic<Thd *> waiter{nullptr};
    std::atomic<bool> done{false};
    CallErr got{0, 0};
    std::thread t([&] {
      CallThdScope scope;
      waiter = scope.get();
      RpcPipe *p = rpc_begin(2, CODE_ECHO);
      if (c.wait_state == WAIT_RPC_DATA) {
        rpc_flush(p);
        got = CALL_ERR(rpc_read_val<int32_t>(p));
      } else {
        std::vector<uint8_t> data((size_t)msg_data_size * 10, 1);
        got = CALL_ERR(rpc_send(p, data.data(), (int)data.size()));
      }
      rpc_abort(p);
      done = true;
    });
    ASSERT_TRUE(wait_until([&] { return waiter.load() && waiter.load()->wait_state.load() == c.wait_state; }))
        << c.id;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(done.load()) << c.id << ": a live peer's wait goes on";
    net.set_state(2, NODE_DEAD);
    bool ended = wait_until([&] { return done.load(); });
    if (!ended) rpc_on_node_dead(2);
    t.join();
    EXPECT_TRUE(ended) << c.id << ": still waiting on a dead node";
    EXPECT_EQ(got, CallErr(3, 1125)) << c.id;
  }

  // The end serving node 2's call, its handler waiting for the rest of
  // the request: ended and the handler's task worker set free.
  ThreeNodes net;
  int32_t saved = nio_timeout;
  nio_timeout = 0;
  uint8_t req[6];
  uint16_t code = CODE_ECHO;
  int32_t n = 100;
  memcpy(req, &code, 2);
  memcpy(req + 2, &n, 4);
  int before = rpc_pipe_num();
  pipe_msg_from(2, MSG_RPC_OPEN, 2, 13, req, sizeof req);
  ASSERT_TRUE(wait_until([&] { return rpc_pipe_num() == before + 1; }));
  net.set_state(3, NODE_DEAD);   // another node's death leaves it be
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(rpc_pipe_num(), before + 1);
  net.set_state(2, NODE_INVALID);
  EXPECT_TRUE(wait_until([&] { return rpc_pipe_num() == before; }));
  nio_timeout = saved;
}
