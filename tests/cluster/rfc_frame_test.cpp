// The call frame of remote row operations: the transaction header's bytes
// (a root here, a proxy sending its root's identity), the participant
// registration before a call, and calls to this node that bind the worker
// to the caller's transaction, set and reset its character set, refuse
// bad fields with 570, and merge a sync report into the caller's
// transaction; a missing store is 847 at level 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/rtrans/rtrans.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/txn_env.h"
#include "text/charset.h"

using namespace txn_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

constexpr int CODE_FRAME = 140;   // the test's receiver

// What the receiver saw, and what it is to report.
struct FrameSeen {
  bool bound_to_caller;
  const CharSet *cs;
  int32_t sync_num;
  uint16_t sync_nodes[2];
  uint64_t mask;
} frame_seen;
TransCtl *frame_caller = nullptr;

// Payload: u8 with header, u8 with charset, then the fields; answers the
// sync report the test asks for.
void recv_frame(MsgRfc *req) {
  ensure_worker_sto();
  bool head = msg_get_bool(req), cs = msg_get_bool(req);
  if (head) rfc_touch_trans_head(req);
  if (cs) rfc_read_charset(req);
  frame_seen.bound_to_caller = curr_thd->sto->curr_trans == frame_caller;
  frame_seen.cs = curr_thd->client_cs;
  StoThd *st = curr_thd->sto;
  st->sync_num = frame_seen.sync_num;
  st->sync_nodes[0] = frame_seen.sync_nodes[0];
  st->sync_nodes[1] = frame_seen.sync_nodes[1];
  st->dup_node_mask = frame_seen.mask;
  rfc_answer_with(req, [](MsgBuff **w) { rfc_put_sync_report(w); });
}

void recv_store(MsgRfc *req) {
  rfc_get_store(req);
  rfc_post_res(req, rfc_new_res(req));
}

class RfcFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_trans_proxy(8192, 4);
    set_rfc_fn(CODE_FRAME, recv_frame);
    set_rfc_fn(CODE_FRAME + 1, recv_store);
    frame_seen = FrameSeen{};
  }
  void TearDown() override {
    set_rfc_fn(CODE_FRAME, nullptr);
    set_rfc_fn(CODE_FRAME + 1, nullptr);
    set_rtrans_if({nullptr, nullptr, nullptr, nullptr});
    set_rtrans_stub_fn(nullptr);
    frame_caller = nullptr;
  }
  bool msg_env_ = (ensure_call_env(), restore_msg_env(), init_charsets(), use_undo_space = 0, true);
  TxEnv env_;
  ThreeNodes net_;
};

// A call to this node with the frame's fields; the reply merged.
void call_self(bool head, bool cs, int32_t cs_id = -1) {
  MsgHold res(rfc_call_with(1, CODE_FRAME, [&](MsgBuff **w) {
    msg_put_bool(w, head);
    msg_put_bool(w, cs);
    if (head) rfc_put_trans_head(w);
    if (cs) {
      if (cs_id < 0)
        rfc_put_charset(w);
      else
        msg_put_i4(w, cs_id);
    }
  }));
  rfc_merge_sync_report(res.b);
}

std::vector<uint16_t> frame_stubs(TransCtl *t) {
  std::vector<uint16_t> v;
  MutexLock g(trans_op_mutex(t));
  for (TransStub *s = t->participants; s; s = s->next) v.push_back(s->node);
  return v;
}

void frame_drop_stubs(TransCtl *t) {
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

}  // namespace

TEST_F(RfcFrameTest, TransHead_TheRootsIdentityInThirtySixBytes) {
  TX_OK(begin_trans(false));
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  t->sp_level = 2;
  t->cmd_no = 9;
  t->iso_level = 2;
  t->cmd_read_only = 1;
  t->cmd_clock = 0x1122334455667788ull;
  MsgBuff *b = rfc_new_req();
  MsgHold hold(b);
  MsgBuff *w = b;
  rfc_put_trans_head(&w);
  ASSERT_EQ(call_cursor(b), RFC_TRANS_HEAD_LEN);
  const uint32_t d = MSG_CALL_HEAD_SIZE;
  EXPECT_EQ(msg_get<uint64_t>(b, d), t->tid);
  EXPECT_EQ(msg_get<uint64_t>(b, d + 8), 0u);
  EXPECT_EQ(msg_get<uint16_t>(b, d + 16), my_node_id);
  EXPECT_EQ(msg_get<int16_t>(b, d + 18), 2);
  EXPECT_EQ(msg_get<uint32_t>(b, d + 20), 9u);
  EXPECT_EQ(msg_get<int16_t>(b, d + 24), 2);
  EXPECT_EQ(b->msg()[d + 26], 0) << "a writer's begin is logged";
  EXPECT_EQ(b->msg()[d + 27], 1);
  EXPECT_EQ(msg_get<uint64_t>(b, d + 28), 0x1122334455667788ull);
  TX_OK(rollback_trans());
  TX_OK(commit_trans());

  // A proxy sends its root's identity.
  TX_OK(touch_proxy_trans(2, 2, 4444, 0, 1, 3, 1, true, true, 99));
  MsgBuff *b2 = rfc_new_req();
  MsgHold hold2(b2);
  w = b2;
  rfc_put_trans_head(&w);
  EXPECT_EQ(msg_get<uint64_t>(b2, d), 4444u);
  EXPECT_EQ(msg_get<uint16_t>(b2, d + 16), 2);
  EXPECT_EQ(b2->msg()[d + 26], 1) << "nothing written yet";
  bind_trans(sto_thd(curr_thd)->own_trans);
  EXPECT_TRUE(abort_proxy_trans(2, 4444));
}

TEST_F(RfcFrameTest, Join_RootAddsTheTargetOnceAProxyAsksItsRoot) {
  TX_OK(begin_trans(false));
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  TX_OK(rfc_trans_join(3));
  TX_OK(rfc_trans_join(3));
  TX_OK(rfc_trans_join(1));   // this node: never a participant
  EXPECT_EQ(frame_stubs(t), std::vector<uint16_t>{3});
  frame_drop_stubs(t);
  TX_OK(rollback_trans());
  TX_OK(commit_trans());

  // A proxy of root 2 working towards node 3: call 7 to node 2.
  TX_OK(touch_proxy_trans(2, 2, 5555, 0, 0, 1, 1, false, false, 0));
  std::thread root([&] {
    ASSERT_TRUE(wait_for([&] { return net_.sent_to(2) != nullptr; }));
    MsgBuff *req = net_.sent_to(2);
    EXPECT_EQ(call_code(req), 7);
    EXPECT_EQ(msg_get<uint64_t>(req, MSG_CALL_HEAD_SIZE), 5555u);
    EXPECT_EQ(msg_get<uint16_t>(req, MSG_CALL_HEAD_SIZE + 8), 3);
    answer_as(2, req, MSG_RFC_RES);
  });
  EXPECT_EQ(TX_ERR(rfc_trans_join(3)), ErrPair(0, 0));
  root.join();
  size_t sent = net_.sent_count();
  TX_OK(rfc_trans_join(2));   // the root itself: nothing to register
  EXPECT_EQ(net_.sent_count(), sent);
  bind_trans(sto_thd(curr_thd)->own_trans);
  EXPECT_TRUE(abort_proxy_trans(2, 5555));
}

TEST_F(RfcFrameTest, CallToSelf_BindsChecksAndMergesTheSyncReport) {
  TX_OK(begin_trans(false));
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  frame_caller = t;
  const CharSet *latin = &zm_charset_latin1;
  curr_thd->client_cs = latin;
  // Copies on nodes 1 (this one) and 3; node 2 and node 41 build copies.
  frame_seen.sync_num = 2;
  frame_seen.sync_nodes[0] = 1;
  frame_seen.sync_nodes[1] = 3;
  frame_seen.mask = 1ull << 1 | 1ull << 40;
  ASSERT_EQ(CALL_ERR(call_self(true, true)), CallErr(0, 0));
  EXPECT_TRUE(frame_seen.bound_to_caller) << "the worker worked for the caller's transaction";
  EXPECT_EQ(frame_seen.cs, latin);
  auto parts = frame_stubs(t);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<uint16_t>{2, 3, 41})) << "never this node";
  EXPECT_EQ(t->sync_want, 4) << "one acknowledgement for each named node, this one included";

  // The next call carries no charset: the worker is back at the server's.
  frame_seen = FrameSeen{};
  ASSERT_EQ(CALL_ERR(call_self(false, false)), CallErr(0, 0));
  EXPECT_NE(frame_seen.cs, latin);
  EXPECT_FALSE(frame_seen.bound_to_caller);
  EXPECT_EQ(t->sync_want, 4) << "a report of no copies adds nothing";

  // Bad fields: a charset number outside the registry.
  for (int32_t bad : {0, SYS_CHARSET_NUM + 1, 1000})
    EXPECT_EQ(CALL_ERR(call_self(false, true, bad)), CallErr(ERROR, 570)) << bad;
  frame_drop_stubs(t);
  t->sync_want = t->sync_done = 0;
  TX_OK(rollback_trans());
  TX_OK(commit_trans());
}

TEST_F(RfcFrameTest, MissingStore_847AtLevelSeven) {
  EXPECT_EQ(CALL_ERR({
              MsgHold res(rfc_call_with(1, CODE_FRAME + 1, [](MsgBuff **w) { msg_put_ui4(w, 0x7FFE0001u); }));
            }),
            CallErr(SYSEX, 847));
}

// Once a node is declared dead the death pass has settled the proxies of
// its transactions here: a call from it, or for a transaction rooted on
// it, still joins a proxy that is there, but never makes a new one (it
// would never be ended) and is refused instead of running unbound.
TEST_F(RfcFrameTest, DeadRootOrCaller_JoinsAnExistingProxyOnly) {
  TransCtl *own = sto_thd(curr_thd)->own_trans;
  struct Case {
    const char *name;
    uint16_t src;   // the node the call comes from
    int dead;       // the node declared dead
  } cases[] = {{"root dead", 1, 2}, {"caller dead", 3, 3}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    // The header of root 2's transaction 6666 as its calls carry it.
    TX_OK(touch_proxy_trans(2, 2, 6666, 0, 0, 1, 1, false, false, 0));
    TransCtl *proxy = sto_thd(curr_thd)->curr_trans;
    MsgBuff *req = rfc_new_req();
    MsgHold hold(req);
    MsgBuff *w = req;
    rfc_put_trans_head(&w);
    req->head.len = MSG_CALL_HEAD_SIZE + RFC_TRANS_HEAD_LEN;   // as it arrives
    req->head.src = cs.src;
    bind_trans(own);
    auto touch = [&] {
      set_call_cursor(req, 0);
      return rfc_touch_trans_head(req);
    };
    net_.set_state(cs.dead, NODE_DEAD);
    bool bound = false;
    TX_OK(bound = touch());
    EXPECT_TRUE(bound);
    EXPECT_EQ(sto_thd(curr_thd)->curr_trans, proxy) << "the proxy still there is joined";
    bind_trans(own);
    EXPECT_TRUE(abort_proxy_trans(2, 6666));
    EXPECT_EQ(TX_ERR(touch()), ErrPair(ERROR, 1125));
    EXPECT_EQ(find_proxy_trans(2, 6666), nullptr) << "no proxy made for a settled transaction";
    EXPECT_EQ(sto_thd(curr_thd)->curr_trans, own);
    // Both alive: made on first use, as before.
    net_.set_state(cs.dead, NODE_ALIVE);
    TX_OK(touch());
    EXPECT_NE(find_proxy_trans(2, 6666), nullptr);
    bind_trans(own);
    EXPECT_TRUE(abort_proxy_trans(2, 6666));
  }
}
