// Clusters of clu_probe processes on loopback (cluster_harness.h): forming
// by handshake, streams between every pair over both protocols under
// network faults, the refused version, node death with the recovery steps
// and the rejoin, takeover by the second master, and partitions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cluster/msg/net_fault.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

std::pair<long, long> rfc_of(Cluster &c, int at, int k, int n);

namespace {

constexpr int WAIT_MS = 120000;

// "RECV k <in order> <errors>" of node `at` about node `from`.
std::pair<long, long> recv_of(Cluster &c, int at, int from) {
  std::string r = c.cmd(at, "recv " + std::to_string(from), "RECV");
  std::istringstream in(r);
  std::string w;
  long k = 0, ok = -1, bad = -1;
  in >> w >> k >> ok >> bad;
  return {ok, bad};
}

std::string outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

bool formed(Cluster &c) {
  if (!c.wait_for(1, "Handshake ok," + std::to_string(c.nodes()) + " nodes detected", WAIT_MS)) return false;
  for (int k = 1; k <= c.nodes(); ++k)
    if (!c.wait_for(k, "PROBE READY", WAIT_MS)) return false;
  return true;
}

// The position of each text in `log`, in order; npos when one is missing
// or out of order.
bool in_order(const std::string &log, const std::vector<std::string> &texts, std::string *missing) {
  size_t at = 0;
  for (const std::string &t : texts) {
    size_t p = log.find(t, at);
    if (p == std::string::npos) {
      *missing = t;
      return false;
    }
    at = p + t.size();
  }
  return true;
}

std::vector<std::string> recovery_steps(int d) {
  return {"Node " + std::to_string(d) + " deaded.", "-------1 set sta_err.", "-------2 wait 2s.",
          "-------3 msg op.", "-------4 disable new trans wait 5s.", "-------5 sync barrier.",
          "-------6 store switch.", "-------7 sync barrier.", "-------8 mark_dead_proxy.",
          "-------9 enable new trans wait 2s.", "------10 pending new trans.", "------11 release_node_glocks.",
          "------12 lock_on_node_dead.", "------13 sync_on_node_dead.", "------14 rpc_on_node_dead.",
          "------15 rfc_on_node_dead.", "------16 rmc_on_node_dead.", "------17 rbc_on_node_dead.",
          "------18 eje_on_node_dead.", "------19 rnt_on_node_dead.", "------20 modi_on_node_dead,goto barrier.",
          "------21 trans_on_node_dead.", "------22 save_cluster_setups.", "------23 IsActMaster rebuild_pe_tab.",
          "------24 end all,goto barrier.", "Node " + std::to_string(d) + " deaded done."};
}

}  // namespace

// Every pair over both protocols (and RDMA, which runs UDP), under
// network faults: numbered messages arrive once each and in order per
// window, 32 KB ones too where MSG_SIZE allows them; pipes stream 10^5
// bytes each way checked byte for byte; single-node and multi-node calls
// come back right.
TEST(ClusterProbe, FormsAndStreamsBetweenEveryPairUnderFaults) {
  struct Case {
    const char *protocol;
    int gates, window;
    const char *faults;
    int msg_size = 8192, size = 200;
  } cases[] = {
      {"UDP", 1, 128, ""},
      {"UDP", 4, 2046, "loss 50\nseed 3\n"},
      {"UDP", 1, 8, "loss 100\ndup 50\nreorder 50\nseed 5\n"},
      {"UDP", 2, 128, "loss 10\nseed 7\n"},
      {"UDP", 2, 128, "loss 10\nreorder 50\nseed 11\n", 33000, 32768},
      {"IB", 1, 128, ""},
      {"IB", 2, 128, ""},
      {"IB", 1, 128, "", 33000, 32768},
      // Handshake and gate upkeep as over UDP, or no node would be alive.
      {"RDMA", 2, 128, "loss 10\nseed 9\n"},
  };
  for (const Case &cs : cases) {
    if (*cs.faults && !net_fault_built()) continue;
    int n = cs.size > 1000 ? 300 : 3000;
    SCOPED_TRACE(testing::Message() << cs.protocol << " " << cs.gates << " gates, window " << cs.window << ", faults '"
                                    << cs.faults << "', " << cs.size << "-byte messages");
    ClusterOpts o;
    o.protocol = cs.protocol;
    o.gates = cs.gates;
    o.window = cs.window;
    o.msg_size = cs.msg_size;
    Cluster c(o);
    c.start_all();
    ASSERT_TRUE(formed(c)) << outs(c);
    EXPECT_NE(c.out(2).find(strcmp(cs.protocol, "IB") ? "\rHandshake ok\r" : "\rHandshake ok    "), std::string::npos) << c.out(2);
    if (*cs.faults) {
      ASSERT_TRUE(c.apply_faults(cs.faults)) << outs(c);
    }
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        if (a != b) {
          ASSERT_EQ(c.cmd(a, "send " + std::to_string(b) + " " + std::to_string(n) + " " + std::to_string(cs.size), "SENT"),
                    "SENT " + std::to_string(b) + " " + std::to_string(n) + " " + std::to_string(cs.size));
        }
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        if (a == b) continue;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::pair<long, long> r;
        do {
          r = recv_of(c, b, a);
          if (r.first + r.second >= n) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        EXPECT_EQ(r.first, n) << a << " -> " << b;
        EXPECT_EQ(r.second, 0) << a << " -> " << b << ": out of order, doubled or damaged";
      }
    for (int a = 1; a <= 3; ++a) {
      for (int b = 1; b <= 3; ++b) {
        std::string want = "PIPE " + std::to_string(b) + " 100000 0 0 ";
        std::string got = c.cmd(a, "pipe " + std::to_string(b) + " 100000", "PIPE");
        EXPECT_EQ(got.substr(0, want.size()), want) << a << " -> " << b;
        auto [right, failed] = rfc_of(c, a, b, 50);
        EXPECT_EQ(right, 50) << a << " -> " << b;
        EXPECT_EQ(failed, 0) << a << " -> " << b;
      }
      EXPECT_EQ(c.cmd(a, "rmc 30", "RMC"), "RMC 3 30 0") << "from " << a;
    }
    c.heal();
    if (*cs.faults && strstr(cs.faults, "loss")) {
      std::string cnt = c.cmd(1, "counters", "COUNTERS");
      EXPECT_EQ(cnt.find("resend 0 "), std::string::npos) << cnt;
    }
  }
}

TEST(ClusterProbe, OldVersionRefusedWithStatusThree) {
  ClusterOpts o;
  o.nodes = 2;
  o.roles = {"MSW", "W"};
  Cluster c(o);
  c.start(1);
  c.start(2, {"-version", "22000"});
  int st = c.wait_exit(2, WAIT_MS);
  EXPECT_TRUE(exited_with(st, 3)) << st << "\n" << c.out(2);
  EXPECT_NE(c.out(2).find("\rHandshake failed,database version not matched\r"), std::string::npos) << c.out(2);
  EXPECT_NE(c.event_log(2).find("Handshake failed,database version not matched"), std::string::npos);
}

// kill -9 of a node: a call waiting on it fails with 3/1125; every
// survivor runs the 24 steps in order; the node started again joins the
// running cluster.
TEST(ClusterProbe, NodeDeathRecoveredAndRejoined) {
#ifdef ZAMO_SHORT_SOAKS
  int rounds = 2;   // the sanitizer trees
#else
  int rounds = 5;
#endif
  if (const char *r = getenv("ZAMO_CLUSTER_ROUNDS")) rounds = atoi(r);
  ClusterOpts o;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed(c)) << outs(c);
  std::mt19937 rng(42);
  for (int round = 0; round < rounds; ++round) {
    int d = 2 + (int)(rng() % 2);   // not the acting master: see TakeoverBySecondMaster
    SCOPED_TRACE(testing::Message() << "round " << round << ", node " << d);
    std::vector<size_t> ev0(4), out0(4);
    for (int k = 1; k <= 3; ++k) {
      ev0[(size_t)k] = c.event_log(k).size();
      out0[(size_t)k] = c.out_size(k);
    }
    // A caller blocked on the node when it dies gets 3/1125.
    std::string blocked;
    std::thread caller([&] { blocked = c.cmd(1, "rfcwait " + std::to_string(d), "RFCWAIT", WAIT_MS); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.kill9(d);
    caller.join();
    EXPECT_EQ(blocked, "RFCWAIT " + std::to_string(d) + " 3 1125");
    for (int k = 1; k <= 3; ++k) {
      if (k == d) continue;
      std::string done = "Node " + std::to_string(d) + " deaded done.";
      ASSERT_TRUE(c.wait_for(k, "On node(" + std::to_string(d) + ") dead done.", WAIT_MS, out0[(size_t)k]))
          << c.out(k, out0[(size_t)k]) << "\n" << c.event_log(k, ev0[(size_t)k]);
      std::string log;
      for (int i = 0; i < 100 && (log = c.event_log(k, ev0[(size_t)k])).find(done) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string missing;
      EXPECT_TRUE(in_order(log, recovery_steps(d), &missing)) << "node " << k << " lacks '" << missing << "'\n"
                                                              << log;
    }
    size_t o3 = 0;   // a start begins a new output
    c.start(d);
    ASSERT_TRUE(c.wait_for(d, "Join cluster ok.", WAIT_MS, o3)) << c.out(d, o3);
    ASSERT_TRUE(c.wait_for(d, "PROBE READY", WAIT_MS, o3));
    // The rejoined node talks to both others again.
    for (int k = 1; k <= 3; ++k) {
      if (k == d) continue;
      ASSERT_NE(c.cmd(d, "send " + std::to_string(k) + " 100", "SENT"), "");
    }
    for (int k = 1; k <= 3; ++k) {
      if (k == d) continue;
      bool ok = false;
      for (int i = 0; i < 200 && !ok; ++i) {
        ok = recv_of(c, k, d).first >= 100;
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(ok) << "node " << k << " from " << d;
    }
  }
}

// The acting master dies: group 0's other master takes over, whether the
// masters are nodes 1 and 2 or 1 and 3.
TEST(ClusterProbe, TakeoverBySecondMaster) {
  for (auto roles : {std::vector<std::string>{"MSW", "MW", "W"}, std::vector<std::string>{"MSW", "W", "MW"}}) {
    int second = roles[1] == "MW" ? 2 : 3;
    int other = second == 2 ? 3 : 2;
    SCOPED_TRACE(testing::Message() << "second master " << second);
    ClusterOpts o;
    o.roles = roles;
    Cluster c(o);
    c.start_all();
    ASSERT_TRUE(formed(c)) << outs(c);
    size_t o2 = c.out_size(second), oo = c.out_size(other);
    c.kill9(1);
    EXPECT_TRUE(c.wait_for(second, "Switch master from node 1 to node " + std::to_string(second) + ".", WAIT_MS, o2))
        << c.out(second, o2);
    EXPECT_TRUE(c.wait_for(other, "Switch master from node 1 to node " + std::to_string(second) + ".", WAIT_MS, oo))
        << c.out(other, oo);
    EXPECT_TRUE(c.wait_for(other, "On node(1) dead done.", WAIT_MS, oo)) << c.out(other, oo);
    std::string st = c.cmd(other, "state", "STATE");
    EXPECT_NE(st.find("act " + std::to_string(second)), std::string::npos) << st;
  }
}

// The two ways a test cuts the network: the transport's fault file, or
// (root only) a namespace per node on one bridge with a port set down.
class ClusterNet : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      if (std::string why = Cluster::netns_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  ClusterOpts opts() const {
    ClusterOpts o;
    o.netns = GetParam();
    return o;
  }
};

INSTANTIATE_TEST_SUITE_P(Cut, ClusterNet, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "Netns" : "FaultFile"; });

// The namespaces of a cluster whose test crashed (its address block no
// longer held) are removed when the next cluster is made; those of a block
// still held are another running test's and stay.
TEST(ClusterNetns, LeftoversOfEndedTestsRemoved) {
  if (std::string why = Cluster::netns_unavailable(); !why.empty()) GTEST_SKIP() << why;
  auto ns_of = [](const AddrBlock &b) {
    return "zamo_clu_" + std::to_string(b.a()) + "_" + std::to_string(b.b()) + "_n9";
  };
  auto exists = [](const std::string &ns) { return access(("/run/netns/" + ns).c_str(), F_OK) == 0; };
  auto held = std::make_unique<AddrBlock>(), ended = std::make_unique<AddrBlock>();
  const std::string live = ns_of(*held), stale = ns_of(*ended);
  ended.reset();
  for (const std::string &ns : {live, stale}) ASSERT_EQ(std::system(("ip netns add " + ns).c_str()), 0) << ns;
  std::string hub;
  {
    ClusterOpts o;
    o.nodes = 2;
    o.netns = true;
    Cluster c(o);
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(live));
    std::string ab = c.addr(1).substr(3);   // "a.b.1"
    ab = ab.substr(0, ab.rfind('.'));
    std::replace(ab.begin(), ab.end(), '.', '_');
    hub = "zamo_clu_" + ab + "_hub";
    EXPECT_TRUE(exists(hub));
  }
  EXPECT_FALSE(exists(hub)) << "the cluster's own namespaces outlived it";
  EXPECT_TRUE(exists(live));
  std::system(("ip netns del " + live + " 2>/dev/null; ip netns del " + stale + " 2>/dev/null").c_str());
}

// Partitions (masters 1 and 2): the side left alone with a master reaches
// fault level 1; the other side goes on under its master. Healed, the
// lone node started again joins and is heard by both others.
TEST_P(ClusterNet, PartitionRaisesFaultLevelOfTheLoneSide) {
  struct Case {
    std::vector<int> lone, rest;
    int act_after;
    bool rejoin;   // not a lone acting master: see TakeoverBySecondMaster
  } cases[] = {
      {{1}, {2, 3}, 2, false},
      {{2}, {1, 3}, 1, true},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "lone node " << cs.lone[0]);
    Cluster c(opts());
    c.start_all();
    ASSERT_TRUE(formed(c)) << outs(c);
    int lone = cs.lone[0];
    for (int k : cs.rest) ASSERT_NE(c.cmd(lone, "send " + std::to_string(k) + " 50", "SENT"), "");
    // SENT means queued; a slow (sanitized) node may still be delivering.
    for (int k : cs.rest)
      for (int i = 0; i < 600 && recv_of(c, k, lone).first < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.partition(cs.lone, cs.rest);
    bool raised = false;
    for (int i = 0; i < 600 && !raised; ++i) {
      raised = c.cmd(lone, "state", "STATE").find("fault 1") != std::string::npos;
      if (!raised) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(raised) << c.cmd(lone, "state", "STATE") << "\n" << c.out(lone);
    for (int k : cs.rest) {
      EXPECT_EQ(recv_of(c, k, lone).first, 50) << "node " << k << " before the cut";
      std::string st;
      bool ok = false;
      for (int i = 0; i < 600 && !ok; ++i) {
        st = c.cmd(k, "state", "STATE");
        ok = st.find("act " + std::to_string(cs.act_after)) != std::string::npos &&
             st.find(" " + std::to_string(lone) + ":2:") == std::string::npos;
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(ok) << "node " << k << ": " << st;
      EXPECT_NE(st.find("fault 0"), std::string::npos) << st;
    }
    if (!cs.rejoin) continue;
    for (int k : cs.rest)
      ASSERT_TRUE(c.wait_for(k, "On node(" + std::to_string(lone) + ") dead done.", WAIT_MS)) << c.out(k);
    c.heal();
    c.restart(lone);
    ASSERT_TRUE(c.wait_for(lone, "Join cluster ok.", WAIT_MS)) << c.out(lone);
    ASSERT_TRUE(c.wait_for(lone, "PROBE READY", WAIT_MS));
    for (int k : cs.rest) ASSERT_NE(c.cmd(lone, "send " + std::to_string(k) + " 100", "SENT"), "");
    for (int k : cs.rest) {
      bool ok = false;
      for (int i = 0; i < 200 && !ok; ++i) {
        ok = recv_of(c, k, lone).first >= 100;
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(ok) << "node " << k << " from the healed node " << lone;
    }
  }
}

// Halt from any node ends every node, with status 1 when restart is asked.
TEST(ClusterProbe, HaltEndsEveryNode) {
  for (int restart : {0, 1}) {
    ClusterOpts o;
    Cluster c(o);
    c.start_all();
    ASSERT_TRUE(formed(c)) << outs(c);
    c.cmd(3, "halt " + std::to_string(restart), "NEVER", 100);
    for (int k = 1; k <= 3; ++k) {
      int st = c.wait_exit(k, WAIT_MS);
      EXPECT_TRUE(exited_with(st, restart ? 1 : 3)) << "node " << k << " status " << st << "\n" << c.out(k);
    }
  }
}

TEST(ClusterProbe, BarrierWaitsForEveryAliveNode) {
  ClusterOpts o;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed(c)) << outs(c);
  std::string r2, r3;
  std::thread t2([&] { r2 = c.cmd(2, "barrier 0", "BARRIER", WAIT_MS); });
  std::thread t3([&] { r3 = c.cmd(3, "barrier 0", "BARRIER", WAIT_MS); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(c.out(2).find("BARRIER 0"), std::string::npos) << "released before the acting master arrived";
  EXPECT_EQ(c.cmd(1, "barrier 0", "BARRIER"), "BARRIER 0");
  t2.join();
  t3.join();
  EXPECT_EQ(r2, "BARRIER 0");
  EXPECT_EQ(r3, "BARRIER 0");
}

// "RFC k <right> <failed> ..." of node `at`'s n calls to node k.
std::pair<long, long> rfc_of(Cluster &c, int at, int k, int n) {
  std::istringstream in(c.cmd(at, "rfc " + std::to_string(k) + " " + std::to_string(n), "RFC"));
  std::string w;
  long node = 0, right = -1, failed = -1;
  in >> w >> node >> right >> failed;
  return {right, failed};
}

// Remote calls between every pair and to self come back right, once each;
// a call to a dead node fails at once instead of waiting.
TEST(ClusterProbe, RemoteCallsBetweenEveryPair) {
  ClusterOpts o;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed(c)) << outs(c);
  for (int from = 1; from <= 3; ++from)
    for (int to = 1; to <= 3; ++to) {
      auto [right, failed] = rfc_of(c, from, to, 300);
      EXPECT_EQ(right, 300) << from << " -> " << to;
      EXPECT_EQ(failed, 0) << from << " -> " << to;
    }
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", WAIT_MS)) << c.out(1);
  auto [right, failed] = rfc_of(c, 1, 3, 5);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(failed, 5);
  EXPECT_EQ(rfc_of(c, 2, 1, 50).first, 50) << "the survivors still call each other";
}

// Batched calls over the transport: 10,000 small calls from node 1 dealt
// to nodes 2 and 3 (and to all three) in a normal and a strict batch, each
// answered once and right; with node 3 dead, a batch that does not ignore
// errors fails with 3/1125 and one that ignores them completes node 2's
// calls.
TEST(ClusterProbe, BatchesOverTheTransport) {
  ClusterOpts o;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed(c)) << outs(c);
  for (const char *cmd : {"rbc 6 10000 0", "rbc 6 10000 1", "rbc 7 9000 0"}) {
    std::string r = c.cmd(1, cmd, "RBC", WAIT_MS);
    std::istringstream in(r);
    std::string w;
    long right = -1, failed = -1, level = -1, no = -1;
    in >> w >> right >> failed >> level >> no;
    EXPECT_EQ(right, std::string(cmd).find("9000") != std::string::npos ? 9000 : 10000) << cmd << ": " << r;
    EXPECT_EQ(failed, 0) << cmd;
    EXPECT_EQ(no, 0) << cmd;
  }
  c.kill9(3);
  ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", WAIT_MS)) << c.out(1);
  struct Case {
    const char *cmd;
    long right, level, no;
  } cases[] = {
      {"rbc 6 1000 0", -1, 3, 1125},
      {"rbc 6 1000 2", 500, 0, 0},
  };
  for (const Case &k : cases) {
    std::string r = c.cmd(1, k.cmd, "RBC", WAIT_MS);
    std::istringstream in(r);
    std::string w;
    long right = -1, failed = -1, level = -1, no = -1;
    in >> w >> right >> failed >> level >> no;
    if (k.right >= 0) {
      EXPECT_EQ(right, k.right) << k.cmd << ": " << r;
    }
    EXPECT_EQ(level, k.level) << k.cmd << ": " << r;
    EXPECT_EQ(no, k.no) << k.cmd << ": " << r;
  }
}

// Three `zamo` processes form a cluster: node 1 counts every node and makes
// the system database, the others take the handshake and open the system
// tables node 1 made. Over
// TCP (from inside node 1's namespace when there is one), node 1 lists
// three alive nodes; cut off from both others it reaches
// fault level 1 and refuses writes with error 1210 (client code 15012)
// while reads go on.
TEST_P(ClusterNet, ZamoThreeNodesFormAndNodeOneServes) {
  constexpr int kReadOnlyCluster = 15012;
  ClusterOpts o = opts();
  o.zamo = true;
  o.roles = {"MSQW", "MW", "W"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", WAIT_MS)) << outs(c);
  for (int k = 2; k <= 3; ++k) EXPECT_TRUE(c.wait_for(k, "\rHandshake ok\r", WAIT_MS)) << outs(c);
  EXPECT_TRUE(c.wait_for(2, "Poll cluster configs.... ok", WAIT_MS)) << outs(c);
  for (int k = 2; k <= 3; ++k) EXPECT_TRUE(c.wait_for(k, "All service started.", WAIT_MS)) << outs(c);
  ASSERT_TRUE(c.wait_for(1, "Listening at port", WAIT_MS)) << outs(c);
  EXPECT_EQ(c.out(1).find("System database not ready"), std::string::npos) << c.out(1);

  ZmClient cl;
  cl.set_timeout(60);
  bool connected = false;
  c.in_netns(1, [&] { connected = cl.connect(c.listen_port(1)); });
  ASSERT_TRUE(connected);
  ASSERT_TRUE(sysdba_login(cl, c.home(1), "SYSTEM", "RESULT=CHAR")) << cl.refusal() << "\n" << c.event_log(1);
  ZmResult r = cl.exec("SELECT NODE_ID, NODE_STATE FROM SYSDBA.SYS_CLUSTERS ORDER BY NODE_ID");
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.rows.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.text(i, 0), std::to_string(i + 1));
    EXPECT_EQ(r.text(i, 1), "2") << "node " << i + 1 << " not alive";
  }
  r = cl.exec("CREATE TABLE T_BEFORE(A INT)");
  EXPECT_NE(r.code, kReadOnlyCluster) << "refused while the cluster is whole";

  c.partition({1}, {2, 3});
  bool refused = false;
  for (int i = 0; i < 600 && !refused; ++i) {
    r = cl.exec("CREATE TABLE T_CUT(A INT)");
    refused = r.code == kReadOnlyCluster;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(refused) << r.code << " " << r.error << "\n" << c.out(1);
  r = cl.exec("SELECT COUNT(*) FROM SYSDBA.SYS_CLUSTERS");
  EXPECT_TRUE(r.ok()) << "a read refused at fault level 1: " << r.error;
}


// Stopping a `zamo` cluster: a node told to stop waits at the shutdown
// barrier, its storage still open, until the other node stops too; then
// both end with status 3.
TEST(ClusterZamo, StopMeetsAtTheBarrier) {
  ClusterOpts o;
  o.zamo = true;
  o.nodes = 2;
  o.roles = {"MSQW", "MW"};
  Cluster c(o);
  c.start_all();
  for (int k = 1; k <= 2; ++k) ASSERT_TRUE(c.wait_for(k, "All service started.", WAIT_MS)) << outs(c);
  int st2 = -1;
  std::thread t2([&] { st2 = c.stop(2, WAIT_MS); });
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    waiting = c.event_log(2).find("goto cluster barrier") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(waiting) << c.out(2);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(c.event_log(2).find("end  cluster barrier"), std::string::npos);
  EXPECT_EQ(c.out(2).find("System terminated."), std::string::npos) << c.out(2);
  int st1 = c.stop(1, WAIT_MS);
  t2.join();
  EXPECT_TRUE(exited_with(st1, 3)) << st1 << "\n" << c.out(1);
  EXPECT_TRUE(exited_with(st2, 3)) << st2 << "\n" << c.out(2);
  for (int k = 1; k <= 2; ++k) {
    std::string log = c.event_log(k), missing;
    EXPECT_TRUE(in_order(log, {"goto cluster barrier", "end  cluster barrier", "System terminated."}, &missing))
        << "node " << k << " lacks " << missing << "\n" << log;
  }
}

// Prompts answered on a node's terminal (a pty) while its partner never
// comes: the acting master waiting for a node goes on alone with 'x'; group
// 0's standby master, its mirror silent, takes over as acting master with
// 'a'.
TEST(ClusterProbe, HandshakePromptAnsweredOnTerminal) {
  struct Case {
    int node;
    std::vector<std::string> roles;
    const char *prompt;
    char key;
  } cases[] = {
      {1, {"MSW", "W"}, "nodes detected,press 'x' to break", 'x'},
      {2, {"MSW", "MW"}, "\rHandshaking...,press 'a' to major master mode", 'a'},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "key " << cs.key);
    ClusterOpts o;
    o.nodes = 2;
    o.roles = cs.roles;
    Cluster c(o);   // the other node is never started
    int master = -1;
    std::string home = c.home(cs.node), bin = home + "/bin";
    std::vector<std::string> env = sanitizer_env(bin + "/sanitizer");   // read by ~Cluster
    std::vector<char *> envp;
    for (auto &v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(bin.c_str()) != 0) _exit(127);
      execle(CLU_PROBE_BIN, CLU_PROBE_BIN, home.c_str(), "-dead-delay", "3", (char *)nullptr, envp.data());
      _exit(127);
    }
    std::string out;
    auto read_until = [&](const std::string &text) {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
      while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[1024];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
      }
      return out.find(text) != std::string::npos;
    };
    EXPECT_TRUE(read_until(cs.prompt)) << out;
    EXPECT_EQ(out.find("Handshake ok"), std::string::npos) << "went on before the key: " << out;
    ASSERT_EQ(write(master, &cs.key, 1), 1);
    EXPECT_TRUE(read_until("Handshake ok,1 nodes detected")) << out;
    EXPECT_TRUE(read_until("PROBE READY " + std::to_string(cs.node))) << out;
    ASSERT_EQ(write(master, "state\n", 6), 6);
    EXPECT_TRUE(read_until("act " + std::to_string(cs.node))) << out;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
  }
}

namespace {

// The counts of "GMSGS": messages of kinds 27..32 node `at` received from
// node k, by kind - 27.
std::vector<long> gmsgs(Cluster &c, int at, int k) {
  std::istringstream in(c.cmd(at, "gmsgs " + std::to_string(k), "GMSGS"));
  std::string w;
  long node = 0;
  in >> w >> node;
  std::vector<long> v(6, -1);
  for (long &x : v) in >> x;
  return v;
}

// The answer of worker w on node k about lock id, after `from`.
std::string glock_answer(Cluster &c, int k, int w, uint64_t id, size_t from, int timeout_ms = WAIT_MS) {
  std::string head = "GLOCK " + std::to_string(w) + " " + std::to_string(id) + " ";
  if (!c.wait_for(k, head, timeout_ms, from)) return "";
  std::string o = c.out(k, from);
  size_t p = o.find(head);
  size_t e = o.find('\n', p);
  while (e == std::string::npos) {   // the rest of the line is on its way
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    o = c.out(k, from);
    e = o.find('\n', p);
  }
  return o.substr(p + head.size(), e - p - head.size());
}

size_t times_in(const std::string &s, const std::string &t) {
  size_t n = 0;
  for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + t.size())) ++n;
  return n;
}

constexpr int S = 1, X = 2;

std::string lock_line(int w, uint64_t id, int mode) {
  return "glock " + std::to_string(w) + " " + std::to_string(id) + " " + std::to_string(mode);
}
std::string unlock_line(int w, uint64_t id, int mode) {
  return "gunlock " + std::to_string(w) + " " + std::to_string(id) + " " + std::to_string(mode);
}

}  // namespace

// Global locks between processes, node 1 the acting master: an S cached on
// node 2 is asked for once however often it is taken again; X passes back
// and forth between nodes 1 and 2, each hand-over through a revoke of the
// holder's grant; an X/X cycle between nodes 2 and 3 loses exactly one
// waiter per round (error 32 at level 5, judged on node 1 only after the
// waits were reported), and the other then gets its lock.
TEST(ClusterProbe, GlobalLocksAcrossNodes) {
  ClusterOpts o;
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed(c)) << outs(c);

  constexpr uint64_t CACHED = 1001;
  for (int i = 0; i < 20; ++i) {
    size_t from = c.out_size(2);
    c.post(2, lock_line(0, CACHED, S));
    std::string r = glock_answer(c, 2, 0, CACHED, from);
    EXPECT_TRUE(i == 0 ? r == "5" || r == "1" : r == "1") << "take " << i << ": " << r;
    ASSERT_NE(c.cmd(2, unlock_line(0, CACHED, S), "GUNLOCK 0"), "");
  }
  EXPECT_EQ(gmsgs(c, 1, 2)[0], 1) << "requests of the cached S at the master";
  EXPECT_EQ(gmsgs(c, 2, 1)[2], 1) << "grants of the cached S";

  constexpr uint64_t PASSED = 1002;
  constexpr int HANDS = 10;
  {
    size_t from = c.out_size(2);
    c.post(2, lock_line(0, PASSED, X));
    ASSERT_EQ(glock_answer(c, 2, 0, PASSED, from), "5");
  }
  for (int i = 0; i < HANDS; ++i) {
    int holder = i % 2 ? 1 : 2, taker = i % 2 ? 2 : 1;
    size_t from = c.out_size(taker);
    c.post(taker, lock_line(0, PASSED, X));
    EXPECT_EQ(glock_answer(c, taker, 0, PASSED, from, 300), "") << "granted beside the holder's X, hand " << i;
    ASSERT_NE(c.cmd(holder, unlock_line(0, PASSED, X), "GUNLOCK 0"), "");
    EXPECT_EQ(glock_answer(c, taker, 0, PASSED, from), "5") << "hand " << i;
  }
  ASSERT_NE(c.cmd(HANDS % 2 ? 1 : 2, unlock_line(0, PASSED, X), "GUNLOCK 0"), "");
  EXPECT_GE(gmsgs(c, 2, 1)[3], HANDS / 2) << "revokes of node 2's X";

#ifdef ZAMO_SHORT_SOAKS
  constexpr int ROUNDS = 5;
#else
  constexpr int ROUNDS = 20;
#endif
  size_t ev0 = c.event_log(1).size();
  for (int r = 0; r < ROUNDS; ++r) {
    SCOPED_TRACE(testing::Message() << "cycle " << r);
    uint64_t a = 2000 + 2 * (uint64_t)r, b = a + 1;
    size_t f2 = c.out_size(2), f3 = c.out_size(3);
    c.post(2, lock_line(0, a, X));
    c.post(3, lock_line(0, b, X));
    ASSERT_EQ(glock_answer(c, 2, 0, a, f2), "5");
    ASSERT_EQ(glock_answer(c, 3, 0, b, f3), "5");
    f2 = c.out_size(2);
    f3 = c.out_size(3);
    auto t0 = std::chrono::steady_clock::now();
    c.post(2, lock_line(0, b, X));
    c.post(3, lock_line(0, a, X));
    // The victim answers first; the survivor waits for the victim's X.
    std::string r2, r3;
    auto end = t0 + std::chrono::seconds(60);
    while (r2.empty() && r3.empty() && std::chrono::steady_clock::now() < end) {
      r2 = glock_answer(c, 2, 0, b, f2, 50);
      if (r2.empty()) r3 = glock_answer(c, 3, 0, a, f3, 50);
    }
    double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(r2 == "ERR 5 32" || r3 == "ERR 5 32") << "node 2: " << r2 << ", node 3: " << r3 << "\n"
                                                      << c.event_log(1) << c.trace_log(1) << c.trace_log(2);
    EXPECT_GT(waited, 2 * 500) << "judged before both waits could be reported";
    int victim = r2 == "ERR 5 32" ? 2 : 3, survivor = 5 - victim;
    uint64_t kept = victim == 2 ? a : b;   // what the survivor waits for
    ASSERT_NE(c.cmd(victim, unlock_line(0, kept, X), "GUNLOCK 0"), "");
    EXPECT_EQ(glock_answer(c, survivor, 0, kept, survivor == 2 ? f2 : f3), "5");
    ASSERT_NE(c.cmd(survivor, unlock_line(0, a, X), "GUNLOCK 0"), "");
    ASSERT_NE(c.cmd(survivor, unlock_line(0, b, X), "GUNLOCK 0"), "");
    EXPECT_EQ(times_in(c.out(survivor, survivor == 2 ? f2 : f3), "ERR"), 0u) << "the survivor killed too";
  }
  // Judged where the locks are mastered, once a cycle.
  std::string ev;
  for (int i = 0; i < 50 && times_in(ev = c.event_log(1, ev0), "gdl_jury: ") < (size_t)ROUNDS; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(times_in(ev, "gdl_jury: "), (size_t)ROUNDS) << ev;
  for (int k = 2; k <= 3; ++k) EXPECT_EQ(c.event_log(k, 0).find("gdl_jury: "), std::string::npos);
}

namespace {

// Field `name` of node k's "COUNTERS" line.
long counter(Cluster &c, int k, const std::string &name) {
  std::istringstream in(c.cmd(k, "counters", "COUNTERS"));
  std::string w;
  while (in >> w)
    if (w == name) {
      long v = -1;
      in >> v;
      return v;
    }
  return -1;
}

}  // namespace

// Datagrams a node never takes: a well-formed header from an address and
// port that are not its sender's gate, and datagrams shorter than a header,
// shorter than their header says, or larger than a buffer. Each is counted
// and dropped; the cluster goes on. A receive buffer smaller than asked is
// logged with the size obtained.
TEST(ClusterProbe, StrayDatagramsDroppedAndCounted) {
  ClusterOpts o;
  o.nodes = 2;
  o.roles = {"MSW", "MW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed(c)) << outs(c);

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)c.gate_port());
  inet_pton(AF_INET, c.addr(1).c_str(), &to.sin_addr);
  auto head = [](uint8_t kind, uint32_t len) {
    std::vector<uint8_t> d(len < 24 ? 24 : len, 0);
    d[2] = kind;
    uint16_t src = 2, dst = 1;
    memcpy(&d[6], &src, 2);
    memcpy(&d[8], &dst, 2);
    d[12] = 1;   // one fragment
    memcpy(&d[16], &len, 4);
    return d;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *counter;
  } cases[] = {
      {"handshake from a stranger's port", head(5, 48), "peer"},
      {"heartbeat from a stranger's port", head(3, 24), "peer"},
      {"shorter than a header", std::vector<uint8_t>(10, 1), "trunc"},
      {"shorter than its header says", [&] {
         auto d = head(14, 200);
         d.resize(60);
         return d;
       }(), "trunc"},
      {"larger than a buffer", head(14, 60000), "trunc"},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    long before = counter(c, 1, cs.counter);
    ASSERT_EQ(sendto(s, cs.bytes.data(), cs.bytes.size(), 0, (sockaddr *)&to, sizeof to), (ssize_t)cs.bytes.size());
    long after = before;
    for (int i = 0; i < 100 && after == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = counter(c, 1, cs.counter);
    }
    EXPECT_EQ(after, before + 1);
  }
  close(s);
  EXPECT_NE(c.cmd(1, "state", "STATE").find(" 2:2:"), std::string::npos) << "node 2 lost over stray datagrams";
  EXPECT_EQ(rfc_of(c, 1, 2, 20).first, 20);

  // Whether this process may pass net.core.rmem_max decides what node 1 got.
  int t = socket(AF_INET, SOCK_DGRAM, 0);
  int want = 8388608, got = 0;
  socklen_t len = sizeof got;
  bool forced = setsockopt(t, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) == 0;
  if (!forced) setsockopt(t, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  getsockopt(t, SOL_SOCKET, SO_RCVBUF, &got, &len);
  close(t);
  std::string logged = "udp recv buffer of gate 0 is " + std::to_string(got) + " bytes (asked 8388608)";
  if (got >= want)
    EXPECT_EQ(c.event_log(1).find("udp recv buffer"), std::string::npos) << c.event_log(1);
  else
    EXPECT_NE(c.event_log(1).find(logged), std::string::npos) << c.event_log(1);
}

// The TCP gate listener of PROTOCOL IB: a client that says nothing is
// dropped after the hello's time limit, and a hello claiming node 2 from an
// address that is not node 2's gate is refused (28 zero bytes, then "ED"
// after 2 bytes from the client); the cluster goes on.
TEST(ClusterProbe, GateListenerDropsSilentAndForeignHellos) {
  ClusterOpts o;
  o.nodes = 2;
  o.roles = {"MSW", "MW"};
  o.protocol = "IB";
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(formed(c)) << outs(c);
  auto connect_gate = [&] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)c.gate_port());
    inet_pton(AF_INET, c.addr(1).c_str(), &a.sin_addr);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  };
  // Bytes read until the peer closes, or up to 10 s.
  auto read_to_close = [](int fd, size_t want_before_reply, const char *reply) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        closed = true;
        break;
      }
      bool had = got.size() >= want_before_reply;
      got.append(buf, (size_t)n);
      if (!had && got.size() >= want_before_reply && reply) {
        EXPECT_EQ(write(fd, reply, strlen(reply)), (ssize_t)strlen(reply));
      }
    }
    return std::make_pair(closed, got);
  };

  int silent = connect_gate();
  ASSERT_GE(silent, 0);
  auto [closed, got] = read_to_close(silent, 0, nullptr);
  EXPECT_TRUE(closed) << "a silent client holds the listener";
  EXPECT_EQ(got, "");
  close(silent);

  int foreign = connect_gate();
  ASSERT_GE(foreign, 0);
  uint8_t hello[28] = {};
  uint16_t node = 2;
  memcpy(hello + 4, &node, 2);
  hello[13] = 1;   // gate active
  ASSERT_EQ(write(foreign, hello, sizeof hello), (ssize_t)sizeof hello);
  auto [closed2, got2] = read_to_close(foreign, 28, "ok");
  EXPECT_TRUE(closed2);
  EXPECT_EQ(got2, std::string(28, '\0') + "ED");
  close(foreign);

  EXPECT_EQ(rfc_of(c, 1, 2, 20).first, 20) << "the nodes' own streams stopped";
  EXPECT_EQ(rfc_of(c, 2, 1, 20).first, 20);
}
