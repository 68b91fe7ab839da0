// Single-node remote calls to this node: the request goes through the
// local post into msg_handler1 and runs on a task worker. Results, the
// receiver's errors raised by the caller with its latches and locks
// released, codes without a receiver, the payload encoding across
// buffers, checked readers, and forged, late and node-death answers.
#include <semaphore.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/held_res.h"
#include "base/thread_annot.h"
#include "tests/cluster/call_env.h"

namespace {

constexpr int RFCT_ECHO = 1, RFCT_FAIL = 2, RFCT_BLOCK = 4;
constexpr uint64_t TEST_LOCK_ID = LOCK_KIND_STORE | 0x5151;

std::atomic<Thd *> caller_thd{nullptr};
Mutex recv_mutex = {PTHREAD_MUTEX_INITIALIZER};
sem_t block_gate;
std::atomic<int> block_entered{0};
std::atomic<uint64_t> block_token{0};
std::atomic<uint32_t> block_counter{0};

// a (i4), s (text), d (data), x (i8) -> 2a, strlen(s), |d|, sum(d), x, on a worker
void recv_echo(MsgRfc *req) {
  int32_t a = msg_get_i4(req);
  const char *s = msg_get_text(req);
  uint32_t n;
  const uint8_t *d = msg_get_data(req, &n);
  int64_t x = msg_get_i8(req);
  int32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += d[i];
  MsgBuff *res = rfc_new_res(req);
  MsgBuff *w = res;
  msg_put_i4(&w, 2 * a);
  msg_put_i4(&w, (int32_t)strlen(s));
  msg_put_ui4(&w, n);
  msg_put_i4(&w, sum);
  msg_put_i8(&w, x);
  msg_put_bool(&w, curr_thd != caller_thd.load() && curr_thd->kind == 0x09);
  rfc_post_res(req, res);
}

// Holds a latch and a lock, takes its result buffer, then raises (level, no).
// The latch is left to the call service's clean-up, which the lock
// analysis cannot follow.
void rfc_recv_fail(MsgRfc *req) NO_THREAD_SAFETY_ANALYSIS {
  int32_t level = msg_get_i4(req), no = msg_get_i4(req);
  ensure_worker_sto();
  rfc_new_res(req);
  recv_mutex.lock();
  Thd *thd = curr_thd;
  thd->latches[thd->latch_num].kind = LATCH_MUTEX;
  thd->latches[thd->latch_num].obj = recv_mutex.native();
  ++thd->latch_num;
  if (lock(TEST_LOCK_ID, LOCK_X, 0) == 0) zm_raise(DLOCK, 33);   // still held from before
  zm_raise(level, no);
}

// Is the receiver's latch free (taken and given back at once)?
bool latch_free() NO_THREAD_SAFETY_ANALYSIS {
  if (!recv_mutex.try_lock()) return false;
  recv_mutex.unlock();
  return true;
}

// Waits for the test to open the gate, then answers 42.
void recv_block(MsgRfc *req) {
  block_token = call_token(req);
  block_counter = call_counter(req);
  ++block_entered;
  while (sem_wait(&block_gate) != 0) {
  }
  MsgBuff *res = rfc_new_res(req);
  MsgBuff *w = res;
  msg_put_i4(&w, 42);
  rfc_post_res(req, res);
}

class RfcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    static bool once = [] {
      sem_init(&block_gate, 0, 0);
      set_rfc_fn(RFCT_ECHO, recv_echo);
      set_rfc_fn(RFCT_FAIL, rfc_recv_fail);
      set_rfc_fn(RFCT_BLOCK, recv_block);
      return true;
    }();
    (void)once;
    caller_thd = thd_.get();
  }
  CallThdScope thd_;
};

// A call to self with no arguments; result i4.
int32_t call_block() {
  MsgHold res(rfc_call((uint16_t)my_node_id, RFCT_BLOCK, rfc_new_req()));
  return msg_get_i4(res.b);
}

}  // namespace

TEST_F(RfcTest, ToSelf_RunsOnWorkerAndReturnsResults) {
  // The data run is longer than one buffer: the request travels as a
  // chain and is joined before the receiver reads it.
  std::string data(3 * msg_data_size + 17, '\0');
  int32_t want_sum = 0;
  for (size_t i = 0; i < data.size(); ++i) want_sum += (uint8_t)(data[i] = (char)(i * 7));
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  MsgBuff *w = req;
  msg_put_i4(&w, 21);
  msg_put_text(&w, "");
  msg_put_data(&w, data.data(), (uint32_t)data.size());
  msg_put_i8(&w, -0x123456789ab);
  ASSERT_NE(req->next_frag, nullptr) << "the request is a chain";
  MsgHold res(rfc_call((uint16_t)my_node_id, RFCT_ECHO, hold.release()));
  EXPECT_EQ(msg_get_i4(res.b), 42);
  EXPECT_EQ(msg_get_i4(res.b), 0);
  EXPECT_EQ(msg_get_ui4(res.b), data.size());
  EXPECT_EQ(msg_get_i4(res.b), want_sum);
  EXPECT_EQ(msg_get_i8(res.b), -0x123456789ab);
  EXPECT_TRUE(msg_get_bool(res.b)) << "the receiver ran on a task worker";
}

TEST_F(RfcTest, ReceiverError_RaisedByCaller_LatchesAndLocksReleased) {
  const CallErr cases[] = {{3, 847}, {3, 71}, {4, 1}};
  for (const CallErr &c : cases) {
    MsgBuff *req = rfc_new_req();
    MsgHold hold(req);
    MsgBuff *w = req;
    msg_put_i4(&w, c.first);
    msg_put_i4(&w, c.second);
    EXPECT_EQ(CALL_ERR(rfc_call((uint16_t)my_node_id, RFCT_FAIL, hold.release())), c) << c.second;
    // The error answer is sent after the clean-up: both are free now.
    EXPECT_TRUE(latch_free()) << "latch released after " << c.second;
    EXPECT_EQ(lock(TEST_LOCK_ID, LOCK_X, 0), 1) << "lock released after " << c.second;
    unlock(TEST_LOCK_ID, LOCK_X);
  }
}

TEST_F(RfcTest, ReplyFreedByItsReceiverIsNotFreedAgainByTheCleanUp) {
  // A receiver that raises inside rfc_answer_with frees its reply through
  // the hold; the error clean-up then finds no pending reply to free twice.
  MsgBuff *req = rfc_new_req();
  MsgHold hold(req);
  MsgBuff *res = rfc_new_res(req);
  ASSERT_EQ(call_thd_self()->pending, res);
  { MsgHold r(res); }
  EXPECT_EQ(call_thd_self()->pending, nullptr);
  EXPECT_EQ(CALL_ERR(rfc_answer_with(req, [](MsgBuff **) { zm_raise(ERROR, 570); })), CallErr(3, 570));
  EXPECT_EQ(call_thd_self()->pending, nullptr);
}

TEST_F(RfcTest, NoReceiver_AnswersNotSupported) {
  for (int code : {0, 85, 103, 154}) EXPECT_FALSE(set_rfc_fn(code, recv_echo)) << code;
  for (int code : {0, 5, 85, 103, 153, 154, 65535}) {
    EXPECT_EQ(CALL_ERR(rfc_call((uint16_t)my_node_id, (uint16_t)code, rfc_new_req())),
              CallErr(3, 245))
        << code;
  }
}

TEST_F(RfcTest, NodeMissingOrNotAlive_NothingSent) {
  for (int node : {0, 2, 9}) {
    std::atomic<int> before = block_entered.load();
    EXPECT_EQ(CALL_ERR(rfc_call((uint16_t)node, RFCT_BLOCK, rfc_new_req())), CallErr(3, 1125)) << node;
    EXPECT_EQ(block_entered.load(), before.load());
  }
}

TEST_F(RfcTest, Encoding_FixedValuesNeverSplitRunsFillToTheLastByte) {
  const uint32_t ds = (uint32_t)msg_data_size;
  struct Case {
    const char *id;
    uint32_t prefix;          // bytes written first with msg_put_any
    int what;                 // 0 i4, 1 bool, 2 run of 20 bytes, 3 data of 5 bytes
    uint32_t first_len;       // length of the closed first buffer
    int32_t second_cursor;    // bytes in the second
  } cases[] = {
      {"i4 with 3 left", ds - 3, 0, 48 + ds - 3, 4},
      {"i4 with 4 left", ds - 4, 0, 0, -1},
      {"bool with 1 left", ds - 1, 1, 0, -1},
      {"run of 20 with 10 left", ds - 10, 2, 48 + ds, 10},
      {"data count with 1 left", ds - 1, 3, 48 + ds - 1, 7},
  };
  for (const Case &c : cases) {
    MsgBuff *req = rfc_new_req();
    MsgHold hold(req);
    MsgBuff *w = req;
    std::string pre(c.prefix, 'p');
    msg_put_any(&w, pre.data(), c.prefix);
    char run[20] = {};
    switch (c.what) {
      case 0: msg_put_i4(&w, 0x01020304); break;
      case 1: msg_put_bool(&w, true); break;
      case 2: msg_put_any(&w, run, 20); break;
      default: msg_put_data(&w, run, 5); break;
    }
    if (c.second_cursor < 0) {
      EXPECT_EQ(req->next_frag, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(req->next_frag, nullptr) << c.id;
    EXPECT_EQ(w, req->next_frag) << c.id;
    EXPECT_EQ(req->head.len, c.first_len) << c.id;
    EXPECT_EQ(call_cursor(req), 0) << c.id;
    EXPECT_EQ(call_cursor(w), c.second_cursor) << c.id;
    EXPECT_EQ(w->head.kind, MSG_RFC_REQ) << c.id;
    EXPECT_EQ(call_token(w), call_token(req)) << c.id;
    if (c.what == 0) {
      EXPECT_EQ(msg_get<int32_t>(w, 48), 0x01020304) << c.id;
    }
  }
}

TEST_F(RfcTest, Encoding_EmptyTextIsCountOneAndZeroByte) {
  for (const char *s : {"", (const char *)nullptr}) {
    MsgBuff *req = rfc_new_req();
    MsgHold hold(req);
    MsgBuff *w = req;
    msg_put_text(&w, s);
    ASSERT_EQ(call_cursor(req), 3);
    const uint8_t want[3] = {1, 0, 0};
    EXPECT_EQ(memcmp(req->msg() + 48, want, 3), 0);
    call_buff_close(req);
    EXPECT_STREQ(msg_get_text(req), "");
  }
}

TEST_F(RfcTest, Readers_RefuseValuesPastTheMessage) {
  struct Case {
    const char *id;
    std::string payload;
    int reader;               // 0 i4, 1 text, 2 data, 3 i8
  } cases[] = {
      {"i4 of 2 bytes", std::string("\x01\x02", 2), 0},
      {"text count past the end", std::string("\x09\x00" "ab", 4), 1},
      {"text without its zero byte", std::string("\x02\x00" "ab", 4), 1},
      {"text count 0", std::string("\x00\x00", 2), 1},
      {"data count past the end", std::string("\x05\x00" "abc", 5), 2},
      {"i8 of 7 bytes", std::string(7, '\x01'), 3},
  };
  for (const Case &c : cases) {
    MsgBuff *b = rfc_new_req();
    MsgHold hold(b);
    memcpy(b->msg() + 48, c.payload.data(), c.payload.size());
    b->head.len = 48 + (uint32_t)c.payload.size();
    uint32_t n;
    CallErr got = CALL_ERR(switch (c.reader) {
      case 0: msg_get_i4(b); break;
      case 1: msg_get_text(b); break;
      case 2: msg_get_data(b, &n); break;
      default: msg_get_i8(b); break;
    });
    EXPECT_EQ(got, CallErr(3, 570)) << c.id;
  }
}

TEST_F(RfcTest, ForgedAndLateAnswers_Dropped) {
  int entered = block_entered;
  std::atomic<int> got{0};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    CallThdScope t;
    got = call_block();
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return block_entered > entered; }));
  uint64_t tok = block_token;
  uint32_t cnt = block_counter;
  int32_t forged_val = 666;
  // Answers that do not belong to the waiting call, each with value 666.
  struct Forge {
    const char *id;
    uint64_t tok;
    uint32_t cnt;
    int src;
    int kind;
  } forged[] = {
      {"other generation", tok + (1ull << 32), cnt, my_node_id, MSG_RFC_RES},
      {"no such record", (tok & ~0xFFFFFFFFull) | 60000, cnt, my_node_id, MSG_RFC_RES},
      {"index 0", tok & ~0xFFFFFFFFull, cnt, my_node_id, MSG_RFC_RES},
      {"old counter", tok, cnt - 1, my_node_id, MSG_RFC_RES},
      {"other node", tok, cnt, 2, MSG_RFC_RES},
      {"error, other generation", tok + (1ull << 32), cnt, my_node_id, MSG_RFC_ERR},
  };
  for (const Forge &f : forged) {
    MsgBuff *req = alloc_udp_lbuff(0);
    call_head_init(req, MSG_RFC_REQ);
    msg_set<uint64_t>(req, CALL_TOKEN_OFF, f.tok);
    msg_set<uint32_t>(req, CALL_COUNTER_OFF, f.cnt);
    if (f.kind == MSG_RFC_RES)
      answer_as(f.src, req, f.kind, &forged_val, 4);
    else
      answer_as(f.src, req, f.kind, nullptr, 0, 3, 847);
    free_udp_buff(req);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done) << "no forged answer ended the wait";
  sem_post(&block_gate);
  caller.join();
  EXPECT_EQ(got, 42);
}

TEST_F(RfcTest, NodeDeath_WakesCaller_LateResultDropped) {
  int entered = block_entered;
  CallErr err;
  std::atomic<int> next{0};
  std::thread caller([&] {
    CallThdScope t;
    err = CALL_ERR(call_block());
    // The dead call's result arrives while this one waits: it is dropped
    // by the counter test and this call gets its own answer.
    sem_post(&block_gate);
    next = call_block();
  });
  ASSERT_TRUE(wait_until([&] { return block_entered > entered; }));
  rfc_on_node_dead((uint16_t)my_node_id);
  ASSERT_TRUE(wait_until([&] { return block_entered > entered + 1; }));
  sem_post(&block_gate);
  caller.join();
  EXPECT_EQ(err, CallErr(3, 1125));
  EXPECT_EQ(next, 42);
}

// A node declared dead, before its death's walk ran: the waiting caller
// fails on its own, and the late answer is dropped.
TEST_F(RfcTest, NodeDeclaredDead_CallerFailsWithoutTheWalk) {
  int entered = block_entered;
  CallErr err;
  std::atomic<bool> done{false};
  std::thread caller([&] {
    CallThdScope t;
    err = CALL_ERR(call_block());
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return block_entered > entered; }));
  CluNode *me = clu_node(my_node_id);
  ASSERT_NE(me, nullptr);
  const uint8_t st = me->state.load();
  me->state.store(NODE_DEAD);
  bool ended = wait_until([&] { return done.load(); });
  me->state.store(st);
  sem_post(&block_gate);
  caller.join();
  EXPECT_TRUE(ended) << "still waiting on a dead node";
  EXPECT_EQ(err, CallErr(3, 1125));
  std::atomic<int> next{0};
  std::thread again([&] {
    CallThdScope t;
    sem_post(&block_gate);
    next = call_block();
  });
  again.join();
  EXPECT_EQ(next, 42);
}
