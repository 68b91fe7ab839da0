// The runtime's use of the character sets: the error reply converted to the
// client character set, the statement text of an error-log line converted
// to UTF-8, and the check of the `def_charset` setting (error 154).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/test_dir.h"
#include "base/err.h"
#include "runtime/err_reply.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/setup_file.h"
#include "text/charset.h"

namespace {

// Passes no output area, so the result is the pointer strconv returns; its length comes from n,
// not from a terminating NUL.
std::string to_cs(const CharSet *cs, const std::string &utf8) {
  int n = 0;
  char *p = strconv(&zm_charset_utf8_general_ci, cs, utf8.data(), (int)utf8.size(), nullptr, 0,
                    &n);
  return std::string(p, (size_t)n);
}

// Builds the expected reply: the kind byte, a four-byte length with the high byte first, the text
// and a NUL. The length counts the text and the NUL, but neither the kind byte nor itself. For 'E'
// and "abc" it is 4, and the frame is 9 bytes long.
std::string framed(char kind, const std::string &text) {
  uint32_t len = (uint32_t)text.size() + 1;
  std::string out(1, kind);
  out += std::string{(char)(len >> 24), (char)(len >> 16), (char)(len >> 8), (char)len};
  return out + text + std::string(1, '\0');
}

TEST(CharsetCallers, ErrReply_InClientCharacterSet) {
  ThdScope thd;
  set_error(ERROR, ERR_NO_CHAR_SET, "x");
  std::string utf8 = err_reply_text();
  ASSERT_EQ(utf8, "[E19059] 系统不支持字符集x");
  // The GBK and Big5 rows get their expected text from strconv itself, so they check framing and
  // choice of set, not the mapping tables. Latin1 is spelled out: each of the eight Chinese
  // characters becomes one '?', while the ASCII part stays.
  struct Case {
    const char *id;
    const CharSet *cs;
    std::string text;
  } cases[] = {
      {"gbk", &zm_charset_gbk_chinese_ci, to_cs(&zm_charset_gbk_chinese_ci, utf8)},
      {"big5", &zm_charset_big5_bin, to_cs(&zm_charset_big5_bin, utf8)},
      {"latin1", &zm_charset_latin1, "[E19059] ????????x"},
      {"utf8_bin", &zm_charset_utf8_bin, utf8},
      {"none", nullptr, utf8},
  };
  for (const Case &c : cases) {
    std::string out;
    ASSERT_TRUE(err_reply(out, c.cs)) << c.id;
    EXPECT_EQ(out, framed('E', c.text)) << c.id;
  }
  // Without this the GBK row would also pass if neither side converted anything.
  EXPECT_NE(cases[0].text, utf8);
}

TEST(CharsetCallers, ErrorLog_StatementConvertedToUtf8) {
  TempDir dir;
  ThdScope thd;
  init_err_mgr();
  // Names the set in which the hook's statement bytes are to be read; D6 D0 is the GBK form of the
  // character expected in the log.
  thd->client_cs = &zm_charset_gbk_chinese_ci;
  set_log_session_hook([](Thd *, LogSessionCols *cols) {
    cols->addr = "10.0.0.1";
    cols->user = "U1";
    cols->stmt = "select '\xD6\xD0'\tfrom t";   // GBK
    return true;
  });
  zm_raise(NOTICE, ERR_NO_CHAR_SET, "y");
  set_log_session_hook(nullptr);
  close_err_mgr();
  std::string log = read_file(dir / "ZMLOG/ERROR.LOG");
  // The tab inside the statement is expected as a blank, while the tab after 0x1F belongs to the
  // line's own layout.
  std::string tail = "系统不支持字符集y\x1f\tselect '中' from t\x1e\r\n";
  EXPECT_NE(log.find(tail), std::string::npos) << log;
}

class DefCharset : public ::testing::Test {
 protected:
  // Must stay declared above bin_, whose initializer calls tmp_.path().
  TempDir tmp_{false};
  std::string bin_ = tmp_.path() + "/bin";
  // Taken while the fixture is constructed, before a test loads settings, and put back in TearDown
  // after close_setups.
  const char *saved_ = def_charset;

  void SetUp() override {
    if (!g_mem->alloc) init_mem_mgr();
    mkdir(bin_.c_str(), 0770);
    mkdir((tmp_.path() + "/SETUP").c_str(), 0770);
  }
  void TearDown() override {
    close_setups();
    def_charset = saved_;
  }
};

TEST_F(DefCharset, Load_UnknownNameRaises154) {
  write_file(tmp_ / "SETUP/zamo.ini", "def_charset = latin2;\r\n");
  try {
    load_setups(bin_.c_str());
    ADD_FAILURE() << "latin2 accepted";
  } catch (const ZMEx1 &e) {
    EXPECT_EQ(e.no, ERR_NO_CHAR_SET);
    EXPECT_EQ(e.level, ERROR);
  }
  close_setups();
  write_file(tmp_ / "SETUP/zamo.ini", "def_charset = \"gbk.gbk_chinese_ci\";\r\n");
  EXPECT_NO_THROW(load_setups(bin_.c_str()));
  EXPECT_STREQ(def_charset, "gbk.gbk_chinese_ci");
}

TEST_F(DefCharset, Modify_UnknownNameRaises154AndKeepsValue) {
  load_setups(bin_.c_str());
  ASSERT_TRUE(modify_setup("def_charset", "UTF8"));
  // The first two are sets that load only through a collation name, the third has an empty
  // collation part, and the last is unknown. The value must still be UTF8 after each refusal.
  for (const char *bad : {"latin2", "cp1250", "utf8.", "nosuch"}) {
    try {
      modify_setup("def_charset", bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const ZMEx1 &e) {
      EXPECT_EQ(e.no, ERR_NO_CHAR_SET) << bad;
    }
    EXPECT_STREQ(def_charset, "UTF8") << bad;
  }
  EXPECT_TRUE(modify_setup("def_charset", "latin1_german2_ci"));
}

}  // namespace
