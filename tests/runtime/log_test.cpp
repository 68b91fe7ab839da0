// Event and trace log lines, and rolling a full log.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/test_dir.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"

namespace fs = std::filesystem;

namespace {

const std::string S = "\x1f\t";
const std::string E = "\x1e\r\n";
const std::string TS = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { init_err_mgr(); }
  void TearDown() override {
    close_err_mgr();
    errlog_size = saved_size_;
  }
  TempDir dir_;
  ThdScope thd_;
  int32_t saved_size_ = errlog_size;
};

}  // namespace

TEST_F(LogTest, Event_ColumnsPaddedAndMessageCut) {
  reg_sys_event("SYS_START", nullptr, nullptr, "n=%d %s", 5, "five");
  reg_sys_event("LOGIN_OK", "A_VERY_LONG_USER", "DB", "%s", std::string(300, 'm').c_str());
  std::string ev = read_file(dir_ / "ZMLOG/EVENT.LOG");
  EXPECT_NE(ev.substr(0, 3), "\xef\xbb\xbf") << "no byte-order mark";
  std::regex line1("^1 " + S + "SYS_START   " + S + TS + S + std::string(10, ' ') + S +
                   std::string(10, ' ') + S + "n=5 five" + E);
  EXPECT_TRUE(std::regex_search(ev, line1)) << ev;
  // Longer texts still get two blanks; the message is cut to 127 bytes.
  std::regex line2("1 " + S + "LOGIN_OK    " + S + TS + S + "A_VERY_LONG_USER  " + S +
                   "DB        " + S + std::string(127, 'm') + E + "$");
  EXPECT_TRUE(std::regex_search(ev, line2)) << ev;
}

TEST_F(LogTest, Trace_DatabaseColumnAndTag) {
  reg_sys_trace("CLU_SETUP", "x%sy", "-");
  thd_->db_id = 7;
  reg_sys_trace("MODI", nullptr);
  std::string tr = read_file(dir_ / "ZMLOG/TRACE.LOG");
  std::regex expect("^1 " + S + std::string(10, ' ') + S + "CLU_SETUP   " + S + TS + S + "x-y" + E +
                    "1 " + S + "7         " + S + "MODI        " + S + TS + S + E + "$");
  EXPECT_TRUE(std::regex_search(tr, expect)) << tr;
}

TEST_F(LogTest, Rolling_FullLogMovedAsideAndRestartedWithBom) {
  errlog_size = 1;
  std::string big(200, 'z');
  // Each line carries a 200-byte message; fill past 1 MiB.
  for (int i = 0; i < 5000; ++i) reg_sys_trace("FILL", "%s", big.c_str());
  try {
    zm_raise(ERROR, ERR_NO_CHAR_SET, big.c_str());
  } catch (ZMEx &) {
  }
  // The error log is small: fill it too, then one more line rolls it.
  std::string err_path = dir_ / "ZMLOG/ERROR.LOG";
  while (fs::file_size(err_path) < 1048576) {
    try {
      zm_raise(ERROR, ERR_NO_CHAR_SET, big.c_str());
    } catch (ZMEx &) {
    }
  }
  try {
    zm_raise(ERROR, ERR_NO_CHAR_SET, "last");
  } catch (ZMEx &) {
  }
  int rolled_err = 0, rolled_trace = 0;
  for (auto &e : fs::directory_iterator(dir_ / "ZMLOG")) {
    std::string name = e.path().filename();
    if (std::regex_match(name, std::regex("ERROR_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.LOG"))) ++rolled_err;
    if (std::regex_match(name, std::regex("TRACE_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.LOG"))) ++rolled_trace;
  }
  EXPECT_EQ(rolled_err, 1);
  EXPECT_GE(rolled_trace, 1);
  std::string err = read_file(err_path);
  EXPECT_EQ(err.rfind("\xef\xbb\xbf", 0), 0u);
  EXPECT_NE(err.find("系统不支持字符集last"), std::string::npos);
  EXPECT_LT(err.size(), 1000u);
}

// Text from users (names, messages, raised error texts) cannot end a
// column or a line: separators and line breaks are written escaped.
TEST_F(LogTest, UserText_SeparatorsEscaped) {
  const char *evil = "x\x1e\r\n1 \x1f\tFORGED";
  const std::string shown = "x\\x1E\\r\\n1 \\x1F\tFORGED";
  reg_sys_event("LOGIN_ERR", evil, "DB", "%s", evil);
  reg_sys_trace("PROC_WRITE", "%s", evil);
  try {
    zm_raise(ERROR, ERR_NO_CHAR_SET, evil);
  } catch (ZMEx &) {
  }
  std::string ev = read_file(dir_ / "ZMLOG/EVENT.LOG");
  std::string tr = read_file(dir_ / "ZMLOG/TRACE.LOG");
  std::string er = read_file(dir_ / "ZMLOG/ERROR.LOG");
  for (const std::string *log : {&ev, &tr, &er}) {
    EXPECT_EQ(log->find(E), log->size() - E.size()) << "one line only: " << *log;
    EXPECT_NE(log->find(shown), std::string::npos) << *log;
  }
  // The actor column is padded by its escaped width.
  EXPECT_NE(ev.find(S + shown + "  " + S + "DB"), std::string::npos) << ev;
}
