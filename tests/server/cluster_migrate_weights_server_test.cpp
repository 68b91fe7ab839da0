// Migration on a three-node `zamo` cluster whose storage weights are
// 2:1:1: the maintenance thread switches majors until each node's share of
// majors is within 5 % of its weight's and moves copies to node 1, while
// every statement from every node succeeds and reads what was committed.
// Every node holds a copy of each three-copy system store and node 1 at
// most one copy of a two-copy table, so node 1's share of the stores
// reaches its weight's only when the two-copy stores outnumber the system
// stores about nine to one: the second case makes 1,600 of them (partitions and their
// key's index pieces), and the old copies it moves off are dropped after
// a minute instead of the default sixteen. The
// maintenance thread's fixed naps make it take minutes
// (ZAMO_MIGRATE_WAIT_S bounds the wait).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace {

constexpr int MW_WAIT_MS = 120000;

bool mw_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(120);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

struct Share {
  long stores[4] = {0, 0, 0, 0};
  long majors[4] = {0, 0, 0, 0};
  std::string text() const {
    std::string s;
    for (int k = 1; k <= 3; ++k)
      s += "node " + std::to_string(k) + ": " + std::to_string(stores[k]) + " stores, " + std::to_string(majors[k]) +
           " majors; ";
    return s;
  }
};

// The counts the migration balances, as the acting master gathers them.
bool mw_share(ZmClient &cl, Share &s) {
  ZmResult r = cl.exec("SELECT NODE_ID, STORE_NUM, MAJOR_NUM FROM SYS_CLUSTERS");
  if (!r.ok()) return false;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    const int k = std::stoi(r.text(i, 0));
    if (k < 1 || k > 3) continue;
    s.stores[k] = std::stol(r.text(i, 1));
    s.majors[k] = std::stol(r.text(i, 2));
  }
  return true;
}

// Each node's count within 5 % of its weight's share of the total.
bool mw_balanced(const long *n, const int *w) {
  long total = 0;
  int W = 0;
  for (int k = 1; k <= 3; ++k) total += n[k], W += w[k];
  if (total == 0) return false;
  for (int k = 1; k <= 3; ++k) {
    const double want = (double)total * w[k] / W;
    if (20.0 * std::abs((double)n[k] - want) > want) return false;
  }
  return true;
}

// The stores' shares as migration can bring them: the heavier node within
// 5 % of its weight's share, and every node nearer its share than at the
// start. Copies move only to nodes short of their share, so two nodes of
// equal weight, both at or above theirs, keep the difference their first
// placement left between them (random: some tens of stores here).
bool mw_stores_balanced(const Share &now, const Share &start, const int *w) {
  long total = 0, total0 = 0;
  int W = 0;
  for (int k = 1; k <= 3; ++k) total += now.stores[k], total0 += start.stores[k], W += w[k];
  if (total == 0) return false;
  for (int k = 1; k <= 3; ++k) {
    const double want = (double)total * w[k] / W, want0 = (double)total0 * w[k] / W;
    const double off = std::abs((double)now.stores[k] - want), off0 = std::abs((double)start.stores[k] - want0);
    if (w[k] > 1 && 20.0 * off > want) return false;
    if (off >= off0) return false;
  }
  return true;
}

// `tables` two-copy tables of `parts` hash partitions each (1: not
// partitioned), loaded from every node until the majors' shares are within
// 5 % of the weights', and the stores' as mw_stores_balanced when
// `stores_too`.
void mw_migrate(int tables, int parts, bool stores_too) {
  const int weight[4] = {0, 2, 1, 1};
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "MSQW", "SQW"};
  o.weights = {weight[1], weight[2], weight[3]};
  Cluster c(o);
  // A moved copy's old store counts on its node until its delayed drop:
  // the stores' share needs the drops within the test's wait.
  for (int k = 1; k <= 3; ++k)
    std::ofstream(c.home(k) + "/SETUP/zamo.ini", std::ios::app)
        << "enable_store_migrate = TRUE;\r\n" << (stores_too ? "store_drop_delay = 1;\r\n" : "");
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", MW_WAIT_MS)) << c.outs();
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", MW_WAIT_MS)) << c.outs();
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(mw_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
  // Two copies each: new copies are placed with no regard to the weights,
  // so the shares start near a third each.
  const std::string parti = parts > 1 ? " PARTITION BY HASH (A) PARTITIONS " + std::to_string(parts) : "";
  for (int t = 0; t < tables; ++t) {
    const std::string n = std::to_string(t);
    const auto made0 = std::chrono::steady_clock::now();
    ZmResult r =
        cl[1 + t % 3].exec("CREATE TABLE T_MW" + n + "(A INT PRIMARY KEY, B VARCHAR(40))" + parti + " COPY NUMBER 2");
    ASSERT_TRUE(r.ok()) << "T_MW" << n << ": " << r.error << "\n" << c.outs();
    if (parts > 1)
      printf("T_MW%s made in %ld ms\n", n.c_str(),
             (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - made0)
                 .count());
  }

  // Each node inserts into and reads every table in turn, autocommit.
  std::atomic<bool> stop{false};
  std::atomic<long> statements{0};
  std::mutex acked_mu;
  std::vector<long long> acked_rows((size_t)tables, 0), acked_sum((size_t)tables, 0);
  std::string failed[4];
  auto load = [&](int k) {
    ZmClient w;
    if (!mw_login(c, k, w)) {
      failed[k] = "login: " + w.refusal();
      return;
    }
    std::mt19937 rnd((uint32_t)k);
    for (long i = 0; !stop.load(); ++i) {
      const int t = (int)(rnd() % tables);
      const std::string tab = "T_MW" + std::to_string(t);
      // Keys of node k: k, k + 3, ...
      const long long key = i * 3 + k;
      const bool insert = i % 2 == 0;
      const std::string sql =
          insert ? "INSERT INTO " + tab + " VALUES(" + std::to_string(key) + ",'r')" : "SELECT COUNT(*) FROM " + tab;
      ZmResult r = w.exec(sql);
      ++statements;
      if (!r.ok()) {
        failed[k] = sql + ": " + r.error;
        return;
      }
      if (insert) {
        std::lock_guard g(acked_mu);
        ++acked_rows[(size_t)t];
        acked_sum[(size_t)t] += key;
      }
    }
  };
  Share s, start;
  bool balanced = false;
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::jthread l1(load, 1), l2(load, 2), l3(load, 3);
    ASSERT_TRUE(mw_share(cl[1], s));
    start = s;
    printf("before: %s\n", s.text().c_str());
    EXPECT_FALSE(mw_balanced(s.majors, weight)) << "balanced from the start";
    if (stores_too) {
      EXPECT_FALSE(mw_balanced(s.stores, weight)) << "stores balanced from the start";
    }
    const int64_t budget_s = env_int("ZAMO_MIGRATE_WAIT_S", 900);
    for (int64_t w = 0; w < budget_s && !balanced; ++w) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (!failed[1].empty() || !failed[2].empty() || !failed[3].empty()) break;
      balanced = mw_share(cl[1], s) && mw_balanced(s.majors, weight) && s.stores[1] > start.stores[1] &&
                 (!stores_too || mw_stores_balanced(s, start, weight));
    }
    stop = true;
  }
  const long secs = (long)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  printf("after %ld s, %ld statements: %s\n", secs, statements.load(), s.text().c_str());
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(failed[k], "") << "node " << k;
  EXPECT_TRUE(balanced) << "before: " << start.text() << "\nafter: " << s.text() << "\n" << c.trace_log(1);
  // Every acknowledged insert reads from every node over the moved copies.
  for (int t = 0; t < tables; ++t) {
    const std::string q = "SELECT COUNT(*), SUM(A) FROM T_MW" + std::to_string(t);
    const std::string want = std::to_string(acked_rows[(size_t)t]) + "|" +
                             (acked_rows[(size_t)t] ? std::to_string(acked_sum[(size_t)t]) : "") + "\n";
    for (int k = 1; k <= 3; ++k) {
      ZmResult got = cl[k].exec(q);
      ASSERT_TRUE(got.ok()) << got.error;
      EXPECT_EQ(got.lines(), want) << "T_MW" << t << " on node " << k;
    }
  }
}

}  // namespace

TEST(ClusterMigrateWeights, MajorsReachTheWeightsWithNoStatementFailed) { mw_migrate(24, 1, false); }

// Plain tree only: its 1,600 stores and some 500 moves take minutes there;
// the sanitizer trees run the migration through the case above.
TEST(ClusterMigrateWeights, StoresAndMajorsReachTheWeightsOverManyStores) {
#ifdef ZAMO_SHORT_SOAKS
  GTEST_SKIP() << "plain tree only";
#else
  mw_migrate(8, 100, true);
#endif
}
