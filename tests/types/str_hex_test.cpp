// HEX, UNHEX, MD5, TO_CHAR of a text and CONVERT between character sets,
// in UTF-8 and GBK databases.
#include "tests/types/str_func_env.h"

namespace {

using StrHexTest = StrFuncTest;

// in_gbk() is read while the table is built, which is after SetUp has chosen the session set, so
// the expected digits fit the bytes. HEX writes upper-case digits and UNHEX takes either case. An
// odd count of digits is read as if a zero stood in front: "141" gives 01 41. A character that is
// no hex digit makes the result NULL.
TEST_P(StrHexTest, HexUnhex) {
  check_cases({
      {"hex", vc2hex, {S("AZ")}, S("415A")},
      {"hex empty", vc2hex, {S("")}, S("")},
      {"hex zh", vc2hex, {S("中")}, S(in_gbk() ? "D6D0" : "E4B8AD")},
      {"hex high", vc2hex, {Rw(std::string("\x00\xFF\x0A", 3))}, S("00FF0A")},
      {"unhex", hex2char, {S("415a")}, S("AZ")},
      {"unhex odd", hex2char, {S("141")}, Rw("\x01\x41")},
      {"unhex bad", hex2char, {S("4G")}, NUL},
      {"unhex bad first", hex2char, {S("x41")}, NUL},
      {"unhex empty", hex2char, {S("")}, S("")},
      {"unhex zh", hex2char, {S(in_gbk() ? "d6d0cec4" : "E4B8ADE69687")}, S("中文")},
      {"unhex null", hex2char, {NUL}, NUL},
  });
}

// The digest covers the bytes of the text in the session set, so 中 has a different one in each,
// while ASCII and empty texts share theirs.
TEST_P(StrHexTest, Md5) {
  check_cases({
      {"empty", str_to_md5, {S("")}, S("D41D8CD98F00B204E9800998ECF8427E")},
      {"abc", str_to_md5, {S("abc")}, S("900150983CD24FB0D6963F7D28E17F72")},
      {"zh bytes of the set", str_to_md5, {S("中")},
       S(in_gbk() ? "5301DA37E5FFCA1823A5CEF67488D4BF" : "AED1DFBC31703955E64806B799B67645")},
      {"null", str_to_md5, {NUL}, NUL},
  });
  // The digest is held in the cell's own buffer.
  ZMVar a = cell_text("abc"), r = {};
  // Called directly because check_cases compares the text alone and releases the cell before its
  // flags can be examined.
  str_to_md5(&a, &r);
  EXPECT_TRUE(r.len & VF_OUT_OF_LINE);
  var_release(&a);
  var_release(&r);
}

// Sets cata_case_sensitive for one scope.
class CataCase {
 public:
  explicit CataCase(bool on) : old_(cata_case_sensitive) { cata_case_sensitive = on; }
  ~CataCase() { cata_case_sensitive = old_; }

 private:
  uint8_t old_;
};

// CONVERT takes the target set before the source set; with two operands the source is the
// session's set.
TEST_P(StrHexTest, ToCharConvert) {
  CataCase off(false);
  check_cases({
      {"to_char", str_to_nstr, {S("中文")}, S("中文")},
      {"to_char null", str_to_nstr, {NUL}, NUL},
  });
  // Results are written as raw bytes where they are in the target set, since a Text value would be
  // converted to the session set before the compare. A zero byte ends the text being converted, so
  // five bytes "ab\0cd" give "ab".
  check_cases({
      {"DEFAULT", char_convert01, {S("中文"), S("DEFAULT")}, S("中文")},
      {"default lower", char_convert01, {S("中文"), S("default")}, S("中文")},
      {"to gbk", char_convert01, {S("中文"), S("gbk")}, Rw("\xD6\xD0\xCE\xC4")},
      {"to utf8", char_convert01, {S("中文"), S("UTF8")}, Rw("\xE4\xB8\xAD\xE6\x96\x87")},
      {"named collation", char_convert01, {S("中"), S("utf8.utf8_bin")}, Rw("\xE4\xB8\xAD")},
      {"gbk to utf8", char_convert02, {Rw("\xD6\xD0\xCE\xC4"), S("utf8"), S("gbk")},
       Rw("\xE4\xB8\xAD\xE6\x96\x87")},
      {"utf8 to gbk", char_convert02, {Rw("\xE4\xB8\xAD"), S("gbk"), S("utf8")}, Rw("\xD6\xD0")},
      {"zero byte", char_convert01, {Rw(std::string("ab\0cd", 5)), S("utf8")}, S("ab")},
      {"empty text", char_convert01, {S(""), S("utf8")}, NUL},
      {"empty set", char_convert01, {S("a"), S("")}, NUL},
      {"null source set", char_convert02, {S("a"), S("utf8"), NUL}, NUL},
  });
  // A zero byte does not end a set name as it ends a text: "gbk\0x" is refused, not read as "gbk".
  check_errors({
      {"unknown", char_convert01, {S("a"), S("nosuchset")}, 860},
      {"unknown source", char_convert02, {S("a"), S("utf8"), S("nosuchset")}, 860},
      {"zero in name", char_convert01, {S("a"), Rw(std::string("gbk\0x", 5))}, 860},
      {"long name", char_convert01, {S("a"), S(std::string(300, 'g').c_str())}, 860},
  });
}

// With case-sensitive names, lower-case "default" is no longer the keyword and is looked up as a
// set name, which raises 860.
TEST_P(StrHexTest, Convert_DefaultCaseSensitive) {
  CataCase on(true);
  check_cases({{"DEFAULT", char_convert01, {S("ab"), S("DEFAULT")}, S("ab")}});
  check_errors({{"default", char_convert01, {S("ab"), S("default")}, 860}});
}

INSTANTIATE_TEST_SUITE_P(Sets, StrHexTest, ::testing::Values(utf8_cs(), gbk_cs()),
                         cs_param_name);

}  // namespace
