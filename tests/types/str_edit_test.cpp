// String editing functions: TRIM, LTRIM, RTRIM, LPAD, RPAD, REPLACE,
// TRANSLATE, REVERSE, UPPER, LOWER, SPACE, REPLICATE, STUFF, in UTF-8 and
// GBK. 癆 is B0 41 in GBK and 癮 is B0 61: trims and replacements must
// never take their trail bytes for the letters 'A' and 'a'.
#include "tests/types/str_func_env.h"

namespace {

using StrEditTest = StrFuncTest;

// check_cases turns each row's UTF-8 operands into cells in the session's set, calls the function
// and compares the result byte for byte, so one table serves UTF-8 and GBK. The set given to LTRIM
// and RTRIM is unordered: from "xyxab" with "xy" the scan drops x, y and x, then stops at a. An
// empty set removes nothing, while a NULL set gives NULL.
TEST_P(StrEditTest, Trim) {
  // Pinned off because rows with empty operands depend on it: LTRIM of an empty text is empty here
  // but NULL when the setting is on. The old value returns at the end of the scope.
  EmptyAsNull off(false);
  // In GBK 癆A is B0 41 41, and RTRIM of "A" must drop the last 41 alone. A byte scan from the end
  // would take both and leave a lone B0.
  check_cases({
      {"trim", str_trim, {S("  ab  ")}, S("ab")},
      {"trim blanks", str_trim, {S("   ")}, S("")},
      {"trim empty", str_trim, {S("")}, S("")},
      {"trim zh", str_trim, {S(" 中 文 ")}, S("中 文")},
      {"ltrim", str_ltrim, {S("  ab ")}, S("ab ")},
      {"rtrim", str_rtrim, {S(" ab  ")}, S(" ab")},
      {"ltrim set", str_ltrim2, {S("xyxab"), S("xy")}, S("ab")},
      {"rtrim set", str_rtrim2, {S("abyxy"), S("xy")}, S("ab")},
      {"rtrim all", str_rtrim2, {S("xyxy"), S("xy")}, S("")},
      {"ltrim empty set", str_ltrim2, {S("ab"), S("")}, S("ab")},
      {"ltrim zh set", str_ltrim2, {S("中文中字"), S("文中")}, S("字")},
      {"rtrim zh set", str_rtrim2, {S("字中文文"), S("文")}, S("字中")},
      {"trim char", str_trim2, {S("xxabxx"), S("x")}, S("ab")},
      {"trim zh char", str_trim2, {S("中a中中"), S("中")}, S("a")},
      {"trim empty char", str_trim2, {S("xab"), S("")}, S("xab")},
      // Trail bytes are not characters of their own.
      {"rtrim trail", str_rtrim2, {S("中癆"), S("A")}, S("中癆")},
      {"rtrim after trail", str_rtrim2, {S("癆AA"), S("A")}, S("癆")},
      {"ltrim trail", str_ltrim2, {S("A癆"), S("A")}, S("癆")},
      {"trim char trail", str_trim2, {S("癆A"), S("A")}, S("癆")},
      {"rtrim set trail", str_rtrim2, {S("x癮"), S("ab")}, S("x癮")},
      {"null set", str_ltrim2, {S("ab"), NUL}, NUL},
  });
  // The limit of one trim character counts characters, not bytes: 中 takes two or three bytes and
  // is accepted above, while 中文 raises 978.
  check_errors({
      {"two chars", str_trim2, {S("ab"), S("xy")}, 978},
      {"two zh chars", str_trim2, {S("ab"), S("中文")}, 978},
  });
}

// With the setting on, LTRIM and RTRIM of an empty text give NULL but plain TRIM still gives an
// empty text. An empty trim set also turns the result into NULL instead of returning "ab".
TEST_P(StrEditTest, Trim_EmptyAsNull) {
  EmptyAsNull on(true);
  check_cases({
      {"trim empty", str_trim, {S("")}, S("")},
      {"ltrim empty", str_ltrim, {S("")}, NUL},
      {"rtrim empty", str_rtrim, {S("")}, NUL},
      {"ltrim empty set", str_ltrim2, {S("ab"), S("")}, NUL},
  });
}

// The length operand is a count of characters. LPAD of 中 to 4 with 文字 needs three more, so the pad
// is repeated and cut to 文字文 and put in front. A shorter target keeps the head of the text for
// LPAD as well as RPAD, a zero or negative one gives an empty text, and an empty pad leaves the
// text short.
TEST_P(StrEditTest, Pad) {
  EmptyAsNull off(false);
  check_cases({
      {"lpad spaces", str_lpad2, {S("ab"), I(5)}, S("   ab")},
      {"rpad spaces", str_rpad2, {S("ab"), I(4)}, S("ab  ")},
      {"rpad pad", str_rpad3, {S("ab"), I(5), S("xy")}, S("abxyx")},
      {"lpad pad", str_lpad3, {S("ab"), I(5), S("xy")}, S("xyxab")},
      {"lpad cut", str_lpad3, {S("abcdef"), I(3), S("x")}, S("abc")},
      {"rpad cut", str_rpad2, {S("abcdef"), I(2)}, S("ab")},
      {"rpad 0", str_rpad2, {S("ab"), I(0)}, S("")},
      {"lpad negative", str_lpad2, {S("ab"), I(-3)}, S("")},
      {"lpad equal", str_lpad3, {S("ab"), I(2), S("x")}, S("ab")},
      {"empty pad", str_lpad3, {S("ab"), I(5), S("")}, S("ab")},
      {"zh counts chars", str_lpad3, {S("中"), I(4), S("文字")}, S("文字文中")},
      {"zh rpad", str_rpad3, {S("中文"), I(5), S("字")}, S("中文字字字")},
      {"zh cut", str_rpad2, {S("中文字"), I(2)}, S("中文")},
      {"zh spaces", str_lpad2, {S("中"), I(3)}, S("  中")},
      {"null len", str_lpad2, {S("ab"), NUL}, NUL},
      {"null pad", str_rpad3, {S("ab"), I(3), NUL}, NUL},
  });
}

// An empty operand is taken as NULL here, so LPAD of an empty text to 3 gives NULL and not three
// spaces. An empty result becomes NULL too, as RPAD to 0 shows.
TEST_P(StrEditTest, Pad_EmptyAsNull) {
  EmptyAsNull on(true);
  check_cases({
      {"rpad 0", str_rpad2, {S("ab"), I(0)}, NUL},
      {"empty text", str_lpad2, {S(""), I(3)}, NUL},
      {"empty pad", str_lpad3, {S("ab"), I(3), S("")}, NUL},
  });
}

// Matching follows the case-insensitive collations of both sessions and goes left to right without
// overlap: "aaa" with "aa" replaced by "b" gives "ba". A NULL or empty search text leaves the
// input as it is, a NULL replacement deletes the matches, and a NULL text gives NULL.
TEST_P(StrEditTest, Replace) {
  // In GBK 癮 and 癆 are B0 61 and B0 41, so folding case byte by byte would make them equal and
  // replace one for the other.
  check_cases({
      {"case folded", str_replace, {S("Hello"), S("L"), S("x")}, S("Hexxo")},
      {"two operands", str_replace2, {S("abc"), S("b")}, S("ac")},
      {"null replacement", str_replace, {S("abc"), S("b"), NUL}, S("ac")},
      {"null search", str_replace, {S("abc"), NUL, S("x")}, S("abc")},
      {"empty search", str_replace, {S("abc"), S(""), S("x")}, S("abc")},
      {"longer", str_replace, {S("aXa"), S("a"), S("long")}, S("longXlong")},
      {"no overlap", str_replace, {S("aaa"), S("aa"), S("b")}, S("ba")},
      {"zh", str_replace, {S("中文中文"), S("文"), S("字符")}, S("中字符中字符")},
      {"zh to ascii", str_replace, {S("a中b"), S("中"), S("-")}, S("a-b")},
      // A GBK trail byte equal to the search letter is not a match, and
      // trail bytes are not case-folded.
      {"trail A", str_replace, {S("癆"), S("A"), S("x")}, S("癆")},
      {"trail a", str_replace, {S("癮a"), S("A"), S("x")}, S("癮x")},
      {"trail folded", str_replace, {S("癮"), S("癆"), S("x")}, S("癮")},
      {"null text", str_replace, {NUL, S("a"), S("b")}, NUL},
  });
}

// Characters map by position. With "abd" to "x", a becomes x while b and d have no partner and are
// dropped, so "abde" gives "xe". When a character is listed twice its first mapping counts, and a
// character may map to one of another byte width.
TEST_P(StrEditTest, TranslateReverse) {
  check_cases({
      {"drop", str_translate, {S("abde"), S("abd"), S("x")}, S("xe")},
      {"empty from", str_translate, {S("abc"), S(""), S("x")}, NUL},
      {"map", str_translate, {S("abcabc"), S("ab"), S("BA")}, S("BAcBAc")},
      {"first wins", str_translate, {S("aa"), S("aa"), S("xy")}, S("xx")},
      {"zh", str_translate, {S("中a文"), S("中文"), S("x字")}, S("xa字")},
      {"trail", str_translate, {S("癆A"), S("A"), S("x")}, S("癆x")},
      {"reverse", str_reverse, {S("abc")}, S("cba")},
      {"reverse zh", str_reverse, {S("中a文")}, S("文a中")},
      {"reverse empty", str_reverse, {S("")}, S("")},
  });
}

TEST_P(StrEditTest, UpperLower) {
  // The literal is split after \xFF because c and d are hex digits and would otherwise be read as
  // part of the escape.
  check_cases({
      {"upper", str_upper, {S("abC中d")}, S("ABC中D")},
      {"lower", str_lower, {S("ABc文D")}, S("abc文d")},
      {"lower trail", str_lower, {S("癆A")}, S("癆a")},
      {"upper empty", str_upper, {S("")}, S("")},
      // A byte that does not decode is kept and the rest still mapped.
      {"upper bad byte", str_upper, {Rw("ab\xFF" "cd")}, Rw("AB\xFF" "CD")},
      {"null", str_lower, {NUL}, NUL},
  });
}

// STUFF removes a run of characters and puts the new text in its place: start 2, length 3 takes
// "bcd" out of "abcdef". A length of 0 or a start outside the text changes nothing, not even by
// inserting, and a length past the end is cut to what remains.
TEST_P(StrEditTest, SpaceReplicateStuff) {
  check_cases({
      {"space 3", str_space, {I(3)}, S("   ")},
      {"space 0", str_space, {I(0)}, S("")},
      {"space -1", str_space, {I(-1)}, S("")},
      {"space 60001", str_space, {I(60001)}, NUL},
      {"replicate", str_replicate, {S("ab"), I(3)}, S("ababab")},
      {"replicate 0", str_replicate, {S("ab"), I(0)}, NUL},
      {"replicate empty", str_replicate, {S(""), I(5)}, S("")},
      {"replicate zh", str_replicate, {S("中文"), I(2)}, S("中文中文")},
      {"stuff", str_stuff, {S("abcdef"), I(2), I(3), S("XY")}, S("aXYef")},
      {"stuff 0", str_stuff, {S("abc"), I(2), I(0), S("X")}, S("abc")},
      {"stuff past", str_stuff, {S("abc"), I(5), I(1), S("X")}, S("abc")},
      {"stuff to end", str_stuff, {S("abc"), I(2), I(10), S("X")}, S("aX")},
      {"stuff start 0", str_stuff, {S("abc"), I(0), I(1), S("X")}, S("abc")},
      {"stuff zh", str_stuff, {S("中文字符"), I(2), I(2), S("ab")}, S("中ab符")},
      {"stuff zh first", str_stuff, {S("中文"), I(1), I(1), S("字")}, S("字文")},
      {"stuff null", str_stuff, {S("abc"), I(1), I(1), NUL}, NUL},
  });
  // SPACE raises 578 for a NULL count, where the NULL operand of STUFF above simply gives NULL.
  check_errors({{"space null", str_space, {NUL}, 578}});
}

// 60000 is the largest count that still yields spaces; the 60001 row above gives NULL.
TEST_P(StrEditTest, Space_Limit) {
  ZMVar r = {};
  ZMVar n = cell<int32_t>(60000);
  str_space(&n, &r);
  EXPECT_EQ(text_of(&r), std::string(60000, ' '));
  var_release(&r);
}

// Results that cannot fit a cell's 28-bit length raise 963 instead of
// wrapping the size (a count near 2^31 times a long text).
TEST_P(StrEditTest, HugeResults_Raise963) {
  // A 28-bit length ends at 268435455. Eight bytes times 2147483647 is 17179869176, which would
  // wrap to 4294967288 in 32 bits, so the size has to be checked before it is narrowed.
  check_errors({
      {"replicate", str_replicate, {S("abcdefgh"), I(2147483647)}, 963},
      {"lpad", str_lpad3, {S("a"), I(2147483647), S("中文字")}, 963},
      {"rpad", str_rpad2, {S("a"), I(2147483647)}, 963},
  });
}

// The alias has its own suite name, so it needs its own instantiation for these tests to run.
// cs_param_name names any set other than GBK "utf8", so a third set added here would clash until
// that function knows it.
INSTANTIATE_TEST_SUITE_P(Sets, StrEditTest, ::testing::Values(utf8_cs(), gbk_cs()),
                         cs_param_name);

}  // namespace
