// The .test files of tests/sql/logic, each run against a fresh server over
// TCP as a client would: one test per file, named after it.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/slt.h"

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

// `statement error N` names the error number; the wire carries its code.
int code_of_err(int no) { return no > 0 && no < ERR_INFO_NUM ? err_info_tab[no].code : no; }

SltResult run_sql(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  SltResult s;
  s.err_no = r.code;
  s.err_msg = r.error;
  for (size_t i = 0; i < r.rows.size(); ++i) {
    std::vector<std::optional<std::string>> row;
    for (size_t j = 0; j < r.rows[i].size(); ++j) {
      if (r.rows[i][j])
        row.push_back(r.text(i, j));
      else
        row.push_back(std::nullopt);
    }
    s.rows.push_back(std::move(row));
  }
  return s;
}

class LogicTest : public testing::TestWithParam<std::string> {};

TEST_P(LogicTest, File) {
  std::string file = std::string(ZAMO_LOGIC_DIR) + "/" + GetParam() + ".test";
  std::vector<SltRecord> recs;
  try {
    recs = slt_parse(read_file(file));
  } catch (const std::exception &e) {
    FAIL() << file << ": " << e.what();
  }
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(srv.wait_for("Listening at port")) << srv.output();
  int port = listen_port_of(dir.path());
  ASSERT_GT(port, 0);
  ZmClient c;
  ASSERT_TRUE(c.connect(port));
  // Values as text, so dates, times and floating values compare by their text.
  ASSERT_TRUE(c.login("SYSDBA", "SYSDBA", "SYSTEM", "RESULT=CHAR")) << c.refusal();
  int threshold = 0;
  for (SltRecord rec : recs) {
    if (rec.kind == SltRecord::HASH_THRESHOLD) {
      threshold = rec.threshold;
      continue;
    }
    rec.err_no = code_of_err(rec.err_no);
    std::string diff = slt_check(rec, run_sql(c, rec.sql), threshold);
    EXPECT_EQ(diff, "") << file << ":" << rec.line << "\n" << rec.sql;
    if (!c.connected()) {
      ADD_FAILURE() << file << ":" << rec.line << ": the connection was lost";
      break;
    }
  }
  c.close();
  EXPECT_TRUE(stop_clean(srv));
  if (HasFailure()) {
    // What the server logged of the errors it raised, to tell where they came from.
    std::string log = read_file(dir.path() + "/ZMLOG/ERROR.LOG");
    ADD_FAILURE() << "end of the server's error log:\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sql, LogicTest, testing::ValuesIn(logic_files()),
                         [](const testing::TestParamInfo<std::string> &i) {
                           std::string n = i.param;
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !isalnum((unsigned char)ch); }, '_');
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LogicTest);

}  // namespace
