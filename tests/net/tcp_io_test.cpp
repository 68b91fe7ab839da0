// Socket I/O of TCP sessions over a socketpair: output buffering, reads
// that mix the received chunk with the socket, broken connections, the
// pool's reuse of records and the session cipher's keystream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "net/sess_cipher.h"
#include "net_env.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"
#include "text/turing.h"

namespace {

TEST(TcpIo, Send_BuffersAndBypasses) {
  ThdScope thd;
  struct Case {
    int first, second;
    size_t sent_before_flush;   // bytes on the wire before the flush
    int pending;                // out_len after the second send
  } cases[] = {
      {2000, 100, 2000, 100},   // the 2000 go, the 100 wait
      {2000, 1600, 3600, 0},    // the 2000 go, then the 1600 directly
      {100, 100, 0, 200},
  };
  for (const Case &c : cases) {
    PairSession ps;
    std::string a(c.first, 'a'), b(c.second, 'b');
    ps->send(ps.get(), a.data(), c.first);
    ps->send(ps.get(), b.data(), c.second);
    EXPECT_EQ(ps->out_len, c.pending) << c.first << "+" << c.second;
    std::string got = c.sent_before_flush ? ps.take(c.sent_before_flush) : "";
    EXPECT_EQ(got.size(), c.sent_before_flush) << c.first << "+" << c.second;
    ps->flush(ps.get());
    got += ps.take((size_t)(c.first + c.second) - got.size());
    EXPECT_EQ(got, a + b) << c.first << "+" << c.second;
  }
}

// A read of 10 with 4 bytes left of the received chunk takes those 4 and 6
// from the socket; on an encrypted session only the 6 are decrypted there
// (the chunk was decrypted when it arrived).
TEST(TcpIo, Read_ChunkThenSocket) {
  ThdScope thd;
  for (bool enc : {false, true}) {
    PairSession ps;
    uint8_t key[32] = {1, 2, 3};
    if (enc) init_turing_key(ps.get(), key, 32);
    memcpy(ps->in_buf, "xxABCD", 6);
    ps->in_pos = 2;
    ps->in_end = 6;
    std::string tail = "EFGHIJ";
    if (enc) {
      // The client encrypts with its own copy of the stream.
      TuringCtx c{};
      turing_key(&c, key, 32);
      turing_IV(&c, nullptr, 0);
      turing_gen(&c, c.buffer);
      for (size_t i = 0; i < tail.size(); ++i) tail[i] = (char)(tail[i] ^ c.buffer[i]);
    }
    ps.put(tail);
    char got[11] = {};
    EXPECT_EQ(ps->read(ps.get(), got, 10), 10);
    EXPECT_STREQ(got, "ABCDEFGHIJ") << enc;
    EXPECT_EQ(ps->in_pos, ps->in_end);
  }
}

// A '.' that came in the chunk right behind the request stays readable
// while the reply goes out, whether the reply waits in the output buffer,
// fills it or bypasses it: a long result checks for it between rows.
TEST(TcpIo, InputBehindRequest_SurvivesReply) {
  ThdScope thd;
  for (int reply : {8, 2000, 3000}) {
    PairSession ps;
    memcpy(ps->in_buf, "?abcd.", 6);
    ps->in_pos = 1;
    ps->in_end = 6;
    char req[5] = {};
    ASSERT_EQ(ps->read(ps.get(), req, 4), 4);
    EXPECT_STREQ(req, "abcd");
    std::string out(reply, 'r');
    ps->send(ps.get(), out.data(), reply / 2);
    ps->send(ps.get(), out.data() + reply / 2, reply - reply / 2);
    EXPECT_EQ(ps->test_in(ps.get()), 1) << reply;
    char dot = 0;
    ASSERT_EQ(ps->read(ps.get(), &dot, 1), 1);
    EXPECT_EQ(dot, '.') << reply;
    EXPECT_EQ(ps->test_in(ps.get()), 0) << reply;
    ps->flush(ps.get());
    EXPECT_EQ(ps.take((size_t)reply), out) << reply;
  }
}

// The peer gone: a read raises 572, leaves the session unlinked with
// conn_num one lower, exactly once even when a close unregisters again;
// later sends return -1 and a flush raises 574.
TEST(TcpIo, BrokenPeer_UnlinksOnce) {
  ThdScope thd;
  PairSession ps;
  int64_t before = conn_num;
  shutdown(ps.client(), SHUT_WR);
  int err = 0;
  char b[4];
  try {
    ps->read(ps.get(), b, 4);
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 572);
  EXPECT_EQ(ps->alive, 0);
  EXPECT_EQ(ps->kill_flag, KILL_CLOSE);
  EXPECT_EQ(conn_num, before - 1);
  unreg_dbc(ps.get());
  EXPECT_EQ(conn_num, before - 1);
  EXPECT_EQ(ps->send(ps.get(), "x", 1), -1);
  err = 0;
  try {
    ps->flush(ps.get());
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 574);
}

TEST(TcpIo, Pool_ReuseKeepsSlotNewId) {
  ThdScope thd;
  ensure_net();
  int free_before = tcp_free_count();
  TcpDBC *a = create_tcp_dbc(0, 1);
  ASSERT_NE(a, nullptr);
  int no = a->dbc_no;
  uint32_t id = a->session_id;
  EXPECT_EQ(a->recv_thread, (int)(id % 1));
  EXPECT_EQ(a->return_refcur_id, 1);
  EXPECT_EQ(a->quota.limit[QUOTA_SESSIONS], -1);
  free_tcp_dbc(a);
  EXPECT_EQ(tcp_free_count(), free_before);
  // Freed records are reused last: take them all to reach it again.
  std::vector<TcpDBC *> taken;
  TcpDBC *t;
  while ((t = create_tcp_dbc(0, 1)) != nullptr) taken.push_back(t);
  EXPECT_EQ((int)taken.size(), free_before);
  EXPECT_EQ(taken.back(), a);
  EXPECT_EQ(taken.back()->dbc_no, no);
  EXPECT_NE(taken.back()->session_id, id);
  for (TcpDBC *x : taken) free_tcp_dbc(x);
}

// A thread with storage's state and a record of its own, as server
// threads have, for the duration of fn.
template <class Fn>
void as_server_thd(Fn fn) {
  ThdScope thd;
  StoThd sto{};
  thd->sto = &sto;
  thd_take_trans(thd.get(), my_node_id);
  fn();
  thd_give_trans(thd.get());
}

// A close while a killer is bound to the session's record (aborting its
// transaction) waits until the kill has left the record, instead of
// ending the transaction beside it.
TEST(TcpIo, Delete_WaitsForKillInProgress) {
  PairSession ps;
  ps.logged_in();
  TransCtl *rec = ps->trans;
  std::atomic<bool> bound{false}, leave{false}, closed{false};
  std::thread killer([&] {
    as_server_thd([&] {
      TransCtl *own = sto_thd(curr_thd)->curr_trans;
      bind_trans(rec);
      bound = true;
      while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      bind_trans(own);
    });
  });
  while (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread closer([&] {
    as_server_thd([&] {
      unreg_dbc(ps.get());
      delete_tcp_dbc(ps.get());
      closed = true;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(closed) << "closed beside the kill";
  leave = true;
  killer.join();
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(ps.alive_record());
}

// Keystream use: byte k of a direction takes byte k % 340 of the current
// block, a new block every 3400 bytes.
TEST(TcpIo, Cipher_KeystreamBlocks) {
  ThdScope thd;
  PairSession ps;
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(i * 7);
  init_turing_key(ps.get(), key, 32);
  TuringCtx c{};
  turing_key(&c, key, 32);
  turing_IV(&c, nullptr, 0);
  uint8_t b1[TURING_BLOCK], b2[TURING_BLOCK];
  turing_gen(&c, b1);
  turing_gen(&c, b2);
  std::vector<uint8_t> zeros(3401, 0);
  encrypt_buff(ps.get(), zeros.data(), (int)zeros.size());
  EXPECT_EQ(zeros[0], b1[0]);
  EXPECT_EQ(zeros[340], b1[0]);     // bytes 340..679 reuse the first block
  EXPECT_EQ(zeros[679], b1[339]);
  EXPECT_EQ(zeros[3399], b1[339]);
  EXPECT_EQ(zeros[3400], b2[0]);    // the 3401st byte: the second block
  // The receive state is separate and starts from the first block.
  uint8_t one = 0;
  decrypt_buff(ps.get(), &one, 1);
  EXPECT_EQ(one, b1[0]);
}

}  // namespace

namespace {

TEST(NullDbc, AcceptsOutputNoInput) {
  ThdScope thd;
  ensure_net();
  DBC *s = new_null_dbc(nullptr);
  EXPECT_EQ(s->has_ip, HAS_IP_INTERNAL);
  EXPECT_EQ(s->send(s, "abc", 3), 3);
  EXPECT_EQ(s->test_in(s), 0);
  EXPECT_EQ(s->flush(s), 0);
  EXPECT_EQ(dbc_status(s, 2), 10);   // state 0, alive; trust not counted
  s->mem->clear(s->mem);
  mc_free(net_mem, s->mem);
  give_trans_ctl(s->trans);
  mc_free(net_mem, s);
}

}  // namespace
