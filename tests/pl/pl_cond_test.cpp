// Conditions and branching as compiled routines list them, and the branch
// a condition takes over NULL operands, read off its code by a small model
// of the load, compare, boolean and jump instructions.
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "pl/compiler/comp_int.h"
#include "pl_env.h"

namespace {

// SetUp runs after the members are built, so the types are filled in with the thread scope already
// in place. gtest makes a new fixture for each test, and members are destroyed in reverse order,
// which keeps thd_ alive until the other two scopes are gone.
class PlCondTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_types(); }
  ThdScope thd_;
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

// The rows compare whole listings, word addresses included. Code starts at word 5; a load or store
// takes two words, a compare-and-jump or GOTO three. In the first row this gives 5, 7, 9, 12, 14,
// 16 and 19, where the ELSIF starts. Changing the length of one instruction therefore shifts each
// later address and the jump targets that point there.
TEST_F(PlCondTest, Golden_Branches) {
  struct Case {
    const char *what;
    const char *text;
    const char *code;  // code_lines of the listing
  } cases[] = {
      {"IF / ELSIF / ELSE: each body exits by a GOTO patched to the end; a false condition goes to the next branch",
       "DECLARE a INTEGER; BEGIN IF a = 1 THEN a := 2; ELSIF a > 3 THEN a := 4; ELSE a := 5; END IF; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJEI 12 ELSE 19; 12 CONST_I 2; 14 STO 0; 16 GOTO 37 0; "
       "19 LOAD_VAR 0; 21 CONST_I 3; 23 CMPJGI 26 ELSE 33; 26 CONST_I 4; 28 STO 0; 30 GOTO 37 0; "
       "33 CONST_I 5; 35 STO 0"},
      {"IF without ELSE: the false target and the exit are the statement's end",
       "DECLARE a INTEGER; BEGIN IF a < 1 THEN a := 2; END IF; a := 3; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJLI 12 ELSE 19; 12 CONST_I 2; 14 STO 0; 16 GOTO 19 0; 19 CONST_I 3; 21 STO 0"},
      {"two simple CASE statements keep their selectors in two hidden slots; no ELSE and no match goes on",
       "DECLARE a INTEGER; BEGIN CASE a WHEN 1 THEN a := 2; END CASE; "
       "CASE a WHEN 1 THEN a := 3; ELSE a := 4; END CASE; END",
       "5 LOAD_VAR 0; 7 STO 1; 9 LOAD_VAR 1; 11 CONST_I 1; 13 CMPJEI 16 ELSE 23; 16 CONST_I 2; 18 STO 0; "
       "20 GOTO 23 0; 23 LOAD_VAR 0; 25 STO 2; 27 LOAD_VAR 2; 29 CONST_I 1; 31 CMPJEI 34 ELSE 41; "
       "34 CONST_I 3; 36 STO 0; 38 GOTO 45 0; 41 CONST_I 4; 43 STO 0"},
      {"searched CASE with two WHENs", "DECLARE a INTEGER; BEGIN CASE WHEN a >= 1 THEN a := 2; WHEN a <= 0 THEN NULL; END CASE; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJGEI 12 ELSE 19; 12 CONST_I 2; 14 STO 0; 16 GOTO 29 0; "
       "19 LOAD_VAR 0; 21 CONST_I 0; 23 CMPJLEI 26 ELSE 29; 26 GOTO 29 0"},
      {"INTEGER against NUMERIC compares in NUMERIC, the literal a NUMERIC constant",
       "DECLARE a INTEGER; BEGIN IF a = 1.5 THEN NULL; END IF; END",
       "5 LOAD_VAR 0; 7 TYPE_CONVERT FROM 5(-1) TO 7(-1); 12 CONST_N 1.5; 14 CMPJEN 17 ELSE 20; 17 GOTO 20 0"},
      {"AND patches the left part's true exit to the right part; OR its false exit",
       "DECLARE a INTEGER; BEGIN IF a = 1 AND a <> 2 OR a > 5 THEN a := 0; END IF; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJEI 12 ELSE 19; 12 LOAD_VAR 0; 14 CONST_I 2; 16 CMPJNEI 26 ELSE 19; "
       "19 LOAD_VAR 0; 21 CONST_I 5; 23 CMPJGI 26 ELSE 33; 26 CONST_I 0; 28 STO 0; 30 GOTO 33 0"},
      {"NOT of a comparison: the value form, NOT, one JTRUE",
       "DECLARE a INTEGER; BEGIN IF NOT (a = 2) THEN NULL; END IF; END",
       "5 LOAD_VAR 0; 7 CONST_I 2; 9 CMPEI; 10 NOT; 11 JTRUE 14 ELSE 17; 14 GOTO 17 0"},
      {"NOT of IS NULL only swaps the targets",
       "DECLARE a INTEGER; BEGIN IF NOT (a IS NULL) THEN a := 1; END IF; END",
       "5 LOAD_VAR 0; 7 IF NULL 17 ELSE 10; 10 CONST_I 1; 12 STO 0; 14 GOTO 17 0"},
      {"a BOOLEAN variable is tested by JTRUE; IS NOT NULL by IF NOTNULL",
       "DECLARE f BOOLEAN; BEGIN IF f THEN NULL; ELSIF f IS NOT NULL THEN NULL; END IF; END",
       "5 LOAD_VAR 0; 7 JTRUE 10 ELSE 13; 10 GOTO 21 0; 13 LOAD_VAR 0; 15 IF NOTNULL 18 ELSE 21; 18 GOTO 21 0"},
  };
  // The hexadecimal part differs from one selector to the next, so the pattern accepts any run of
  // digits and the test later compares the matched names with each other.
  static const std::regex hidden("CaseArg0x[0-9a-f]+");
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(clean_code(k.text), k.code);
  }
  // The hidden variables are read-only, named by their selector, one each.
  Compiled r = compile_text("DECLARE a INTEGER; BEGIN CASE a WHEN 1 THEN NULL; END CASE; "
                            "CASE a WHEN 2 THEN NULL; END CASE; END");
  // Names of hidden variables stand outside the instruction lines compared above, so the whole
  // listing is searched. It needs a named string: the regex iterators point into it and would
  // dangle over a temporary.
  std::string listing = listing_of(make_proc(r));
  std::sregex_iterator it(listing.begin(), listing.end(), hidden), end;
  // Passing the iterators by value leaves `it` on the first match. The check has to stop the test,
  // because the next line dereferences the first and second match.
  ASSERT_EQ(std::distance(it, end), 2);
  EXPECT_NE(it->str(), std::next(it)->str());
}

// The four ordering operators over BOOLEAN have their own codes: > is 713, >= is 714, < is 715 and
// <= is 716. The last row expects two codes in source order, which shows that a bad condition in
// one branch does not stop the compiler from checking the next.
TEST_F(PlCondTest, CompileErrors) {
  struct Case {
    const char *what;
    const char *text;
    std::vector<int> errors;
  } cases[] = {
      {"BOOLEAN > BOOLEAN", "DECLARE f BOOLEAN; BEGIN IF f > f THEN NULL; END IF; END", {713}},
      {"BOOLEAN >= under NOT: the same error", "DECLARE f BOOLEAN; BEGIN IF NOT (f >= f) THEN NULL; END IF; END", {714}},
      {"ROWVERSION = ROWVERSION", "DECLARE r ROWVERSION; s ROWVERSION; BEGIN IF r = s THEN NULL; END IF; END", {718}},
      {"no common type", "DECLARE f BOOLEAN; d DATE; BEGIN IF f = d THEN NULL; END IF; END", {710}},
      {"an INTEGER sum as a condition", "DECLARE a INTEGER; BEGIN IF a + 1 THEN NULL; END IF; END", {750}},
      {"an INTEGER under NOT", "DECLARE a INTEGER; BEGIN IF NOT a THEN NULL; END IF; END", {750}},
      {"errors in later branches are still reported",
       "DECLARE f BOOLEAN; BEGIN IF f < f THEN NULL; ELSIF f <= f THEN NULL; END IF; END", {715, 716}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
  }
}

// The 100 IFs are matched by 100 END IFs, so the text is well formed and depth alone makes it
// fail. The outcome is read from `raised`, not from the recorded errors. 100 just has to lie
// beyond the limit; the exact limit is not pinned here.
TEST_F(PlCondTest, NestingBeyondTheScopeStackRaises266) {
  std::string text = "DECLARE a INTEGER; BEGIN ";
  for (int i = 0; i < 100; ++i) text += "IF a = 1 THEN ";
  text += "NULL; ";
  for (int i = 0; i < 100; ++i) text += "END IF; ";
  text += "END";
  Compiled r = compile_text(text.c_str());
  EXPECT_EQ(r.raised, TANTO_NEST_LEVEL);
}

// ---- the branch taken, over NULL operands ----

// A value of the model: NULL, an integer, or a boolean 1 / 0 / -1 unknown.
using Val = std::optional<int64_t>;

// Runs the code from the word after ADJ_SP to RET_NULL over `slots`; the
// instructions of integer conditions and stores only.
void run_model(const Compiler &c, std::vector<Val> &slots) {
  // The operand stack, empty at the start of a run. Compare-and-jump instructions take their
  // operands off and push nothing, so a branch begins with the stack as it was before the
  // condition.
  std::vector<Val> st;
  // Needs a value on the stack, which holds when the code pushes its operands before the operator
  // that takes them.
  auto pop = [&] {
    Val v = st.back();
    st.pop_back();
    return v;
  };
  // Folds NULL and unknown into the same -1, so a NULL loaded from a slot and the -1 pushed by a
  // comparison behave alike under AND, OR and NOT.
  auto tri = [](const Val &v) -> int { return v ? (int)*v : -1; };
  const int32_t *w = c.code;
  // pc counts words, not instructions, so each case must advance it by the length of its own
  // instruction. The limit of 1000 steps ends a run whose jumps form a loop.
  for (int32_t pc = 5, steps = 0; pc < c.code_count && steps < 1000; ++steps) {
    int32_t op = w[pc];
    if (op == OP_RET_NULL) return;
    if (op == OP_LOAD_VAR) {
      st.push_back(slots[w[pc + 1]]);
      pc += 2;
    } else if (op == OP_CONST_I || op == OP_CONST_BOOL) {
      st.push_back(w[pc + 1]);
      pc += 2;
    } else if (op == OP_STO) {
      slots[w[pc + 1]] = pop();
      pc += 2;
    } else if (op == OP_GOTO) {
      // Targets are absolute word addresses, so nothing is added to pc. The third word of the
      // instruction is not needed by the model.
      pc = w[pc + 1];
    } else if (op == OP_CMPEI || op == OP_CMPNEI || op == OP_CMPGI || op == OP_CMPLI) {
      // The right operand was pushed last and comes off first. The two initialisers run in the
      // order written, so swapping them would turn a > 3 into 3 > a.
      Val r = pop(), l = pop();
      if (!l || !r) {
        // Unknown is pushed as -1, not as an empty value. It is then a boolean result that a
        // following NOT can keep unknown.
        st.push_back(-1);
      } else {
        bool h = op == OP_CMPEI ? *l == *r : op == OP_CMPNEI ? *l != *r : op == OP_CMPGI ? *l > *r : *l < *r;
        st.push_back(h ? 1 : 0);
      }
      pc += 1;
    } else if (op == OP_AND || op == OP_OR) {
      // Three-valued logic: a 0 decides AND and a 1 decides OR even when the other side is
      // unknown. For AND with l = 1 and r = -1, the minimum is 0 but neither side is 0, so the
      // result is -1; with l = -1 and r = 0 it is 0. For OR, -1 and 1 give 1, while 0 and -1 give
      // -1.
      int r = tri(pop()), l = tri(pop());
      st.push_back(op == OP_AND ? std::min(l == -1 ? 0 : l, r == -1 ? 0 : r) == 0 && (l == 0 || r == 0) ? 0
                                                                                   : (l == 1 && r == 1 ? 1 : -1)
                                : (l == 1 || r == 1) ? 1 : (l == 0 && r == 0 ? 0 : -1));
      pc += 1;
    } else if (op == OP_NOT) {
      int v = tri(pop());
      // 1 - v swaps 1 and 0. Unknown needs its own case: 1 - (-1) is 2, which JTRUE below would
      // take as true.
      st.push_back(v == -1 ? -1 : 1 - v);
      pc += 1;
    } else if (op == OP_JTRUE) {
      Val v = pop();
      // The first word after the opcode is the true target, the second the false one. NULL, 0 and
      // -1 fail the test and take the false target.
      pc = v && *v >= 1 ? w[pc + 1] : w[pc + 2];
    } else if (op == OP_IF_NULL || op == OP_IF_NOTNULL) {
      // Tests whether the value is absent, so a stored -1 counts as not NULL here.
      bool null = !pop();
      // One expression serves both opcodes. A NULL under IF NULL compares true with true and takes
      // the first target; under IF NOTNULL it compares true with false and takes the second.
      pc = null == (op == OP_IF_NULL) ? w[pc + 1] : w[pc + 2];
    } else if (op == OP_CMPJEI || op == OP_CMPJNEI || op == OP_CMPJGI || op == OP_CMPJLI) {
      Val r = pop(), l = pop();
      // `l && r` comes first because the comparisons dereference both. A NULL operand thus takes
      // the false target, which is why NOT of a comparison cannot be compiled by swapping targets:
      // NOT (b = 2) with b NULL would then run THEN.
      bool h = l && r &&
               (op == OP_CMPJEI ? *l == *r : op == OP_CMPJNEI ? *l != *r : op == OP_CMPJGI ? *l > *r : *l < *r);
      pc = h ? w[pc + 1] : w[pc + 2];
    } else {
      ADD_FAILURE() << "model has no opcode " << op << " at " << pc;
      // pc has not moved, so going on would report the same opcode until the step limit.
      return;
    }
  }
}

// Compiles each condition once and runs the resulting code for nine pairs of inputs, so it checks
// the branch taken and not the shape of the code. Forms as different as NOT NOT (b = 2) and b = 2
// must give the same string.
TEST_F(PlCondTest, ThenRunsOnlyWhenTheConditionIsTrue) {
  // Inputs in order: a = 1, 5, NULL, each with b = NULL, 2, 3; 'T' where
  // THEN runs.
  struct Case {
    const char *cond;
    // For NOT (a = 1 AND b = 2), a = 1 gives F for b NULL (unknown), F for 2 and T for 3. a = 5
    // makes the AND false, hence TTT. a NULL gives F, F, then T, because b = 3 makes the AND false
    // by itself.
    const char *then;
  } cases[] = {
      {"b = 2", "FTFFTFFTF"},
      {"NOT (b = 2)", "FFTFFTFFT"},
      {"NOT (b > 2)", "FTFFTFFTF"},
      {"NOT (b <> 2)", "FTFFTFFTF"},
      {"NOT NOT (b = 2)", "FTFFTFFTF"},
      {"NOT (a = 1 AND b = 2)", "FFTTTTFFT"},
      {"NOT (a = 1 OR b = 2)", "FFFFFTFFF"},
      {"a = 1 AND NOT (b = 2)", "FFTFFFFFF"},
      {"NOT (b IS NULL)", "FTTFTTFTT"},
      {"NOT (b IS NOT NULL)", "TFFTFFTFF"},
      {"NOT (a = 1 AND b IS NULL)", "FTTTTTFTT"},
      {"NOT (NOT (b = 2) OR a = 5)", "FTFFFFFFF"},
  };
  // The order of both arrays fixes the meaning of the nine letters: b runs fastest, so letter 3 *
  // i + j belongs to as[i] and bs[j].
  const Val as[] = {1, 5, std::nullopt}, bs[] = {std::nullopt, 2, 3};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.cond);
    // The declaration order gives r slot 0, a slot 1 and b slot 2, which is how the slots are
    // filled and read below.
    std::string text = std::string("DECLARE r INTEGER; a INTEGER; b INTEGER; BEGIN IF ") + k.cond +
                       " THEN r := 1; ELSE r := 2; END IF; END";
    Compiled r = compile_text(text.c_str());
    // A failed compile must end the test here, since its code is not fit to be run by the model.
    ASSERT_EQ(r.raised, 0);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].text;
    std::string got;
    for (const Val &a : as)
      for (const Val &b : bs) {
        // Each run gets fresh slots with r NULL, so a value left by an earlier pair cannot pass
        // for a result.
        std::vector<Val> slots{std::nullopt, a, b};
        run_model(r.c, slots);
        // The question mark keeps a run that stored in neither branch apart from one that took
        // ELSE; no expected string contains it.
        got += slots[0] == Val(1) ? 'T' : slots[0] == Val(2) ? 'F' : '?';
      }
    EXPECT_EQ(got, k.then);
  }
}

}  // namespace

namespace {

// A WHEN result gets five spare words, the length of a TYPE_CONVERT. Used, they push the GOTO from
// word 14 to 19; unused, the GOTO stays at 14 and NULLOPs fill 17 to 21. Either way the next
// branch starts at 22. In the NVL row, NO POP leaves a non-NULL first value on the stack as the
// result, while the NULL path pops it before loading the second.
TEST_F(PlCondTest, Golden_ConditionalAndListExpressions) {
  struct Case {
    const char *what;
    const char *text;
    const char *code;
  } cases[] = {
      {"IN with one value is an equality", "DECLARE a INTEGER; BEGIN IF a IN (1) THEN NULL; END IF; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJEI 12 ELSE 15; 12 GOTO 15 0"},
      {"IN with three values: TEST IN with the tested type and the count; NOT IN under NOT",
       "DECLARE a INTEGER; BEGIN IF a IN (1, 2, 3) THEN NULL; ELSIF a NOT IN (4, 5) THEN NULL; END IF; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CONST_I 2; 11 CONST_I 3; 13 TEST IN TID=5 VAL_NUM=3 ; 16 JTRUE 19 ELSE 22; "
       "19 GOTO 37 0; 22 LOAD_VAR 0; 24 CONST_I 4; 26 CONST_I 5; 31 JTRUE 34 ELSE 37; 34 GOTO 37 0"},
      {"CASE of INTEGER and NUMERIC: the INTEGER branch converts in its room, both reach the end",
       "DECLARE a INTEGER; n NUMERIC(10,2); BEGIN n := CASE WHEN a = 1 THEN a ELSE n END; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJEI 12 ELSE 22; 12 LOAD_VAR 0; 14 TYPE_CONVERT FROM 5(-1) TO 7(-1); "
       "19 GOTO 24 0; 22 LOAD_VAR 1; 24 STO_N 1 PRECI(655362)"},
      {"simple CASE: WHEN NULL tests IS NULL; no ELSE yields NULL; unused room stays NULLOP",
       "DECLARE a INTEGER; BEGIN a := CASE a WHEN 1 THEN 2 WHEN NULL THEN 3 END; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJEI 12 ELSE 22; 12 CONST_I 2; 14 GOTO 38 0; 17 NULLOP; 18 NULLOP; "
       "19 NULLOP; 20 NULLOP; 21 NULLOP; 22 LOAD_VAR 0; 24 IF NULL 27 ELSE 37; 27 CONST_I 3; 29 GOTO 38 0; "
       "32 NULLOP; 33 NULLOP; 34 NULLOP; 35 NULLOP; 36 NULLOP; 37 CONST_NULL; 38 STO 0"},
      {"GREATEST folds with MAX_I after each further argument",
       "DECLARE a INTEGER; BEGIN a := GREATEST(a, 2, 3); END",
       "5 LOAD_VAR 0; 7 CONST_I 2; 9 MAX_I; 10 CONST_I 3; 12 MAX_I; 13 STO 0"},
      {"LEAST over CHAR", "DECLARE s VARCHAR(5); BEGIN s := LEAST(s, s); END",
       "5 LOAD_VAR 0; 7 LOAD_VAR 0; 9 MIN_STR; 10 STO_STR TO(0) PRECI(5)"},
      {"CAST converts to the named type", "DECLARE a INTEGER; b BIGINT; BEGIN b := CAST(a AS BIGINT); END",
       "5 LOAD_VAR 0; 7 TYPE_CONVERT FROM 5(-1) TO 6(-1); 12 STO 1"},
      {"NVL: IF NULL NO POP over POP and the second value; NVL2: the third value when NULL",
       "DECLARE a INTEGER; BEGIN a := NVL(a, 0); a := NVL2(a, 1, 2); END",
       "5 LOAD_VAR 0; 7 IF NULL 10 ELSE 13(NO POP); 10 POP; 11 CONST_I 0; 13 STO 0; 15 LOAD_VAR 0; "
       "17 IF NULL 20 ELSE 25; 20 CONST_I 2; 22 GOTO 27 0; 25 CONST_I 1; 27 STO 0"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(clean_code(k.text), k.code);
  }
}

// Each row expects a single code. Both values of the IN list fail to convert, yet 75 comes once,
// and a GREATEST without a common type adds no second error for the assignment around it.
TEST_F(PlCondTest, ConditionalExpressionErrors) {
  struct Case {
    const char *what;
    const char *text;
    std::vector<int> errors;
  } cases[] = {
      {"LEAST over TIME WITH TIME ZONE", "DECLARE t TIME WITH TIME ZONE; BEGIN t := LEAST(t, t); END", {612}},
      {"GREATEST over BOOLEAN", "DECLARE f BOOLEAN; BEGIN f := GREATEST(f, f); END", {615}},
      {"GREATEST without a common type", "DECLARE d DATE; f BOOLEAN; BEGIN d := GREATEST(d, f); END", {614}},
      {"a CASE whose branches have no common type",
       "DECLARE d DATE; f BOOLEAN; BEGIN d := CASE WHEN f THEN d ELSE f END; END", {127}},
      {"IN with a value that does not convert", "DECLARE d DATE; f BOOLEAN; BEGIN IF d IN (f, f) THEN NULL; END IF; END",
       {75}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
  }
}

TEST_F(PlCondTest, CastToAnUnknownTypeIs70AtTheCast) {
  const char *text = "DECLARE a INTEGER; BEGIN\nIF   CAST(a AS nosuch) = 1 THEN NULL; END IF; END";
  Compiled r = compile_text(text);
  // Comparing the untyped cast with 1 must add no error of its own. The check also guards the use
  // of errors[0] below.
  ASSERT_EQ(error_codes(r.errors), std::vector<int>{code_of(ERR_TYPE_NO_EXIST)});
  // Second line, sixth column (counted from 0): where CAST begins, not
  // where the statement does.
  EXPECT_EQ(r.errors[0].pos, 1 << 16 | 5);
}

TEST_F(PlCondTest, CursorAttributes) {
  struct Case {
    const char *what;
    const char *text;
    // Null where the row checks just the errors.
    const char *code;
    std::vector<int> errors;
  } cases[] = {
      {"SQL%ISOPEN, %FOUND, %NOTFOUND as conditions",
       "BEGIN IF SQL%ISOPEN THEN NULL; ELSIF SQL%FOUND THEN NULL; ELSIF SQL%NOTFOUND THEN NULL; END IF; END",
       "5 GET_SQL_ATTR 2; 7 JTRUE 10 ELSE 13; 10 GOTO 29 0; 13 GET_SQL_ATTR 0; 15 JTRUE 18 ELSE 21; 18 GOTO 29 0; "
       "21 GET_SQL_ATTR 1; 23 JTRUE 26 ELSE 29; 26 GOTO 29 0",
       {}},
      {"SQL%ROWCOUNT is an INTEGER", "DECLARE n BIGINT; BEGIN n := SQL%ROWCOUNT; END",
       "5 GET_SQL_ATTR 3; 7 TYPE_CONVERT FROM 5(-1) TO 6(-1); 12 STO 0", {}},
      {"a REF CURSOR variable: its slot; NOFOUND as NOTFOUND", "DECLARE TYPE rc IS REF CURSOR; c rc; f BOOLEAN; "
       "BEGIN f := c%NOFOUND; f := c%ISOPEN; END",
       nullptr, {}},
      {"a name that is no cursor", "DECLARE a INTEGER; f BOOLEAN; BEGIN f := a%FOUND; END", nullptr, {684}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
    if (k.code && r.errors.empty()) {
      EXPECT_EQ(code_lines(listing_of(make_proc(r)), false), k.code);
    }
  }
  // Searches for single instructions, since the stores into f are not the point. Operand 0 is the
  // slot of c, as the TYPE declaration takes none. The second operand uses the numbers seen above
  // for SQL: 1 for NOTFOUND, 2 for ISOPEN.
  Compiled r = compile_text("DECLARE TYPE rc IS REF CURSOR; c rc; f BOOLEAN; BEGIN f := c%NOFOUND; f := c%ISOPEN; END");
  std::string code = code_lines(listing_of(make_proc(r)), false);
  // The closing semicolon belongs to the pattern; without it a longer number beginning with 1
  // would match as well.
  EXPECT_NE(code.find("GET_CUR_ATTR 0 1; "), std::string::npos) << code;
  EXPECT_NE(code.find("GET_CUR_ATTR 0 2; "), std::string::npos) << code;
}

}  // namespace
