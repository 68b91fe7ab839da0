// The CHAR type: comparisons under the session collation, BETWEEN, the
// catalog name compares, LIKE with ESCAPE and its errors, CONTAINS,
// concatenation, the sort compare and the client wire bytes, in UTF-8 and
// GBK sessions with Chinese text.
#include <string>
#include <vector>

#include "str_env.h"

namespace {

// Checks the CHAR routines under a collation that each test picks with use(), which sets the
// thread's database and client sets before the cells are built. Most tests pass a table of
// operands through run(), which makes cells, calls the routine and returns the error number, and
// then read the answer with truth() or text_of(). StrTest starts every test in utf8_general_ci and
// restores the case and warning settings, so a test may change them freely.
class StrTypeTest : public StrTest {};

// Expected truth byte when an operand is NULL. truth() returns -1 for a NULL cell, so a row that
// wants this value also checks that the comparison wrote a real result.
constexpr int U = BOOL_UNKNOWN;

// Runs a routine over text operands (nullptr: a NULL cell).
int run(OpFunc f, std::vector<const char *> ops, ZMVar *r) {
  // The cells lie side by side because a routine gets one pointer and indexes its operands from
  // it. It is given no count, so the list must hold as many entries as the routine reads, with
  // nullptr for an operand that is left out.
  std::vector<ZMVar> a;
  for (const char *s : ops) a.push_back(s ? cell_text(s) : cell_null());
  return raised([&] { f(a.data(), r); });
}

}  // namespace

// Trailing spaces are ignored by the collations tried here except the binary one, and "ab" sorts
// before "abd". Chinese order depends on the set, so the same two characters are expected to
// compare in opposite ways in UTF-8 and GBK.
TEST_F(StrTypeTest, Compare_CollationAndTrailingSpaces) {
  struct {
    const char *id;
    const CharSet *cs;
    OpFunc f;
    const char *a, *b;
    int want;
  } cases[] = {
      {"trailing spaces ci", &zm_charset_utf8_general_ci, str_e_cmp, "ab", "ab   ", 1},
      {"trailing spaces gbk", &zm_charset_gbk_chinese_ci, str_e_cmp, "ab", "ab   ", 1},
      {"trailing spaces utf8_bin", &zm_charset_utf8_bin, str_e_cmp, "ab", "ab   ", 1},
      {"trailing spaces binary", &zm_charset_bin, str_e_cmp, "ab", "ab   ", 0},
      {"prefix less", &zm_charset_utf8_general_ci, str_l_cmp, "ab", "abd", 1},
      {"prefix less gbk", &zm_charset_gbk_chinese_ci, str_l_cmp, "ab", "abd", 1},
      {"case ci", &zm_charset_utf8_general_ci, str_e_cmp, "ABD", "abd", 1},
      {"case gbk ci", &zm_charset_gbk_chinese_ci, str_e_cmp, "ABD", "abd", 1},
      {"case bin", &zm_charset_utf8_bin, str_e_cmp, "ABD", "abd", 0},
      {"case gbk bin", &zm_charset_gbk_bin, str_ne_cmp, "ABD", "abd", 1},
      {"ne", &zm_charset_utf8_general_ci, str_ne_cmp, "a", "b", 1},
      {"gt", &zm_charset_utf8_general_ci, str_g_cmp, "b", "a", 1},
      {"ge equal", &zm_charset_utf8_general_ci, str_ge_cmp, "a", "A", 1},
      {"le", &zm_charset_utf8_general_ci, str_le_cmp, "b", "a", 0},
      // 中 U+4E2D sorts before 文 U+6587 in Unicode, after it in GBK (D6D0 > CEC4).
      {"zh utf8 order", &zm_charset_utf8_general_ci, str_l_cmp, kZhong.utf8, kWen.utf8, 1},
      {"zh gbk order", &zm_charset_gbk_chinese_ci, str_l_cmp, kZhong.gbk, kWen.gbk, 0},
      {"zh gbk greater", &zm_charset_gbk_chinese_ci, str_g_cmp, kZhong.gbk, kWen.gbk, 1},
      {"zh trailing space", &zm_charset_gbk_chinese_ci, str_e_cmp, kZhongWen.gbk, "\xD6\xD0\xCE\xC4  ", 1},
      {"null right", &zm_charset_utf8_general_ci, str_e_cmp, "x", nullptr, U},
      {"null left", &zm_charset_gbk_chinese_ci, str_l_cmp, nullptr, "x", U},
      {"null both", &zm_charset_utf8_general_ci, str_ne_cmp, nullptr, nullptr, U},
  };
  for (auto &c : cases) {
    // The cells carry no collation of their own: the compare takes it from the session, so it has
    // to be set before the call.
    use(c.cs);
    ZMVar r = {};
    ASSERT_EQ(run(c.f, {c.a, c.b}, &r), 0) << c.id;
    EXPECT_EQ(truth(&r), c.want) << c.id;
  }
}

// The two digits in each routine name say whether the low and the high bound belong to the range:
// with 10, "b" is within "b" to "d" but "d" is not. Bounds follow the collation, so "b " equals
// "b" and "C" lies between "b" and "d". A NULL value or bound gives unknown in these rows.
TEST_F(StrTypeTest, Between_BoundsAndUnknown) {
  struct {
    const char *id;
    OpFunc f;
    const char *v, *lo, *hi;
    int want;
  } cases[] = {
      {"10 on low bound", str_between10, "b", "b", "d", 1},
      {"00 on low bound", str_between00, "b", "b", "d", 0},
      {"01 on high bound", str_between01, "d", "b", "d", 1},
      {"10 on high bound", str_between10, "d", "b", "d", 0},
      {"11 both bounds", str_between11, "b", "b", "b", 1},
      {"11 trailing space", str_between11, "b ", "b", "b", 1},
      {"11 case", str_between11, "C", "b", "d", 1},
      {"00 inside", str_between00, "c", "b", "d", 1},
      {"below", str_between11, "a", "b", "d", 0},
      {"null bound", str_between11, "c", nullptr, "d", U},
      {"null high bound", str_between11, "c", "b", nullptr, U},
      {"null value", str_between00, nullptr, "b", "d", U},
  };
  for (const CharSet *cs : kSessionSets) {
    use(cs);
    for (auto &c : cases) {
      ZMVar r = {};
      ASSERT_EQ(run(c.f, {c.v, c.lo, c.hi}, &r), 0) << c.id;
      EXPECT_EQ(truth(&r), c.want) << c.id << " " << cs->collation_name;
    }
    ZMVar r = {};
    // 中 is the low bound itself and a prefix of the high bound 中文, so the answer is 1 in both sets
    // although they order Chinese differently.
    run(str_between11, {t(kZhong), t(kZhong), t(kZhongWen)}, &r);
    EXPECT_EQ(truth(&r), 1) << cs->collation_name;
  }
}

// The name compares do not pad with spaces, so "abc" and "abc " differ here although str_e_cmp
// takes them as equal. cata_str_e_cmp follows the case setting; cata_istr_e_cmp folds letters
// whatever it is.
TEST_F(StrTypeTest, CatalogCompare_CaseSetting) {
  struct {
    const char *id;
    bool caps;   // cata_case_sensitive off
    OpFunc f;
    const char *a, *b;
    int want;
  } cases[] = {
      {"~2 insensitive", true, cata_str_e_cmp, "Abc", "ABC", 1},
      {"~2 sensitive", false, cata_str_e_cmp, "Abc", "ABC", 0},
      {"~2 sensitive same", false, cata_str_e_cmp, "Abc", "Abc", 1},
      {"~1 ignores setting", false, cata_istr_e_cmp, "Abc", "ABC", 1},
      {"~1 lengths differ", true, cata_istr_e_cmp, "abc", "abc ", 0},
      {"~2 lengths differ", true, cata_str_e_cmp, "ab", "AB ", 0},
      {"~2 null", true, cata_str_e_cmp, nullptr, "a", U},
  };
  for (auto &c : cases) {
    // A value of 1 means that names ignore case, the opposite sense to cata_case_sensitive.
    g_cata_caps = c.caps;
    ZMVar r = {};
    run(c.f, {c.a, c.b}, &r);
    EXPECT_EQ(truth(&r), c.want) << c.id;
  }
  // Case-sensitive: a zero byte in both at the same place ends the name.
  g_cata_caps = 0;
  {
    // Both cells are four bytes long and differ after the zero byte, so they are equal only if the
    // compare stops there. The lengths are given explicitly because the literals would otherwise
    // end at that zero.
    ZMVar a[2] = {cell_bytes(std::string("ab\0x", 4)), cell_bytes(std::string("ab\0y", 4))}, r = {};
    cata_str_e_cmp(a, &r);
    EXPECT_EQ(truth(&r), 1);
  }
  // Chinese names: only ASCII letters fold.
  use(&zm_charset_gbk_chinese_ci);
  g_cata_caps = 1;
  std::string x = std::string("t_") + kShuJu.gbk, y = std::string("T_") + kShuJu.gbk;
  ZMVar a[2] = {cell_bytes(x), cell_bytes(y)}, r = {};
  cata_str_e_cmp(a, &r);
  EXPECT_EQ(truth(&r), 1);
}

// The escape operand must be a single byte, or 962 is raised. In the pattern it may stand before a
// wildcard or before itself; before another character, or at the end, it raises 973. Unlike =,
// LIKE counts trailing spaces, so "ab " does not match "ab". The doubled backslashes are C++
// spelling: "a\\_c" is the four characters a, \, _, c.
TEST_F(StrTypeTest, Like_EscapeAndWildcards) {
  struct {
    const char *id;
    const char *s, *p, *esc;   // esc nullptr: no ESCAPE clause
    int like, err;
  } cases[] = {
      {"escaped underscore", "a_c", "a\\_c", "\\", 1, 0},
      {"escaped underscore no match", "abc", "a\\_c", "\\", 0, 0},
      {"escaped percent", "50%", "50\\%", "\\", 1, 0},
      {"escaped escape", "a\\b", "a\\\\b", "\\", 1, 0},
      {"other escape byte", "a%", "a!%", "!", 1, 0},
      {"plain wildcard", "abc", "a%", nullptr, 1, 0},
      {"one char", "abc", "a_c", nullptr, 1, 0},
      {"case ci", "ABC", "a%c", nullptr, 1, 0},
      {"trailing space counts", "ab ", "ab", nullptr, 0, 0},
      {"escape two bytes", "a", "a", "ab", U, 962},
      {"escape empty", "a", "a", "", U, 962},
      {"bad sequence", "ab", "a\\b", "\\", U, 973},
      {"escape at end", "a", "a\\", "\\", U, 973},
      {"null subject", nullptr, "a", nullptr, U, 0},
      {"null pattern", "a", nullptr, "\\", U, 0},
  };
  for (auto &c : cases) {
    for (OpFunc f : {str_like, str_notlike}) {
      ZMVar r = {};
      int err = run(f, {c.s, c.p, c.esc}, &r);
      EXPECT_EQ(err, c.err) << c.id;
      // NOT LIKE swaps 0 and 1 but leaves unknown as it is. Rows that raise an error also expect
      // unknown, for both routines.
      int want = c.like == U ? U : (f == str_notlike ? !c.like : c.like);
      EXPECT_EQ(truth(&r), want) << c.id << (f == str_notlike ? " NOT" : "");
    }
  }
}

TEST_F(StrTypeTest, Like_ChineseWholeCharacters) {
  for (const CharSet *cs : kSessionSets) {
    use(cs);
    // t() picks bytes by the current session set, so these texts and the table built from them
    // must come after use() inside the loop.
    std::string zw = t(kZhongWen), wen = t(kWen), jou = t(kJou);
    // In GBK the pattern 乗\_ is 81 5C 5C 5F: the first 5C belongs to 乗 and the second escapes the
    // underscore. Read byte by byte, the first 5C would escape the second and leave "_" as a
    // wildcard, and the last row would match.
    struct {
      std::string s, p;
      const char *esc;
      int want;
    } cases[] = {
        {zw, "_" + wen, nullptr, 1},           // "_" takes one whole character
        {zw, "__", nullptr, 1},
        {zw, "___", nullptr, 0},
        {zw, "%" + wen, "\\", 1},
        {zw, t(kZhong) + std::string("%"), nullptr, 1},
        // In GBK 乗 ends in 0x5C: it is a character, not an escape.
        {jou, jou, "\\", 1},
        {jou + "_", jou + "\\_", "\\", 1},
        {jou + "x", jou + "\\_", "\\", 0},
    };
    for (auto &c : cases) {
      // LIKE reads three cells even without an ESCAPE clause; a NULL third cell stands for its
      // absence and does not make the result unknown.
      ZMVar a[3] = {cell_bytes(c.s), cell_bytes(c.p), c.esc ? cell_text(c.esc) : cell_null()}, r = {};
      EXPECT_EQ(raised([&] { str_like(a, &r); }), 0) << cs->collation_name << " " << c.p;
      EXPECT_EQ(truth(&r), c.want) << cs->collation_name << " " << c.p;
    }
  }
}

// The search text keeps its wildcards: "b_" is found in "abc" because the underscore takes the c.
// Case is ignored under the default collation, an empty search text is always contained, and a
// NULL on either side gives unknown.
TEST_F(StrTypeTest, Contains_KeepsWildcards) {
  struct {
    const char *s, *p;
    int want;
  } cases[] = {
      {"abc", "b", 1}, {"abc", "b_", 1}, {"abc", "d", 0}, {"abc", "", 1},
      {"abc", "C", 1}, {"abc", nullptr, U}, {nullptr, "a", U},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    run(str_contains, {c.s, c.p}, &r);
    EXPECT_EQ(truth(&r), c.want) << (c.p ? c.p : "NULL");
  }
  for (const CharSet *cs : kSessionSets) {
    use(cs);
    ZMVar a[2] = {cell_text(t(kShuJu)), cell_text(t(kZhong))}, r = {};
    str_contains(a, &r);
    EXPECT_EQ(truth(&r), 0) << cs->collation_name;
    // Cuts off the first character, three bytes in UTF-8 and two in GBK, and leaves 据, which the
    // text does contain.
    a[1] = cell_bytes(std::string(t(kShuJu)).substr(gbk() ? 2 : 3));
    str_contains(a, &r);
    EXPECT_EQ(truth(&r), 1) << cs->collation_name;
  }
}

// A NULL operand counts as an empty text unless both are NULL, in which case the result is NULL.
// The lengths lie on both sides of the inline limit: six bytes still fit in the cell, eight do
// not.
TEST_F(StrTypeTest, Link_NullAndLengths) {
  struct {
    const char *id;
    const char *a, *b;
    bool null;
    std::string want;
  } cases[] = {
      {"inline", "ab", "cd", false, "abcd"},
      {"just fits inline", "abc", "def", false, "abcdef"},
      {"out of line", "abcd", "efgh", false, "abcdefgh"},
      {"long", "0123456789", "abcdefghij", false, "0123456789abcdefghij"},
      {"right null", "ab", nullptr, false, "ab"},
      {"left null", nullptr, "cd", false, "cd"},
      {"both null", nullptr, nullptr, true, ""},
      {"empty", "", "x", false, "x"},
  };
  for (auto &c : cases) {
    ZMVar r = {};
    ASSERT_EQ(run(str_link, {c.a, c.b}, &r), 0) << c.id;
    // Checked before the text is read, so a wrong NULL ends the test here instead of reaching
    // text_of.
    ASSERT_EQ(var_is_null(&r), c.null) << c.id;
    if (c.null) continue;
    EXPECT_EQ(text_of(&r), c.want) << c.id;
  }
  // Trailing zero bytes of the first operand are dropped; two zero bytes
  // follow the text.
  ZMVar a[2] = {cell_bytes(std::string("ab\0\0", 4)), cell_text("cdefghijk")}, r = {};
  str_link(a, &r);
  EXPECT_EQ(text_of(&r), "abcdefghijk");
  EXPECT_EQ(var_ptr(&r)[11], 0);
  EXPECT_EQ(var_ptr(&r)[12], 0);
  // The result may be the first operand, whose buffer must grow.
  ZMVar b[2] = {r, {}};
  // The operand is copied first because str_link writes into the cell it reads from. Each pass
  // doubles the text, so 11 bytes become 22, 44 and, after six passes, 704.
  for (int i = 0; i < 6; ++i) {
    var_copy(&b[1], &b[0]);
    str_link(b, &b[0]);
  }
  EXPECT_EQ(var_len(&b[0]), 11u * 64);
  EXPECT_EQ(text_of(&b[0]).substr(0, 22), "abcdefghijkabcdefghijk");
  // Offset 693 is the last of the 64 repeats. Together with the head it shows that old and new
  // bytes both survived the moves of the buffer.
  EXPECT_EQ(text_of(&b[0]).substr(11 * 63), "abcdefghijk");
}

// Joining 中 and 文 must give exactly the bytes of 中文, with nothing converted or put between them.
TEST_F(StrTypeTest, Link_Chinese) {
  for (const CharSet *cs : kSessionSets) {
    use(cs);
    ZMVar a[2] = {cell_text(t(kZhong)), cell_text(t(kWen))}, r = {};
    str_link(a, &r);
    EXPECT_EQ(text_of(&r), t(kZhongWen)) << cs->collation_name;
  }
}

// Sorting needs a definite order where the comparison operators may answer unknown, so a NULL text
// sorts after any other and two NULLs are equal. Trailing zero bytes and spaces do not count. "B"
// after "a" shows the collation at work, as the plain bytes 42 and 61 would sort the other way.
TEST_F(StrTypeTest, SortCompare_NullsLastAndZeros) {
  EXPECT_EQ(str_cmp(nullptr, 0, "a", 1), 1);
  EXPECT_EQ(str_cmp("a", 1, nullptr, 0), -1);
  EXPECT_EQ(str_cmp(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(str_cmp("ab\0\0", 4, "ab", 2), 0);
  EXPECT_EQ(str_cmp("ab ", 3, "ab", 2), 0);
  EXPECT_EQ(str_cmp("a", 1, "b", 1), -1);
  EXPECT_EQ(str_cmp("B", 1, "a", 1), 1);
  use(&zm_charset_gbk_chinese_ci);
  // The same compare gives opposite answers for the two sets because it looks up the session's
  // collation when called: D6 D0 is above CE C4, while U+4E2D is below U+6587.
  EXPECT_EQ(str_cmp(kZhong.gbk, 2, kWen.gbk, 2), 1);
  use(&zm_charset_utf8_general_ci);
  EXPECT_EQ(str_cmp(kZhong.utf8, 3, kWen.utf8, 3), -1);
  // The type table's descriptor carries this compare and writer.
  ASSERT_NE(SysTypeChar, nullptr);
  EXPECT_EQ(SysTypeChar->type_id, TID_CHAR);
  EXPECT_EQ(SysTypeChar->fixed_len, -1);
  // The routines are compared by address, so a table entry that points to another function fails
  // even if it behaves the same.
  EXPECT_EQ(SysTypeChar->cmp_func, &str_cmp);
  EXPECT_EQ(SysTypeChar->output_func, &str_output);
}

// A value goes out as a four-byte length, high byte first, and then its bytes. NULL is a length of
// 0 and nothing more; an empty text is a length of 1 and one zero byte, which is how the client
// can tell them apart.
TEST_F(StrTypeTest, Output_WireBytes) {
  FakeSession s;
  ZMVar v = cell_null();
  str_output(&v, as_dbc(&s));
  EXPECT_EQ(s.out, std::string("\0\0\0\0", 4));
  // Emptied between writes so that each check sees the bytes of one value.
  s.out.clear();
  v = cell_text("");
  str_output(&v, as_dbc(&s));
  EXPECT_EQ(s.out, std::string("\0\0\0\1\0", 5));
  s.out.clear();
  v = cell_text("abc");
  str_output(&v, as_dbc(&s));
  EXPECT_EQ(s.out, wire("abc"));
}

// Text is converted from the database set to the client set on its way out. Sets that differ in
// collation alone, as gbk_chinese_ci and gbk_bin do, must send the bytes unchanged.
TEST_F(StrTypeTest, Output_ConvertsToClientSet) {
  struct {
    const CharSet *db, *client;
    const char *text, *sent;
  } cases[] = {
      {&zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci, kZhongWen.utf8, kZhongWen.gbk},
      {&zm_charset_gbk_chinese_ci, &zm_charset_utf8_general_ci, kShuJu.gbk, kShuJu.utf8},
      {&zm_charset_gbk_chinese_ci, &zm_charset_gbk_bin, kShuJu.gbk, kShuJu.gbk},
      {&zm_charset_utf8_general_ci, &zm_charset_utf8_general_ci, kShuJu.utf8, kShuJu.utf8},
  };
  for (auto &c : cases) {
    // Both sets are given because use() with one argument makes the client set equal to the
    // database set, and nothing would be converted.
    use(c.db, c.client);
    FakeSession s;
    ZMVar v = cell_text(c.text);
    str_output(&v, as_dbc(&s));
    EXPECT_EQ(s.out, wire(c.sent)) << c.db->collation_name << " -> " << c.client->collation_name;
  }
}
