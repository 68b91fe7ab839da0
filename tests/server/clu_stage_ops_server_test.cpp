// Joins, sub-query links, set operations, aggregates, groupings, windows
// and WITH queries run as stages on a three-node `zamo` cluster, every
// node storing: over tables of one copy and of three, each case gives the
// serial plan's multiset, and its operator's stages (the step EXPLAIN
// names) print their end lines on the nodes of their processing elements.
// A node killed while a staged join reads from it fails the statement
// with 1125, and the survivors keep no stage of it.
#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "cluster/msg/net_fault.h"
#include "common/tpch_data.h"
#include "common/zm_client.h"
#include "server/cluster_harness.h"
#include "server/logic_run.h"
#include "server/server_proc.h"
#include "server/soak.h"
#include "server/sql_session.h"

namespace {

constexpr int CO_WAIT_MS = 120000;

void co_ok(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  ASSERT_TRUE(r.ok()) << sql << ": " << r.error;
}

std::string co_subst(std::string q, const std::string &sfx) {
  for (size_t at = q.find('@'); at != std::string::npos; at = q.find('@', at + 1)) q.replace(at, 1, sfx);
  return q;
}

void co_fill(ZmClient &c, const std::string &t, int rows, const std::function<std::string(int)> &row) {
  for (int b = 0; b < rows; b += 200) {
    std::string sql = "INSERT INTO " + t + " VALUES ";
    for (int i = b; i < rows && i < b + 200; ++i) sql += std::string(i > b ? "," : "") + row(i);
    ASSERT_NO_FATAL_FAILURE(co_ok(c, sql));
  }
}

// The tables of one copy count (suffix 1 or 3): oa 1200 rows (keys 0..399
// three times, NULL keys, NULL texts), ob 300 rows (keys 200..499, half
// without a partner in oa, NULL keys), oe empty, os 7 rows probing ob's
// index. oa and ob have an index on k.
void co_tables(ZmClient &c, int copies) {
  const std::string sfx = std::to_string(copies);
  const std::string tail = " PARTITION BY HASH (k) PARTITIONS 6 COPY NUMBER " + sfx;
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "CREATE TABLE oa" + sfx + " (k INTEGER, g INTEGER, v VARCHAR(40))" + tail));
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "CREATE TABLE ob" + sfx + " (k INTEGER, w INTEGER)" + tail));
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "CREATE TABLE oe" + sfx + " (k INTEGER, w INTEGER)" + tail));
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "CREATE TABLE os" + sfx + " (k INTEGER, w INTEGER)" + tail));
  auto num = [](int x, bool null) { return null ? std::string("NULL") : std::to_string(x); };
  ASSERT_NO_FATAL_FAILURE(co_fill(c, "oa" + sfx, 1200, [&](int i) {
    std::string v = i % 7 == 3 ? "NULL" : "'v" + std::to_string(i % 23) + (i % 4 ? "" : std::string(20, 'x')) + "'";
    return "(" + num(i % 400, i % 17 == 5) + "," + std::to_string(i % 13) + "," + v + ")";
  }));
  ASSERT_NO_FATAL_FAILURE(co_fill(c, "ob" + sfx, 300, [&](int i) {
    return "(" + num(200 + i, i % 11 == 4) + "," + num(i % 50, i % 9 == 2) + ")";
  }));
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "INSERT INTO os" + sfx +
                                       " VALUES (1, 5), (250, 50), (NULL, 1), (499, 2), (4000, 7), (300, NULL), "
                                       "(260, 39)"));
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "CREATE INDEX oak" + sfx + " ON oa" + sfx + " (k)"));
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "CREATE INDEX obk" + sfx + " ON ob" + sfx + " (k)"));
  ASSERT_NO_FATAL_FAILURE(co_ok(c, "COMMIT"));
}

// The step of the first `op` in the plan text, -1 when it is not there.
int co_step(const std::string &plan, const std::string &op) {
  size_t at = plan.find(op);
  if (at == std::string::npos) return -1;
  size_t d = plan.find_first_of("0123456789", at + op.size());
  return d == std::string::npos ? -1 : std::stoi(plan.substr(d));
}

// The steps the plan text names ("Op[(step input) ...").
std::set<int> co_named_steps(const std::string &plan) {
  std::set<int> steps;
  const std::regex at("\\[\\(([0-9]+) ");
  for (std::sregex_iterator it(plan.begin(), plan.end(), at), e; it != e; ++it) steps.insert(std::stoi((*it)[1].str()));
  return steps;
}

// The nodes whose output past from[k] has an end line of a step `pick`
// takes, read on until `want` of them have one or 15 s pass.
int co_nodes_of_step(Cluster &c, const size_t *from, const std::function<bool(int)> &pick, int want) {
  const std::regex line("step=([0-9]+) lpu=[0-9]+ aim_step=[0-9]+ eje_mode=[0-9]+ eje_num=");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    int nodes = 0;
    for (int k = 1; k <= 3; ++k) {
      std::string out = c.out(k, from[k]);
      for (std::sregex_iterator it(out.begin(), out.end(), line), e; it != e; ++it)
        if (pick(std::stoi((*it)[1].str()))) {
          ++nodes;
          break;
        }
    }
    if (nodes >= want || std::chrono::steady_clock::now() > end) return nodes;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

struct CoCase {
  std::string sql;  // '@' stands for the copy count's table suffix
  std::string op;   // the plan's operator whose stages are looked for;
                    // "": the stages of steps the plan does not name
                    // (a window's, a WITH query's sub-queries')
  int nodes;        // the fewest nodes those stages run on
  bool first_rows;  // asked in a session optimising for the first rows
};

}  // namespace

TEST(ClusterStageOps, OperatorsGiveTheSerialRowsOnEveryCopyCount) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient all, first;
  for (ZmClient *cl : {&all, &first}) {
    cl->set_timeout(120);
    ASSERT_TRUE(cl->connect(c.listen_port(1)));
  }
  ASSERT_TRUE(sysdba_login(all, c.home(1), "SYSTEM", "RESULT=CHAR")) << all.refusal() << c.outs();
  ASSERT_TRUE(sysdba_login(first, c.home(1), "SYSTEM", "RESULT=CHAR OPTIMIZER_MODE=FIRST_ROWS")) << first.refusal();
  for (int copies : {1, 3}) ASSERT_NO_FATAL_FAILURE(co_tables(all, copies));
  const std::vector<CoCase> cases = {
      // Hash joins: the four forms, a condition past the keys, an empty side.
      {"SELECT a.k, a.v, b.w FROM oa@ a JOIN ob@ b ON a.k = b.k", "HashJoin", 2, false},
      {"SELECT a.k, a.v, b.w FROM oa@ a LEFT JOIN ob@ b ON a.k = b.k", "HashJoin", 2, false},
      {"SELECT a.k, b.k, b.w FROM oa@ a RIGHT JOIN ob@ b ON a.k = b.k", "HashJoin", 2, false},
      {"SELECT a.k, b.k, b.w FROM oa@ a FULL JOIN ob@ b ON a.k = b.k", "HashJoin", 2, false},
      {"SELECT a.v, b.w FROM oa@ a LEFT JOIN ob@ b ON a.k = b.k AND b.w > 20 WHERE a.g < 7", "HashJoin", 2, false},
      {"SELECT a.v, b.w FROM oa@ a JOIN ob@ b ON a.k = b.k AND b.w < a.g", "HashJoin", 2, false},
      {"SELECT a.k, e.w FROM oa@ a JOIN oe@ e ON a.k = e.k", "Join", 2, false},
      {"SELECT a.k, e.w FROM oa@ a LEFT JOIN oe@ e ON a.k = e.k", "Join", 2, false},
      // Nested loops (no equality); a full join is one stage.
      {"SELECT a.k, b.w FROM ob@ a JOIN ob@ b ON a.k < b.k - 290", "NestJoin", 2, false},
      {"SELECT a.k, b.w FROM ob@ a LEFT JOIN ob@ b ON a.k < b.k - 290", "NestJoin", 2, false},
      {"SELECT a.k, b.w FROM ob@ a FULL JOIN ob@ b ON a.k < b.k - 290", "NestJoin", 1, false},
      // Index joins: the small side's rows probe the large side's index.
      {"SELECT a.v, b.k, b.w FROM ob@ b JOIN oa@ a ON a.k = b.k", "IndexJoin", 2, true},
      {"SELECT a.v, b.k, b.w FROM ob@ b LEFT JOIN oa@ a ON a.k = b.k", "IndexJoin", 2, true},
      // Semi and anti joins as hash links, IN and NOT IN (NULLs both sides),
      // ANY and ALL.
      {"SELECT k, g FROM oa@ a WHERE EXISTS (SELECT 1 FROM ob@ b WHERE b.k = a.k)", "HashLink", 2, false},
      {"SELECT k, g FROM oa@ a WHERE NOT EXISTS (SELECT 1 FROM ob@ b WHERE b.k = a.k)", "HashLink", 2, false},
      {"SELECT k, v FROM oa@ WHERE k IN (SELECT k FROM ob@)", "HashLink", 2, false},
      {"SELECT k, v FROM oa@ WHERE k NOT IN (SELECT k FROM ob@)", "HashLink", 2, false},
      {"SELECT k, v FROM oa@ WHERE k NOT IN (SELECT k FROM ob@ WHERE k IS NOT NULL)", "HashLink", 2, false},
      {"SELECT k, g FROM oa@ a WHERE g > ANY (SELECT w FROM ob@ b WHERE b.k = a.k)", "HashLink", 2, false},
      {"SELECT k, g FROM oa@ a WHERE g >= ALL (SELECT w FROM ob@ b WHERE b.k = a.k)", "HashLink", 2, false},
      // Index links: a small table's rows probing ob's index.
      {"SELECT k, w FROM os@ s WHERE EXISTS (SELECT 1 FROM ob@ b WHERE b.k = s.k)", "IndexLink", 1, false},
      {"SELECT k, w FROM os@ s WHERE NOT EXISTS (SELECT 1 FROM ob@ b WHERE b.k = s.k)", "IndexLink", 1, false},
      {"SELECT k, w FROM os@ WHERE k IN (SELECT k FROM ob@)", "IndexLink", 1, false},
      // Set operations with duplicates and NULL columns.
      {"SELECT k, v FROM (SELECT k, v FROM oa@ UNION SELECT k, NULL FROM ob@) x", "Union", 2, false},
      {"SELECT k, v FROM (SELECT k, v FROM oa@ UNION ALL SELECT k, NULL FROM ob@) x", "Union", 2, false},
      {"SELECT k FROM (SELECT k FROM oa@ INTERSECT SELECT k FROM ob@) x", "Intersect", 2, false},
      {"SELECT k FROM (SELECT k FROM oa@ MINUS SELECT k FROM ob@) x", "Except", 2, false},
      {"SELECT k FROM (SELECT k FROM ob@ EXCEPT SELECT k FROM oa@) x", "Except", 2, false},
      // VARIANCE and STDDEV: over NULLs, an empty table, groups of one row
      // (and one of NULL keys); a grouping of some 70,000 groups.
      {"SELECT VARIANCE(k), STDDEV(k), VARIANCE(w), STDDEV(w), COUNT(*) FROM ob@", "Aggr", 1, false},
      {"SELECT VARIANCE(w), STDDEV(w), COUNT(*) FROM oe@", "Aggr", 1, false},
      {"SELECT g, VARIANCE(k), STDDEV(k), VARIANCE(LENGTH(v)), STDDEV(LENGTH(v)) FROM oa@ GROUP BY g", "HashGroup", 2,
       false},
      {"SELECT k, VARIANCE(w), STDDEV(w) FROM ob@ GROUP BY k", "HashGroup", 2, false},
      {"SELECT a.k, b.k, COUNT(*), SUM(b.w) FROM oa@ a, ob@ b WHERE a.g < 3 GROUP BY a.k, b.k", "HashGroup", 2,
       false},
      // Windows: every row on one PE, several groups of different partitions.
      {"SELECT k, g, v, ROW_NUMBER() OVER (PARTITION BY g ORDER BY k, v) FROM oa@", "", 1, false},
      {"SELECT k, g, SUM(k) OVER (PARTITION BY g), COUNT(v) OVER (PARTITION BY k), RANK() OVER (ORDER BY g) FROM "
       "oa@",
       "", 1, false},
      // WITH items read twice by sub-queries that have collectors of their own.
      {"WITH w AS (SELECT k, g FROM oa@ WHERE g > 3) SELECT (SELECT COUNT(k) FROM w), (SELECT SUM(k) FROM w "
       "WHERE g < 9) FROM DUAL",
       "", 2, false},
      {"WITH w AS (SELECT k, w FROM ob@) SELECT (SELECT COUNT(*) FROM w x, w y WHERE x.k = y.k), (SELECT MAX(w) "
       "FROM w) FROM DUAL",
       "", 2, false},
  };
  ASSERT_NO_FATAL_FAILURE(co_ok(all, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(co_ok(first, "SET auto_use_eje ON"));
  for (int copies : {1, 3}) {
    for (const CoCase &k : cases) {
      ZmClient &cl = k.first_rows ? first : all;
      const std::string q = co_subst(k.sql, std::to_string(copies));
      SCOPED_TRACE(q);
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO -1"));
      std::string plan = sql_plan(cl, q);
      EXPECT_EQ(plan.find("EjCollector"), std::string::npos) << plan;
      std::vector<std::string> serial = sql_lines(cl, q);
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
      plan = sql_plan(cl, q);
      // A WITH query itself has no collector: its sub-queries do.
      if (q.rfind("WITH", 0) != 0) {
        EXPECT_NE(plan.find("EjCollector"), std::string::npos) << plan;
      }
      int step = k.op.empty() ? -1 : co_step(plan, k.op);
      if (!k.op.empty()) {
        EXPECT_GE(step, 0) << plan;
      }
      const std::set<int> named = co_named_steps(plan);
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET DEBUG_PRINT ON"));
      size_t from[4] = {0, c.out_size(1), c.out_size(2), c.out_size(3)};
      EXPECT_EQ(sql_lines(cl, q), serial);
      auto pick = [&](int s) { return k.op.empty() ? named.count(s) == 0 : s == step; };
      EXPECT_GE(co_nodes_of_step(c, from, pick, k.nodes), k.nodes) << plan;
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET DEBUG_PRINT OFF"));
    }
    // A single-row sub-query meeting three rows fails as the serial plan
    // does, and the session goes on.
    const std::string q =
        co_subst("SELECT k FROM ob@ b WHERE w = (SELECT g FROM oa@ a WHERE a.k = b.k)", std::to_string(copies));
    for (const char *cast : {"-1", "0"}) {
      ASSERT_NO_FATAL_FAILURE(co_ok(all, std::string("SET auto_eje_cast TO ") + cast));
      EXPECT_EQ(sql_plan(all, q).find("EjCollector") != std::string::npos, cast[0] == '0') << cast;
      ZmResult r = all.exec(q);
      EXPECT_FALSE(r.ok()) << cast;
      EXPECT_EQ(r.code, err_info_tab[960].code) << cast << ": " << r.error;
      EXPECT_EQ(sql_lines(all, co_subst("SELECT COUNT(*) FROM oa@", std::to_string(copies))),
                std::vector<std::string>{"1200"});
    }
    // The session's own uncommitted rows: the stages on other nodes read
    // them in its transaction, as the serial plan does.
    const std::string sfx = std::to_string(copies);
    ASSERT_NO_FATAL_FAILURE(co_ok(first, "INSERT INTO ob" + sfx + " VALUES (5, 1), (6, 2), (7, 3), (NULL, 4), (450, 5)"));
    ASSERT_NO_FATAL_FAILURE(co_ok(first, "INSERT INTO oa" + sfx + " VALUES (470, 1, 'n1'), (471, 2, NULL)"));
    ASSERT_NO_FATAL_FAILURE(co_ok(first, "DELETE FROM oa" + sfx + " WHERE k BETWEEN 250 AND 260"));
    const std::vector<std::pair<std::string, std::string>> own = {
        {"ALL_ROWS", "SELECT a.k, a.v, b.w FROM oa@ a FULL JOIN ob@ b ON a.k = b.k"},
        {"ALL_ROWS", "SELECT k, v FROM oa@ WHERE k NOT IN (SELECT k FROM ob@ WHERE k IS NOT NULL)"},
        {"ALL_ROWS", "SELECT k FROM (SELECT k FROM oa@ UNION SELECT k FROM ob@) x"},
        {"FIRST_ROWS", "SELECT a.v, b.k, b.w FROM ob@ b LEFT JOIN oa@ a ON a.k = b.k"},
        {"FIRST_ROWS", "SELECT k, w FROM os@ WHERE k IN (SELECT k FROM ob@)"},
    };
    for (const auto &[mode, sql] : own) {
      const std::string q = co_subst(sql, sfx);
      SCOPED_TRACE(q);
      ASSERT_NO_FATAL_FAILURE(co_ok(first, "SET OPTIMIZER_MODE TO " + mode));
      ASSERT_NO_FATAL_FAILURE(co_ok(first, "SET auto_eje_cast TO -1"));
      std::vector<std::string> serial = sql_lines(first, q);
      ASSERT_NO_FATAL_FAILURE(co_ok(first, "SET auto_eje_cast TO 0"));
      EXPECT_NE(sql_plan(first, q).find("EjCollector"), std::string::npos);
      EXPECT_EQ(sql_lines(first, q), serial);
    }
    ASSERT_NO_FATAL_FAILURE(co_ok(first, "ROLLBACK"));
    ASSERT_NO_FATAL_FAILURE(co_ok(first, "SET OPTIMIZER_MODE TO FIRST_ROWS"));
  }
}

// Node 3 stops talking to node 1 while a staged statement waits for its
// rows (a full join; a WITH item read twice, whose reference stages read
// the WITH stages of every node), then is killed: the client gets 1125,
// and the survivors run the next statements, staged joins and links over
// the copies left among them, with the serial rows. A fresh cluster for
// each statement.
TEST(ClusterStageOps, NodeKilledMidStatementFailsItWith1125) {
  if (!net_fault_built()) GTEST_SKIP() << "the transport's fault file is not built in";
  const std::vector<std::string> statements = {
      "SELECT a.k, a.v, b.w FROM oa1 a FULL JOIN ob1 b ON a.k = b.k",
      "WITH w AS (SELECT k, g, v FROM oa1) SELECT (SELECT COUNT(v) FROM w), (SELECT SUM(k) FROM w WHERE g < 9) "
      "FROM DUAL",
  };
  for (const std::string &stmt : statements) {
    SCOPED_TRACE(stmt);
    ClusterOpts o;
    o.zamo = true;
    o.roles = {"MSQW", "SQW", "SQW"};
    Cluster c(o);
    c.start_all();
    ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
    ZmClient cl;
    ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
    for (int copies : {1, 3}) ASSERT_NO_FATAL_FAILURE(co_tables(cl, copies));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_use_eje ON"));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
    ASSERT_FALSE(sql_lines(cl, stmt).empty());
    c.set_faults(3, "drop 1\n");
    // The transport reads its fault file every 100 ms.
    for (int i = 0; i < 100 && c.trace_log(3).find("NETFAULT") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(c.trace_log(3).find("NETFAULT"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto q = std::async(std::launch::async, [&] { return cl.exec(stmt); });
    if (q.wait_for(std::chrono::milliseconds(1500)) != std::future_status::timeout) {
      ZmResult early = q.get();
      FAIL() << "the statement ended while node 3 was silent: " << early.rows.size() << " rows, " << early.error;
    }
    c.kill9(3);
    ASSERT_EQ(q.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.outs();
    ZmResult r = q.get();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.code, err_info_tab[1125].code) << r.error;
    ASSERT_TRUE(c.wait_for(1, "On node(3) dead done.", CO_WAIT_MS)) << c.outs();
    for (const std::string &sql :
         {std::string("SELECT a.k, a.v, b.w FROM oa3 a FULL JOIN ob3 b ON a.k = b.k"),
          std::string("SELECT k, v FROM oa3 WHERE k NOT IN (SELECT k FROM ob3 WHERE k IS NOT NULL)"),
          std::string("WITH w AS (SELECT k, g FROM oa3) SELECT (SELECT COUNT(k) FROM w), (SELECT SUM(g) FROM w) "
                      "FROM DUAL")}) {
      SCOPED_TRACE(sql);
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO -1"));
      std::vector<std::string> serial = sql_lines(cl, sql);
      ASSERT_FALSE(serial.empty());
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
      for (int round = 0; round < 3; ++round) EXPECT_EQ(sql_lines(cl, sql), serial) << round;
    }
  }
}

// A table whose first reader on a node is a stage: the node opens it in
// the receiver of the stage's creation call, which does not start in the
// table's database, and compiles its CHECK conditions and function keys
// there. Each query, through an index and by a full scan, gives the
// rows; an index added then is loaded by the nodes holding the table
// while the statement waits; and the other nodes, which opened the tables
// so, still serve and check the condition on their own inserts.
TEST(ClusterStageOps, TablesFirstOpenedByAStageCompileTheirChecksAndFunctionKeys) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE sc (id INTEGER, name VARCHAR(20), qty INTEGER CHECK (VALUE >= 0))"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE sf (id INTEGER, name VARCHAR(20))"));
  ASSERT_NO_FATAL_FAILURE(co_fill(cl, "sc", 400, [](int i) {
    return "(" + std::to_string(i) + ",'n" + std::to_string(i % 50) + "'," + std::to_string(i % 7) + ")";
  }));
  ASSERT_NO_FATAL_FAILURE(co_fill(cl, "sf", 400, [](int i) {
    return "(" + std::to_string(i) + ",'" + (i % 2 ? "n" : "N") + std::to_string(i % 50) + "')";
  }));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE INDEX sc_q ON sc (qty)"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE INDEX sf_up ON sf (UPPER(name))"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
  const struct {
    const char *sql;
    size_t rows;
  } cases[] = {
      {"SELECT /*+ INDEX(sc sc_q) */ id FROM sc WHERE qty = 3", 57},
      {"SELECT /*+ FULL(sc) */ id FROM sc WHERE qty = 3", 57},
      {"SELECT /*+ INDEX(sf sf_up) */ id FROM sf WHERE UPPER(name) = 'N7'", 8},
      {"SELECT /*+ FULL(sf) */ id FROM sf WHERE UPPER(name) = 'N7'", 8},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.sql);
    EXPECT_NE(sql_plan(cl, k.sql).find("EjCollector"), std::string::npos);
    EXPECT_EQ(sql_lines(cl, k.sql).size(), k.rows);
  }
  // A new function key while the other nodes hold the table: they load it
  // from the statement's notice as the statement waits for them.
  cl.set_timeout(60);
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE INDEX sf_both ON sf (name, UPPER(name))"));
  EXPECT_EQ(sql_lines(cl, "SELECT /*+ INDEX(sf sf_both) */ id FROM sf WHERE name = 'n7' AND UPPER(name) = 'N7'").size(),
            8u);
  for (int k = 2; k <= 3; ++k) {
    SCOPED_TRACE(k);
    ZmClient other;
    ASSERT_TRUE(cluster_login(c, k, other)) << other.refusal() << c.outs();
    ASSERT_NO_FATAL_FAILURE(co_ok(other, "INSERT INTO sc VALUES (1000, 'x', 1)"));
    ZmResult bad = other.exec("INSERT INTO sc VALUES (1001, 'y', -1)");
    EXPECT_EQ(bad.code, err_info_tab[366].code) << bad.error;
    ASSERT_NO_FATAL_FAILURE(co_ok(other, "DELETE FROM sc WHERE id = 1000"));
  }
}

// A local temporary table's large objects lie in the session's stores on
// this node: a sort over its rows, whose stages would measure them on the
// other nodes, still gives every length, as does a plain table beside it.
TEST(ClusterStageOps, TemporaryTableLobsAreReadOnTheirNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  for (const char *t : {"CREATE TEMPORARY TABLE lt (id INTEGER, c CLOB)", "CREATE TABLE lp (id INTEGER, c CLOB)"})
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, t));
  for (const std::string t : {"lt", "lp"}) {
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "INSERT INTO " + t + " VALUES (1, REPLICATE('t', 30000)), (2, 'small')"));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "UPDATE " + t + " SET c = REPLICATE('u', 40000) WHERE id = 2"));
  }
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
  for (const std::string t : {"lt", "lp"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(sql_lines(cl, "SELECT id, LENGTH(c) FROM " + t + " ORDER BY id", false),
              (std::vector<std::string>{"1|30000", "2|40000"}));
  }
}

// Sort stages on the other nodes measure large objects through their own
// entries for the objects' global stores, learnt from the locators alone.
// A dropped table or partition frees its stores, and the next ones take
// the numbers again with other copies: each round's stages still read
// every object, over tables of one copy and of three.
TEST(ClusterStageOps, LobsInStoresOfReusedNumbersAreReadOnEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
  auto row = [](int id, int k) {
    return "(" + std::to_string(id) + "," + std::to_string(k) + ",REPLICATE('x', " + std::to_string(12000 + id) + "))";
  };
  auto lengths = [](const std::vector<int> &ids) {
    std::vector<std::string> v;
    for (int id : ids) v.push_back(std::to_string(id) + "|" + std::to_string(12000 + id) + "|x");
    return v;
  };
  for (int copies : {3, 1}) {
    const std::string cn = " COPY NUMBER " + std::to_string(copies);
    // A range table losing a partition and gaining one.
    const std::string r = "lr" + std::to_string(copies);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE " + r +
                                          " (id INTEGER, k INTEGER, c CLOB) PARTITION BY RANGE (k) PARTITIONS (p10 "
                                          "VALUES LESS THAN (10), p20 VALUES LESS THAN (20), p30 VALUES LESS THAN "
                                          "(30))" + cn));
    ASSERT_NO_FATAL_FAILURE(co_fill(cl, r, 60, [&](int i) { return row(i, i % 30); }));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
    const std::string rq = "SELECT id, LENGTH(c), SUBSTR(TO_CHAR(c), 1, 1) FROM " + r + " ORDER BY id";
    EXPECT_NE(sql_plan(cl, rq).find("EjCollector"), std::string::npos);
    std::vector<int> ids;
    for (int i = 0; i < 60; ++i) ids.push_back(i);
    EXPECT_EQ(sql_lines(cl, rq, false), lengths(ids));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "ALTER TABLE " + r + " DROP PARTITION p20"));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "ALTER TABLE " + r + " ADD PARTITION p40 VALUES LESS THAN (40)"));
    ASSERT_NO_FATAL_FAILURE(co_fill(cl, r, 30, [&](int i) { return row(60 + i, 30 + i % 10); }));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
    ids.clear();
    for (int i = 0; i < 90; ++i)
      if (i >= 60 || i % 30 < 10 || i % 30 >= 20) ids.push_back(i);
    EXPECT_EQ(sql_lines(cl, rq, false), lengths(ids));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "DROP TABLE " + r));
    // Tables made and dropped in turn, their stores' numbers reused.
    ids.clear();
    for (int i = 0; i < 60; ++i) ids.push_back(i);
    for (int round = 0; round < 4; ++round) {
      const std::string t = "lh" + std::to_string(copies) + "_" + std::to_string(round);
      SCOPED_TRACE(t);
      ASSERT_NO_FATAL_FAILURE(
          co_ok(cl, "CREATE TABLE " + t + " (id INTEGER, k INTEGER, c CLOB) PARTITION BY HASH (k) PARTITIONS 6" + cn));
      ASSERT_NO_FATAL_FAILURE(co_fill(cl, t, 60, [&](int i) { return row(i, i % 30); }));
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
      EXPECT_EQ(sql_lines(cl, "SELECT id, LENGTH(c), SUBSTR(TO_CHAR(c), 1, 1) FROM " + t + " ORDER BY id", false),
                lengths(ids));
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "DROP TABLE " + t));
    }
  }
}

// Filters comparing object values over a table spread over every node:
// the compare stays on the node the rows reach (object values and their
// constructors do not travel in a storage node's filter), a plain
// condition beside it still goes with the scan; collectors off and on,
// over tables of one copy and of three.
TEST(ClusterStageOps, ObjectValueFiltersOverEveryNodesRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TYPE onums AS TABLE OF INTEGER"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TYPE opair AS OBJECT (a INTEGER, b VARCHAR(10), c onums)"));
  // Row i holds opair(i % 4, 'b' || i % 4, onums(i % 4)); every tenth none.
  auto pair_of = [](int i) {
    const std::string k = std::to_string(i % 4);
    return "opair(" + k + ", 'b" + k + "', onums(" + k + "))";
  };
  for (int copies : {1, 3}) {
    const std::string t = "uo" + std::to_string(copies);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE " + t + " (id INTEGER, p opair) PARTITION BY HASH (id) "
                                  "PARTITIONS 6 COPY NUMBER " + std::to_string(copies)));
    ASSERT_NO_FATAL_FAILURE(co_fill(cl, t, 120, [&](int i) {
      return "(" + std::to_string(i) + "," + (i % 10 == 9 ? std::string("NULL") : pair_of(i)) + ")";
    }));
  }
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_use_eje ON"));
  const struct {
    const char *where;
    bool (*keep)(int);
  } cases[] = {
      {"p = opair(1, 'b1', onums(1))", [](int i) { return i % 10 != 9 && i % 4 == 1; }},
      {"p <> opair(1, 'b1', onums(1))", [](int i) { return i % 10 != 9 && i % 4 != 1; }},
      {"NOT (p = opair(7, 'x', onums()))", [](int i) { return i % 10 != 9; }},
      {"id < 50 AND p = opair(2, 'b2', onums(2))", [](int i) { return i < 50 && i % 10 != 9 && i % 4 == 2; }},
      {"p = opair(3, 'b3', onums(3)) OR id = 9", [](int i) { return i == 9 || (i % 10 != 9 && i % 4 == 3); }},
      {"p IS NULL", [](int i) { return i % 10 == 9; }},
  };
  for (int copies : {1, 3}) {
    for (const auto &k : cases) {
      const std::string q = "SELECT id FROM uo" + std::to_string(copies) + " WHERE " + k.where;
      SCOPED_TRACE(q);
      std::vector<std::string> want;
      for (int i = 0; i < 120; ++i)
        if (k.keep(i)) want.push_back(std::to_string(i));
      std::sort(want.begin(), want.end());
      for (const char *cast : {"-1", "0"}) {
        ASSERT_NO_FATAL_FAILURE(co_ok(cl, std::string("SET auto_eje_cast TO ") + cast));
        EXPECT_EQ(sql_lines(cl, q), want) << cast;
      }
    }
  }
}

// UPDATE and DELETE through a view whose computed column the WHERE reads
// keep the view a sub-query: the changed row's ROWID and old values come
// from the base table's scan, for rows of copies on other nodes too. Over
// tables of one copy and of three, spread over every node, each statement
// changes what the same statement on a twin base table changes: the rows,
// their count, and the old values a trigger logs (a new key moves its row
// to another partition).
TEST(ClusterStageOps, ViewDmlOverAComputedColumnChangesTheBaseTablesRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  const std::vector<std::pair<std::string, std::string>> statements = {
      {"UPDATE vv@ SET b = 'n' WHERE c1 IS NULL", "UPDATE t@ SET b = 'n' WHERE c + 1 IS NULL"},
      {"UPDATE vv@ SET a = a + 1000 WHERE c1 BETWEEN 101 AND 201",
       "UPDATE t@ SET a = a + 1000 WHERE c + 1 BETWEEN 101 AND 201"},
      {"DELETE FROM vv@ WHERE c1 > 500", "DELETE FROM t@ WHERE c + 1 > 500"},
  };
  for (int copies : {1, 3}) {
    for (const std::string t : {"vb", "t"}) {
      const std::string n = t + std::to_string(copies);
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE " + n +
                                            " (a INTEGER PRIMARY KEY, b VARCHAR(10), c INTEGER) PARTITION BY HASH (a) "
                                            "PARTITIONS 6 COPY NUMBER " + std::to_string(copies)));
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE " + n + "_log (t VARCHAR(100))"));
      ASSERT_NO_FATAL_FAILURE(co_fill(cl, n, 60, [](int i) {
        const std::string c = i % 5 ? std::to_string(i * 10) : "NULL";
        return "(" + std::to_string(i) + ",'b" + std::to_string(i) + "'," + c + ")";
      }));
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TRIGGER " + n + "_old AFTER UPDATE OR DELETE ON " + n +
                                            " FOR EACH ROW BEGIN IF DELETING THEN INSERT INTO " + n +
                                            "_log VALUES ('d ' || :OLD.a || ' ' || :OLD.b); ELSE INSERT INTO " + n +
                                            "_log VALUES ('u ' || :OLD.a || ' ' || :OLD.b || '>' || :NEW.a || ' ' || "
                                            ":NEW.b); END IF; END"));
    }
    const std::string sfx = std::to_string(copies);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE VIEW vv" + sfx + " AS SELECT a, b, c + 1 AS c1 FROM vb" + sfx));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
    for (const auto &[view, base] : statements) {
      SCOPED_TRACE(co_subst(view, sfx));
      ZmResult want = cl.exec(co_subst(base, sfx));
      ASSERT_TRUE(want.ok()) << want.error;
      ASSERT_GT(want.count, 0);
      ZmResult got = cl.exec(co_subst(view, sfx));
      ASSERT_TRUE(got.ok()) << got.error;
      EXPECT_EQ(got.count, want.count);
      EXPECT_EQ(sql_lines(cl, "SELECT a, b, c FROM vb" + sfx), sql_lines(cl, "SELECT a, b, c FROM t" + sfx));
      EXPECT_EQ(sql_lines(cl, "SELECT t FROM vb" + sfx + "_log"), sql_lines(cl, "SELECT t FROM t" + sfx + "_log"));
    }
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
  }
}

// The 22 TPC-H queries on three nodes, every table spread over them by
// hash partitions, as the planner places collectors by itself
// (auto_use_eje on, no least cost), against the same queries with
// collectors off: the same rows, in the same order where the query's
// ORDER BY fixes one.
TEST(ClusterStageOps, TpchQueriesGiveTheSerialRows) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  cl.set_timeout(300);
  for (const char *ddl : tpch::kSchema) {
    // Partitioned by the first column.
    std::string sql = ddl;
    size_t open = sql.find('(') + 1;
    std::string first = sql.substr(open, sql.find(' ', open) - open);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, sql + " PARTITION BY HASH (" + first + ") PARTITIONS 6"));
  }
  tpch::Gen gen(0.01);
  std::vector<std::string> rows = gen.statements();
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, rows[i]));
    if (i % 50 == 49) {
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
    }
  }
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_use_eje ON"));
  // Whether the query's ORDER BY orders its rows totally (Q11's value may
  // tie between parts; the queries without ORDER BY give one row).
  const std::set<std::string> unordered = {"Q6", "Q11", "Q14", "Q17", "Q19"};
  int with_collector = 0;
  for (const auto &query : tpch::kQueries) {
    const std::string sql = query.sql;
    SCOPED_TRACE(query.name);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO -1"));
    std::vector<std::string> serial = sql_lines(cl, sql, false);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
    const std::string plan = sql_plan(cl, sql);
    with_collector += plan.find("EjCollector") != std::string::npos;
    std::vector<std::string> parallel = sql_lines(cl, sql, false);
    if (unordered.count(query.name)) {
      std::sort(parallel.begin(), parallel.end());
      std::sort(serial.begin(), serial.end());
    }
    EXPECT_EQ(parallel, serial) << plan;
  }
  // As on one node: twelve of the queries run under a collector.
  EXPECT_GE(with_collector, 12);
}

// A key enabled or added over stored rows checks each row's key against
// the others: the rows of stores on the other nodes, whose images come
// without their positions, count themselves once, and a duplicate once
// deleted no longer counts. Tables of one copy and of three, spread over
// every node by hash partitions.
TEST(ClusterStageOps, KeysOverStoredRowsOfEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  const int dup = err_info_tab[12].code;
  for (const std::string n : {"1", "3"}) {
    SCOPED_TRACE("copies " + n);
    const std::string t = "uk" + n, pk = "uk_pk" + n;
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE " + t + " (a INTEGER NOT NULL, b INTEGER) PARTITION BY HASH (a) "
                                          "PARTITIONS 6 COPY NUMBER " + n));
    ASSERT_NO_FATAL_FAILURE(co_fill(cl, t, 60, [](int i) { return "(" + std::to_string(i) + "," + std::to_string(i) + ")"; }));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE INDEX " + t + "_a ON " + t + " (a)"));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "COMMIT"));
    // The existing index on a takes the new key.
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "ALTER TABLE " + t + " ADD CONSTRAINT " + pk + " PRIMARY KEY (a)"));
    EXPECT_EQ(cl.exec("INSERT INTO " + t + " VALUES (7, 100)").code, dup);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "ALTER TABLE " + t + " DISABLE CONSTRAINT " + pk));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "INSERT INTO " + t + " VALUES (1, 1001), (40, 1040)"));
    EXPECT_EQ(cl.exec("ALTER TABLE " + t + " ENABLE CONSTRAINT " + pk).code, dup);
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "DELETE FROM " + t + " WHERE b > 1000"));
    ZmResult r = cl.exec("ALTER TABLE " + t + " ENABLE CONSTRAINT " + pk);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(cl.exec("INSERT INTO " + t + " VALUES (40, 2040)").code, dup);
    EXPECT_EQ(sql_lines(cl, "SELECT COUNT(*) FROM " + t), (std::vector<std::string>{"60"}));
  }
}

// An index scan that keeps index order passes over the entries that
// rolled-back changes left behind (a rolled-back insert's, a rolled-back
// key change's, that change made again and committed) wherever the index
// piece and the rows lie: asked from every node, a table of one copy and
// one of three give each row once, where its key puts it.
TEST(ClusterStageOps, IndexOrderPassesOverStaleEntriesOfEveryNode) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  for (const std::string n : {"1", "3"}) {
    const std::string t = "ko" + n;
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE TABLE " + t + " (k INT, v INT) COPY NUMBER " + n));
    ASSERT_NO_FATAL_FAILURE(co_ok(cl, "CREATE INDEX " + t + "_k ON " + t + " (k)"));
    for (const char *sql : {"INSERT INTO @ VALUES (1, 10), (2, 20), (5, 50)", "BEGIN", "INSERT INTO @ VALUES (2, 21)",
                            "ROLLBACK", "BEGIN", "UPDATE @ SET k = 3 WHERE k = 1", "ROLLBACK",
                            "UPDATE @ SET k = 3 WHERE k = 1", "BEGIN", "UPDATE @ SET k = 0 WHERE k = 5", "ROLLBACK"})
      ASSERT_NO_FATAL_FAILURE(co_ok(cl, co_subst(sql, t)));
  }
  for (int k = 1; k <= c.nodes(); ++k) {
    ZmClient at;
    ASSERT_TRUE(cluster_login(c, k, at)) << at.refusal() << c.outs();
    ASSERT_NO_FATAL_FAILURE(co_ok(at, "SET use_index_order TO TRUE"));
    for (const std::string n : {"1", "3"}) {
      for (const char *range : {"k >= 0", "k >= 0 AND k <= 5"}) {
        const std::string sql = co_subst("SELECT /*+ INDEX(@ @_k) */ k, v FROM @ WHERE " + std::string(range) +
                                             " ORDER BY k", "ko" + n);
        SCOPED_TRACE("node " + std::to_string(k) + ": " + sql);
        ASSERT_NE(sql_plan(at, sql).find("BtIdxScan"), std::string::npos);
        EXPECT_EQ(sql_lines(at, sql, false), (std::vector<std::string>{"2|20", "3|10", "5|50"}));
      }
    }
  }
}

// The logic-test files on a three-node cluster whose session puts a stage
// collector over every plan it can (auto_use_eje on, no least cost), new
// tables of three copies or of one (default_copy_num): every query still
// gives what the file holds (EXPLAIN texts aside: they show the collector).
// A fresh cluster for each file. By default the files of joins, links, set
// operations, windows, hierarchical and WITH queries over three copies,
// and over both copy counts the files whose tables a stage first opened on
// the other nodes (CHECK conditions, function keys, then a new index),
// of keys enabled over stored rows and of index-order scans past stale
// entries, whose statements change rows read from copies on other nodes,
// whose stages read large objects of stores dropped and made again, or
// whose filters compare object values; ZAMO_CLUSTER_LOGIC_ALL=1 runs every
// file in both modes but two that hold a single node's answers: set_show
// (no cluster messages, node 2 out of service) and views (that data home's
// mounts, node 2 out of service).
class ClusterStageLogic : public testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(ClusterStageLogic, File) {
  const int copies = std::get<0>(GetParam());
  const std::string file = std::string(ZAMO_LOGIC_DIR) + "/" + std::get<1>(GetParam()) + ".test";
  std::vector<SltRecord> recs;
  try {
    recs = slt_parse(read_file(file));
  } catch (const std::exception &e) {
    FAIL() << file << ": " << e.what();
  }
  ClusterOpts o;
  o.zamo = true;
  o.roles = {"MSQW", "SQW", "SQW"};
  Cluster c(o);
  for (int k = 1; k <= c.nodes(); ++k) c.add_setting(k, "default_copy_num = " + std::to_string(copies));
  c.start_all();
  ASSERT_TRUE(cluster_serving(c, CO_WAIT_MS)) << c.outs();
  ZmClient cl;
  ASSERT_TRUE(cluster_login(c, 1, cl)) << cl.refusal() << c.outs();
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_use_eje ON"));
  ASSERT_NO_FATAL_FAILURE(co_ok(cl, "SET auto_eje_cast TO 0"));
  run_logic_records(cl, file, recs, true);
}

std::vector<std::tuple<int, std::string>> cluster_logic_cases() {
  std::vector<std::tuple<int, std::string>> v;
  if (env_int("ZAMO_CLUSTER_LOGIC_ALL", 0) != 0) {
    for (int copies : {3, 1})
      for (const std::string &f : logic_files())
        if (f != "set_show" && f != "views") v.emplace_back(copies, f);
    return v;
  }
  for (const char *f : {"joins", "index_join", "setop", "link_setop", "subquery", "sublink_paths", "window",
                        "literals_window", "with_readers", "distinct_with", "connect_by", "group_order",
                        "order_distinct_group", "tpch"})
    v.emplace_back(3, f);
  for (int copies : {3, 1})
    for (const char *f : {"ddl_catalog", "func_index", "alter_table", "index_order", "view_dml", "lobs", "udt_values"})
      v.emplace_back(copies, f);
  return v;
}

INSTANTIATE_TEST_SUITE_P(Sql, ClusterStageLogic, testing::ValuesIn(cluster_logic_cases()),
                         [](const testing::TestParamInfo<std::tuple<int, std::string>> &i) {
                           return "C" + std::to_string(std::get<0>(i.param)) + "_" + std::get<1>(i.param);
                         });
