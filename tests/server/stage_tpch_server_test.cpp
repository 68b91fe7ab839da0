// The 22 TPC-H queries on one node with four processing units, as the
// planner places collectors by itself (auto_use_eje on, no least cost)
// at degrees 2 and 4, against the same queries with collectors off: the
// same rows, in the same order where the query's ORDER BY fixes one.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tpch_data.h"
#include "common/zm_client.h"
#include "server/sql_session.h"

namespace {

class StageTpchServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s_.open());
    tpch::Gen gen(0.01);
    std::vector<std::string> load(std::begin(tpch::kSchema), std::end(tpch::kSchema));
    std::vector<std::string> rows = gen.statements();
    load.insert(load.end(), rows.begin(), rows.end());
    for (const std::string &sql : load) ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, sql));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "COMMIT"));
  }

  // Four processing units, so that degree 4 places stages on as many PEs.
  TempSqlServer s_{"max_parallel = 4;\r\nmax_trans_modify = 0;\r\nauto_use_eje = TRUE;\r\nauto_eje_cast = 0;\r\n"};
};

TEST_F(StageTpchServer, QueriesGiveTheSerialRows) {
  // Whether the query's ORDER BY orders its rows totally (Q11's value may
  // tie between parts; the queries without ORDER BY give one row).
  struct Case {
    const char *name;
    bool ordered;
  };
  const std::vector<Case> cases = {
      {"Q1", true},   {"Q2", true},   {"Q3", true},   {"Q4", true},   {"Q5", true},   {"Q6", false},
      {"Q7", true},   {"Q8", true},   {"Q9", true},   {"Q10", true},  {"Q11", false}, {"Q12", true},
      {"Q13", true},  {"Q14", false}, {"Q15", true},  {"Q16", true},  {"Q17", false}, {"Q18", true},
      {"Q19", false}, {"Q20", true},  {"Q21", true},  {"Q22", true},
  };
  ASSERT_EQ(cases.size(), std::size(tpch::kQueries));
  int with_collector = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string sql = tpch::kQueries[i].sql;
    SCOPED_TRACE(cases[i].name);
    ASSERT_STREQ(cases[i].name, tpch::kQueries[i].name);
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_eje_cast TO -1"));
    std::vector<std::string> serial = sql_lines(s_.c, sql, false);
    EXPECT_EQ(sql_plan(s_.c, sql).find("EjCollector"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_eje_cast TO 0"));
    for (int degree : {2, 4}) {
      SCOPED_TRACE("degree " + std::to_string(degree));
      ASSERT_NO_FATAL_FAILURE(sql_ok(s_.c, "SET auto_eje_parallel TO " + std::to_string(degree)));
      const std::string plan = sql_plan(s_.c, sql);
      with_collector += plan.find("EjCollector") != std::string::npos;
      std::vector<std::string> parallel = sql_lines(s_.c, sql, false), sorted_serial = serial;
      if (!cases[i].ordered) {
        std::sort(parallel.begin(), parallel.end());
        std::sort(sorted_serial.begin(), sorted_serial.end());
      }
      EXPECT_EQ(parallel, sorted_serial) << plan;
    }
  }
  // Twelve of the queries run under a collector; the rest are shapes kept
  // serial (a WITH item, sub-links other than scalar ones, a sub-query or
  // link in the tree the collector does not take yet).
  EXPECT_GE(with_collector, 2 * 12);
}

}  // namespace
