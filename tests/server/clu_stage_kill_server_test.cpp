// A store node killed -9 while a staged statement runs on a three-node
// `zamo` cluster: a hash join, a parallel ORDER BY and a WITH item read by
// three sub-queries of collectors of their own, over tables of two
// copies, so the survivors hold every row. The node dies while rows
// stream to the client (its stages mid-stream behind a slow reader and
// one credit per pipe), while the WITH statement's stages run (its one
// row comes at its end: the moment is a stage's end on the client's
// node), or stalled by SIGSTOP as the statement is sent or once under
// way (creating, scanning, sorting or filling the WITH stages), then
// killed; the client is logged
// into the acting master or into another survivor, whose stages then
// wait on the dead node. The statement ends with 1125 once the death is
// handled, never hangs and gives no partial answer; no stage of it keeps
// a task worker on the survivors, and both of them run it again with the
// serial answer; the node returns, every copy comes back in step, each node
// reads every table whole by its index as by a full scan, the returned
// node coordinates the statement with the serial answer, and the tables
// drop. One kill per cluster: a death's handling takes some 20 s.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace {

constexpr int SK_WAIT_MS = 180000;

void sk_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

// An answer as its row count and a hash of its lines, in arrival order
// when `ordered`, else as a multiset.
struct Digest {
  size_t rows = 0;
  uint64_t hash = 0;
  bool operator==(const Digest &o) const { return rows == o.rows && hash == o.hash; }
};

std::ostream &operator<<(std::ostream &os, const Digest &d) { return os << d.rows << " rows, hash " << d.hash; }

Digest sk_digest(const ZmResult &r, bool ordered) {
  Digest d;
  d.rows = r.rows.size();
  for (size_t i = 0; i < r.rows.size(); ++i) {
    std::string line;
    for (size_t k = 0; k < r.cols.size(); ++k) line += (k ? "|" : "") + r.text(i, k);
    const uint64_t h = std::hash<std::string>{}(line);
    // A multiset's hash is a sum; a sequence's mixes each row's place in.
    d.hash = ordered ? d.hash * 1000003u + h : d.hash + h * 0x9E3779B97F4A7C15ull;
  }
  return d;
}

// The one row of `sql`, its columns joined by '|'; "?" when it failed.
std::string sk_row(ZmClient &c, const std::string &sql) {
  const std::vector<std::string> rows = sql_lines(c, sql);
  return rows.size() == 1 ? rows[0] : "?";
}

Digest sk_answer(ZmClient &c, const std::string &sql, bool ordered) {
  ZmResult r = c.exec(sql);
  EXPECT_TRUE(r.ok()) << sql << ": " << r.error;
  return sk_digest(r, ordered);
}

enum class KillAt {
  Streaming,   // kill -9 once the first rows reached the client
  Underway,    // kill -9 once a stage of the statement ended on the client's node
  Stalled,     // SIGSTOP as the statement is sent, kill -9 a while later
  StalledUnderway,  // SIGSTOP once a stage ended on the client's node, kill -9 a while later
};

enum class Stmt { Join, OrderBy, With };

struct KillCase {
  const char *name;
  Stmt stmt;
  int client;   // the node the client is logged into: the coordinator
  int victim;
  KillAt at;
};

void PrintTo(const KillCase &k, std::ostream *os) { *os << k.name; }

// A cluster of three storing nodes with the tables a case reads, one
// session per node, and the steps of a case.
class StageKill {
 public:
  StageKill() {
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "SQW", "SQW"};
    // One credit per stage pipe: a node's stages stay mid-stream while
    // the client reads slowly.
    o.eje_window = 1;
    c_ = std::make_unique<Cluster>(o);
  }
  ZmClient &cl(int k) { return cl_[k]; }

  void start() {
    c_->start_all();
    ASSERT_TRUE(cluster_serving(*c_, SK_WAIT_MS)) << c_->outs();
    for (int k = 1; k <= 3; ++k) ASSERT_NO_FATAL_FAILURE(login(k));
  }

  void login(int k) {
    cl_[k].close();
    // The client's buffers hold back little of a statement's rows: the
    // stages behind it stay mid-stream.
    cl_[k].set_recv_buffer(64 * 1024);
    ASSERT_TRUE(cluster_login(*c_, k, cl_[k])) << "node " << k << ": " << cl_[k].refusal() << c_->outs();
    cl_[k].set_timeout(300);
    ASSERT_NO_FATAL_FAILURE(sk_ok(cl_[k], "SET auto_use_eje ON"));
  }

  // The serial answer of `sql` on node k, and the staged plan's, which
  // must name `op` under a collector and give the same answer. A WITH
  // query (no `op`) has no collector itself, its sub-queries do: their
  // stages print their end lines on every node.
  Digest serial_and_staged(int k, const std::string &sql, const std::string &op, bool ordered) {
    ZmClient &c = cl_[k];
    EXPECT_TRUE(c.exec("SET auto_eje_cast TO -1").ok());
    Digest serial = sk_answer(c, sql, ordered);
    EXPECT_TRUE(c.exec("SET auto_eje_cast TO 0").ok());
    const std::string plan = sql_plan(c, sql);
    if (op.empty()) {
      EXPECT_EQ(plan.find("EjCollector"), std::string::npos) << plan;
      EXPECT_TRUE(c.exec("SET DEBUG_PRINT ON").ok());
    } else {
      EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
      EXPECT_NE(plan.find(op), std::string::npos) << plan;
    }
    const size_t from[4] = {0, c_->out_size(1), c_->out_size(2), c_->out_size(3)};
    EXPECT_EQ(sk_answer(c, sql, ordered), serial) << "node " << k;
    if (op.empty()) {
      EXPECT_TRUE(c.exec("SET DEBUG_PRINT OFF").ok());
      for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(c_->wait_for(n, "execute step=", SK_WAIT_MS, from[n])) << "no stage ended on node " << n << c_->outs();
    }
    return serial;
  }

  // One case: `sql` (staged) on the client's node while the victim dies.
  void run(const KillCase &kc, const std::string &sql, bool ordered, const Digest &serial) {
    ZmClient &c = cl_[kc.client];
    ASSERT_NO_FATAL_FAILURE(sk_ok(c, "SET auto_eje_cast TO 0"));
    size_t dead_from[4] = {0, c_->out_size(1), c_->out_size(2), c_->out_size(3)};
    int64_t idle[4] = {0, idle_workers(1), idle_workers(2), idle_workers(3)};
    std::atomic<size_t> seen{0};
    std::atomic<bool> killed{false};
    // A slow reader: the stages behind it stay mid-stream.
    c.on_row = [&](const ZmResult &, const std::vector<ZmValue> &) {
      const size_t n = ++seen;
      if (kc.at == KillAt::Streaming && n == 2000) {
        c_->kill9(kc.victim);
        killed = true;
      }
      if (n % 500 == 0 && !killed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    struct Reset {
      ZmClient &c;
      ~Reset() { c.on_row = nullptr; }
    } reset{c};
    const bool underway = kc.at == KillAt::Underway || kc.at == KillAt::StalledUnderway;
    // The end lines of the statement's stages show it under way.
    if (underway) {
      ASSERT_NO_FATAL_FAILURE(sk_ok(c, "SET DEBUG_PRINT ON"));
    }
    const size_t ended_from = c_->out_size(kc.client);
    auto q = std::async(std::launch::async, [&] { return c.exec(sql); });
    if (underway) {
      const bool seen_end = c_->wait_for(kc.client, "execute step=", SK_WAIT_MS, ended_from);
      if (!seen_end || q.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        ZmResult early = q.get();
        FAIL() << "no stage end seen before the statement ended: " << early.rows.size() << " rows, " << early.error;
      }
      if (kc.at == KillAt::Underway) {
        c_->kill9(kc.victim);
        killed = true;
      }
    }
    if (kc.at == KillAt::Stalled || kc.at == KillAt::StalledUnderway) {
      c_->send_signal(kc.victim, SIGSTOP);
      if (q.wait_for(std::chrono::milliseconds(1500)) != std::future_status::timeout) {
        ZmResult early = q.get();
        c_->send_signal(kc.victim, SIGCONT);
        FAIL() << "the statement ended while node " << kc.victim << " was stopped: " << early.rows.size()
               << " rows, " << early.error;
      }
      c_->kill9(kc.victim);
      killed = true;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Within the death delay and the death's handling, on a loaded machine.
    if (q.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
      const std::string outs = c_->outs();
      // The session's thread reads until its server goes.
      for (int k = 1; k <= 3; ++k) c_->kill9(k);
      q.wait();
      FAIL() << "the statement hangs past node " << kc.victim << "'s death" << outs;
    }
    ZmResult r = q.get();
    if (underway) {
      ASSERT_NO_FATAL_FAILURE(sk_ok(c, "SET DEBUG_PRINT OFF"));
    }
    ASSERT_TRUE(killed.load()) << "the statement ended after " << seen.load() << " rows before the kill: "
                               << r.error;
    EXPECT_FALSE(r.ok()) << r.rows.size() << " rows after the node's death";
    EXPECT_EQ(r.code, err_info_tab[1125].code) << r.error << c_->outs();
    printf("%s: ended %.1f s after the kill, %zu rows read\n", kc.name,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), seen.load());

    for (int k = 1; k <= 3; ++k) {
      if (k == kc.victim) continue;
      ASSERT_TRUE(c_->wait_for(k, "On node(" + std::to_string(kc.victim) + ") dead done.", SK_WAIT_MS, dead_from[k]))
          << "node " << k << c_->outs();
    }
    // No stage of the statement keeps a worker on the survivors: a stage
    // task left waiting for data or credit would.
    for (int k = 1; k <= 3; ++k) {
      if (k == kc.victim) continue;
      int64_t busy = 0;
      for (int i = 0; i < 100 && (busy = busy_workers(k)) > idle[k]; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_LE(busy, idle[k]) << "task workers busy on survivor " << k << " past the statement's end";
    }
    // Each survivor, the coordinator of its own run, gives the serial
    // answer over the copies left.
    for (int k = 1; k <= 3; ++k) {
      if (k == kc.victim) continue;
      ASSERT_NO_FATAL_FAILURE(sk_ok(cl_[k], "SET auto_eje_cast TO 0"));
      for (int round = 0; round < 2; ++round)
        EXPECT_EQ(sk_answer(cl_[k], sql, ordered), serial) << "survivor " << k << ", round " << round;
    }

    c_->restart(kc.victim);
    ASSERT_TRUE(c_->wait_for(kc.victim, "Listening at port", SK_WAIT_MS)) << c_->outs();
    ASSERT_NO_FATAL_FAILURE(login(kc.victim));
    ASSERT_NO_FATAL_FAILURE(copies_agree());
    ASSERT_NO_FATAL_FAILURE(sk_ok(cl_[kc.victim], "SET auto_eje_cast TO 0"));
    EXPECT_EQ(sk_answer(cl_[kc.victim], sql, ordered), serial) << "the returned node";
    ASSERT_NO_FATAL_FAILURE(sk_ok(cl_[kc.client], "SET auto_eje_cast TO 0"));
    EXPECT_EQ(sk_answer(cl_[kc.client], sql, ordered), serial) << "after the return";
  }

  int64_t busy_workers(int k) { return cluster_busy_workers(cl_[k]); }
  int64_t idle_workers(int k) { return cluster_idle_workers(cl_[k]); }

  // Every copy of each global store agrees in rows and change number on
  // the nodes that hold one, then each node reads every table whole by its
  // index as by a full scan.
  void copies_agree() {
    std::map<std::string, std::string> cp[4];
    std::string diff;
    for (int i = 0; i < 240; ++i) {
      for (int k = 1; k <= 3; ++k) cp[k] = cluster_copies(cl_[k]);
      diff.clear();
      std::map<std::string, std::string> seen;
      for (int k = 1; k <= 3; ++k) {
        if (cp[k].empty()) diff += " node " + std::to_string(k) + " lists no copy;";
        for (const auto &[g, v] : cp[k]) {
          auto [it, fresh] = seen.emplace(g, v);
          if (!fresh && it->second != v) diff += " gstore " + g + ": " + it->second + " and " + v + " on node " + std::to_string(k) + ";";
        }
      }
      if (diff.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(diff.empty()) << "copies out of step after the node's return:" << diff << c_->outs();
    for (int k = 1; k <= 3; ++k) ASSERT_NO_FATAL_FAILURE(sk_ok(cl_[k], "SET auto_eje_cast TO -1"));
    for (const Tab &t : tabs_)
      for (int k = 1; k <= 3; ++k) {
        const std::string sums = "COUNT(*), SUM(" + t.key + "), SUM(LENGTH(pad))";
        const std::string full = sk_row(cl_[k], "SELECT /*+ FULL(" + t.name + ") */ " + sums + " FROM " + t.name);
        const std::string ixq = "SELECT /*+ INDEX(" + t.name + " " + t.index + ") */ " + sums + " FROM " + t.name +
                                " WHERE " + t.key + " >= 0";
        const std::string plan = sql_plan(cl_[k], ixq);
        EXPECT_NE(plan.find("index=" + t.index), std::string::npos) << ixq << ": " << plan;
        EXPECT_EQ(sk_row(cl_[k], ixq), full) << t.name << " on node " << k;
        EXPECT_EQ(full, t.whole) << t.name << " on node " << k;
      }
  }

  // A table with an index on `key` and a column pad, its whole sums.
  void add_table(const std::string &name, const std::string &key, const std::string &index) {
    Tab t{name, key, index, ""};
    t.whole = sk_row(cl_[1], "SELECT COUNT(*), SUM(" + key + "), SUM(LENGTH(pad)) FROM " + name);
    tabs_.push_back(t);
  }

  void drop_tables() {
    for (const Tab &t : tabs_) ASSERT_NO_FATAL_FAILURE(sk_ok(cl_[1], "DROP TABLE " + t.name));
    ASSERT_NO_FATAL_FAILURE(sk_ok(cl_[1], "COMMIT"));
  }

 private:
  struct Tab {
    std::string name, key, index, whole;
  };
  std::unique_ptr<Cluster> c_;
  ZmClient cl_[4];
  std::vector<Tab> tabs_;
};

const KillCase kCases[] = {
    {"JoinStreamingClientOnMaster", Stmt::Join, 1, 3, KillAt::Streaming},
    {"JoinStalledClientOnSurvivor", Stmt::Join, 2, 3, KillAt::Stalled},
    {"OrderByStreamingClientOnSurvivor", Stmt::OrderBy, 2, 3, KillAt::Streaming},
    {"OrderByStalledClientOnMaster", Stmt::OrderBy, 1, 3, KillAt::Stalled},
    {"WithUnderwayClientOnMaster", Stmt::With, 1, 3, KillAt::Underway},
    {"WithStalledClientOnSurvivor", Stmt::With, 2, 3, KillAt::Stalled},
    {"WithStalledUnderwayClientOnSurvivor", Stmt::With, 2, 3, KillAt::StalledUnderway},
};

}  // namespace

class ClusterStageKill : public testing::TestWithParam<KillCase> {};

TEST_P(ClusterStageKill, StatementFailsWith1125AndTheSurvivorsGoOn) {
  const KillCase &kc = GetParam();
  const int64_t rows = env_int("ZAMO_STAGE_KILL_ROWS", soak_rounds(60000, 20000));
  StageKill s;
  ASSERT_NO_FATAL_FAILURE(s.start());
  ZmClient &cl = s.cl(1);
  ASSERT_NO_FATAL_FAILURE(sk_ok(cl, "SET max_trans_modify TO 0"));
  ASSERT_NO_FATAL_FAILURE(sk_ok(cl, "CREATE TABLE kbig (n INTEGER, k INTEGER, pad VARCHAR(40)) PARTITION BY HASH (n) "
                                    "PARTITIONS 6 COPY NUMBER 2"));
  ASSERT_NO_FATAL_FAILURE(sk_ok(cl, "CREATE TABLE ksmall (k INTEGER, w INTEGER, pad VARCHAR(40)) PARTITION BY HASH (k) "
                                    "PARTITIONS 6 COPY NUMBER 2"));
  // Every kbig row meets one ksmall row; the ORDER BY key repeats.
  ASSERT_NO_FATAL_FAILURE(sql_fill_doubled(cl, "kbig", "n", rows, [](const std::string &n) {
    return "MOD(" + n + ", 20000), RPAD(TO_CHAR(" + n + "), 30, 'b')";
  }));
  ASSERT_NO_FATAL_FAILURE(sql_fill_doubled(cl, "ksmall", "k", 20000, [](const std::string &k) {
    return "MOD(" + k + ", 97), RPAD(TO_CHAR(" + k + "), 30, 's')";
  }));
  ASSERT_NO_FATAL_FAILURE(sk_ok(cl, "CREATE INDEX kbig_n ON kbig (n)"));
  ASSERT_NO_FATAL_FAILURE(sk_ok(cl, "CREATE INDEX ksmall_k ON ksmall (k)"));
  ASSERT_NO_FATAL_FAILURE(sk_ok(cl, "COMMIT"));
  s.add_table("KBIG", "n", "KBIG_N");
  s.add_table("KSMALL", "k", "KSMALL_K");
  // Wide rows: the server's send buffer holds back a small share of them,
  // and the WITH stages hold some 25 MB.
  std::string q, op;
  switch (kc.stmt) {
    case Stmt::Join:
      q = "SELECT b.n, s.w, RPAD(b.pad, 400, 'j'), s.pad FROM kbig b JOIN ksmall s ON b.k = s.k";
      op = "HashJoin";
      break;
    case Stmt::OrderBy:
      q = "SELECT k, n, RPAD(pad, 400, 'o') FROM kbig ORDER BY k DESC, n";
      op = "Sort";
      break;
    case Stmt::With:
      q = "WITH w AS (SELECT k, n, RPAD(pad, 400, 'h') AS p FROM kbig) SELECT (SELECT COUNT(p) FROM w), (SELECT "
          "SUM(n) FROM w WHERE k < 10000), (SELECT MAX(LENGTH(p)) FROM w WHERE k > 5) FROM DUAL";
      break;
  }
  const bool ordered = kc.stmt == Stmt::OrderBy;
  const Digest serial = s.serial_and_staged(kc.client, q, op, ordered);
  ASSERT_EQ(serial.rows, kc.stmt == Stmt::With ? 1 : (size_t)rows);
  ASSERT_NO_FATAL_FAILURE(s.run(kc, q, ordered, serial));
  ASSERT_NO_FATAL_FAILURE(s.drop_tables());
}

INSTANTIATE_TEST_SUITE_P(Kill, ClusterStageKill, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<KillCase> &i) { return std::string(i.param.name); });
