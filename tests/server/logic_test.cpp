// The .test files of tests/sql/logic, each run against a fresh server over
// TCP as a client would: one test per file, named after it.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/logic_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> logic_files() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(ZAMO_LOGIC_DIR, ec))
    if (e.path().extension() == ".test") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class LogicTest : public testing::TestWithParam<std::string> {};

TEST_P(LogicTest, File) { run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/" + GetParam() + ".test"); }

INSTANTIATE_TEST_SUITE_P(Sql, LogicTest, testing::ValuesIn(logic_files()),
                         [](const testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param;
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !isalnum((unsigned char)ch); }, '_');
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LogicTest);

// The same files on a server that puts a stage collector over every plan
// it can (auto_use_eje on, no least cost): every query must still give
// what the files hold, the serial plans' results (EXPLAIN texts aside:
// they show the collector).
class LogicStageTest : public testing::TestWithParam<std::string> {};

TEST_P(LogicStageTest, File) {
  run_logic_file(std::string(ZAMO_LOGIC_DIR) + "/" + GetParam() + ".test", "",
                 "auto_use_eje = TRUE;\r\nauto_eje_cast = 0;\r\n", true);
}

INSTANTIATE_TEST_SUITE_P(Sql, LogicStageTest, testing::ValuesIn(logic_files()),
                         [](const testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param;
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !isalnum((unsigned char)ch); }, '_');
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LogicStageTest);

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
