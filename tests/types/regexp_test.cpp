// REGEXP_LIKE, REGEXP_INSTR, REGEXP_SUBSTR and REGEXP_REPLACE in UTF-8 and
// GBK sessions: match parameters, positions in characters, occurrences,
// back-references, argument errors, bad and catastrophic patterns.
#include <atomic>

#include "tests/types/str_func_env.h"
#include "types/late_hooks.h"
#include "types/regexp.h"
#include "types/regexp_int.h"

namespace {

class RegexpTest : public StrFuncTest {};

// Truth of a REGEXP_LIKE result: 1, 0, or -1 for unknown (never NULL).
int like_truth(StrFn fn, const std::vector<Val> &args) {
  ZMVar r = {};
  int err = call_fn(fn, args, &r);
  EXPECT_EQ(err, 0);
  if (var_is_null(&r)) return -2;
  uint8_t b = (uint8_t)var_ptr(&r)[0];
  return b == BOOL_UNKNOWN ? -1 : b;
}

TEST_P(RegexpTest, RegexpLike_MatchParameters) {
  struct {
    const char *id;
    StrFn fn;
    std::vector<Val> args;
    int want;
  } cases[] = {
      {"i sets caseless", regexp_like3, {S("abc"), S("B"), S("i")}, 1},
      {"two args: case", regexp_like2, {S("abc"), S("B")}, 0},
      {"c after i clears", regexp_like3, {S("abc"), S("B"), S("ic")}, 0},
      {"two args: no dot-all", regexp_like2, {S("a\nb"), S("a.b")}, 0},
      {"c keeps dot-all", regexp_like3, {S("a\nb"), S("a.b"), S("c")}, 1},
      {"NULL param: dot-all", regexp_like3, {S("a\nb"), S("a.b"), NUL}, 1},
      {"n clears dot-all", regexp_like3, {S("a\nb"), S("a.b"), S("n")}, 0},
      {"m multi-line", regexp_like3, {S("x\nab"), S("^ab"), S("m")}, 1},
      {"no m", regexp_like3, {S("x\nab"), S("^ab"), S("c")}, 0},
      {"x extended", regexp_like3, {S("abc"), S("a b c"), S("x")}, 1},
      {"unknown letters ignored", regexp_like3, {S("abc"), S("B"), S("zqi")}, 1},
      {"chinese is one char", regexp_like2, {S("中文"), S("^.文$")}, 1},
      {"class of chinese", regexp_like2, {S("数据"), S("^[数据]{2}$")}, 1},
      {"trail byte is no letter", regexp_like2, {S("癆"), S("A")}, 0},
      {"back-reference", regexp_like2, {S("abab"), S("^(ab)\\1$")}, 1},
      {"null source", regexp_like2, {NUL, S("a")}, -1},
      {"null pattern", regexp_like3, {S("a"), NUL, S("i")}, -1},
  };
  for (auto &c : cases) EXPECT_EQ(like_truth(c.fn, c.args), c.want) << c.id << " " << (in_gbk() ? "gbk" : "utf8");
}

TEST_P(RegexpTest, RegexpInstr_PositionsAndOccurrences) {
  check_cases({
      {"2nd", regexp_instr4, {S("abcabc"), S("b"), I(1), I(2)}, I(5)},
      {"3rd none", regexp_instr4, {S("abcabc"), S("b"), I(1), I(3)}, I(0)},
      {"null position", regexp_instr3, {S("abcabc"), S("b"), NUL}, I(2)},
      {"null occurrence", regexp_instr4, {S("abcabc"), S("b"), I(3), NUL}, I(5)},
      {"position 0", regexp_instr3, {S("abc"), S("a"), I(0)}, I(1)},
      {"occurrence 0", regexp_instr4, {S("abcabc"), S("c"), I(1), I(0)}, I(3)},
      {"start past end", regexp_instr3, {S("abc"), S("a"), I(5)}, I(0)},
      {"chars not bytes", regexp_instr2, {S("中文x"), S("x")}, I(3)},
      {"start in chars", regexp_instr3, {S("中文中文"), S("中"), I(2)}, I(3)},
      {"trail byte skipped", regexp_instr2, {S("癆A"), S("A")}, I(2)},
      {"caseless", regexp_instr5, {S("xAbA"), S("a"), I(1), I(2), S("i")}, I(4)},
      {"group reference", regexp_instr2, {S("abccd"), S("(c)\\1")}, I(3)},
      // An empty match repeats itself: every later occurrence is the same.
      {"empty repeats", regexp_instr4, {S("abc"), S("x*"), I(2), I(2000000000)}, I(2)},
      {"null source", regexp_instr2, {NUL, S("a")}, NUL},
      {"null pattern", regexp_instr2, {S("a"), NUL}, NUL},
  });
}

TEST_P(RegexpTest, RegexpSubstr_Occurrences) {
  check_cases({
      {"first empty", regexp_substr2, {S("abc"), S("x*")}, NUL},
      {"2nd number", regexp_substr4, {S("abc123def456"), S("[0-9]+"), I(1), I(2)}, S("456")},
      {"none", regexp_substr4, {S("abc123"), S("[0-9]+"), I(1), I(2)}, NUL},
      {"after chinese", regexp_substr2, {S("中文abc"), S("[a-z]+")}, S("abc")},
      {"chinese match", regexp_substr2, {S("中文中"), S("文.")}, S("文中")},
      {"from position", regexp_substr3, {S("中a文b"), S("[a-z]"), I(3)}, S("b")},
      {"caseless", regexp_substr5, {S("aXbx"), S("x"), I(1), I(1), S("i")}, S("X")},
      {"null", regexp_substr2, {NUL, S("a")}, NUL},
  });
}

TEST_P(RegexpTest, RegexpReplace_OccurrencesAndBackReferences) {
  check_cases({
      {"all", regexp_replace3, {S("aaa"), S("a"), S("b")}, S("bbb")},
      {"2nd only", regexp_replace5, {S("aaa"), S("a"), S("b"), I(1), I(2)}, S("aba")},
      {"from position", regexp_replace4, {S("aaa"), S("a"), S("b"), I(2)}, S("abb")},
      {"group", regexp_replace3, {S("abc"), S("(b)"), S("[\\1]")}, S("a[b]c")},
      {"two args remove", regexp_replace2, {S("abc"), S("b")}, S("ac")},
      {"empty group each", regexp_replace3, {S("aaa"), S("a(x*)"), S("\\1-")}, S("---")},
      {"unset group", regexp_replace3, {S("ab"), S("a(x)?b"), S("[\\1]")}, S("[]")},
      {"swap groups", regexp_replace3, {S("ab cd"), S("(\\w)(\\w)"), S("\\2\\1")}, S("ba dc")},
      {"double backslash", regexp_replace3, {S("abc"), S("b"), S("\\\\")}, S("a\\c")},
      {"other escape kept", regexp_replace3, {S("abc"), S("b"), S("\\q")}, S("a\\qc")},
      {"trailing backslash", regexp_replace3, {S("abc"), S("b"), S("x\\")}, S("ax\\c")},
      {"caseless", regexp_replace6, {S("ABC"), S("b"), S("x"), I(1), I(0), S("i")}, S("AxC")},
      {"no match", regexp_replace3, {S("abc"), S("z"), S("y")}, S("abc")},
      {"start past end", regexp_replace4, {S("abc"), S("a"), S("y"), I(9)}, S("abc")},
      {"chinese", regexp_replace3, {S("中文中"), S("中"), S("zh")}, S("zh文zh")},
      {"chinese group", regexp_replace3, {S("数据"), S("(.)(.)"), S("\\2\\1")}, S("据数")},
      // After an empty match the search moves one character, not one byte.
      {"empty between chars", regexp_replace3, {S("中文"), S("x*"), S("-")}, S("-中-文-")},
      {"null replacement", regexp_replace3, {S("abc"), S("b"), NUL}, NUL},
      {"null source", regexp_replace3, {NUL, S("b"), S("x")}, NUL},
      {"empty source", regexp_replace3, {S(""), S("b"), S("x")}, NUL},
      {"null pattern", regexp_replace3, {S("abc"), NUL, S("x")}, NUL},
  });
  check_errors({
      {"position 0", regexp_replace4, {S("abc"), S("b"), S("x"), I(0)}, 578},
      {"null position", regexp_replace4, {S("abc"), S("b"), S("x"), NUL}, 578},
      {"null occurrence", regexp_replace5, {S("abc"), S("b"), S("x"), I(1), NUL}, 578},
      {"negative occurrence", regexp_replace5, {S("abc"), S("b"), S("x"), I(1), I(-1)}, 578},
      // The argument check comes before the NULL source.
      {"checked first", regexp_replace4, {NUL, S("b"), S("x"), I(0)}, 578},
  });
}

TEST_P(RegexpTest, Regexp_BadPatternRaises1075WithOffset) {
  ZMVar r = {};
  EXPECT_EQ(call_fn(regexp_like2, {S("abc"), S("a(b")}, &r), 1075);
  std::string msg = curr_thd->err_msg;
  EXPECT_NE(msg.find("(3:"), std::string::npos) << msg;
  EXPECT_NE(msg.find("parenthesis"), std::string::npos) << msg;
  clear_error();
  check_errors({
      {"substr", regexp_substr2, {S("abc"), S("[a")}, 1075},
      {"replace", regexp_replace3, {S("abc"), S("*"), S("x")}, 1075},
      // \\C ends a match inside a character; the next search may not start
      // there.
      {"next search inside a character", regexp_replace3, {S("中文"), S("\\C"), S("x")}, 1075},
  });
}

// A pattern that backtracks exponentially ends at the match limit with a
// numbered error instead of holding the thread.
TEST_P(RegexpTest, Regexp_CatastrophicPatternStopsAtLimit) {
  std::string subject = std::string(40, 'x') + "!";
  ZMVar r = {};
  EXPECT_EQ(call_fn(regexp_like2, {S(subject.c_str()), S("^(x+x+)+$")}, &r), 1075);
  std::string msg = curr_thd->err_msg;
  EXPECT_NE(msg.find("limit"), std::string::npos) << msg;
  clear_error();
  // The thread goes on matching.
  check_cases({{"after", regexp_instr2, {S("abc"), S("c")}, I(3)}});
}

// One text of many occurrences, each costly to find: `(a+)+b|c` tries
// every split of a run of a's before it takes the c after it. Each search
// stays far below the limit of one search; the call as a whole does not.
std::string costly_text(int runs, int run_len) {
  std::string t;
  for (int i = 0; i < runs; ++i) t += std::string(run_len, 'a') + "c";
  return t;
}
constexpr const char *kCostly = "(a+)+b|c";

// The searches of one call share one budget of steps: the walk stops with
// 1075 once the budget is spent, after fewer occurrences than the text
// holds and with no more steps than the budget; an ordinary walk is
// charged by its probes alone and never counted step by step.
TEST_P(RegexpTest, Regexp_OneStepBudgetPerCall) {
  ReSession s;
  ZMVar text = {}, pat = {};
  std::string t = costly_text(40, 14);   // ~100,000 counted steps a run
  SetStr(&text, t.data(), (uint32_t)t.size());
  SetStr(&pat, kCostly, (uint32_t)strlen(kCostly));
  ReText src(s, &text), p(s, &pat);
  ReCall call(re_compile(s, p, 0));
  call.budget = 1000000;
  int found = 0;
  size_t start = 0;
  const size_t *ov;
  int err = 0;
  try {
    while (re_search(call, src.p, src.n, start, &ov) > 0) {
      ++found;
      start = ov[1];
    }
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 1075);
  clear_error();
  EXPECT_TRUE(call.counted);
  EXPECT_LE(call.steps, call.budget + 1);
  EXPECT_GT(found, 2);
  EXPECT_LT(found, 40);
  // The same runs with the budget of a real call all come out, counted.
  ReCall whole(re_compile(s, p, 0));
  for (start = 0, found = 0; re_search(whole, src.p, src.n, start, &ov) > 0; start = ov[1]) ++found;
  EXPECT_EQ(found, 40);
  EXPECT_TRUE(whole.counted);
  EXPECT_LE(whole.steps, RE_CALL_STEPS);

  // 10,000 cheap occurrences: probed only, charged about the limit of a
  // probe per position.
  std::string plain;
  for (int i = 0; i < 10000; ++i) plain += "ab1 ";
  SetStr(&text, plain.data(), (uint32_t)plain.size());
  SetStr(&pat, "[a-z]+[0-9]", 11);
  ReText src2(s, &text), p2(s, &pat);
  ReCall cheap(re_compile(s, p2, 0));
  for (start = 0, found = 0; re_search(cheap, src2.p, src2.n, start, &ov) > 0; start = ov[1]) ++found;
  EXPECT_EQ(found, 10000);
  EXPECT_FALSE(cheap.counted);
  EXPECT_LE(cheap.steps, (plain.size() + 10000) * (uint64_t)RE_PROBE_LIMIT);
  var_release(&text);
  var_release(&pat);
}

// Through the functions: a text of about 1.4 KB whose costly occurrences
// together need several times the call's budget ends with 1075 in every
// function that walks occurrences (before, each search was limited alone
// and the call ran on to the end); so does a single search that fails
// costly at every start position. Both answer once the text is short
// enough.
TEST_P(RegexpTest, Regexp_CostlyOccurrencesEndWith1075) {
  if (in_gbk()) return;  // the budget does not depend on the set
  std::string many = costly_text(85, 16), none;
  // The b at the end keeps PCRE2 from seeing at once that no match exists.
  for (int i = 0; i < 300; ++i) none += std::string(15, 'a') + "x";
  none += "b";
  // The budget's end reads as a search's own limit does.
  ZMVar r = {};
  EXPECT_EQ(call_fn(regexp_replace3, {S(many.c_str()), S(kCostly), S("-")}, &r), 1075);
  EXPECT_NE(std::string(curr_thd->err_msg).find("match limit"), std::string::npos) << curr_thd->err_msg;
  clear_error();
  check_errors({
      {"instr of the last", regexp_instr4, {S(many.c_str()), S(kCostly), I(1), I(85)}, 1075},
      {"substr of the last", regexp_substr4, {S(many.c_str()), S(kCostly), I(1), I(85)}, 1075},
      {"like failing everywhere", regexp_like2, {S(none.c_str()), S("(a+)+b")}, 1075},
  });
  // One costly occurrence at the start of a long text: the probe that
  // gives up on it leaves the whole budget to the counted search.
  std::string first = costly_text(1, 17) + std::string(150000, 'x');
  std::string few = costly_text(3, 16);
  check_cases({
      {"one costly in a long text", regexp_instr2, {S(first.c_str()), S(kCostly)}, I(18)},
      {"a few occurrences", regexp_replace3, {S(few.c_str()), S(kCostly), S("-")},
       S((std::string(16, 'a') + "-" + std::string(16, 'a') + "-" + std::string(16, 'a') + "-").c_str())},
      {"the third", regexp_instr4, {S(few.c_str()), S(kCostly), I(1), I(3)}, I(51)},
  });
}

// Many cheap occurrences answer in full, in texts within the probes' reach
// and past it (every step counted), with characters of several bytes: the
// budget is spent by costly searches, not by long walks.
TEST_P(RegexpTest, Regexp_ManyCheapOccurrencesAnswerInFull) {
  const std::string a(100000, 'a'), b(100000, 'b');
  std::string ab, bb, zh;
  for (int i = 0; i < 150000; ++i) ab += "ab";
  for (int i = 0; i < 150000; ++i) bb += "bb";
  for (int i = 0; i < 50000; ++i) zh += "中a";
  check_cases({
      {"replace 100,000", regexp_replace3, {S(a.c_str()), S("a"), S("b")}, S(b.c_str())},
      {"instr of the 100,000th", regexp_instr4, {S(a.c_str()), S("a"), I(1), I(100000)}, I(100000)},
      {"instr past the last", regexp_instr4, {S(a.c_str()), S("a"), I(1), I(100001)}, I(0)},
      {"substr of the 100,000th", regexp_substr4, {S(a.c_str()), S("a+?"), I(1), I(100000)}, S("a")},
      {"replace 150,000 in 300 KB", regexp_replace3, {S(ab.c_str()), S("a"), S("b")}, S(bb.c_str())},
      {"instr in characters", regexp_instr4, {S(zh.c_str()), S("a"), I(1), I(50000)}, I(100000)},
  });
  EXPECT_EQ(like_truth(regexp_like2, {S(ab.c_str()), S("bab$")}), 1);
}

// Compiled patterns are cached by pattern and options, for the statement.
TEST_P(RegexpTest, Regexp_CacheKeepsOptionsApart) {
  for (int stmt = 0; stmt < 2; ++stmt) {
    EXPECT_EQ(like_truth(regexp_like3, {S("aBc"), S("b"), S("i")}), 1);
    EXPECT_EQ(like_truth(regexp_like3, {S("aBc"), S("b"), S("c")}), 0);
    EXPECT_EQ(like_truth(regexp_like2, {S("aBc"), S("b")}), 0);
    // More patterns than the cache holds, then the first ones again.
    for (int i = 0; i < 40; ++i) {
      std::string p = "^a{" + std::to_string(i) + "}$";
      std::string s(i, 'a');
      EXPECT_EQ(like_truth(regexp_like2, {S(s.c_str()), S(p.c_str())}), 1) << i;
    }
    EXPECT_EQ(like_truth(regexp_like3, {S("aBc"), S("b"), S("i")}), 1);
    curr_thd->loops++;   // the next statement
  }
}

// A cancelled statement (or a shutdown) ends a walk over occurrences
// between two searches; a single search still answers.
std::atomic<bool> re_cancelled{false};
const CancelHooks re_cancel_hooks = {[] { return re_cancelled.load(); }};

TEST_P(RegexpTest, Regexp_CancelledStatementStopsBetweenOccurrences) {
  set_cancel_hooks(&re_cancel_hooks);
  re_cancelled = true;
  check_errors({
      {"replace every occurrence", regexp_replace3, {S("abab"), S("b"), S("c")}, 11},
      {"instr of the 2nd", regexp_instr4, {S("abab"), S("b"), I(1), I(2)}, 11},
      {"substr of the 2nd", regexp_substr4, {S("abab"), S("b"), I(1), I(2)}, 11},
  });
  check_cases({
      {"first occurrence", regexp_instr2, {S("abab"), S("b")}, I(2)},
      {"substr of the first", regexp_substr2, {S("abab"), S("b")}, S("b")},
  });
  re_cancelled = false;
  check_cases({{"not cancelled", regexp_replace3, {S("abab"), S("b"), S("c")}, S("acac")}});
  set_cancel_hooks(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sets, RegexpTest, ::testing::Values(utf8_cs(), gbk_cs()), cs_param_name);

}  // namespace
