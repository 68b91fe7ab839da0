// A B-tree piece split registered at the mirror master whose acting
// master is killed before it unregistered the split: the mirror takes over
// and finishes the split, and every committed key is found through the
// indexes on the survivors.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"

namespace {

constexpr int ST_WAIT_MS = 120000;

bool st_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(60);
  return cl.connect(c.listen_port(k)) && sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR");
}

std::string st_list(const std::vector<int> &keys, size_t from, size_t n) {
  std::string s;
  for (size_t i = from; i < keys.size() && i < from + n; ++i) s += (i > from ? "," : "") + std::to_string(keys[i]);
  return s;
}

}  // namespace

// Nodes 1 and 2 masters (node 1 acting), three copies of every piece.
// Node 3 inserts batches of keys until node 1's first split of an index
// piece halts at the named point; node 1 is killed there. After node 2
// took node 1's death, every acknowledged key is found on nodes 2 and 3 by
// point reads through the primary key and the secondary index and by
// range counts through both, which agree with the full scan; the batch
// left unanswered is there whole or not at all.
TEST(ClusterSplitTakeover, EveryKeyFoundAfterTheMirrorFinishesTheSplit) {
  for (const char *point : {"registered", "told"}) {
    SCOPED_TRACE(point);
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "MSQW", "SQW"};
    Cluster c(o);
    // Small chunks: a piece splits after some ten thousand keys.
    for (int k = 1; k <= 3; ++k) std::ofstream(c.home(k) + "/SETUP/zamo.ini", std::ios::app) << "size_per_chunk = 1;\r\n";
    setenv("ZAMO_HALT_SPLIT", point, 1);
    c.start(1);
    unsetenv("ZAMO_HALT_SPLIT");
    c.start(2);
    c.start(3);
    ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", ST_WAIT_MS)) << c.outs();
    for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", ST_WAIT_MS)) << c.outs();
    ZmClient cl[4];
    for (int k = 1; k <= 3; ++k) ASSERT_TRUE(st_login(c, k, cl[k])) << k << ": " << cl[k].refusal();
    for (const char *sql : {"CREATE TABLE T_ST(A INT PRIMARY KEY, B INT)", "CREATE INDEX T_ST_B ON T_ST(B)"})
      ASSERT_TRUE(cl[3].exec(sql).ok()) << sql;

    constexpr int PER = 400, MAX_KEYS = 400000;
    std::vector<int> acked, doubt;
    std::string refusal;
    std::atomic<bool> stop{false};
    std::jthread load([&] {
      for (int at = 0; at < MAX_KEYS && !stop.load(); at += PER) {
        std::vector<int> batch;
        std::string sql = "INSERT INTO T_ST VALUES";
        for (int i = 0; i < PER; ++i) {
          // Keys spread over the range, so the split piece holds keys of
          // every later batch.
          const int key = (int)(((int64_t)(at + i) * 7919) % MAX_KEYS);
          batch.push_back(key);
          sql += std::string(i ? "," : "") + "(" + std::to_string(key) + "," + std::to_string(key * 2) + ")";
        }
        ZmResult r = cl[3].exec(sql);
        if (!r.ok()) {
          doubt = batch;
          refusal = r.error;
          return;
        }
        acked.insert(acked.end(), batch.begin(), batch.end());
      }
    });
    const bool halted = c.wait_for(1, "SPLIT HALTED " + std::string(point), 240000);
    const size_t dead_from = c.out_size(2);
    c.kill9(1);
    const bool dead = c.wait_for(2, "On node(1) dead done.", ST_WAIT_MS, dead_from);
    stop = true;
    load.join();
    ASSERT_TRUE(halted) << "no split halted after " << acked.size() << " keys\n" << c.outs();
    ASSERT_TRUE(dead) << c.outs();
    ASSERT_FALSE(acked.empty());
    printf("%s: %zu keys acknowledged, %zu unanswered (%s)\n", point, acked.size(), doubt.size(), refusal.c_str());

    // The new acting master's chains: each walked from its head through
    // the next numbers meets every member, the split's new piece included.
    {
      ZmClient m;
      ASSERT_TRUE(st_login(c, 2, m)) << m.refusal();
      ZmResult gs = m.exec("SELECT GSTO_NO, HEAD_NO, NEXT_NO, TAIL_NO FROM SYS_GSTORES");
      ASSERT_TRUE(gs.ok()) << gs.error;
      std::map<long, std::map<long, long>> chains;
      std::map<long, long> tails;
      for (size_t i = 0; i < gs.rows.size(); ++i) {
        const long g = std::stol(gs.text(i, 0)), head = std::stol(gs.text(i, 1));
        chains[head][g] = std::stol(gs.text(i, 2));
        if (g == head) tails[head] = std::stol(gs.text(i, 3));
      }
      size_t longest = 0;
      for (auto &[head, next] : chains) {
        size_t walked = 0;
        long last = 0;
        for (long g = head; g != 0 && next.count(g) && walked <= next.size(); g = next[g]) ++walked, last = g;
        EXPECT_EQ(walked, next.size()) << "chain of " << head << "\n" << gs.lines();
        EXPECT_EQ(tails[head], last) << "tail of " << head << "\n" << gs.lines();
        longest = std::max(longest, next.size());
      }
      EXPECT_GE(longest, 2u) << "no split piece in a chain\n" << gs.lines();
    }
    for (int k = 2; k <= 3; ++k) {
      SCOPED_TRACE("node " + std::to_string(k));
      ZmClient q;
      ASSERT_TRUE(st_login(c, k, q)) << q.refusal();
      ZmResult all = q.exec("SELECT COUNT(B) FROM T_ST");
      ASSERT_TRUE(all.ok()) << all.error << c.outs();
      const size_t total = std::stoul(all.text(0, 0));
      ASSERT_TRUE(total == acked.size() || total == acked.size() + doubt.size())
          << total << " rows by the scan, " << acked.size() << " acknowledged";
      const std::string n = std::to_string(total);
      for (const char *sql : {"SELECT COUNT(*) FROM T_ST WHERE A >= 0", "SELECT COUNT(*) FROM T_ST WHERE B >= 0"}) {
        ZmResult r = q.exec(sql);
        ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
        EXPECT_EQ(r.text(0, 0), n) << sql;
      }
      // Every acknowledged key by each index, in lists of a hundred.
      for (size_t i = 0; i < acked.size(); i += 100) {
        const size_t want = std::min<size_t>(100, acked.size() - i);
        std::string by_b;
        for (size_t j = i; j < i + want; ++j) by_b += (j > i ? "," : "") + std::to_string(acked[j] * 2);
        ZmResult pk = q.exec("SELECT COUNT(*) FROM T_ST WHERE A IN (" + st_list(acked, i, 100) + ")");
        ZmResult sk = q.exec("SELECT COUNT(*) FROM T_ST WHERE B IN (" + by_b + ")");
        ASSERT_TRUE(pk.ok() && sk.ok()) << pk.error << sk.error;
        ASSERT_EQ(pk.text(0, 0), std::to_string(want)) << "by A from key " << acked[i];
        ASSERT_EQ(sk.text(0, 0), std::to_string(want)) << "by B from key " << acked[i];
      }
    }
  }
}
