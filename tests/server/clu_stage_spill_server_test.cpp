// Hash stages past their work memory on a three-node `zamo` cluster whose
// nodes give each hash table 1 MB (max_hash_mem): joins, set operations
// and DISTINCT spill to partitions on every node and still give the serial
// plan's multisets; hash grouping, which may not spill, fails with 1040,
// every node ends the statement's stages, and the session's next
// statements run.
#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

constexpr int HS_WAIT_MS = 120000;

void hs_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

// The end lines of the stages of `step` on node k past `from`.
int hs_end_lines(Cluster &c, int k, size_t from, int step) {
  const std::string out = c.out(k, from);
  const std::regex line("step=" + std::to_string(step) + " lpu=[0-9]+ aim_step=[0-9]+ eje_mode=[0-9]+ eje_num=");
  return (int)std::distance(std::sregex_iterator(out.begin(), out.end(), line), std::sregex_iterator());
}

// Doubles table t (rows numbered 0..have-1 by column `num`) up to `rows`
// rows, the columns of row number x being cols("x"), committing every
// 8,000 rows (a transaction changes at most 10,000).
void hs_double(ZmClient &c, const std::string &t, const std::string &num, int rows,
               const std::function<std::string(const std::string &)> &cols) {
  for (int have = 250; have < rows; have *= 2)
    for (int at = 0; at < have; at += 8000) {
      ASSERT_NO_FATAL_FAILURE(hs_ok(c, "INSERT INTO " + t + " SELECT " + cols(num + " + " + std::to_string(have)) +
                                           " FROM " + t + " WHERE " + num + " >= " + std::to_string(at) + " AND " +
                                           num + " < " + std::to_string(std::min(at + 8000, have))));
      ASSERT_NO_FATAL_FAILURE(hs_ok(c, "COMMIT"));
    }
}

// The step of the first `op` in the plan text, -1 when it is not there.
int hs_step(const std::string &plan, const std::string &op) {
  size_t at = plan.find(op);
  if (at == std::string::npos) return -1;
  size_t d = plan.find_first_of("0123456789", at + op.size());
  return d == std::string::npos ? -1 : std::stoi(plan.substr(d));
}

class ClusterStageSpill : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "SQW", "SQW"};
    o.max_hash_mem = 1;
    c_ = new Cluster(o);
    c_->start_all();
  }
  static void TearDownTestSuite() {
    delete c_;
    c_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(cluster_serving(*c_, HS_WAIT_MS)) << c_->outs();
    ASSERT_TRUE(cluster_login(*c_, 1, cl_)) << cl_.refusal() << c_->outs();
    cl_.set_timeout(300);
  }
  static Cluster *c_;
  ZmClient cl_;
};

Cluster *ClusterStageSpill::c_ = nullptr;

}  // namespace

// sl and sr: 32,000 rows each of a 300-byte pad (sl's keys 0..15,999
// twice, sr's 8,000..39,999 once, every 29th key NULL), 10 MB a table:
// the serial plan's 16 partitions fit in 1 MB each. The collector's four
// processing elements over three nodes get about 8,000 rows each, 1.8 MB
// past the 2,000 rows a stage keeps in its own memory, so every stage
// spills.
TEST_F(ClusterStageSpill, HashStagesPastWorkMemoryGiveTheSerialRows) {
  constexpr int ROWS = 32000;
  ZmClient &c = cl_;
  for (const char *t : {"sl", "sr"}) {
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, std::string("CREATE TABLE ") + t +
                                         " (n INTEGER, k INTEGER, pad VARCHAR(400)) PARTITION BY HASH (n) "
                                         "PARTITIONS 6"));
    // The columns of row number `n` (an expression).
    auto cols = [&](const std::string &n) {
      const std::string key = t[1] == 'l' ? "MOD(" + n + ", " + std::to_string(ROWS / 2) + ")"
                                          : n + " + " + std::to_string(ROWS / 4);
      return n + ", CASE WHEN MOD(" + n + ", 29) = 5 THEN NULL ELSE " + key + " END, RPAD(CHR(97 + MOD(" + n +
             ", 26)), 300, 'x')";
    };
    std::string sql = std::string("INSERT INTO ") + t + " ";
    for (int i = 0; i < 250; ++i) sql += std::string(i ? " UNION ALL " : "") + "SELECT " + cols(std::to_string(i)) + " FROM DUAL";
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, sql));
    ASSERT_NO_FATAL_FAILURE(hs_double(c, t, "n", ROWS, [&](const std::string &n) { return cols(n); }));
  }
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM sl"), ROWS);
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_use_eje ON"));
  struct Case {
    std::string sql, op;
  };
  const std::vector<Case> cases = {
      {"SELECT l.n, r.n, r.pad FROM sl l JOIN sr r ON l.k = r.k", "HashJoin"},
      {"SELECT l.n, r.n, r.pad FROM sl l FULL JOIN sr r ON l.k = r.k", "HashJoin"},
      {"SELECT k, pad FROM (SELECT k, pad FROM sl UNION SELECT k, pad FROM sr) x", "Union"},
      {"SELECT k, pad FROM (SELECT k, pad FROM sl INTERSECT SELECT k, pad FROM sr) x", "Intersect"},
      {"SELECT k, pad FROM (SELECT k, pad FROM sl MINUS SELECT k, pad FROM sr) x", "Except"},
      {"SELECT DISTINCT k, pad FROM sl", "Distinct"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.sql);
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO -1"));
    std::vector<std::string> serial = sql_lines(c, k.sql);
    ASSERT_FALSE(serial.empty());
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO 0"));
    const std::string plan = sql_plan(c, k.sql);
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    const int step = hs_step(plan, k.op);
    EXPECT_GE(step, 0) << plan;
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET DEBUG_PRINT ON"));
    size_t from[4] = {0, c_->out_size(1), c_->out_size(2), c_->out_size(3)};
    std::vector<std::string> got = sql_lines(c, k.sql);
    EXPECT_EQ(got.size(), serial.size());
    EXPECT_TRUE(got == serial);
    // The operator's stages ran on every node.
    for (int n = 1; n <= 3; ++n) {
      for (int i = 0; i < 300 && hs_end_lines(*c_, n, from[n], step) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_GT(hs_end_lines(*c_, n, from[n], step), 0) << "node " << n << "\n" << plan;
    }
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET DEBUG_PRINT OFF"));
  }
}

// 64,000 groups of 90-byte texts (16,000 a stage) do not fit in 1 MB:
// the grouping stages fail, the client gets 1040 whichever node failed
// first, and the next staged grouping runs on every node.
TEST_F(ClusterStageSpill, GroupsPastWorkMemoryRaise1040OnEveryNode) {
  ZmClient &c = cl_;
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "CREATE TABLE gb (k INTEGER, v VARCHAR(100)) PARTITION BY HASH (k) PARTITIONS 6"));
  std::string sql = "INSERT INTO gb VALUES ";
  for (int i = 0; i < 250; ++i) sql += std::string(i ? "," : "") + "(" + std::to_string(i) + ",'" + std::string(90, 'v') + std::to_string(i) + "')";
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, sql));
  ASSERT_NO_FATAL_FAILURE(hs_double(c, "gb", "k", 64000, [](const std::string &k) {
    return k + ", RPAD('v', 90, 'v') || TO_CHAR(" + k + ")";
  }));
  const std::string q = "SELECT v, COUNT(*), MAX(k) FROM gb GROUP BY v";
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO -1"));
  EXPECT_EQ(sql_lines(c, q).size(), 64000u);
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO 0"));
  const std::string plan = sql_plan(c, q);
  ASSERT_NE(plan.find("EjCollector"), std::string::npos) << plan;
  ASSERT_GE(hs_step(plan, "HashGroup"), 0) << plan;
  const std::string few = "SELECT MOD(k, 10), COUNT(*), MIN(v) FROM gb GROUP BY MOD(k, 10)";
  const std::string few_plan = sql_plan(c, few);
  const int few_step = hs_step(few_plan, "HashGroup");
  ASSERT_GE(few_step, 0) << few_plan;
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO -1"));
  const std::vector<std::string> few_serial = sql_lines(c, few);
  ASSERT_EQ(few_serial.size(), 10u);
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO 0"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZmResult r = c.exec(q);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code, err_info_tab[1040].code) << r.error;
    // The next statement's grouping stages run on every node.
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET DEBUG_PRINT ON"));
    size_t from[4] = {0, c_->out_size(1), c_->out_size(2), c_->out_size(3)};
    EXPECT_EQ(sql_lines(c, few), few_serial);
    for (int n = 1; n <= 3; ++n) {
      for (int i = 0; i < 300 && hs_end_lines(*c_, n, from[n], few_step) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_GT(hs_end_lines(*c_, n, from[n], few_step), 0) << "node " << n << "\n" << few_plan;
    }
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET DEBUG_PRINT OFF"));
  }
  // No stage still reads the table.
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "DROP TABLE gb"));
}

// Rows of an integer and one fixed text, as the UNION benchmark's: their
// whole-row tags share their low bits, so a stage's spilled rows all fell
// in one partition, past 1 MB, and the statement failed with 64. 48,000
// rows a side (some 3 MB a stage) spread over the partitions and load.
// So do a staged DISTINCT and a hash join over values alike in their low
// bytes: k's quotient by the four stages has its low six bits 0, and
// a * 256 beside a fixed text gives distinct rows whose hashes share their
// low bits (the 100-byte text p makes the build side and the distinct
// rows spill).
TEST_F(ClusterStageSpill, UnionOfRowsAlikeInTheirLowBytesSpreadsItsPartitions) {
  constexpr int ROWS = 48000;
  ZmClient &c = cl_;
  ASSERT_NO_FATAL_FAILURE(hs_ok(
      c, "CREATE TABLE su (a INTEGER, c VARCHAR(40), k INTEGER, p VARCHAR(100)) PARTITION BY HASH (a) PARTITIONS 6"));
  ASSERT_NO_FATAL_FAILURE(
      hs_ok(c, "INSERT INTO su VALUES (1, 'a row of the benchmark table, 38 bytes', 257, RPAD('p', 100, 'p'))"));
  // Doubled 8,000 rows a transaction (one changes at most 10,000).
  for (int have = 1; have < ROWS;) {
    const int add = std::min(have, ROWS - have);
    const std::string a = "a + " + std::to_string(have);
    for (int at = 0; at < add; at += 8000) {
      ASSERT_NO_FATAL_FAILURE(hs_ok(c, "INSERT INTO su SELECT " + a + ", c, (" + a + ") * 256 + MOD(" + a +
                                           ", 4), p FROM su WHERE a > " + std::to_string(at) + " AND a <= " +
                                           std::to_string(std::min(at + 8000, add))));
      ASSERT_NO_FATAL_FAILURE(hs_ok(c, "COMMIT"));
    }
    have += add;
  }
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_use_eje ON"));
  // The serial hash join puts these keys in one partition too (64): the
  // answers, one row per a, are written out instead.
  std::vector<std::string> joined, distinct;
  for (int a = 1; a <= ROWS; ++a) {
    joined.push_back(std::to_string(a) + "|" + std::to_string(a) + "|" + std::string(100, 'p'));
    distinct.push_back(std::to_string(a * 256) + "|" + std::string(100, 'p'));
  }
  std::sort(joined.begin(), joined.end());
  std::sort(distinct.begin(), distinct.end());
  struct Case {
    std::string sql, op;
    size_t rows;
    const std::vector<std::string> *want;  // null: the serial plan's
  };
  const std::vector<Case> cases = {
      {"SELECT a, c FROM (SELECT a, c FROM su UNION SELECT a + 1000000, c FROM su) x", "Union", 2u * ROWS, nullptr},
      {"SELECT DISTINCT a * 256, p FROM su", "Distinct", ROWS, &distinct},
      {"SELECT l.a, r.a, r.p FROM su l JOIN su r ON l.k = r.k", "HashJoin", ROWS, &joined},
  };
  for (const Case &q : cases) {
    SCOPED_TRACE(q.sql);
    std::vector<std::string> serial;
    if (q.want) {
      serial = *q.want;
    } else {
      ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO -1"));
      serial = sql_lines(c, q.sql);
    }
    ASSERT_EQ(serial.size(), q.rows);
    ASSERT_NO_FATAL_FAILURE(hs_ok(c, "SET auto_eje_cast TO 0"));
    const std::string plan = sql_plan(c, q.sql);
    EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
    EXPECT_GE(hs_step(plan, q.op), 0) << plan;
    const std::vector<std::string> got = sql_lines(c, q.sql);
    EXPECT_EQ(got.size(), serial.size());
    EXPECT_TRUE(got == serial);
  }
  ASSERT_NO_FATAL_FAILURE(hs_ok(c, "DROP TABLE su"));
}
