// Consistency of indexes kept for other nodes under kills: a three-node
// `zamo` cluster whose node 1 is the only master and storage node; nodes 2
// and 3 insert and delete keys of a table with two indexes while its
// pieces split, and node 2 is killed with SIGKILL mid-load each round.
// After node 2's restart every node reads exactly the committed keys by a
// full scan, through each index and by point reads, and the index check
// (ZM_DIAG.CHECK_INDEX, run from node 2 so that it asks node 1 for each
// piece) finds no piece out of order and counts the table's rows plus at
// most the index rows that rolled-back inserts and cut deletes left.
//
// ZAMO_CLU_IDX_KILL_ROUNDS sets the rounds (default 5; 2 in the sanitizer
// builds: soak.h), ZAMO_CLU_IDX_KILL_SEED replays a run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"

namespace {

constexpr int CIK_WAIT_MS = 120000;
constexpr int CK_BATCH = 200;

std::string ck_outs(Cluster &c) {
  std::string s;
  for (int k = 1; k <= c.nodes(); ++k) {
    std::string o = c.out(k);
    if (o.size() > 6000) o = o.substr(o.size() - 6000);
    std::string e = c.event_log(k);
    if (e.size() > 4000) e = e.substr(e.size() - 4000);
    s += "--- node " + std::to_string(k) + ":\n" + o + "\n--- its events:\n" + e + "\n";
  }
  return s;
}

bool ck_login(Cluster &c, int k, ZmClient &cl) {
  cl.set_timeout(300);
  if (!cl.connect(c.listen_port(k))) return false;
  if (!sysdba_login(cl, c.home(k), "SYSTEM", "RESULT=CHAR")) {
    ADD_FAILURE() << "node " << k << ": " << cl.refusal();
    return false;
  }
  return true;
}

std::string ck_list(const std::vector<int> &keys) {
  std::string s;
  for (size_t i = 0; i < keys.size(); ++i) s += (i ? "," : "") + std::to_string(keys[i]);
  return s;
}

// One loader's keys: the committed ones, and the statement a kill left
// without an answer (applied whole or not at all).
struct CkLoader {
  int node = 0;
  std::set<int> present;
  std::vector<int> doubt;
  bool doubt_insert = false;
  // `ok` is read by the main thread while the loader runs.
  std::atomic<int64_t> ok{0};
  int64_t refused = 0;
  // Index rows that rolled-back inserts may have left (an insert puts its
  // index rows in at once and a rollback leaves them to the readers' row
  // checks), and those of a delete whose root was killed just after its
  // commit record.
  size_t stale_max = 0;
  std::string last_refusal;
};

// Inserts batches of new keys (B = A) and now and then deletes some of its
// committed ones, until `stop` or a statement without an answer.
void ck_load(ZmClient &cl, CkLoader &l, int &next_key, std::mt19937 &rnd, const std::atomic<bool> &stop) {
  while (!stop.load(std::memory_order_relaxed)) {
    std::vector<int> keys;
    bool ins = l.present.size() < 400 || rnd() % 5 != 0;
    std::string sql;
    if (ins) {
      for (int j = 0; j < CK_BATCH; ++j) keys.push_back(next_key + (int)(rnd() % 40000) * 2);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      std::erase_if(keys, [&](int k) { return l.present.count(k) != 0; });
      std::shuffle(keys.begin(), keys.end(), rnd);
      sql = "INSERT INTO T_SOAK VALUES";
      for (size_t j = 0; j < keys.size(); ++j)
        sql += std::string(j ? "," : "") + "(" + std::to_string(keys[j]) + "," + std::to_string(keys[j]) + ")";
    } else {
      std::vector<int> all(l.present.begin(), l.present.end());
      for (int j = 0; j < 50; ++j) keys.push_back(all[rnd() % all.size()]);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      sql = "DELETE FROM T_SOAK WHERE A IN (" + ck_list(keys) + ")";
    }
    if (keys.empty()) continue;
    ZmResult r = cl.exec(sql);
    if (r.code == -1) {
      l.doubt = keys;
      l.doubt_insert = ins;
      return;
    }
    if (!r.ok()) {
      ++l.refused;
      if (ins) l.stale_max += keys.size();
      l.last_refusal = r.error;
      continue;
    }
    l.ok.fetch_add(1, std::memory_order_relaxed);
    for (int k : keys) ins ? (void)l.present.insert(k) : (void)l.present.erase(k);
  }
}

// Global stores that follow a chain's head (pieces split off).
long ck_chain_members(ZmClient &cl) {
  ZmResult r = cl.exec("SELECT COUNT(*) FROM SYS_GSTORES WHERE HEAD_NO <> GSTO_NO");
  EXPECT_TRUE(r.ok()) << r.error;
  return r.ok() ? std::stol(r.text(0, 0)) : -1;
}

}  // namespace

TEST(ClusterIndexKill, CommittedKeysFoundOnEveryNodeAfterKills) {
  const int64_t rounds = env_int("ZAMO_CLU_IDX_KILL_ROUNDS", soak_rounds(5, 2));
  std::mt19937 rnd((uint32_t)soak_seed("ZAMO_CLU_IDX_KILL_SEED"));
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "QW", "QW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(c.wait_for(1, "Handshake ok,3 nodes detected", CIK_WAIT_MS)) << ck_outs(c);
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(c.wait_for(k, "Listening at port", CIK_WAIT_MS)) << ck_outs(c);
  ZmClient cl[4];
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(ck_login(c, k, cl[k]));
  for (const char *sql : {"CREATE TABLE T_SOAK(A INT PRIMARY KEY, B INT)", "CREATE INDEX T_SOAK_B ON T_SOAK(B)"})
    ASSERT_TRUE(cl[2].exec(sql).ok()) << sql;
  ASSERT_TRUE(cl[3].exec("SELECT COUNT(*) FROM T_SOAK").ok());
  const long members_before = ck_chain_members(cl[1]);
  // Node 2 takes the even keys, node 3 the odd ones.
  CkLoader two, three;
  two.node = 2;
  three.node = 3;
  int next2 = 0, next3 = 1;
  for (int64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> stop{false};
    std::mt19937 r2(rnd()), r3(rnd());
    const size_t dead_from = c.out_size(1);
    bool dead = false, loaded = false;
    {
      std::jthread t2([&] { ck_load(cl[2], two, next2, r2, stop); });
      std::jthread t3([&] { ck_load(cl[3], three, next3, r3, stop); });
      const int64_t two_from = two.ok.load(std::memory_order_relaxed);
      const int64_t three_from = three.ok.load(std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500 + rnd() % 3000));
      // The kill lands under load from both nodes: a slow build may take
      // longer than the pause over a round's first statement.
      loaded = wait_until(
          [&] {
            return two.ok.load(std::memory_order_relaxed) > two_from &&
                   three.ok.load(std::memory_order_relaxed) > three_from;
          },
          60000);
      // A round without a commit from each loader would kill without load
      // and prove nothing; the loaders stop at their next statement.
      if (loaded) {
        // The last round loads on until a piece has split (slow builds
        // reach fewer keys in their rounds), so that a kill follows a split.
        if (round + 1 == rounds)
          for (int w = 0; w < 240 && ck_chain_members(cl[1]) <= members_before; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        c.kill9(2);
        // Node 3 goes on while node 1 takes node 2's death.
        dead = c.wait_for(1, "On node(2) dead done.", CIK_WAIT_MS, dead_from);
      }
      stop = true;
    }
    ASSERT_TRUE(loaded) << "no commit from both loaders within 60 s: node 2 " << two.ok.load() << " ("
                        << two.last_refusal << "), node 3 " << three.ok.load() << " (" << three.last_refusal
                        << ")" << ck_outs(c);
    ASSERT_TRUE(dead) << ck_outs(c);
    next2 += 80000;
    next3 += 80000;
    c.start(2);   // its output starts afresh
    ASSERT_TRUE(c.wait_for(2, "Listening at port", CIK_WAIT_MS)) << ck_outs(c);
    cl[2].close();
    ASSERT_TRUE(ck_login(c, 2, cl[2]));
    // The unanswered statement: node 1 holds its rows until node 2's
    // recovery settles it, so this update waits for that, then tells
    // whether it was applied (whole or not at all).
    for (CkLoader *l : {&two, &three}) {
      if (l->doubt.empty()) continue;
      ZmResult u = cl[1].exec("UPDATE T_SOAK SET B = B WHERE A IN (" + ck_list(l->doubt) + ")");
      ASSERT_TRUE(u.ok()) << u.error << ck_outs(c);
      ZmResult n = cl[1].exec("SELECT COUNT(*) FROM T_SOAK WHERE A IN (" + ck_list(l->doubt) + ")");
      ASSERT_TRUE(n.ok()) << n.error;
      const size_t got = std::stoul(n.text(0, 0));
      printf("node %d: unanswered %s of %zu keys, %zu there after recovery\n", l->node,
             l->doubt_insert ? "insert" : "delete", l->doubt.size(), got);
      if (l->doubt_insert) {
        ASSERT_TRUE(got == 0 || got == l->doubt.size()) << "node " << l->node << " insert half applied: " << got;
        if (got)
          l->present.insert(l->doubt.begin(), l->doubt.end());
        else
          l->stale_max += l->doubt.size();
      } else {
        std::erase_if(l->doubt, [&](int k) { return l->present.count(k) == 0; });
        ASSERT_TRUE(got == 0 || got == l->doubt.size()) << "node " << l->node << " delete half applied: " << got;
        // Applied: its entries on node 1 go once node 2's commit record
        // is logged, and a kill right after the record leaves them.
        if (!got) {
          for (int k : l->doubt) l->present.erase(k);
          l->stale_max += l->doubt.size();
        }
      }
      l->doubt.clear();
    }
    EXPECT_GT(two.ok.load(), 0) << "node 2 committed nothing: " << two.last_refusal;
    EXPECT_GT(three.ok.load(), 0) << "node 3 committed nothing: " << three.last_refusal;
    std::vector<int> want(two.present.begin(), two.present.end());
    want.insert(want.end(), three.present.begin(), three.present.end());
    std::sort(want.begin(), want.end());
    int64_t sum = 0;
    for (int k : want) sum += k;
    const std::string count_sum = std::to_string(want.size()) + "|" + std::to_string(sum);
    for (int k = 1; k <= 3; ++k) {
      ZmResult full = cl[k].exec("SELECT /*+ FULL(T_SOAK) */ COUNT(*), SUM(A) FROM T_SOAK");
      ZmResult by_b =
          cl[k].exec("SELECT /*+ INDEX(T_SOAK T_SOAK_B) */ COUNT(*), SUM(B) FROM T_SOAK WHERE B >= 0");
      ZmResult by_a = cl[k].exec("SELECT COUNT(*), SUM(A) FROM T_SOAK WHERE A >= 0");
      ASSERT_TRUE(full.ok() && by_b.ok() && by_a.ok()) << "node " << k << ": " << full.error << by_b.error
                                                       << by_a.error;
      for (const ZmResult *r : {&full, &by_b, &by_a})
        EXPECT_EQ(r->text(0, 0) + "|" + r->text(0, 1), count_sum) << "node " << k;
      // Every committed key by point reads through each index, and some
      // absent ones not.
      std::vector<int> probe;
      for (int q = 0; q < 300 && !want.empty(); ++q) probe.push_back(want[rnd() % want.size()]);
      for (int q = 0; q < 100; ++q) {
        int key = (int)(rnd() % (uint32_t)(next3 + 1));
        if (!std::binary_search(want.begin(), want.end(), key)) probe.push_back(key);
      }
      std::sort(probe.begin(), probe.end());
      probe.erase(std::unique(probe.begin(), probe.end()), probe.end());
      size_t hits = 0;
      for (int key : probe) hits += std::binary_search(want.begin(), want.end(), key);
      for (const char *col : {"A", "B"}) {
        ZmResult r = cl[k].exec(std::string("SELECT COUNT(*) FROM T_SOAK WHERE ") + col + " IN (" + ck_list(probe) +
                                ")");
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.text(0, 0), std::to_string(hits)) << "node " << k << " by " << col;
      }
    }
    // The whole key list through the second index on one node per round.
    const int reader = 1 + (int)(round % 3);
    ZmResult keys = cl[reader].exec("SELECT /*+ INDEX(T_SOAK T_SOAK_B) */ B FROM T_SOAK WHERE B >= 0 ORDER BY 1");
    ASSERT_TRUE(keys.ok()) << keys.error;
    ASSERT_EQ(keys.rows.size(), want.size()) << "node " << reader;
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(keys.text(i, 0), std::to_string(want[i])) << "node " << reader << " row " << i;
    // The index check from node 2 counts each index's entries: every
    // committed key's, and at most those rolled-back inserts left.
    const size_t stale_max = two.stale_max + three.stale_max;
    const size_t chk_from = c.out_size(2), one_from = c.out_size(1);
    ZmResult chk = cl[2].exec("SELECT ZM_DIAG.CHECK_INDEX('T_SOAK') FROM DUAL");
    ASSERT_TRUE(chk.ok()) << chk.error;
    EXPECT_EQ(chk.text(0, 0), "2");
    ASSERT_TRUE(c.wait_for(2, "Idx(T_SOAK.T_SOAK_B) total_irow_num=", 30000, chk_from)) << ck_outs(c);
    const std::string out = c.out(2, chk_from);
    int totals = 0;
    for (size_t at = out.find("total_irow_num="); at != std::string::npos; at = out.find("total_irow_num=", at + 1)) {
      ++totals;
      const long n = std::stol(out.substr(at + 15));
      EXPECT_GE(n, (long)want.size()) << out;
      EXPECT_LE(n, (long)(want.size() + stale_max)) << out;
    }
    EXPECT_EQ(totals, 2) << out;
    EXPECT_EQ(out.find("area cross"), std::string::npos) << out;
    EXPECT_EQ(c.out(1, one_from).find("Btree order error"), std::string::npos) << c.out(1, one_from);
    printf("round %lld: %zu keys, node 2 %lld/%lld, node 3 %lld/%lld statements committed/refused\n",
           (long long)round, want.size(), (long long)two.ok.load(), (long long)two.refused, (long long)three.ok.load(),
           (long long)three.refused);
    if (HasFatalFailure()) return;
  }
  // The pieces split under the load: chains gained members.
  EXPECT_GT(ck_chain_members(cl[1]), members_before) << "no piece split";
}
