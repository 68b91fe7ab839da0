// Kill soak of one three-node `zamo` cluster (all storing, nodes 1 and 2
// masters) with three copies of a table that has a primary key, a
// secondary index and a large-object column, written from all three
// nodes. Each round kill -9's a node: in turn the acting master, the node
// holding most majors and a random one. Once the survivors print the
// death done, every statement they start succeeds; SELECT matches the
// acknowledged commits exactly (each commit writes a pair of rows: both
// or neither); the node comes back and the maintenance thread rebuilds its
// copies until every copy's row count and change number agree on all
// three nodes and each node's own copies hold the same rows, before the
// next round.
// ZAMO_CLUSTER_ROUNDS sets the rounds (default 10, 3 in the sanitizer
// trees).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace {

constexpr int KS_WAIT_MS = 180000;

std::string ks_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) s += "--- node " + std::to_string(k) + ":\n" + c.out(k) + "\n";
  return s;
}

// The fault traces the nodes wrote (a thread that met an illegal memory
// access and went on).
std::string ks_faults(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) {
    const std::string t = read_file(c.home(k) + "/exception_stack.trc");
    if (!t.empty()) s += "--- node " + std::to_string(k) + " exception_stack.trc:\n" + t;
  }
  return s;
}

// Writers commit each pair themselves; checkers read in autocommit, so no
// open reading transaction holds back the maintenance thread's passes.
bool ks_login(Cluster &c, int k, ZmClient &cl, bool writer = false) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) &&
         sysdba_login(cl, c.home(k), "SYSTEM", writer ? "RESULT=CHAR AUTO_COMMIT=OFF" : "RESULT=CHAR");
}

int ks_majors(ZmClient &cl) {
  ZmResult r = cl.exec("SELECT COUNT(*) FROM SYS_STORES WHERE GSTO_NO > 0 AND STORE_STA = 1");
  return r.ok() && !r.rows.empty() ? std::stoi(r.text(0, 0)) : -1;
}

// What one writer saw: the keys of acknowledged commits, those whose
// commit's fate is unknown (the connection broke), and the statements
// that failed although they began after the death was done.
struct Writer {
  std::mutex mu;
  std::vector<int> acked, unsure;
  // Acknowledged by node 1 while cut off: its participants prepared
  // before the cut stay in doubt until it returns and tells them.
  std::vector<int> acked_cut;
  std::vector<std::string> late_errors;
  std::map<long long, std::string> failed;   // key -> the error its commit met
};

// Node k reads exactly the acknowledged pairs, and of the unsure ones both
// rows or neither; the index column agrees and the index path counts them.
void ks_check_rows(ZmClient &cl, int k, const std::set<long long> &acked, const std::set<long long> &unsure,
                   std::set<long long> &have, const std::map<long long, std::string> &failed = {}) {
  ZmResult r = cl.exec("SELECT A, B FROM T_KS");
  ASSERT_TRUE(r.ok()) << r.error;
  have.clear();
  for (size_t i = 0; i < r.rows.size(); ++i) {
    have.insert(std::stoll(r.text(i, 0)));
    ASSERT_EQ(r.text(i, 0), r.text(i, 1)) << "row with a wrong index column on node " << k;
  }
  for (long long key : acked)
    ASSERT_TRUE(have.count(key) && have.count(-key)) << "acknowledged pair " << key << " lost on node " << k;
  for (long long a : have) {
    long long key = a < 0 ? -a : a;
    auto f = failed.find(key);
    ASSERT_TRUE(acked.count(key) || unsure.count(key))
        << "row " << a << " never acknowledged, node " << k << (f != failed.end() ? "; its commit failed: " + f->second : "");
    ASSERT_TRUE(have.count(-a)) << "half of pair " << key << " on node " << k;
  }
  ZmResult ix = cl.exec("SELECT COUNT(*) FROM T_KS WHERE B > 0");
  ASSERT_TRUE(ix.ok()) << ix.error;
  EXPECT_EQ(std::stoll(ix.text(0, 0)) * 2, (long long)have.size()) << "index path on node " << k;
}

// Every node reads its own copies (enable_read_copy2, each node holds one
// of the three): the rows with their large objects by a full scan, and
// the keys through the secondary index, the same on all three. Without the
// setting every node would read the majors.
void ks_same_copies(ZmClient *cl, const std::string &when) {
  struct Off {
    ZmClient *cl;
    ~Off() {
      for (int k = 1; k <= 3; ++k) cl[k].exec("SET enable_read_copy2 OFF");
    }
  } off{cl};
  std::vector<std::string> rows[4], keys[4];
  for (int k = 1; k <= 3; ++k) {
    ZmResult on = cl[k].exec("SET enable_read_copy2 ON");
    ASSERT_TRUE(on.ok()) << on.error;
    ZmResult r = cl[k].exec("SELECT A, B, C FROM T_KS");
    ASSERT_TRUE(r.ok()) << r.error;
    for (size_t i = 0; i < r.rows.size(); ++i) rows[k].push_back(r.text(i, 0) + "|" + r.text(i, 1) + "|" + r.text(i, 2));
    ZmResult ix = cl[k].exec("SELECT A, B FROM T_KS WHERE B > 0");
    ASSERT_TRUE(ix.ok()) << ix.error;
    for (size_t i = 0; i < ix.rows.size(); ++i) keys[k].push_back(ix.text(i, 0) + "|" + ix.text(i, 1));
    std::sort(rows[k].begin(), rows[k].end());
    std::sort(keys[k].begin(), keys[k].end());
  }
  // The first few rows one node's copy has and another's lacks.
  auto diff = [](const std::vector<std::string> &a, const std::vector<std::string> &b) {
    std::vector<std::string> only;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    std::string s;
    for (size_t i = 0; i < only.size() && i < 5; ++i) s += "\n  " + only[i].substr(0, 60);
    return std::to_string(only.size()) + " rows differ:" + s;
  };
  for (int k = 2; k <= 3; ++k) {
    EXPECT_TRUE(rows[k] == rows[1]) << "node " << k << "'s copies against node 1's " << when << ": "
                                    << diff(rows[1], rows[k]);
    EXPECT_TRUE(keys[k] == keys[1]) << "node " << k << "'s index copies against node 1's " << when << ": "
                                    << diff(keys[1], keys[k]);
  }
  EXPECT_EQ(keys[1].size() * 2, rows[1].size()) << "index path against the rows " << when;
}

// Waits until every copy's row count and change number agree on all three
// nodes, then checks that every node reads the same rows.
void ks_agree(Cluster &c, ZmClient *cl, const std::string &when) {
  bool agree = false;
  std::map<std::string, std::string> cp[4];
  for (int i = 0; i < 180 && !agree; ++i) {
    for (int k = 1; k <= 3; ++k) cp[k] = cluster_copies(cl[k]);
    agree = !cp[1].empty() && cp[1] == cp[2] && cp[1] == cp[3];
    if (!agree) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  std::string diff;
  std::set<std::string> gstos;
  for (int k = 1; k <= 3; ++k)
    for (auto &e : cp[k]) gstos.insert(e.first);
  for (const std::string &g : gstos) {
    std::string line;
    for (int k = 1; k <= 3; ++k) line += " " + (cp[k].count(g) ? cp[k][g] : std::string("-"));
    if (!(cp[1][g] == cp[2][g] && cp[1][g] == cp[3][g])) diff += "\n  gstore " + g + ":" + line;
  }
  ASSERT_TRUE(agree) << "copies still out of step " << when << " (rows/lsn on nodes 1 2 3):" << diff << "\n"
                     << c.trace_log(1) << c.trace_log(2);
  ks_same_copies(cl, when);
}

}  // namespace

// A copy replaced while its node was down (rebuilt as a new store when
// that node returned) must be dropped by the node's start-up check of its
// copies: a stale one listed beside it left the copies out of step here.
// A returning node's copy at the others' change number but short of a
// commit's row counts must be rebuilt, not taken as in step (it once
// stayed 8 rows short for good).
TEST(ClusterKillSoak, RandomNodeKilledEachRoundNothingLostCopiesRebuilt) {
  int rounds = (int)soak_rounds(10, 3);
  if (const char *r = getenv("ZAMO_CLUSTER_ROUNDS")) rounds = atoi(r);
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", KS_WAIT_MS)) << ks_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", KS_WAIT_MS)) << ks_outs(c);
  ZmClient cl[4];
  ZmClient wl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(ks_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
    ASSERT_TRUE(ks_login(c, k, wl[k], true)) << k << ": " << wl[k].refusal();
  }
  for (const char *sql : {"CREATE TABLE T_KS(A INT PRIMARY KEY, B INT, C CLOB)", "CREATE INDEX T_KS_B ON T_KS(B)",
                          "COMMIT"})
    ASSERT_TRUE(cl[1].exec(sql).ok()) << sql;

  std::mt19937 rng(12077);
  Writer w[4];
  // Unsure commits the survivors did not read: a transaction prepared
  // everywhere stays in doubt until its root returns, which then settles
  // it; whole or absent from then on.
  std::set<long long> pending;
  int next_key[4] = {0, 1, 1, 1};
  for (int round = 0; round < rounds; ++round) {
    int victim;
    if (round % 3 == 0) {
      victim = 1;   // the acting master of every group while node 1 is up
    } else if (round % 3 == 1) {
      int most = -1;
      victim = 1;
      for (int k = 1; k <= 3; ++k) {
        int m = ks_majors(cl[k]);
        if (m > most) most = m, victim = k;
      }
    } else {
      victim = 1 + (int)(rng() % 3);
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", node " + std::to_string(victim) + " killed");

    std::atomic<bool> stop{false}, dead_done{false};
    std::atomic<int> hung{0};
    std::thread load[4];
    struct Joiner {
      std::atomic<bool> &stop;
      std::thread *t;
      ~Joiner() {
        stop = true;
        for (int k = 1; k <= 3; ++k)
          if (t[k].joinable()) t[k].join();
      }
    } joiner{stop, load};
    for (int k = 1; k <= 3; ++k)
      load[k] = std::thread([&, k] {
        while (!stop.load()) {
          const int key = k * 10000000 + next_key[k]++;
          const bool late = dead_done.load() && k != victim;
          const std::string ks = std::to_string(key);
          const std::string lob = "'lob-" + ks + std::string(200, 'x') + "'";
          ZmResult a = wl[k].exec("INSERT INTO T_KS VALUES(" + ks + ", " + ks + ", " + lob + ")");
          ZmResult b = a.ok() ? wl[k].exec("INSERT INTO T_KS VALUES(-" + ks + ", -" + ks + ", " + lob + ")") : a;
          ZmResult cm = b.ok() ? wl[k].exec("COMMIT") : b;
          std::lock_guard<std::mutex> g(w[k].mu);
          if (cm.ok()) {
            w[k].acked.push_back(key);
            continue;
          }
          if (cm.code < 0) {
            // The connection broke: the commit may or may not have landed.
            w[k].unsure.push_back(key);
            if (k != victim) hung = k;
            return;
          }
          if (late) w[k].late_errors.push_back(cm.error);
          w[k].failed[key] = std::string(a.ok() ? b.ok() ? "COMMIT: " : "second INSERT: " : "first INSERT: ") +
                             std::to_string(cm.code) + " " + cm.error;
          wl[k].exec("ROLLBACK");
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int watch = victim == 1 ? 2 : 1;
    const size_t from = c.out_size(watch);
    c.kill9(victim);
    ASSERT_TRUE(c.wait_for(watch, "On node(" + std::to_string(victim) + ") dead done.", KS_WAIT_MS, from))
        << "node " << victim << " killed" << ks_outs(c);
    dead_done = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    stop = true;
    for (int k = 1; k <= 3; ++k) load[k].join();
    ASSERT_EQ(hung.load(), 0) << "a survivor's session broke" << ks_outs(c);
    for (int k = 1; k <= 3; ++k) {
      std::string seen;
      for (const std::string &e : w[k].late_errors) seen += e + "\n";
      EXPECT_TRUE(w[k].late_errors.empty()) << "node " << k << " failed statements after the death:\n"
                                            << seen << ks_faults(c);
      w[k].late_errors.clear();
    }

    // Survivors: exactly the acknowledged pairs, and of the unsure ones
    // both rows or neither.
    std::set<long long> acked, unsure;
    std::map<long long, std::string> failed;
    for (int k = 0; k <= 3; ++k) {
      for (int key : w[k].acked) acked.insert(key);
      for (int key : w[k].unsure) unsure.insert(key);
      failed.insert(w[k].failed.begin(), w[k].failed.end());
    }
    unsure.insert(pending.begin(), pending.end());
    std::set<long long> have;
    for (int k = 1; k <= 3; ++k)
      if (k != victim) ks_check_rows(cl[k], k, acked, unsure, have, failed);
    if (::testing::Test::HasFatalFailure()) return;
    // The unsure commits are settled by what the survivors read.
    for (int k = 1; k <= 3; ++k) {
      for (int key : w[k].unsure)
        if (have.count(key)) w[k].acked.push_back(key);
        else pending.insert(key);
      w[k].unsure.clear();
    }
    for (auto it = pending.begin(); it != pending.end();)
      if (have.count(*it)) {
        w[0].acked.push_back((int)*it);
        it = pending.erase(it);
      } else {
        ++it;
      }

    // The victim returns; its copies are rebuilt until all three agree.
    c.restart(victim);
    ASSERT_TRUE(c.wait_for(victim, "Listening at port", KS_WAIT_MS)) << ks_outs(c);
    cl[victim].close();
    wl[victim].close();
    ASSERT_TRUE(ks_login(c, victim, cl[victim])) << cl[victim].refusal();
    ASSERT_TRUE(ks_login(c, victim, wl[victim], true)) << wl[victim].refusal();
    ks_agree(c, cl, "after node " + std::to_string(victim) + " returned");
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_NE((c.trace_log(1) + c.trace_log(2)).find("Repaire gstore"), std::string::npos);
}

// Partition soak: node 1 cut off from nodes 2 and 3 under load for longer
// than the death delay. While alone it refuses writes with 1210 (client
// code 15012) and changes no copy state; the majority takes it for dead and
// goes on. After the heal node 1 is restarted: no acknowledged commit of
// any node is lost, and the copies agree again. What node 1 acknowledged
// while cut off may stay in doubt on the majority until it returns.
// Node 1's first refusal can take up to 180 s on a loaded machine.
TEST(ClusterKillSoak, NodeOnePartitionedAwayRefusesAndLosesNothing) {
  constexpr int kReadOnlyCluster = 15012;
  int rounds = (int)soak_rounds(3, 1);
  if (const char *r = getenv("ZAMO_CLUSTER_ROUNDS")) rounds = atoi(r);
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", KS_WAIT_MS)) << ks_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", KS_WAIT_MS)) << ks_outs(c);
  ZmClient cl[4];
  ZmClient wl[4];
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(ks_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
    ASSERT_TRUE(ks_login(c, k, wl[k], true)) << k << ": " << wl[k].refusal();
  }
  for (const char *sql : {"CREATE TABLE T_KS(A INT PRIMARY KEY, B INT, C CLOB)", "CREATE INDEX T_KS_B ON T_KS(B)",
                          "COMMIT"})
    ASSERT_TRUE(cl[1].exec(sql).ok()) << sql;

  int next_key[4] = {0, 1, 1, 1};
  // Unsure commits the majority did not read: prepared everywhere, they
  // stay in doubt until node 1 returns and settles them, whole or absent.
  std::set<long long> acked, pending;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Writer w[4];
    std::atomic<bool> stop{false}, cut{false};
    std::atomic<int> refused{0}, broke{0};
    std::thread load[4];
    struct Joiner {
      std::atomic<bool> &stop;
      std::thread *t;
      ~Joiner() {
        stop = true;
        for (int k = 1; k <= 3; ++k)
          if (t[k].joinable()) t[k].join();
      }
    } joiner{stop, load};
    for (int k = 1; k <= 3; ++k)
      load[k] = std::thread([&, k] {
        while (!stop.load()) {
          const int key = k * 10000000 + next_key[k]++;
          const std::string ks = std::to_string(key);
          const std::string lob = "'lob-" + ks + std::string(200, 'x') + "'";
          ZmResult a = wl[k].exec("INSERT INTO T_KS VALUES(" + ks + ", " + ks + ", " + lob + ")");
          ZmResult b = a.ok() ? wl[k].exec("INSERT INTO T_KS VALUES(-" + ks + ", -" + ks + ", " + lob + ")") : a;
          ZmResult cm = b.ok() ? wl[k].exec("COMMIT") : b;
          std::lock_guard<std::mutex> g(w[k].mu);
          if (cm.ok()) {
            (k == 1 && cut.load() ? w[k].acked_cut : w[k].acked).push_back(key);
            continue;
          }
          if (cm.code < 0) {
            w[k].unsure.push_back(key);
            if (k != 1) broke = k;
            return;
          }
          // Cut off, node 1 may have logged a commit it could not finish.
          if (k == 1) w[k].unsure.push_back(key);
          if (k == 1 && cut.load() && cm.code == kReadOnlyCluster) ++refused;
          wl[k].exec("ROLLBACK");
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t from = c.out_size(2);
    c.partition({1}, {2, 3});
    cut = true;
    ASSERT_TRUE(c.wait_for(2, "On node(1) dead done.", KS_WAIT_MS, from)) << ks_outs(c);
    // Longer than the death delay on node 1's side too. Node 1 refuses a
    // statement begun once it is alone, but its writer's statement in
    // flight at the cut ends only with node 1's own handling of the two
    // deaths, one after the other (30-40 s here, more on a loaded machine,
    // the majority's done long before): as standby it takes its mirror for
    // dead 5 checks later than the acting master, and a commit waits for
    // each dead participant's death pass.
    for (int i = 0; i < KS_WAIT_MS / 100 && refused.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_GT(refused.load(), 0) << "node 1 alone never refused a write with 1210" << c.out(1);
    c.heal();
    c.kill9(1);
    stop = true;
    for (int k = 1; k <= 3; ++k) load[k].join();
    ASSERT_EQ(broke.load(), 0) << "a session of the majority broke" << ks_outs(c);

    std::set<long long> unsure = pending;
    for (int k = 1; k <= 3; ++k) {
      for (int key : w[k].acked) acked.insert(key);
      for (int key : w[k].unsure) unsure.insert(key);
      for (int key : w[k].acked_cut) unsure.insert(key);
    }
    std::set<long long> have;
    for (int k = 2; k <= 3; ++k) ks_check_rows(cl[k], k, acked, unsure, have);
    if (::testing::Test::HasFatalFailure()) return;
    pending.clear();
    for (long long key : unsure)
      if (have.count(key)) acked.insert(key);
      else pending.insert(key);

    c.restart(1);
    ASSERT_TRUE(c.wait_for(1, "Listening at port", KS_WAIT_MS)) << ks_outs(c);
    cl[1].close();
    wl[1].close();
    ASSERT_TRUE(ks_login(c, 1, cl[1])) << cl[1].refusal();
    ASSERT_TRUE(ks_login(c, 1, wl[1], true)) << wl[1].refusal();
    ks_agree(c, cl, "after node 1 returned from the partition");
    if (::testing::Test::HasFatalFailure()) return;
    for (int key : w[1].acked_cut) {
      acked.insert(key);
      pending.erase(key);
    }
    ks_check_rows(cl[1], 1, acked, pending, have);
    if (::testing::Test::HasFatalFailure()) return;
    for (auto it = pending.begin(); it != pending.end();)
      if (have.count(*it)) {
        acked.insert(*it);
        it = pending.erase(it);
      } else {
        ++it;
      }
  }
}
