// Blocks, loops and flow statements, RAISE and EXECUTE IMMEDIATE as
// compiled routines list them, and the compile errors of each.
#include <string>
#include <vector>

#include "pl/compiler/comp_int.h"
#include "pl_env.h"
#include "types/zm_var.h"

namespace {

// Compiles short PL texts and compares each outcome with a literal code listing or with a list of
// message numbers; no routine is run. The golden tests pass their tables to one shared checker,
// which insists on an error-free compile before it lists the code. The other tests go through
// expect_outcome, which takes a raised number and the recorded errors separately: ordinary
// mistakes are recorded with nothing raised, while too deep nesting raises and records nothing.
// The scope members are built before SetUp runs and last for one test, so the cases of a table
// share them.
class PlFlowTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_types(); }
  ThdScope thd_;
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

struct FlowGolden {
  const char *what;
  const char *text;
  // Numbers in a listing are word positions: an instruction takes one word plus its operands, so
  // CONST_I 1 at 5 puts the next one at 7. Adding or removing a word moves every later position
  // and the jump targets that point past it.
  const char *code;  // code_lines of the listing, `whole` as the case says
  // True keeps the ADJ_SP at 2 and the closing return and END_CODE_SEGMENT; with false the
  // expected text starts at the body, position 5.
  bool whole;
};

// Returns void because the ASSERT macros leave by a plain return. A failed ASSERT therefore skips
// the remaining cases of the table, while a listing that merely differs lets the next case run.
void expect_flow_listings(const FlowGolden *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const FlowGolden &k = cases[i];
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    ASSERT_EQ(r.raised, 0);
    // The streamed text is evaluated only when the assertion fails, so errors[0] is read only when
    // the list has an entry.
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].code << " " << r.errors[0].text;
    EXPECT_EQ(code_lines(listing_of(make_proc(r)), k.whole), k.code);
  }
}

// A FOR loop pushes the stored high bound, then the counter, and CMPJGE goes on while high >=
// counter. For 1..0 it tests 0 >= 1, fails and jumps to 28, the word after the two-word REP at 26,
// so the body never runs. REP returns to 13, where the stored bounds are loaded again, and not to
// 5, where they are evaluated. REVERSE starts from the high bound, so it needs CMPJLE and DEC.
TEST_F(PlFlowTest, Golden_Loops) {
  // The second operand of GOTO is the number of block frames to drop. EXIT WHEN sits inside two
  // PUSH_FRAMEs, hence GOTO 40 2: the jump passes over both POP_FRAMEs and has to do their work.
  // CONTINUE in a numeric FOR must reach INC_I at 23, since jumping to the test at 13 would leave
  // the counter unchanged. A WHILE has no increment, so there it goes straight to the condition at
  // 5.
  const FlowGolden cases[] = {
      {"FOR i IN 1..0: both bounds stored once, the test before the first pass",
       "DECLARE s INTEGER; BEGIN FOR i IN 1..0 LOOP s := i; END LOOP; END",
       "5 CONST_I 1; 7 STO 1; 9 CONST_I 0; 11 STO 2; 13 LOAD_VAR 2; 15 "
       "LOAD_VAR 1; 17 CMPJGEI 20 ELSE 28; 20 LOAD_VAR 1; 22 STO 0; 24 INC_I "
       "1; 26 REP 13",
       false},
      {"NUMERIC bounds give a BIGINT variable", "BEGIN FOR i IN 1.5..3 LOOP NULL; END LOOP; END",
       "5 CONST_N 1.5; 7 TYPE_CONVERT FROM 7(-1) TO 6(-1); 12 STO 0; 14 "
       "CONST_I 3; 16 TYPE_CONVERT FROM 5(-1) TO 6(-1); 21 STO 1; 23 LOAD_VAR "
       "1; 25 LOAD_VAR 0; 27 CMPJGEL 30 ELSE 34; 30 INC_L 0; 32 REP 23",
       false},
      {"TINYINT bounds give an INTEGER variable",
       "DECLARE a TINYINT; b TINYINT; BEGIN FOR i IN a..b LOOP NULL; END LOOP; "
       "END",
       "5 LOAD_VAR 0; 7 TYPE_CONVERT FROM 3(-1) TO 5(-1); 12 STO 2; 14 "
       "LOAD_VAR 1; 16 TYPE_CONVERT FROM 3(-1) TO 5(-1); 21 STO 3; 23 LOAD_VAR "
       "3; 25 LOAD_VAR 2; 27 CMPJGEI 30 ELSE 34; 30 INC_I 2; 32 REP 23",
       false},
      {"REVERSE compares the other way and counts down", "BEGIN FOR i IN REVERSE 10..1 LOOP NULL; END LOOP; END",
       "5 CONST_I 10; 7 STO 0; 9 CONST_I 1; 11 STO 1; 13 LOAD_VAR 1; 15 "
       "LOAD_VAR 0; 17 CMPJLEI 20 ELSE 24; 20 DEC_I 0; 22 REP 13",
       false},
      {"EXIT WHEN inside two blocks of a FOR body leaves two frames and lands "
       "after the REP",
       "BEGIN FOR i IN 1..3 LOOP BEGIN BEGIN EXIT WHEN i = 2; END; END; END "
       "LOOP; END",
       "5 CONST_I 1; 7 STO 0; 9 CONST_I 3; 11 STO 1; 13 LOAD_VAR 1; 15 "
       "LOAD_VAR 0; 17 CMPJGEI 20 ELSE 40; 20 PUSH_FRAME XP(0); 22 PUSH_FRAME "
       "XP(0); 24 LOAD_VAR 0; 26 CONST_I 2; 28 CMPJEI 31 ELSE 34; 31 GOTO 40 "
       "2; 34 POP_FRAME; 35 POP_FRAME; 36 INC_I 0; 38 REP 13",
       false},
      {"CONTINUE in a numeric FOR lands on the increment", "BEGIN FOR i IN 1..3 LOOP CONTINUE; END LOOP; END",
       "5 CONST_I 1; 7 STO 0; 9 CONST_I 3; 11 STO 1; 13 LOAD_VAR 1; 15 "
       "LOAD_VAR 0; 17 CMPJGEI 20 ELSE 27; 20 GOTO 23 0; 23 INC_I 0; 25 REP 13",
       false},
      {"CONTINUE in a WHILE loop goes back to the condition; EXIT leaves it",
       "DECLARE a INTEGER; BEGIN WHILE a < 3 LOOP a := a + 1; CONTINUE; EXIT; "
       "END LOOP; END",
       "5 LOAD_VAR 0; 7 CONST_I 3; 9 CMPJLI 12 ELSE 27; 12 LOAD_VAR 0; 14 "
       "CONST_I 1; 16 ADD_I; 17 STO 0; 19 GOTO 5 0; 22 GOTO 27 0; 25 REP 5",
       false},
      {"a labelled LOOP: EXIT of the outer label from the inner loop",
       "BEGIN <<outer>> LOOP LOOP EXIT outer; END LOOP; END LOOP; END", "5 GOTO 12 0; 8 REP 5; 10 REP 5", false},
  };
  expect_flow_listings(cases, std::size(cases));
}

// A return in an autonomous routine needs TRANS_COMMIT and ATRAN_POP in front of it, and the pair
// appears twice: at 6 for the written RETURN and at 10 for the end of the body. RAISE pushes a
// message before THROW even when none is given, using CONST_NULL, and RAISE alone is THROW 0. The
// exception numbers start again at 50001 with each compiled text.
TEST_F(PlFlowTest, Golden_BlocksJumpsAndReturns) {
  // The operand of PUSH_FRAME is the position of the handler table, or 0 without handlers. The
  // table is a count followed by pairs of exception number and handler position, so three handlers
  // take 1 + 3 * 2 = 7 words, 10 to 16, and the first handler starts at 17. The normal path jumps
  // over table and handlers to POP_FRAME; a handler that finishes goes through CLR_EX first.
  // OTHERS is the pair with -1 and stays last wherever it is written.
  const FlowGolden cases[] = {
      {"a block without handlers keeps PUSH_FRAME 0; one with handlers jumps "
       "over them",
       "DECLARE a INTEGER; BEGIN BEGIN a := 1; END; BEGIN a := 2; EXCEPTION "
       "WHEN OTHERS THEN a := 3; END; END",
       "5 PUSH_FRAME XP(0); 7 CONST_I 1; 9 STO 0; 11 POP_FRAME; 12 PUSH_FRAME "
       "XP(21); 14 CONST_I 2; 16 STO 0; "
       "18 GOTO 32 0; 21 EXTAB: SIZE(1); 22 WHEN EX -1 THEN 24; 24 CONST_I 3; "
       "26 STO 0; 28 GOTO 31 0; 31 CLR_EX; "
       "32 POP_FRAME",
       false},
      {"three handlers take 7 table words; OTHERS written first is the last "
       "pair",
       "DECLARE e EXCEPTION; f EXCEPTION; BEGIN BEGIN NULL; EXCEPTION WHEN "
       "OTHERS THEN NULL; WHEN e THEN NULL; "
       "WHEN f THEN NULL; END; END",
       "5 PUSH_FRAME XP(10); 7 GOTO 27 0; 10 EXTAB: SIZE(3); 11 WHEN EX 50001 "
       "THEN 17; 13 WHEN EX 50002 THEN 20; "
       "15 WHEN EX -1 THEN 23; 17 GOTO 26 0; 20 GOTO 26 0; 23 GOTO 26 0; 26 "
       "CLR_EX; 27 POP_FRAME",
       false},
      {"a forward GOTO is filled at its label; a backward one leaves the "
       "block's frame",
       "DECLARE a INTEGER; BEGIN GOTO done; a := 1; <<done>> a := 2; BEGIN "
       "GOTO done; END; END",
       "5 GOTO 12 0; 8 CONST_I 1; 10 STO 0; 12 CONST_I 2; 14 STO 0; 16 "
       "PUSH_FRAME XP(0); 18 GOTO 12 1; 21 POP_FRAME",
       false},
      {"RAISE of a user exception, with a message, and RAISE alone",
       "DECLARE e EXCEPTION; BEGIN RAISE e; RAISE e 'boom'; EXCEPTION WHEN e "
       "THEN RAISE; END",
       "2 ADJ_SP LVAR_NUM(0) ARG_NUM(0); 5 CONST_NULL; 6 THROW 50001 ; 8 "
       "CONST_STR 'boom'; 10 THROW 50001 ; 12 RET_NULL(1); 14 "
       "END_CODE_SEGMENT; 15 EXTAB: SIZE(1); 16 WHEN EX 50001 THEN 18; 18 "
       "CONST_NULL; 19 THROW 0 ; 21 GOTO 24 0; 24 CLR_EX; 25 RET_NULL(1); 27 "
       "END_CODE_SEGMENT",
       true},
      {"RETURN in a procedure: a value as BIGINT, none as RET_NULL",
       "CREATE PROCEDURE p IS a INTEGER; BEGIN IF a = 1 THEN RETURN a; END IF; "
       "RETURN 7; END",
       "5 LOAD_VAR 0; 7 CONST_I 1; 9 CMPJEI 12 ELSE 24; 12 LOAD_VAR 0; 14 "
       "TYPE_CONVERT FROM 5(-1) TO 6(-1); "
       "19 RET(1); 21 GOTO 24 0; 24 CONST_L 7; 27 RET(1)",
       false},
      {"RETURN in a function converts to its type", "CREATE FUNCTION f RETURN BIGINT IS a INTEGER; BEGIN RETURN a; END",
       "5 LOAD_VAR 0; 7 TYPE_CONVERT FROM 5(-1) TO 6(-1); 12 RET(1)", false},
      {"RETURN in an autonomous routine commits first",
       "CREATE PROCEDURE p IS PRAGMA AUTONOMOUS_TRANSACTION; BEGIN RETURN; END",
       "2 ADJ_SP LVAR_NUM(0) ARG_NUM(0); 5 ATRAN_BEGIN; 6 TRANS_COMMIT; 7 "
       "ATRAN_POP; 8 RET_NULL(1); 10 TRANS_COMMIT; 11 ATRAN_POP; 12 "
       "RET_NULL(1); 14 END_CODE_SEGMENT",
       true},
  };
  expect_flow_listings(cases, std::size(cases));
}

TEST_F(PlFlowTest, Golden_ExecuteImmediate) {
  // The statement text is pushed first, then the USING values, then the INTO targets. A USING
  // value is followed by one type word, a target by two, type and length: VARCHAR(4) gives 30 and
  // 4, INTEGER gives 5 and -1. A record pushes one L_REF and then a pair for each field, so three
  // fields give the six words at 12 to 22. FN and PN count the fetched columns and the USING
  // values, and LIMIT is 0 when none is written.
  const FlowGolden cases[] = {
      {"USING values each with its type word, no INTO",
       "DECLARE s VARCHAR(20); a INTEGER; b VARCHAR(5); BEGIN EXECUTE "
       "IMMEDIATE s USING a, b; END",
       "5 LOAD_VAR 0; 7 LOAD_VAR 1; 9 CONST_I 5; 11 LOAD_VAR 2; 13 CONST_I 30; "
       "15 DYNA_SQL PN(2)",
       false},
      {"INTO two variables, one USING value",
       "DECLARE s VARCHAR(20); x INTEGER; y BIGINT; a INTEGER; BEGIN EXECUTE "
       "IMMEDIATE s USING a INTO x, y; END",
       "5 LOAD_VAR 0; 7 LOAD_VAR 3; 9 CONST_I 5; 11 L_REF 1; 13 CONST_I 5; 15 "
       "CONST_I -1; 17 L_REF 2; 19 CONST_I 6; 21 CONST_I -1; 23 DYNSQL_INTO "
       "FN(2) PN(1)",
       false},
      {"INTO a record of three fields: six type words",
       "DECLARE TYPE rt IS RECORD (f INTEGER, g BIGINT, h VARCHAR(4)); r rt; "
       "BEGIN EXECUTE IMMEDIATE 'q' INTO r; END",
       "5 INIT_REC ADDR(0) FN(3); 8 CONST_STR 'q'; 10 L_REF 0; 12 CONST_I 5; "
       "14 CONST_I -1; 16 CONST_I 6; 18 CONST_I -1; 20 CONST_I 30; 22 CONST_I "
       "4; 24 DYNSQL_INTO_REC FN(3) PN(0)",
       false},
      {"BULK COLLECT into a nested table and into a table of records, with the "
       "LIMIT",
       "DECLARE TYPE rt IS RECORD (f INTEGER, g BIGINT); TYPE tt IS TABLE OF "
       "INTEGER; TYPE trt IS TABLE OF rt; "
       "t tt; tr trt; BEGIN EXECUTE IMMEDIATE 'q' BULK COLLECT INTO t LIMIT "
       "10; "
       "EXECUTE IMMEDIATE 'q' BULK COLLECT INTO tr; END",
       "5 INIT_TAB ADDR(0) TYPE_ID(5); 8 INIT_TAB ADDR(1) TYPE_ID(1003); 11 "
       "CONST_STR 'q'; 13 L_REF 0; 15 CONST_I 1005; 17 CONST_I 5; 19 CONST_I "
       "-1; 21 DYNSQL_BULK FN(1) LIMIT 10 PN(0); 25 CONST_STR 'q'; 27 L_REF 1; "
       "29 CONST_I 1005; 31 CONST_I 5; 33 CONST_I -1; 35 CONST_I 6; 37 CONST_I "
       "-1; 39 DYNSQL_BULK_REC FN(2) LIMIT 0 PN(0)",
       false},
  };
  expect_flow_listings(cases, std::size(cases));
}

TEST_F(PlFlowTest, CompileErrors) {
  struct Case {
    const char *what;
    const char *text;
    // It is 0 throughout this table: these mistakes are recorded and compilation goes on, which is
    // how a single text can yield both 774 and 786.
    int raised;
    // Repeats count: two bad CONTINUEs in one text give 775 twice.
    std::vector<int> errors;  // message numbers, in order
  } cases[] = {
      {"EXIT outside a loop", "BEGIN EXIT; END", 0, {774}},
      {"CONTINUE outside a loop, and to a label that names no loop",
       "BEGIN CONTINUE; LOOP CONTINUE nope; END LOOP; END",
       0,
       {775, 775}},
      {"GOTO to a missing label, and to one inside a block already closed",
       "BEGIN GOTO missing; BEGIN <<deep>> NULL; END; GOTO deep; END",
       0,
       {1137, 1137}},
      {"RETURN without a value in a function", "CREATE FUNCTION f RETURN INTEGER IS BEGIN RETURN; END", 0, {779}},
      {"RETURN of a value that does not convert, in a function and in a "
       "procedure",
       "CREATE FUNCTION f RETURN INTEGER IS b BOOLEAN; BEGIN RETURN b; END",
       0,
       {780}},
      {"a procedure's value must convert to BIGINT", "CREATE PROCEDURE p IS b BOOLEAN; BEGIN RETURN b; END", 0, {778}},
      {"bounds without a common type", "DECLARE b BOOLEAN; BEGIN FOR i IN 1..b LOOP NULL; END LOOP; END", 0, {771}},
      {"RAISE of an undeclared exception", "BEGIN RAISE nope; END", 0, {786}},
      {"EXECUTE IMMEDIATE of a number", "BEGIN EXECUTE IMMEDIATE 1; END", 0, {701}},
      {"BULK COLLECT into a scalar, and into an index-by table keyed by "
       "VARCHAR",
       "DECLARE x INTEGER; TYPE xt IS TABLE OF INTEGER INDEX BY VARCHAR(10); t "
       "xt; "
       "BEGIN EXECUTE IMMEDIATE 'q' BULK COLLECT INTO x; EXECUTE IMMEDIATE 'q' "
       "BULK COLLECT INTO t; END",
       0,
       {690, 691}},
      {"an error in one statement leaves the next compiled", "BEGIN EXIT; RAISE nope; END", 0, {774, 786}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    expect_outcome(compile_text(k.text), k.raised, k.errors);
  }
}

// RETURN in a constructor is SELF only; RETURN without a value in a TSQL
// function returns NULL.
TEST_F(PlFlowTest, ConstructorAndTsqlReturns) {
  struct Case {
    const char *what;
    const char *text;
    // 1 makes the routine a constructor, 0 leaves it a plain function.
    int method_kind;
    // nullptr leaves the language as the parser set it.
    const char *language;
    std::vector<int> errors;
    // A part to be found in the whole listing, or nullptr where the compile is expected to fail
    // and there is nothing to list.
    const char *code;
  } cases[] = {
      {"RETURN SELF in a constructor",
       "CREATE FUNCTION f RETURN INTEGER IS BEGIN RETURN SELF; END",
       1,
       nullptr,
       {},
       "5 RET_SELF(1)"},
      {"RETURN 1 in a constructor",
       "CREATE FUNCTION f RETURN INTEGER IS BEGIN RETURN 1; END",
       1,
       nullptr,
       {777},
       nullptr},
      {"RETURN in a TSQL function",
       "CREATE FUNCTION f RETURN INTEGER IS BEGIN RETURN; END",
       0,
       "TSQL",
       {},
       "5 RET_NULL(1)"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ProcDef *def = routine_of(parse_one(k.text));
    ASSERT_NE(def, nullptr);
    // The kind and the language are set on the parsed definition, between parsing and compiling,
    // because the texts themselves are ordinary functions. That is why this test calls compile_def
    // and not compile_text.
    def->method_kind = k.method_kind;
    // The cast drops const from a string literal, so the definition's language may be read but
    // must not be written through.
    if (k.language) def->language = const_cast<char *>(k.language);
    Compiled r = compile_def(def, k.text);
    expect_outcome(r, 0, k.errors);
    if (k.code) {
      // Position 5 is the first word of the body, so a match there is the written RETURN and not
      // the closing return that follows it.
      EXPECT_NE(code_lines(listing_of(make_proc(r)), true).find(k.code), std::string::npos);
    }
  }
}

// The scope stack holds 100 entries with the routine's own: 99 nested
// blocks compile, a 100th is 266.
TEST_F(PlFlowTest, NestingLimit) {
  // Builds n blocks inside the routine's own: nest(1) is "BEGIN BEGIN NULL; END; END". The
  // outermost BEGIN is the routine's entry, so 99 inner blocks fill the 100 places exactly.
  auto nest = [](int n) {
    std::string s = "BEGIN ";
    for (int i = 0; i < n; ++i) s += "BEGIN ";
    s += "NULL; ";
    for (int i = 0; i < n; ++i) s += "END; ";
    return s + "END";
  };
  // The temporary string lives until the end of the full expression, so the text stays valid
  // through both the compile and the check.
  expect_outcome(compile_text(nest(99).c_str()), 0, {});
  // Here the number is raised and the error list stays empty, the reverse of the CompileErrors
  // cases.
  expect_outcome(compile_text(nest(100).c_str()), TANTO_NEST_LEVEL, {});
}

}  // namespace
