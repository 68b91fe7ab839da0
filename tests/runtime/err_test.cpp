// Raising numbered errors: what is thrown, recorded, logged and sent.
#include <gtest/gtest.h>

#include <string>

#include "common/test_dir.h"
#include "base/err.h"
#include "runtime/err_reply.h"
#include "runtime/log.h"
#include "base/setup.h"

namespace {

// Runs each test against its own log directory and session. SetUp saves error_level and
// send_warning after init_err_mgr, and TearDown puts them back, because both are globals that
// tests change. TearDown runs before the members are destroyed, so close_err_mgr finishes while
// dir_ still exists.
class ErrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_err_mgr();
    saved_level_ = error_level;
    saved_warning_ = send_warning;
    clear_error();
  }
  void TearDown() override {
    clear_error();
    close_err_mgr();
    error_level = saved_level_;
    send_warning = saved_warning_;
  }
  std::string err_log() { return read_file(dir_ / "ZMLOG/ERROR.LOG"); }

  TempDir dir_;
  ThdScope thd_;
  int32_t saved_level_ = 0;
  uint8_t saved_warning_ = 0;
};

// Which exception type a raise at a level throws: 0 none, 1 ZMEx1, 2 ZMEx2.
int thrown_kind(int level, int no) {
  // The helper returns a value, so it uses EXPECT checks: the ASSERT macros need a void function.
  // USEREX passes its text as the message itself, while the other levels hand "x" to the table row
  // of the number.
  try {
    if (level == USEREX)
      zm_raise(level, no, "user text");
    else
      zm_raise(level, no, "x");
  } catch (ZMEx2 &e) {
    EXPECT_EQ(e.level, level);
    EXPECT_EQ(e.no, no);
    return 2;
  } catch (ZMEx1 &e) {
    EXPECT_EQ(e.level, level);
    EXPECT_EQ(e.no, no);
    return 1;
  }
  // Reached when zm_raise came back without throwing, which the caller expects for NOTICE.
  return 0;
}

}  // namespace

TEST_F(ErrTest, Raise_LevelDecidesWhatIsThrown) {
  struct {
    int level;
    int kind;
  } cases[] = {{NOTICE, 0}, {USEREX, 1}, {ERROR, 1}, {ABORT, 2}, {DLOCK, 2},
               {6, 2},      {SYSEX, 2},  {NETER, 2}, {MEMER, 2}};
  for (auto c : cases) {
    EXPECT_EQ(thrown_kind(c.level, c.level == USEREX ? 20001 : ERR_DIV_ZERO), c.kind)
        << "level " << c.level;
    // The level is recorded even for NOTICE, where nothing is thrown. No case clears the error, so
    // each raise has to overwrite the one before.
    EXPECT_EQ(thd_->err_level, c.level) << "level " << c.level;
  }
}

TEST_F(ErrTest, Raise_RecordsFormattedTableMessage) {
  // The constant is row 154 of the table and its code is 19059; the argument fills the row's
  // conversion at the end of the text.
  EXPECT_THROW(zm_raise(ERROR, ERR_NO_CHAR_SET, "latin9"), ZMEx1);
  EXPECT_EQ(thd_->err_no, 154);
  EXPECT_EQ(thd_->err_code, 19059);
  EXPECT_STREQ(thd_->err_msg, "系统不支持字符集latin9");

  // Level 2: the number is the user's own, the text is the user's.
  EXPECT_THROW(zm_raise(USEREX, 20001, "my own error"), ZMEx1);
  EXPECT_EQ(thd_->err_code, 20001);
  EXPECT_STREQ(thd_->err_msg, "my own error");
  // A user error has no separate code, so 20001 fills both number columns. The level name is
  // padded to eight characters.
  EXPECT_NE(err_log().find("USEREX  \x1f\t20001\x1f\t20001\x1f\t"), std::string::npos);
}

TEST_F(ErrTest, Raise_LongMessageCutOnCharacterBoundary) {
  std::string arg;
  // The fixed part of the message is 8 characters, 24 bytes, and the argument adds 600. As 254 is
  // 3 * 84 + 2, a plain byte cut would leave two stray bytes and fail the modulo check below.
  for (int i = 0; i < 200; ++i) arg += "字";
  EXPECT_THROW(zm_raise(ERROR, ERR_NO_CHAR_SET, arg.c_str()), ZMEx1);
  std::string msg = thd_->err_msg;
  EXPECT_LE(msg.size(), 254u);
  EXPECT_EQ(msg.size() % 3, 0u) << "whole three-byte characters only";
  // Level 2 text is cut at 253 bytes.
  std::string user(400, 'u');
  EXPECT_THROW(zm_raise(USEREX, 20002, user.c_str()), ZMEx1);
  EXPECT_EQ(strlen(thd_->err_msg), 253u);
}

TEST_F(ErrTest, Raise2_DropsConversions) {
  EXPECT_THROW(zm_raise2(SYSEX, 569), ZMEx2);
  EXPECT_STREQ(thd_->err_msg, "单次内存分配申请超过最大限额(M)");
  EXPECT_EQ(thd_->err_code, 19116);
}

TEST_F(ErrTest, Raise0_RethrowsRecordedError) {
  // set_error records without throwing. What it leaves in the session is what zm_raise0 throws
  // again below.
  set_error(ABORT, ERR_ABORT);
  EXPECT_EQ(thd_->err_code, 19001);
  EXPECT_EQ(err_log().find("当前事务被管理员中止"), std::string::npos) << "set_error does not log";
  try {
    zm_raise0();
  } catch (ZMEx2 &e) {
    EXPECT_EQ(e.level, ABORT);
    EXPECT_EQ(e.no, ERR_ABORT);
  }
  try {
    // The number 0 passed here is not used: the exception carries the recorded ERR_ABORT.
    zm_raise(LVL_RERAISE, 0);
    ADD_FAILURE() << "level 0 must throw";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, ERR_ABORT);
  }
}

TEST_F(ErrTest, Log_LevelColumnAndFilters) {
  error_level = 3;
  EXPECT_THROW(zm_raise(6, ERR_MEM_ALLOC), ZMEx2);
  EXPECT_NE(err_log().find("1\x1f\tL06     \x1f\t64\x1f\t19016\x1f\t"), std::string::npos) << err_log();

  // Error 11 never reaches the log.
  EXPECT_THROW(zm_raise(ERROR, 11), ZMEx1);
  // The separators on both sides make 11 match as a whole column and not as digits inside another
  // number.
  EXPECT_EQ(err_log().find("\x1f\t11\x1f\t"), std::string::npos);

  error_level = 1;
  size_t before = err_log().size();
  EXPECT_THROW(zm_raise(ERROR, ERR_DIV_ZERO), ZMEx1);
  EXPECT_EQ(err_log().size(), before) << "level 3 filtered at error_level 1";
  EXPECT_THROW(zm_raise(ABORT, ERR_ABORT), ZMEx2);
  EXPECT_GT(err_log().size(), before);

  error_level = 3;
  // At error_level 3 an ABORT is normally logged, so an unchanged size can only come from the
  // exclusion.
  err_log_exclude(ERR_ABORT, true);
  before = err_log().size();
  EXPECT_THROW(zm_raise(ABORT, ERR_ABORT), ZMEx2);
  EXPECT_EQ(err_log().size(), before) << "excluded number";
  // TearDown does not undo exclusions, so the test lifts its own.
  err_log_exclude(ERR_ABORT, false);
}

TEST_F(ErrTest, Log_LineWithoutSession) {
  EXPECT_THROW(zm_raise(ERROR, ERR_NO_CHAR_SET, "abc"), ZMEx1);
  std::string log = err_log();
  ASSERT_EQ(log.rfind("\xef\xbb\xbf", 0), 0u);
  std::string cols = "1\x1f\tERROR   \x1f\t154\x1f\t19059\x1f\t";
  size_t p = log.find(cols);
  ASSERT_NE(p, std::string::npos) << log;
  std::string rest = log.substr(p + cols.size());
  // Time stamp "YYYY-MM-DD hh:mm:ss" and two blanks, then three empty
  // session columns of 19 blanks, the message and the line end.
  ASSERT_GE(rest.size(), 21u);
  // The stamp takes 19 characters, then come two blanks and the two separator bytes, so the
  // session columns start at 23.
  EXPECT_EQ(rest.substr(19, 4), "  \x1f\t");
  std::string blank = std::string(19, ' ') + "\x1f\t";
  EXPECT_EQ(rest.substr(23), blank + blank + blank + "系统不支持字符集abc\x1f\t\x1e\r\n");
}

TEST_F(ErrTest, ParseErrors_SamePositionOrTextKeptOnce) {
  // The high 16 bits hold the line and the low 16 the column, both counted from 0: (1 << 16) | 4
  // is printed as L2 C5.
  thd_->err_start_loc = (1 << 16) | 4;
  add_parse_error(ERR_NO_CHAR_SET, "a");
  add_parse_error(ERR_NO_CHAR_SET, "b");   // same position
  thd_->err_start_loc = (2 << 16) | 0;
  add_parse_error(ERR_NO_CHAR_SET, "a");   // same text
  add_parse_error(ERR_NO_CHAR_SET, "c");
  thd_->err_start_loc = 0;
  int n = 0;
  for (ParseErr *e = thd_->parse_errors; e; e = e->next) ++n;
  EXPECT_EQ(n, 2);
  set_error(ERROR, ERR_MEM_ALLOC);
  EXPECT_EQ(err_reply_text(),
            "[E19016] 内存分配失败\r\n\t[E19059 L2 C5] 系统不支持字符集a"
            "\r\n\t[E19059 L3 C1] 系统不支持字符集c");
}

TEST_F(ErrTest, Reply_BytesAndWarnings) {
  set_error(MEMER, ERR_MEM_ALLOC);
  thd_->err_start_loc = (2 << 16) | 6;
  std::string out;
  ASSERT_TRUE(err_reply(out));
  std::string text = "[E19016 L3 C7] 内存分配失败";
  std::string expect = "E";
  // The length counts the closing zero byte and goes out high byte first. Here the text has 15 +
  // 18 = 33 bytes, so the four length bytes hold 34.
  uint32_t len = (uint32_t)text.size() + 1;
  expect += std::string{(char)(len >> 24), (char)(len >> 16), (char)(len >> 8), (char)len};
  expect += text;
  expect.push_back('\0');
  EXPECT_EQ(out, expect);

  clear_error();
  EXPECT_NO_THROW(zm_raise(NOTICE, ERR_NO_DATA_FOUND));
  send_warning = 0;
  out.clear();
  EXPECT_FALSE(err_reply(out));
  EXPECT_TRUE(out.empty());
  send_warning = 1;
  ASSERT_TRUE(err_reply(out));
  EXPECT_EQ(out[0], 'W');
  // Skips the type byte and the four length bytes. Adding '\0' as a character keeps the zero,
  // which a string literal would lose.
  EXPECT_EQ(out.substr(5), std::string("[E19009] 查询无结果") + '\0');
}

TEST(ErrTable, LookupsByNameAndCode) {
  EXPECT_EQ(get_sys_err_info("err_deadlock"), &err_info_tab[32]);
  EXPECT_EQ(get_sys_err_info("ERR_DEADLOCK"), &err_info_tab[32]);
  EXPECT_EQ(get_sys_err_info("ERR_DATA_LEN"), &err_info_tab[73]) << "first of two rows";
  EXPECT_EQ(get_sys_err_info("ERR_NO_SUCH_THING"), nullptr);
  EXPECT_EQ(get_sys_err_info(""), nullptr) << "unnamed rows do not match an empty name";
  EXPECT_EQ(get_sys_err_info_by_code(19016), &err_info_tab[64]);
  // Row i must hold number i, so that the table can be indexed directly by error number.
  for (int i = 0; i < ERR_INFO_NUM; ++i) ASSERT_EQ(err_info_tab[i].no, i);
}
