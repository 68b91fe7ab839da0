// The .test files of tests/sql/logic, each run against a fresh server over
// TCP as a client would: one test per file, named after it.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "server/logic_run.h"
#include "server/sql_session.h"

namespace {

class LogicTest : public testing::TestWithParam<std::string> {};

TEST_P(LogicTest, File) { run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/" + GetParam() + ".test"); }

INSTANTIATE_TEST_SUITE_P(Sql, LogicTest, testing::ValuesIn(logic_files()),
                         [](const testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param;
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !isalnum((unsigned char)ch); }, '_');
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LogicTest);

// The same files on a server of four processing units that puts a stage
// collector of degree 2 or 4 over every plan it can (auto_use_eje on, no
// least cost): every query must still give what the files hold, the
// serial plans' results (EXPLAIN texts aside: they show the collector).
std::string stage_ini(int degree) {
  return "max_parallel = 4;\r\nauto_use_eje = TRUE;\r\nauto_eje_cast = 0;\r\nauto_eje_parallel = " +
         std::to_string(degree) + ";\r\n";
}

class LogicStageTest : public testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(LogicStageTest, File) {
  const auto &[degree, file] = GetParam();
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/" + file + ".test", "", stage_ini(degree), true);
}

INSTANTIATE_TEST_SUITE_P(Sql, LogicStageTest, testing::Combine(testing::Values(2, 4), testing::ValuesIn(logic_files())),
                         [](const testing::TestParamInfo<std::tuple<int, std::string>> &i) {
                           std::string n = std::get<1>(i.param);
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !isalnum((unsigned char)ch); }, '_');
                           return "D" + std::to_string(std::get<0>(i.param)) + "_" + n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LogicStageTest);

// Those servers' collectors have the degree asked for: a GROUP BY without
// a hint groups in that many stages (their end lines, one per unit).
class LogicStageDegree : public testing::TestWithParam<int> {};

TEST_P(LogicStageDegree, GroupRunsInThatManyStages) {
  const int degree = GetParam();
  TempSqlServer s(stage_ini(degree));
  ASSERT_TRUE(s.open());
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "CREATE TABLE dg (a INTEGER, b INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "INSERT INTO dg VALUES (1, 2), (2, 3), (3, 3), (4, NULL)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s.c, "SET DEBUG_PRINT ON"));
  size_t from = s.srv.output().size();
  EXPECT_EQ(sql_lines(s.c, "SELECT b, COUNT(*) FROM dg GROUP BY b"),
            (std::vector<std::string>{"2|1", "3|2", "NULL|1"}));
  // Step 1 scans, step 2 groups.
  const std::regex group("step=2 lpu=([0-9]+) ");
  std::set<std::string> units;
  std::string out = read_stage_lines(s.srv, from, [&](const std::string &o) {
    units.clear();
    for (std::sregex_iterator it(o.begin(), o.end(), group), e; it != e; ++it) units.insert((*it)[1].str());
    return (int)units.size() >= degree;
  });
  EXPECT_EQ((int)units.size(), degree) << out;
}

INSTANTIATE_TEST_SUITE_P(Sql, LogicStageDegree, testing::Values(2, 4));

// Files under setup/ run on a server started with the settings they need.
TEST(LogicSetupTest, UniqueKeysWithoutPreCheckAndDelayed) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/setup/unique_late.test", "",
                 "check_unique_mode = 1;\r\ndelay_check_unique = 1;\r\n");
}

TEST(LogicSetupTest, AuditWithSecurityLevel) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/setup/audit.test", "",
                 "security_level = 1;\r\nenable_audit = TRUE;\r\nsysauditor_init_pass = Audit_123x;\r\n"
                 "syssso_init_pass = Sso_1234x;\r\n");
}

TEST(LogicSetupTest, ObjectAuditOfDml) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/setup/audit_dml.test", "",
                 "security_level = 1;\r\nenable_audit = TRUE;\r\nsysauditor_init_pass = Audit_123x;\r\n");
}

TEST(LogicSetupTest, PlEmptyTextAsNull) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/setup/pl_empty_null.test", "", "empty_str_as_null = TRUE;\r\n");
}

TEST(LogicSetupTest, ObjectAttributeTruncationAsAnError) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/setup/str_trunc_error.test", "", "str_trunc_warning = 0;\r\n");
}

TEST(LogicSetupTest, SecurityLabels) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/setup/labels.test", "", "syssso_init_pass = Sso_1234x;\r\n");
}

}  // namespace
