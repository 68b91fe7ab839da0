// Set-up shared by the CHAR tests: the session's database and client
// character sets on the test thread, texts in UTF-8 and in GBK, and the
// setting of text cut warnings, each restored after the test.
#pragma once

#include <string>

#include "base/setup.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/str_type.h"
#include "types_env.h"

// One text in the two encodings the tests run under.
struct Both {
  const char *utf8;
  const char *gbk;
};

// Chinese words in both encodings.
inline constexpr Both kZhongWen = {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"};   // 中文
inline constexpr Both kZhong = {"\xE4\xB8\xAD", "\xD6\xD0"};                           // 中
inline constexpr Both kWen = {"\xE6\x96\x87", "\xCE\xC4"};                             // 文
inline constexpr Both kShuJu = {"\xE6\x95\xB0\xE6\x8D\xAE", "\xCA\xFD\xBE\xDD"};     // 数据
// 乗: its GBK trail byte is 0x5C, the byte of "\".
inline constexpr Both kJou = {"\xE4\xB9\x97", "\x81\x5C"};

class StrTest : public TypesTest {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    saved_warn_ = str_trunc_warning;
    saved_caps_ = g_cata_caps;
    use(&zm_charset_utf8_general_ci);
  }
  void TearDown() override {
    str_trunc_warning = saved_warn_;
    g_cata_caps = saved_caps_;
    TypesTest::TearDown();
  }
  // Database and client set of the session.
  void use(const CharSet *db, const CharSet *client = nullptr) {
    thd_->db_cs = db;
    thd_->client_cs = client ? client : db;
  }
  bool gbk() const { return str_sess_cs() == &zm_charset_gbk_chinese_ci; }
  const char *t(const Both &b) const { return gbk() ? b.gbk : b.utf8; }

  uint8_t saved_warn_ = 1, saved_caps_ = 1;
};

// The two sessions most tests run under.
inline const CharSet *const kSessionSets[] = {&zm_charset_utf8_general_ci,
                                              &zm_charset_gbk_chinese_ci};

// The truth byte of a comparison result; -1 when the cell is NULL (which a
// comparison must never give).
inline int truth(const ZMVar *r) {
  if (var_is_null(r)) return -1;
  return (uint8_t)var_ptr(r)[0];
}
