// Length, search and extraction functions: LENGTH, INSTR, INSTRB,
// SUBSTR(B), HEADING, TAILING, LEFTB, RIGHTB, ASCII, CHR, FIND_IN_SET, in
// UTF-8 and GBK. 癆 is B0 41 in GBK and 癮 is B0 61: their trail bytes are
// the letters 'A' and 'a', which no search may find.
#include "tests/types/str_func_env.h"

namespace {

TEST_P(StrFuncTest, Length_CharsAndBytes) {
  check_cases({
      {"len ascii", str_len, {S("abc")}, I(3)},
      {"len chinese", str_len, {S("中文字")}, I(3)},
      {"len mixed", str_len, {S("a中b文")}, I(4)},
      {"len empty", str_len, {S("")}, I(0)},
      {"len null", str_len, {NUL}, NUL},
      {"lengthb chinese", str_blen, {S("中文字")}, I2(9, 6)},
      {"lengthb ascii", str_blen, {S("ab")}, I(2)},
      {"lengthb null", str_blen, {NUL}, NUL},
  });
}

// Operands are text, pattern, start and occurrence; positions count characters from 1, and 0 means
// not found. A negative start counts from the end and searches backward, and it bounds where a
// match begins, not where it ends: "cd" in "abcd" from -2 is found at 3 though it runs on to the
// last character. Occurrences may overlap in both directions.
TEST_P(StrFuncTest, Instr_Characters) {
  EmptyAsNull off(false);
  // Backward border rows: "abaa" begins at 1, 4 and 7 in "abaabaabaa". From -5 the search starts
  // at position 6, so the first hit is 4 and the second is 1. An implementation that skips a whole
  // pattern length after a hit would miss 4 when coming from 7.
  check_cases({
      {"1", str_str_p2, {S("abcabc"), S("bc")}, I(2)},
      {"2", str_str_p3, {S("abcabc"), S("bc"), I(3)}, I(5)},
      {"3", str_str_p3, {S("abcabc"), S("bc"), I(-1)}, I(5)},
      {"4", str_str_p3, {S("abcabc"), S("bc"), I(-2)}, I(5)},
      {"5", str_str_p3, {S("abcabc"), S("bc"), I(-3)}, I(2)},
      {"overlap", str_str_p4, {S("aaa"), S("aa"), I(1), I(2)}, I(2)},
      {"third overlap", str_str_p4, {S("aaaa"), S("aa"), I(1), I(3)}, I(3)},
      {"no 4th", str_str_p4, {S("aaaa"), S("aa"), I(1), I(4)}, I(0)},
      {"kmp border", str_str_p2, {S("aabaabaaab"), S("aaab")}, I(7)},
      {"empty pattern", str_str_p2, {S("abc"), S("")}, I(1)},
      {"empty text", str_str_p2, {S(""), S("a")}, I(0)},
      {"start 0", str_str_p3, {S("abc"), S("b"), I(0)}, I(0)},
      {"start past", str_str_p3, {S("abc"), S("b"), I(4)}, I(0)},
      {"start -4", str_str_p3, {S("abc"), S("a"), I(-4)}, I(0)},
      {"backward 2nd", str_str_p4, {S("abcabc"), S("bc"), I(-1), I(2)}, I(2)},
      {"backward runs into tail", str_str_p3, {S("abcd"), S("cd"), I(-2)}, I(3)},
      {"backward overlap 1st", str_str_p4, {S("aaaa"), S("aa"), I(-1), I(1)}, I(3)},
      {"backward overlap 3rd", str_str_p4, {S("aaaa"), S("aa"), I(-1), I(3)}, I(1)},
      {"backward no 4th", str_str_p4, {S("aaaa"), S("aa"), I(-1), I(4)}, I(0)},
      {"backward border 2nd", str_str_p4, {S("abaabaabaa"), S("abaa"), I(-1), I(2)}, I(4)},
      {"backward border start", str_str_p4, {S("abaabaabaa"), S("abaa"), I(-5), I(2)}, I(1)},
      {"backward pattern longer", str_str_p3, {S("ab"), S("abc"), I(-1)}, I(0)},
      {"zh backward 2nd", str_str_p4, {S("中文中文"), S("中文"), I(-1), I(2)}, I(1)},
      {"position", str_str_p2, {S("xyz"), S("z")}, I(3)},
      {"zh 2nd", str_str_p4, {S("中文中文"), S("文"), I(1), I(2)}, I(4)},
      {"zh start", str_str_p3, {S("数据中文数据"), S("数据"), I(2)}, I(5)},
      {"zh backward", str_str_p3, {S("中文中文"), S("中"), I(-1)}, I(3)},
      {"zh none", str_str_p2, {S("中文"), S("字")}, I(0)},
      // Trail bytes are never the start or end of a match.
      {"trail A", str_str_p2, {S("癆A"), S("A")}, I(2)},
      {"trail only", str_str_p2, {S("x癆"), S("A")}, I(0)},
      {"trail backward", str_str_p3, {S("癆"), S("A"), I(-1)}, I(0)},
      {"trail a 2nd", str_str_p4, {S("癮a癮a"), S("a"), I(1), I(2)}, I(4)},
      {"null text", str_str_p2, {NUL, S("a")}, NUL},
      {"null start", str_str_p3, {S("a"), S("a"), NUL}, NUL},
  });
  // An occurrence of 0 or of 2147483647 raises 578 instead of giving 0 for not found.
  check_errors({
      {"occ 0", str_str_p4, {S("abc"), S("b"), I(1), I(0)}, 578},
      {"occ max", str_str_p4, {S("abc"), S("b"), I(1), I(2147483647)}, 578},
  });
}

// INSTR follows the empty-as-NULL setting, while INSTRB still finds an empty pattern at 1.
TEST_P(StrFuncTest, Instr_EmptyAsNull) {
  EmptyAsNull on(true);
  check_cases({
      {"empty pattern", str_str_p2, {S("abc"), S("")}, NUL},
      {"empty text", str_str_p2, {S(""), S("a")}, NUL},
      {"instrb ignores it", strb_str_p2, {S("abc"), S("")}, I(1)},
  });
}

// INSTRB differs from INSTR in more than its unit: occurrences do not overlap, so the second "aa"
// in "aaaa" is at 3, occurrence 0 counts as the first, and an empty pattern gives the start
// position whatever the occurrence.
TEST_P(StrFuncTest, Instrb_Bytes) {
  // The trail rows show that bytes are counted but characters are matched: in GBK 癆A is B0 41 41,
  // and the answer is 3, the letter, not 2, the trail byte.
  check_cases({
      {"2nd", strb_str_p4, {S("aXbXc"), S("X"), I(1), I(2)}, I(4)},
      {"no overlap", strb_str_p4, {S("aaaa"), S("aa"), I(1), I(2)}, I(3)},
      {"occ 0 is 1st", strb_str_p4, {S("aXbX"), S("X"), I(1), I(0)}, I(2)},
      {"empty pattern any occ", strb_str_p4, {S("abc"), S(""), I(2), I(2147483647)}, I(2)},
      {"zh", strb_str_p2, {S("中文"), S("文")}, I2(4, 3)},
      {"zh start chars", strb_str_p3, {S("中文中文"), S("中"), I(2)}, I2(7, 5)},
      {"negative start", strb_str_p3, {S("abc"), S("a"), I(-5)}, I(1)},
      {"none", strb_str_p2, {S("abc"), S("d")}, I(0)},
      {"pattern longer", strb_str_p2, {S("ab"), S("abc")}, I(0)},
      {"trail A", strb_str_p2, {S("癆A"), S("A")}, I2(4, 3)},
      {"trail only", strb_str_p2, {S("x癆"), S("A")}, I(0)},
      {"null", strb_str_p2, {S("abc"), NUL}, NUL},
  });
}

// Position 0 acts as 1 and a negative position counts from the end. A count that runs past the
// text is cut. A negative count gives NULL, but a count of 0 or a position outside the text gives
// an empty text.
TEST_P(StrFuncTest, Substr_Characters) {
  check_cases({
      {"2,3", str_substr3, {S("abcdef"), I(2), I(3)}, S("bcd")},
      {"-2", str_substr2, {S("abcdef"), I(-2)}, S("ef")},
      {"past end", str_substr2, {S("abc"), I(5)}, S("")},
      {"negative count", str_substr3, {S("abc"), I(1), I(-1)}, NUL},
      {"count 0", str_substr3, {S("abc"), I(1), I(0)}, S("")},
      {"pos 0", str_substr3, {S("abc"), I(0), I(2)}, S("ab")},
      {"pos -5", str_substr2, {S("abc"), I(-5)}, S("")},
      {"zh", str_substr3, {S("中文字符"), I(2), I(2)}, S("文字")},
      {"zh -1", str_substr2, {S("中文字符"), I(-1)}, S("符")},
      {"zh long count", str_substr3, {S("a中b"), I(2), I(100)}, S("中b")},
      {"null pos", str_substr2, {S("abc"), NUL}, NUL},
  });
}

// Unlike SUBSTR above, a start past the end or a count of 0 gives NULL here. The Chinese rows use
// offsets on character boundaries: 文 begins at byte 4 in UTF-8 and at byte 3 in GBK, hence the
// paired operands.
TEST_P(StrFuncTest, Substrb_Bytes) {
  check_cases({
      {"1,2", str_substrb3, {S("abcdef"), I(1), I(2)}, S("ab")},
      {"past", str_substrb2, {S("abc"), I(4)}, NUL},
      {"to end", str_substrb2, {S("abc"), I(3)}, S("c")},
      {"count 0", str_substrb3, {S("abc"), I(2), I(0)}, NUL},
      {"-2", str_substrb2, {S("abc"), I(-2)}, S("bc")},
      {"-3 limited", str_substrb3, {S("abcdef"), I(-3), I(5)}, S("def")},
      {"-4 by 2", str_substrb3, {S("abcdef"), I(-4), I(2)}, S("cd")},
      {"zh first", str_substrb3, {S("中文"), I(1), I2(3, 2)}, S("中")},
      {"zh second", str_substrb2, {S("中文"), I2(4, 3)}, S("文")},
  });
}

// HEADING and TAILING count characters, LEFTB and RIGHTB bytes. A count larger than the text
// returns it whole, while zero or a negative count gives NULL, not an empty text.
TEST_P(StrFuncTest, HeadingTailing_LeftbRightb) {
  check_cases({
      {"heading all", str_left, {S("abc"), I(10)}, S("abc")},
      {"heading zh", str_left, {S("中文字"), I(2)}, S("中文")},
      {"heading 0", str_left, {S("abc"), I(0)}, NUL},
      {"heading empty", str_left, {S(""), I(1)}, NUL},
      {"tailing", str_right, {S("abc"), I(2)}, S("bc")},
      {"tailing zh", str_right, {S("中文字"), I(1)}, S("字")},
      {"tailing all", str_right, {S("中文"), I(5)}, S("中文")},
      {"tailing -1", str_right, {S("abc"), I(-1)}, NUL},
      {"leftb 0", str_leftb, {S("abc"), I(0)}, NUL},
      {"leftb 2", str_leftb, {S("abc"), I(2)}, S("ab")},
      {"leftb zh", str_leftb, {S("中文"), I2(3, 2)}, S("中")},
      {"rightb over", str_rightb, {S("abc"), I(5)}, S("abc")},
      {"rightb 2", str_rightb, {S("abc"), I(2)}, S("bc")},
      {"rightb zh", str_rightb, {S("中文"), I2(3, 2)}, S("文")},
  });
}

// ASCII reads the bytes of the first character as one number, high byte first: 中 is E4 B8 AD, or
// 14989485, in UTF-8 and D6 D0, or 54992, in GBK. A byte that does not decode gives -1. CHR turns
// a number back into bytes without regard to the session set, so both values are tried in both
// sessions.
TEST_P(StrFuncTest, AsciiChr) {
  check_cases({
      {"ascii A", char_ascii, {S("A")}, I(65)},
      {"ascii zh", char_ascii, {S("中文")}, I2(14989485, 54992)},
      {"ascii empty", char_ascii, {S("")}, NUL},
      {"ascii null", char_ascii, {NUL}, NUL},
      {"ascii bad byte", char_ascii, {Rw("\xFF")}, I(-1)},
      {"chr 65", int_to_char, {I(65)}, S("A")},
      {"chr 0", int_to_char, {I(0)}, Rw(std::string(1, '\0'))},
      {"chr 255", int_to_char, {I(255)}, Rw("\xFF")},
      {"chr E4B8AD", int_to_char, {I(14989485)}, Rw("\xE4\xB8\xAD")},
      {"chr D6D0", int_to_char, {I(54992)}, Rw("\xD6\xD0")},
      {"chr 4100", int_to_char, {I(16640)}, S("")},
      {"chr null", int_to_char, {NUL}, NUL},
  });
  // A negative code raises 578, where a NULL one gives NULL.
  check_errors({{"chr -1", int_to_char, {I(-1)}, 578}});
}

// The result is the place of the matching element, counted from 1. Elements are compared whole, so
// 中 is not found in 中文 but in the element after it, and letters match in either case. An empty
// text matches an empty element, and an empty list holds one such element, hence 1.
TEST_P(StrFuncTest, FindInSet) {
  check_cases({
      {"case", find_in_set, {S("b"), S("a,B,d")}, I(2)},
      {"empty elem", find_in_set, {S(""), S("a,,b")}, I(2)},
      {"none", find_in_set, {S("d"), S("a,b")}, I(0)},
      {"empty both", find_in_set, {S(""), S("")}, I(1)},
      {"last", find_in_set, {S("b"), S("a,b")}, I(2)},
      {"zh", find_in_set, {S("文"), S("中,文,字")}, I(2)},
      {"zh no prefix", find_in_set, {S("中"), S("中文,中")}, I(2)},
      // 癆 and 癮 differ only by the case of their GBK trail byte.
      {"trail case", find_in_set, {S("癮"), S("癆")}, I(0)},
      {"zero byte ends text", find_in_set, {Rw(std::string("b\0x", 3)), S("a,b")}, I(2)},
      {"null", find_in_set, {NUL, S("a")}, NUL},
  });
}

// The fixture's premise: in GBK these characters end in ASCII letters.
// A match may also not end inside a character: the lead byte B0 alone is
// not found in 癆.
TEST_F(TypesTest, StrFunc_GbkTrailBytes) {
  // This fixture has no set parameter, and enc and make_cell read the set from the thread, so it
  // must be in place before a text is converted.
  thd_->db_cs = gbk_cs();
  // Stops the test if the conversion gives other bytes, since the trail-byte rows would then pass
  // without testing anything.
  ASSERT_EQ(enc("癆癮"), "\xB0\x41\xB0\x61");
  // A lone lead byte cannot be written as UTF-8, so it is given raw. In B0 B0 41 the first two
  // bytes form one character and 41 is a letter, so no single B0 is left to find; in "a" B0 the
  // last byte has no partner and is found at 2.
  check_cases({
      {"instrb lead only", strb_str_p2, {S("癆"), Rw("\xB0")}, I(0)},
      {"instrb lone lead", strb_str_p2, {Rw("a\xB0"), Rw("\xB0")}, I(2)},
      {"instrb pair", strb_str_p2, {Rw("\xB0\xB0\x41"), Rw("\xB0")}, I(0)},
      {"instr lead only", str_str_p2, {S("癆"), Rw("\xB0")}, I(0)},
      {"replace lead only", str_replace, {S("癆"), Rw("\xB0"), S("x")}, S("癆")},
  });
}

// Covers the tests declared directly on StrFuncTest; suites that use it under an alias are
// instantiated under their own names.
INSTANTIATE_TEST_SUITE_P(Sets, StrFuncTest, ::testing::Values(utf8_cs(), gbk_cs()),
                         cs_param_name);

// In a single-byte set positions are bytes and ASCII reads a signed byte.
TEST_F(TypesTest, StrFunc_Latin1) {
  // Bytes go in through SetData because S() texts are treated as UTF-8. E9 is 233, or -23 as a
  // signed byte, and the three bytes must count as three characters, although E9 would open a
  // longer character in UTF-8.
  thd_->db_cs = &zm_charset_latin1;
  ZMVar a = {}, r = {};
  SetData(&a, "\xE9t\xE9", 3);
  char_ascii(&a, &r);
  EXPECT_EQ(var_get<int32_t>(&r), -23);
  // The result cell is used again, so the ASCII value has to be checked before this call
  // overwrites it.
  str_len(&a, &r);
  EXPECT_EQ(var_get<int32_t>(&r), 3);
  var_release(&a);
  var_release(&r);
}

}  // namespace
