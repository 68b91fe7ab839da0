// The UDP transport's windows in one process. A mirror stands in for node
// 2: every datagram this node (1) sends to node 2 is captured before the
// socket and handed back to the receiving side as if node 2 had sent it, so
// node 1's send window towards 2 talks to its own receive window from 2,
// slips included. The pump applies the fault rules the receiving thread
// applies, and advances the transport tick when nothing is in flight, so
// resends and delayed acknowledgements run without waiting.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/msg/net_fault.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_net_int.h"
#include "runtime/thd_mgr.h"
#include "storage/block/block.h"
#include "tests/cluster/clu_env.h"
#include "tests/common/test_dir.h"
#include "tests/runtime/thd_env.h"

namespace {

constexpr int PEER = 2;
constexpr int DATA_KIND = MSG_RTRANS;   // a windowed kind delivered to a routine

struct Datagram {
  int gate;
  std::vector<uint8_t> bytes;
};

// What the mirror captured, and what the data routine received.
struct Wire {
  std::mutex mu;
  std::deque<Datagram> q;
  bool capture = true;                  // false: datagrams vanish (a silent peer)
  std::vector<std::vector<uint32_t>> got;   // payload numbers, per window gate
  std::vector<int> frags;               // fragments of each delivered chain
};
Wire wire;

bool capture(int gate, uint16_t node, const uint8_t *msg, uint32_t len) {
  std::lock_guard<std::mutex> g(wire.mu);
  if (node == PEER && wire.capture) wire.q.push_back({gate, std::vector<uint8_t>(msg, msg + len)});
  return true;   // nothing reaches a socket
}

int on_data(MsgBuff *b) {
  {
    std::lock_guard<std::mutex> g(wire.mu);
    int wg = b->head.gate & 0x0F;
    if ((size_t)wg >= wire.got.size()) wire.got.resize((size_t)wg + 1);
    wire.got[(size_t)wg].push_back(msg_get<uint32_t>(b, 24));
    int n = 0;
    for (MsgBuff *f = b; f; f = f->next_frag) ++n;
    wire.frags.push_back(n);
  }
  free_udp_buff(b);
  return 0;
}

sockaddr_in peer_send_addr(int gate, int port_add = 20) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = (uint32_t)clu_node(PEER)->gates[gate].addr;
  a.sin_port = htons((uint16_t)(ntohs(clu_node(PEER)->gates[gate].port) + port_add));
  return a;
}

// A datagram of node 1 turned into one that node 2 sent over the same gate.
MsgBuff *mirrored(const Datagram &d) {
  MsgBuff *b = alloc_udp_lbuff(d.gate);
  memcpy(b->msg(), d.bytes.data(), d.bytes.size());
  b->head.src = PEER;
  b->head.dst = (uint16_t)my_node_id;
  if (msg_have_crc) {
    b->head.crc = 0;
    b->head.crc = (uint16_t)crc(b->msg(), (int)b->head.len);
  }
  return b;
}

class UdpWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_msg_env();
    saved_nodes_ = clu_nodes;
    saved_max_ = max_node_num;
    saved_gates_ = msg_gate_num;
    saved_win_ = max_send_win;
    for (int i = 0; i < 2; ++i) {
      nodes_[i].id = i + 1;
      nodes_[i].state = NODE_ALIVE;
      nodes_[i].flags = NODE_WORKER;
      for (int g = 0; g < 2; ++g) {
        nodes_[i].gates[g].addr = htonl(0x7F000001);
        nodes_[i].gates[g].port = htons((uint16_t)(31000 + 100 * i + g));
        nodes_[i].gates[g].alive = 1;
      }
    }
    clu_nodes = nodes_;
    max_node_num = 2;
    install_udp_net();
    set_udp_send_hook(capture);
    set_msg_deliver_fn(DATA_KIND, on_data);
    std::lock_guard<std::mutex> g(wire.mu);
    wire.q.clear();
    wire.got.clear();
    wire.frags.clear();
    wire.capture = true;
  }
  void TearDown() override {
    set_udp_tick_for_test(0);
    net_fault_set("");
    msg_have_crc = false;
    udp_wins_reset_all();
    set_udp_send_hook(nullptr);
    set_udp_net_if({nullptr, nullptr, nullptr});
    set_msg_deliver_fn(DATA_KIND, nullptr);
    {
      std::lock_guard<std::mutex> g(wire.mu);
      wire.q.clear();
    }
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    msg_gate_num = saved_gates_;
    max_send_win = saved_win_;
    udp_wins_reset_all();
  }

  // Fresh windows of `win` slots over `gates` gates.
  void configure(int gates, int win) {
    msg_gate_num = gates;
    max_send_win = win;
    udp_wins_reset_all();
    set_udp_tick_for_test(tick_ = 1);
  }

  static MsgBuff *data_msg(uint32_t num, int gate, uint32_t len = 64) {
    MsgBuff *b = alloc_udp_lbuff(gate);
    memset(b->msg(), 0, len);
    b->head.kind = DATA_KIND;
    b->head.len = len;
    b->gate = (uint8_t)gate;
    msg_set<uint32_t>(b, 24, num);
    return b;
  }

  // Hands one captured datagram to the receiving side; false when none.
  bool pump_one(UdpHeld &held) {
    Datagram d;
    {
      std::lock_guard<std::mutex> g(wire.mu);
      if (wire.q.empty()) return false;
      d = std::move(wire.q.front());
      wire.q.pop_front();
    }
    udp_recv_faulted(d.gate, mirrored(d), peer_send_addr(d.gate), 0, held);
    return true;
  }

  // Runs the mirror until `done` holds: datagrams while there are some,
  // else the next tick's acknowledgements and resends.
  bool pump_until(const std::function<bool()> &done, int timeout_s = 60) {
    UdpHeld held[MSG_GATE_MAX];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      bool any = false;
      for (int i = 0; i < 64; ++i) {
        Datagram *front = nullptr;
        {
          std::lock_guard<std::mutex> g(wire.mu);
          if (!wire.q.empty()) front = &wire.q.front();
        }
        if (!front) break;
        int gate = front->gate;
        any = pump_one(held[gate]) || any;
      }
      if (any) continue;
      for (int g = 0; g < msg_gate_num; ++g) udp_recv_flush_held(g, held[g], 0);
      set_udp_tick_for_test(++tick_);
      for (int g = 0; g < msg_gate_num; ++g) udp_win_ack_due(PEER, g, tick_);
      for (int g = 0; g < msg_gate_num; ++g) udp_win_resend_due(PEER, g, tick_);
      std::this_thread::yield();
    }
    for (UdpHeld &h : held)
      if (h.b) free_udp_buff(h.b);
    return true;
  }

  static bool all_acked() {
    for (int g = 0; g < msg_gate_num; ++g) {
      SendWin *w = send_win(PEER, g);
      if (w->seq_pub.load() != w->acked_pub.load()) return false;
    }
    return true;
  }
  static size_t delivered() {
    std::lock_guard<std::mutex> g(wire.mu);
    size_t n = 0;
    for (auto &v : wire.got) n += v.size();
    return n;
  }

  uint64_t tick_ = 1;
  CluNode nodes_[2]{};
  CluNode *saved_nodes_;
  int32_t saved_max_, saved_gates_, saved_win_;
};

}  // namespace

TEST(UdpSeqTest, AfterAcrossTheWrap) {
  struct Case {
    uint32_t a, b;
    bool after;
  } cases[] = {
      {2, 1, true},           {1, 2, false},         {5, 5, false},
      {0, 0xFFFFFFFFu, true}, {3, 0xFFFFFFF0u, true}, {0xFFFFFFF0u, 3, false},
      {0x3FFFFFFFu, 0, true}, {0x40000000u, 0, false},
      {0, 0x3FFFFFFFu, false}, {0, 0x40000000u, false}, {0, 0xC0000001u, true},
  };
  for (const Case &c : cases) EXPECT_EQ(seq_after(c.a, c.b), c.after) << c.a << " after " << c.b;
}

// Every message posted arrives once and in order on its window, and every
// slot is released, whatever the wire loses, doubles or reorders.
TEST_F(UdpWinTest, StreamsArriveOnceInOrderUnderFaults) {
  struct Case {
    int gates, win;
    const char *faults;
    bool crc;
  } cases[] = {
      {1, 8, "", false},
      {2, 2046, "", false},
      {1, 8, "loss 10\nseed 3", false},
      {2, 64, "loss 50\nseed 5", false},
      {1, 2046, "loss 100\nseed 7", true},
      {2, 8, "dup 50\nseed 9", false},
      {1, 8, "reorder 50\nseed 11", false},
      {2, 128, "loss 50\ndup 50\nreorder 50\nseed 13", true},
  };
  constexpr uint32_t N = 3000;
  for (const Case &c : cases) {
    if (*c.faults && !net_fault_built()) continue;
    SCOPED_TRACE(testing::Message() << c.gates << " gates, window " << c.win << ", faults '" << c.faults << "'");
    configure(c.gates, c.win);
    msg_have_crc = c.crc;
    net_fault_set(c.faults);
    {
      std::lock_guard<std::mutex> g(wire.mu);
      wire.got.assign((size_t)c.gates, {});
      wire.frags.clear();
    }
    uint64_t resent0 = total_resend_num.load();
    std::atomic<bool> posted{false};
    std::thread poster([&] {
      ThdScope me;
      for (uint32_t i = 0; i < N; ++i) {
        int gate = (int)(i % (uint32_t)c.gates);
        udp_post_msg(PEER, data_msg(i / (uint32_t)c.gates, gate));
      }
      posted = true;
    });
    bool ok = pump_until([&] { return posted && delivered() == N && all_acked(); });
    poster.join();
    ASSERT_TRUE(ok) << "delivered " << delivered() << " of " << N;
    std::lock_guard<std::mutex> g(wire.mu);
    for (int gate = 0; gate < c.gates; ++gate) {
      const auto &got = wire.got[(size_t)gate];
      ASSERT_EQ(got.size(), N / (size_t)c.gates);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "gate " << gate;
    }
    if (strstr(c.faults, "loss")) {
      EXPECT_GT(total_resend_num.load(), resent0) << "losses are made good by resends";
    }
    net_fault_set("");
    msg_have_crc = false;
  }
}

// A chain whose fragments arrive 2, 0, 1 (and 1 again) is delivered once,
// whole.
TEST_F(UdpWinTest, FragmentsOutOfOrderDeliveredOnce) {
  configure(1, 8);
  MsgBuff *front = data_msg(77, 0, 200);
  MsgBuff *f1 = data_msg(0, 0, 200), *f2 = data_msg(0, 0, 200);
  front->next_frag = f1;
  f1->next_frag = f2;
  {
    ThdScope me;
    udp_post_msg(PEER, front);
  }
  std::vector<Datagram> sent;
  {
    std::lock_guard<std::mutex> g(wire.mu);
    sent.assign(wire.q.begin(), wire.q.end());
    wire.q.clear();
  }
  ASSERT_EQ(sent.size(), 3u);
  uint64_t discards = total_discard_num.load();
  for (int at : {2, 0, 1, 1}) udp_recv_checked(0, mirrored(sent[(size_t)at]), peer_send_addr(0), 0);
  std::lock_guard<std::mutex> g(wire.mu);
  ASSERT_EQ(wire.frags.size(), 1u);
  EXPECT_EQ(wire.frags[0], 3);
  EXPECT_EQ(wire.got[0][0], 77u);
  EXPECT_EQ(total_discard_num.load(), discards + 1) << "the second fragment 1 is a duplicate";
}

// A message already delivered comes again: it is discarded and answered
// with a discard slip, so the sender stops resending it.
TEST_F(UdpWinTest, DuplicateGetsDiscardSlip) {
  configure(1, 8);
  {
    ThdScope me;
    udp_post_msg(PEER, data_msg(5, 0));
  }
  Datagram d;
  {
    std::lock_guard<std::mutex> g(wire.mu);
    ASSERT_EQ(wire.q.size(), 1u);
    d = wire.q.front();
    wire.q.clear();
  }
  udp_recv_checked(0, mirrored(d), peer_send_addr(0), 0);
  uint64_t discards = total_discard_num.load();
  udp_recv_checked(0, mirrored(d), peer_send_addr(0), 0);
  EXPECT_EQ(total_discard_num.load(), discards + 1);
  std::lock_guard<std::mutex> g(wire.mu);
  EXPECT_EQ(wire.got[0].size(), 1u);
  ASSERT_EQ(wire.q.size(), 1u);
  const Datagram &slip = wire.q.front();
  EXPECT_EQ(slip.bytes[2], MSG_SLIP);
  EXPECT_EQ(slip.bytes.size(), (size_t)SLIP_SIZE);
  EXPECT_EQ(slip.bytes[SLIP_TYPE_OFF], SLIP_DISCARD);
}

// Datagrams that do not come from the sender's gate address and send port,
// or whose CRC or fragment fields are wrong, never reach a window.
TEST_F(UdpWinTest, ForeignOrDamagedDatagramsDropped) {
  configure(1, 8);
  {
    ThdScope me;
    udp_post_msg(PEER, data_msg(9, 0));
  }
  Datagram d;
  {
    std::lock_guard<std::mutex> g(wire.mu);
    d = wire.q.front();
    wire.q.clear();
  }
  struct Case {
    const char *what;
    std::atomic<uint64_t> *counter;
    std::function<void(MsgBuff *, sockaddr_in &)> spoil;
  } cases[] = {
      {"receive port instead of send port", &total_peer_err, [](MsgBuff *, sockaddr_in &a) { a = peer_send_addr(0, 0); }},
      {"another address", &total_peer_err,
       [](MsgBuff *, sockaddr_in &a) { a.sin_addr.s_addr = htonl(0x7F000002); }},
      {"claims another node", &total_peer_err, [](MsgBuff *b, sockaddr_in &) { b->head.src = 1; }},
      {"bad CRC", &total_crc_err, [](MsgBuff *b, sockaddr_in &) { b->msg()[30] ^= 1; }},
      {"fragment number without chain", &total_trunc_err,
       [](MsgBuff *b, sockaddr_in &) { b->head.frag_no = 2; }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    msg_have_crc = true;
    MsgBuff *b = mirrored(d);
    sockaddr_in from = peer_send_addr(0);
    c.spoil(b, from);
    uint64_t before = c.counter->load();
    udp_recv_checked(0, b, from, 0);
    EXPECT_EQ(c.counter->load(), before + 1);
    std::lock_guard<std::mutex> g(wire.mu);
    EXPECT_TRUE(wire.got.empty() || wire.got[0].empty());
  }
  // The untouched datagram passes.
  udp_recv_checked(0, mirrored(d), peer_send_addr(0), 0);
  std::lock_guard<std::mutex> g(wire.mu);
  ASSERT_EQ(wire.got.size(), 1u);
  EXPECT_EQ(wire.got[0].size(), 1u);
}

// A message whose CRC does not match is dropped unacknowledged; the sender
// resends it and the good copy is delivered once.
TEST_F(UdpWinTest, BadCrcDroppedThenResent) {
  configure(1, 8);
  msg_have_crc = true;
  {
    ThdScope me;
    udp_post_msg(PEER, data_msg(5, 0));
  }
  Datagram d;
  {
    std::lock_guard<std::mutex> g(wire.mu);
    ASSERT_EQ(wire.q.size(), 1u);
    d = wire.q.front();
    wire.q.clear();
  }
  MsgBuff *bad = mirrored(d);
  bad->msg()[40] ^= 0x10;   // damaged on the way
  uint64_t crc0 = total_crc_err.load();
  udp_recv_checked(0, bad, peer_send_addr(0), 0);
  EXPECT_EQ(total_crc_err.load(), crc0 + 1);
  EXPECT_EQ(delivered(), 0u);
  ASSERT_TRUE(pump_until([] { return delivered() == 1 && all_acked(); }));
  std::lock_guard<std::mutex> g(wire.mu);
  EXPECT_EQ(wire.got[0], std::vector<uint32_t>{5});
}

// A poster beyond a full window waits in state 13; the peer's death
// releases it and its message, and the window starts again from 1 with 32
// slots.
TEST_F(UdpWinTest, WaitingPosterReleasedByDeath) {
  configure(1, 128);
  {
    std::lock_guard<std::mutex> g(wire.mu);
    wire.capture = false;   // nothing is ever acknowledged
  }
  {
    ThdScope me;
    for (uint32_t i = 0; i < 128; ++i) udp_post_msg(PEER, data_msg(i, 0));
  }
  std::atomic<Thd *> waiter{nullptr};
  std::atomic<bool> returned{false};
  std::thread t([&] {
    ThdScope me;
    waiter = me.get();
    udp_post_msg(PEER, data_msg(128, 0));
    returned = true;
  });
  ASSERT_TRUE(wait_until([&] { return waiter.load() && waiter.load()->wait_state.load() == WAIT_SEND_WIN; }));
  EXPECT_FALSE(returned);
  EXPECT_EQ(send_win(PEER, 0)->seq_pub.load(), 128u);
  nodes_[PEER - 1].state = NODE_DEAD;
  udp_on_node_dead(PEER);
  t.join();
  EXPECT_TRUE(returned);
  nodes_[PEER - 1].state = NODE_ALIVE;
  {
    std::lock_guard<std::mutex> g(wire.mu);
    wire.capture = true;
  }
  ThdScope me;
  for (uint32_t i = 0; i < 32; ++i) udp_post_msg(PEER, data_msg(i, 0));
  EXPECT_EQ(send_win(PEER, 0)->seq_pub.load(), 32u) << "numbers start again from 1";
  std::lock_guard<std::mutex> g(wire.mu);
  ASSERT_EQ(wire.q.size(), 32u);
  uint32_t first_seq;
  memcpy(&first_seq, wire.q.front().bytes.data() + 20, 4);
  EXPECT_EQ(first_seq, 1u);
}

TEST(NetFaultTest, RulesByDirectionAndRate) {
  if (!net_fault_built()) GTEST_SKIP() << "built without fault injection";
  struct Case {
    const char *text;
    uint16_t node;
    bool drop_in, drop_out;
  } cases[] = {
      {"", 2, false, false},
      {"drop 2,3 in", 3, true, false},
      {"drop 2,3 in", 4, false, false},
      {"drop 3 out", 3, false, true},
      {"drop 3", 3, true, true},
      {"drop 2 in\ndrop 2 out", 2, true, true},
      {"loss 1000", 5, true, false},
  };
  for (const Case &c : cases) {
    net_fault_set(c.text);
    EXPECT_EQ(net_fault_in(c.node) == NF_DROP, c.drop_in) << c.text;
    EXPECT_EQ(net_fault_drop_out(c.node), c.drop_out) << c.text;
  }
  // Rates: about the share asked for, over many draws.
  net_fault_set("dup 250\nseed 4");
  int dups = 0;
  for (int i = 0; i < 4000; ++i) dups += net_fault_in(2) == NF_DUP;
  EXPECT_GT(dups, 800);
  EXPECT_LT(dups, 1200);
  net_fault_set("");
  EXPECT_EQ(net_fault_in(2), NF_PASS);
}

// A peer killed and started again before anyone declared it dead: its
// first datagram with a new run stamp resets our windows towards it, so
// its numbers from 1 are delivered and ours start from 1 again with its
// stamp; what the old run had not acknowledged is dropped. A datagram that
// names an earlier run of this node is dropped and answered with a port
// answer carrying this run's stamp.
TEST_F(UdpWinTest, RestartedPeerStartsNewWindows) {
  configure(1, 64);
  ThdScope me;
  for (uint32_t i = 0; i < 40; ++i) udp_post_msg(PEER, data_msg(i, 0));
  ASSERT_TRUE(pump_until([] { return delivered() == 40 && all_acked(); }));
  {
    std::lock_guard<std::mutex> g(wire.mu);
    wire.capture = false;   // the old run dies with these unacknowledged
  }
  for (uint32_t i = 40; i < 45; ++i) udp_post_msg(PEER, data_msg(i, 0));
  ASSERT_EQ(send_win(PEER, 0)->seq_pub.load(), 45u);
  {
    std::lock_guard<std::mutex> g(wire.mu);
    wire.capture = true;
  }

  const uint16_t old_run = udp_my_run();   // the mirror's stamp so far
  const uint16_t new_run = (uint16_t)(old_run == 0xFFFF ? 1 : old_run + 1);
  auto from_new_run = [&](uint32_t seq, uint32_t num) {
    MsgBuff *b = data_msg(num, 0);
    b->head.src = PEER;
    b->head.dst = (uint16_t)my_node_id;
    b->head.frag_cnt = 1;
    b->head.attempt = 1;
    b->head.seq = seq;
    b->head.src_run = new_run;
    b->head.dst_run = 0;   // the new run has not heard of us yet
    return b;
  };
  uint64_t restarts = total_peer_restart.load();
  udp_recv_checked(0, from_new_run(1, 100), peer_send_addr(0), 0);
  EXPECT_EQ(total_peer_restart.load(), restarts + 1);
  EXPECT_EQ(send_win(PEER, 0)->seq_pub.load(), 0u) << "send window reset";
  udp_recv_checked(0, from_new_run(2, 101), peer_send_addr(0), 0);
  EXPECT_EQ(total_peer_restart.load(), restarts + 1) << "one reset per new run";
  {
    std::lock_guard<std::mutex> g(wire.mu);
    ASSERT_EQ(wire.got.size(), 1u);
    ASSERT_EQ(wire.got[0].size(), 42u);
    EXPECT_EQ(wire.got[0][40], 100u);
    EXPECT_EQ(wire.got[0][41], 101u);
    wire.q.clear();
  }
  udp_post_msg(PEER, data_msg(200, 0));
  {
    std::lock_guard<std::mutex> g(wire.mu);
    ASSERT_EQ(wire.q.size(), 1u);
    MsgHead h;
    memcpy(&h, wire.q.front().bytes.data(), sizeof h);
    EXPECT_EQ(h.seq, 1u);
    EXPECT_EQ(h.dst_run, new_run);
    EXPECT_EQ(h.src_run, udp_my_run());
    wire.q.clear();
  }

  // Meant for the process before this one.
  uint64_t stale = total_stale_run.load();
  MsgBuff *b = from_new_run(3, 102);
  b->head.dst_run = (uint16_t)(udp_my_run() ^ 0x5A5A);
  udp_recv_checked(0, b, peer_send_addr(0), 0);
  EXPECT_EQ(total_stale_run.load(), stale + 1);
  std::lock_guard<std::mutex> g(wire.mu);
  EXPECT_EQ(wire.got[0].size(), 42u) << "not delivered";
  ASSERT_EQ(wire.q.size(), 1u);
  MsgHead h;
  memcpy(&h, wire.q.front().bytes.data(), sizeof h);
  EXPECT_EQ(h.kind, MSG_PORT_RES);
  EXPECT_EQ(h.src_run, udp_my_run());
  EXPECT_EQ(h.dst_run, new_run);
}

// A handler that hears of a node's death while its message is delivered
// (under its window's lock) resets that node's windows once the lock is
// let go: here the dead node is the sender itself, whose window the
// delivering thread holds, and the later messages of the batch are still
// delivered. Before, the reset locked that window again and the receiving
// thread hung.
TEST_F(UdpWinTest, DeathHeardInsideADeliveryResetsAfterTheWindowLock) {
  configure(1, 64);
  static std::atomic<int> seen{0};
  seen = 0;
  set_msg_deliver_fn(DATA_KIND, [](MsgBuff *b) -> int {
    if (msg_get<uint32_t>(b, 24) == 0) udp_on_node_dead(PEER);
    seen.fetch_add(1);
    free_udp_buff(b);
    return 0;
  });
  {
    ThdScope me;
    for (uint32_t i = 0; i < 3; ++i) udp_post_msg(PEER, data_msg(i, 0));
  }
  std::vector<Datagram> sent;
  {
    std::lock_guard<std::mutex> g(wire.mu);
    ASSERT_EQ(wire.q.size(), 3u);
    for (Datagram &d : wire.q) sent.push_back(std::move(d));
    wire.q.clear();
  }
  // The second and third wait for the first, so all three go in one batch.
  std::atomic<bool> done{false};
  std::thread t([&] {
    ThdScope me;
    UdpHeld held;
    for (int i : {1, 2, 0}) udp_recv_faulted(sent[i].gate, mirrored(sent[i]), peer_send_addr(sent[i].gate), 0, held);
    udp_recv_flush_held(0, held, 0);
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    t.detach();
    FAIL() << "the receiving thread hung resetting the window it held";
  }
  t.join();
  EXPECT_EQ(seen.load(), 3);
  // The reset came after the batch: the receive window starts again.
  RecvWin *w = recv_win(PEER, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->dlv_pub.load(), 0u);
}
