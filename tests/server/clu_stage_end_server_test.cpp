// Staged statements that end early on a three-node `zamo` cluster, every
// node storing a share of a 1,000,000-row table of one copy: ROWNUM <= 5
// answers five rows from scan stages on every node, a cursor over every
// row is closed after five, and a division by zero in the rows of one
// store fails the statement with the serial plan's error. Each time every stage of the statement ends on
// every node: no task worker stays busy past the answer (a stage left
// waiting for credit or for rows would keep one), and the sessions go on.
// A cursor read on after its transaction ended gives the rows of its OPEN,
// and none its own transaction changed after it.
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/sql_session.h"

namespace {

constexpr int CE_WAIT_MS = 180000;
constexpr int64_t kCeRows = 1000000;
// The one row whose divisor is 0.
constexpr int64_t kCeZeroRow = 654321;

class ClusterStageEnd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "SQW", "SQW"};
    c_ = new Cluster(o);
    c_->start_all();
    ASSERT_TRUE(cluster_serving(*c_, CE_WAIT_MS)) << c_->outs();
    for (int k = 1; k <= 3; ++k) {
      ASSERT_TRUE(cluster_login(*c_, k, cl_[k])) << "node " << k << ": " << cl_[k].refusal() << c_->outs();
      cl_[k].set_timeout(300);
    }
    ZmClient &c = cl_[1];
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET max_trans_modify TO 0"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CREATE TABLE ce (k INTEGER, d INTEGER, v VARCHAR(40)) PARTITION BY HASH (k) "
                                      "PARTITIONS 6 COPY NUMBER 1"));
    ASSERT_NO_FATAL_FAILURE(sql_fill_doubled(c, "ce", "k", kCeRows, [](const std::string &k) {
      return "CASE WHEN " + k + " = " + std::to_string(kCeZeroRow) + " THEN 0 ELSE 1 END, RPAD(TO_CHAR(" + k +
             "), 30, 'e')";
    }));
    ASSERT_EQ(sql_one(c, "SELECT COUNT(*) FROM ce"), kCeRows);
    for (int k = 1; k <= 3; ++k) ASSERT_NO_FATAL_FAILURE(sql_ok(cl_[k], "SET auto_use_eje ON"));
    ready_ = true;
  }
  static void TearDownTestSuite() {
    for (ZmClient &c : cl_) c.close();
    delete c_;
    c_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << "the cluster or its table did not come up";
  }

  // Each node's busy task workers while none of its stages runs.
  void note_idle() {
    for (int k = 1; k <= 3; ++k) {
      idle_[k] = cluster_idle_workers(cl_[k]);
      ASSERT_GE(idle_[k], 0) << "node " << k;
    }
  }
  // No node has more workers at work than before the statement, once the
  // stages it cancelled have had time to end.
  void expect_idle(const std::string &after) {
    for (int k = 1; k <= 3; ++k) {
      int64_t busy = 0;
      for (int i = 0; i < 100 && (busy = cluster_busy_workers(cl_[k])) > idle_[k]; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_LE(busy, idle_[k]) << "task workers busy on node " << k << " past " << after;
    }
  }
  // Collectors allowed, `q` gets one.
  void expect_staged(ZmClient &c, const std::string &q) {
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET auto_eje_cast TO 0"));
    const std::string plan = sql_plan(c, q);
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
  }

  static Cluster *c_;
  static ZmClient cl_[4];
  static bool ready_;
  int64_t idle_[4] = {};
};

Cluster *ClusterStageEnd::c_ = nullptr;
ZmClient ClusterStageEnd::cl_[4];
bool ClusterStageEnd::ready_ = false;

// Five rows come back, and nothing of the statement keeps a worker on
// any node: the numbering stays on the client's node over the collector,
// and the scan stages on all three, cut short by the bound, are
// cancelled. With a bound no row reaches they run to their ends: every
// node's stages print their end lines, which count every row once.
TEST_F(ClusterStageEnd, RownumAnswersFiveRowsAndLeavesEveryNodeIdle) {
  const std::string q = "SELECT k, v FROM ce WHERE ROWNUM <= 5";
  for (int k : {1, 2}) {
    SCOPED_TRACE("client on node " + std::to_string(k));
    ZmClient &c = cl_[k];
    ASSERT_NO_FATAL_FAILURE(expect_staged(c, q));
    const std::string plan = sql_plan(c, q);
    size_t num = plan.find("SubQuery"), coll = plan.find("EjCollector"), scan = plan.find("SeqScan");
    EXPECT_TRUE(num != std::string::npos && scan != std::string::npos && num < coll && coll < scan) << plan;
    ASSERT_NO_FATAL_FAILURE(note_idle());
    for (int i = 0; i < 3; ++i) {
      const std::vector<std::string> rows = sql_lines(c, q);
      EXPECT_EQ(rows.size(), 5u);
      for (const std::string &r : rows) {
        const int64_t key = std::stoll(r.substr(0, r.find('|')));
        EXPECT_TRUE(key >= 0 && key < kCeRows) << r;
      }
    }
    // Under a count the numbering's stages end with the statement too.
    EXPECT_EQ(sql_one(c, "SELECT COUNT(k) FROM (SELECT k FROM ce WHERE ROWNUM <= 5)"), 5);
    expect_idle("ROWNUM <= 5");
    // The session and the table go on: a staged count reads every row.
    EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ce"), kCeRows);
  }
  ZmClient &c = cl_[3];
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET auto_eje_cast TO 0"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET DEBUG_PRINT ON"));
  size_t from[4] = {0, c_->out_size(1), c_->out_size(2), c_->out_size(3)};
  EXPECT_EQ(sql_one(c, "SELECT COUNT(k) FROM (SELECT k FROM ce WHERE ROWNUM <= 2000000)"), kCeRows);
  const std::regex end_line("eje_mode=6 eje_num=([0-9]+)");
  int64_t sum = 0;
  int nodes = 0;
  // A stage may print its line after the answer reached the client.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    sum = 0;
    nodes = 0;
    for (int k = 1; k <= 3; ++k) {
      const std::string out = c_->out(k, from[k]);
      bool any = false;
      for (std::sregex_iterator it(out.begin(), out.end(), end_line), e; it != e; ++it, any = true)
        sum += std::stoll((*it)[1].str());
      if (any) ++nodes;
    }
    if (sum >= kCeRows || std::chrono::steady_clock::now() > deadline) break;
    for (int k = 1; k <= 3; ++k) c_->wait_for(k, "eje_num=", 100, c_->out_size(k));
  }
  EXPECT_EQ(sum, kCeRows) << c_->outs();
  EXPECT_EQ(nodes, 3) << c_->outs();
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET DEBUG_PRINT OFF"));
}

// A cursor over a staged read of every row fetches five and is closed:
// while it is open the stages on every node wait for credit, each holding
// a task worker; the close cancels them on all three.
TEST_F(ClusterStageEnd, EarlyCloseCancelsTheStagesOnEveryNode) {
  ZmClient &c = cl_[2];
  const std::string q = "SELECT k, v FROM ce";
  ASSERT_NO_FATAL_FAILURE(expect_staged(c, q));
  ASSERT_NO_FATAL_FAILURE(note_idle());
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DECLARE ec CURSOR FOR " + q));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "OPEN ec"));
    ZmResult r = c.exec("FETCH 5 FROM ec");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.rows.size(), 5u);
    for (int k = 1; k <= 3; ++k) {
      int64_t busy = 0;
      for (int n = 0; n < 50 && (busy = cluster_busy_workers(cl_[k])) <= idle_[k]; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_GT(busy, idle_[k]) << "no stage of the open cursor holds a worker on node " << k;
    }
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CLOSE ec"));
    expect_idle("the cursor's close");
  }
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ce"), kCeRows);
}

// The stage that meets the zero divisor fails the statement with the
// serial plan's error; the other stages on all three nodes end.
TEST_F(ClusterStageEnd, StageErrorFailsTheStatementAndLeavesEveryNodeIdle) {
  ZmClient &c = cl_[1];
  const std::string q = "SELECT k, v FROM ce WHERE 100 / d > 0";
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET auto_eje_cast TO -1"));
  ZmResult serial = c.exec(q);
  ASSERT_FALSE(serial.ok()) << serial.rows.size() << " rows";
  for (int k : {1, 3}) {
    SCOPED_TRACE("client on node " + std::to_string(k));
    ZmClient &ck = cl_[k];
    ASSERT_NO_FATAL_FAILURE(expect_staged(ck, q));
    ASSERT_NO_FATAL_FAILURE(note_idle());
    for (int i = 0; i < 2; ++i) {
      ZmResult staged = ck.exec(q);
      EXPECT_FALSE(staged.ok()) << staged.rows.size() << " rows";
      EXPECT_EQ(staged.code, serial.code) << staged.error;
    }
    expect_idle("the stage's error");
    EXPECT_EQ(sql_one(ck, "SELECT COUNT(*) FROM ce WHERE d = 1"), kCeRows - 1);
  }
}

// The rows a cursor over ce gave in two fetches: every row once, `more`
// rows beyond them with keys summing to `more_sum`, none with the value
// (d = 2) changed after its OPEN.
void expect_rows_of_open(const ZmResult &first, const ZmResult &rest, int64_t more = 0, int64_t more_sum = 0) {
  int64_t rows = 0, sum = 0, late = 0;
  for (const ZmResult *r : {&first, &rest})
    for (size_t i = 0; i < r->rows.size(); ++i, ++rows) {
      sum += std::stoll(r->text(i, 0));
      if (r->text(i, 1) == "2") ++late;
    }
  EXPECT_EQ(rows, kCeRows + more);
  EXPECT_EQ(sum, kCeRows * (kCeRows - 1) / 2 + more_sum);
  EXPECT_EQ(late, 0);
}

// A cursor's stages read on after its transaction ended and the
// session's next statements took its record, and after a commit that
// changed rows they had not reached: at every snapshot level, REPEATABLE
// READ and SERIALIZABLE among them (where a query's command counts as
// writing), the cursor gives every row once, as of its OPEN.
TEST_F(ClusterStageEnd, CursorKeepsItsRowsOnceItsTransactionEnded) {
  struct Level {
    const char *name;
    const char *set;
  };
  // CONSISTENCY READ is no word of the grammar's: its number is set.
  const Level levels[] = {{"CONSISTENCY READ", "ALTER SESSION SET SESSION_ISO_LEVEL = 2"},
                          {"REPEATABLE READ", "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"},
                          {"SERIALIZABLE", "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE"}};
  ZmClient &c = cl_[2];
  ZmClient &w = cl_[3];
  const std::string q = "SELECT k, d FROM ce";
  for (const Level &lv : levels) {
    SCOPED_TRACE(lv.name);
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, lv.set));
    ASSERT_NO_FATAL_FAILURE(expect_staged(c, q));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DECLARE kc CURSOR FOR " + q));
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "OPEN kc"));
    ZmResult first = c.exec("FETCH 5 FROM kc");
    ASSERT_TRUE(first.ok()) << first.error;
    // A thousand rows spread over every store change, committed.
    ASSERT_NO_FATAL_FAILURE(sql_ok(w, "UPDATE ce SET d = 2 WHERE MOD(k, 1000) = 7"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(w, "COMMIT"));
    // The session's next statements: the second one's transaction began
    // after the change.
    ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SELECT COUNT(*) FROM ce WHERE d = 2"));
    EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ce WHERE d = 2"), 1000);
    ZmResult rest = c.exec("FETCH 2000000 FROM kc");
    ASSERT_TRUE(rest.ok()) << rest.error;
    expect_rows_of_open(first, rest);
    ASSERT_NO_FATAL_FAILURE(sql_ok(w, "UPDATE ce SET d = 1 WHERE d = 2"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(w, "COMMIT"));
  }
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"));
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ce WHERE d = 1"), kCeRows - 1);
}

// The cursor's own transaction inserts ten rows over the nodes, opens the
// cursor, then updates, deletes or inserts rows on every node: the stages
// reading them there give the rows of the OPEN, the ten among them, as a
// serial cursor does, at every level.
TEST_F(ClusterStageEnd, CursorHidesItsTransactionsLaterChanges) {
  struct Change {
    const char *name;
    const char *sql;
  };
  const Change changes[] = {{"update", "UPDATE ce SET d = 2 WHERE MOD(k, 1000) = 7"},
                            {"delete", "DELETE FROM ce WHERE MOD(k, 1000) = 7"},
                            {"insert", "INSERT INTO ce SELECT k + 3000000, 2, v FROM ce WHERE MOD(k, 1000) = 7"}};
  ZmClient &c = cl_[2];
  const std::string q = "SELECT k, d FROM ce";
  // Ten keys above the table's, one in every 100,000 (the seventh of each
  // thousand among them, so the later changes reach them too).
  constexpr int64_t kMoreSum = 10 * 2000000 + 4500000 + 10 * 7;
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET AUTO COMMIT OFF"));
  for (int level = 1; level <= 4; ++level)
    for (const Change &ch : changes) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + ch.name);
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, "ALTER SESSION SET SESSION_ISO_LEVEL = " + std::to_string(level)));
      ASSERT_NO_FATAL_FAILURE(expect_staged(c, q));
      ASSERT_NO_FATAL_FAILURE(
          sql_ok(c, "INSERT INTO ce SELECT k + 2000000, d, v FROM ce WHERE MOD(k, 100000) = 7"));
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, "DECLARE hc CURSOR FOR " + q));
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, "OPEN hc"));
      ZmResult first = c.exec("FETCH 5 FROM hc");
      ASSERT_TRUE(first.ok()) << first.error;
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, ch.sql));
      ZmResult rest = c.exec("FETCH 3000000 FROM hc");
      ASSERT_TRUE(rest.ok()) << rest.error;
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, "CLOSE hc"));
      ASSERT_NO_FATAL_FAILURE(sql_ok(c, "ROLLBACK"));
      expect_rows_of_open(first, rest, 10, kMoreSum);
    }
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET AUTO COMMIT ON"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(c, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"));
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ce WHERE d = 1"), kCeRows - 1);
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM ce"), kCeRows);
}

}  // namespace
