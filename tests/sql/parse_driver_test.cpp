// The parser driver: statement lists, syntax-error messages and their
// positions, recovery between statements, stack growth and exhaustion,
// and errors leaving the parser by exception.
#include <gtest/gtest.h>

#include <string>

#include "parse_util.h"

namespace {

const int kSyntaxCode = err_info_tab[1009].code;

class ParseDriverTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST_F(ParseDriverTest, StatementList_CountsAndEmptyTexts) {
  struct Case {
    const char *text;
    int statements;  // -1: null list
  } cases[] = {
      {"", -1},         {";", -1},           {";;", -1},  {"  -- only a comment", -1},
      {"SELECT 1;", 1}, {"SELECT 1; SELECT 2", 2}, {"; SELECT 1", 1}, {"SELECT 1;;SELECT 2;", 2},
  };
  for (const Case &c : cases) {
    ParseOutcome r = parse_sql(c.text);
    EXPECT_EQ(r.rc, 0) << c.text;
    EXPECT_TRUE(r.errors.empty()) << c.text;
    if (c.statements < 0) {
      EXPECT_EQ(r.stmts, nullptr) << c.text;
      EXPECT_EQ(r.raised, ERR_PARSE) << c.text;  // an empty request still fails
    } else {
      EXPECT_EQ(length(r.stmts), c.statements) << c.text;
      EXPECT_EQ(r.raised, 0) << c.text;
    }
  }
}

TEST_F(ParseDriverTest, SyntaxError_MessageAndPosition) {
  struct Case {
    const char *text;
    const char *message;  // after "期待符号: "
    int pos;              // line << 16 | column of the recorded error
    int rc;
  } cases[] = {
      // The end of FROM: printed L1 C14.
      // Recovered inside the select list (c_expr: error): accepted with a
      // placeholder, the error recorded all the same.
      {"SELECT * FROM", "syntax error, unexpected end of file", 13, 0},
      {"SELECT *\n  FROM\n", "syntax error, unexpected end of file", 1 << 16 | 6, 0},
      // At the first token no token was accepted: position 0.
      {"FROM t", "syntax error, unexpected FROM", 0, 1},
      {"FETCH 1", "syntax error, unexpected end of file, expecting FROM", 7, 1},
      {"LOCK t IN ROW", "syntax error, unexpected end of file, expecting EXCLUSIVE or SHARE", 13, 1},
      {"LOCK t IN",
       "syntax error, unexpected end of file, expecting EXCLUSIVE or ROW or SHARE", 9, 1},
      {"SELECT * FROM t LIMIT",
       "syntax error, unexpected end of file, expecting ICONST or ALL or ':' or '?'", 21, 1},
      {"WHERE x = y = z", "syntax error, unexpected '=', expecting end of file", 11, 1},
  };
  for (const Case &c : cases) {
    ParseOutcome r = parse_sql(c.text);
    EXPECT_EQ(r.rc, c.rc) << c.text;
    if (c.rc) {
      EXPECT_EQ(r.stmts, nullptr) << c.text;  // not accepted: the list stays null
    }
    EXPECT_EQ(r.raised, ERR_PARSE) << c.text;
    ASSERT_EQ(r.errors.size(), 1u) << c.text;
    EXPECT_EQ(r.errors[0].code, kSyntaxCode) << c.text;
    EXPECT_EQ(r.errors[0].text, std::string("期待符号: ") + c.message) << c.text;
    EXPECT_EQ(r.errors[0].pos, c.pos) << c.text;
  }
  // The thread's error position spans the offending token.
  parse_sql("SELECT * FROM t WHERE ) x");
  EXPECT_EQ(curr_thd->err_start_pos, 22);
  EXPECT_EQ(curr_thd->err_end_pos, 23);
  EXPECT_EQ(curr_thd->err_end_loc, 21);
}

TEST_F(ParseDriverTest, Recovery_OneErrorPerBadStatement) {
  ParseOutcome r = parse_sql("SELECT 1; SELECT FROM; SELECT 3");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.raised, ERR_PARSE);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].pos, 16);
  // The bad statement recovers inside its select list and stays, with a
  // placeholder, in a list that is never run (the request fails).
  ASSERT_EQ(length(r.stmts), 3);
  EXPECT_EQ(sexpr(((TargetItem *)((SelectStmt *)nth(1, r.stmts))->targets->data.ptr)->val),
            "@Error@");
  EXPECT_EQ(sexpr(((TargetItem *)((SelectStmt *)nth(2, r.stmts))->targets->data.ptr)->val), "3");

  // Every bad statement, the first one too, records its own error; the
  // good ones are kept.
  r = parse_sql("SELECT FROM; SELECT 1; SELECT 2 +; DELETE 5; SELECT 3");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.errors.size(), 3u);
  EXPECT_EQ(length(r.stmts), 4);  // DELETE 5 has no expression to recover in
  // A bad last statement without a semicolon: recovered in its select list.
  r = parse_sql("SELECT 1; SELECT FROM");
  EXPECT_EQ(r.raised, ERR_PARSE);
  EXPECT_EQ(r.errors.size(), 1u);
  // Without an expression to recover in, a bad last statement ends the parse.
  r = parse_sql("SELECT 1; DELETE 5");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.stmts, nullptr);
  EXPECT_EQ(r.errors.size(), 1u);
}

// Two statements with the same error keep one record each (the same text
// is dropped only within one statement, a position anywhere).
TEST_F(ParseDriverTest, Recovery_SameErrorInTwoStatementsRecordedTwice) {
  struct {
    const char *sql;
    std::vector<int> pos;
  } cases[] = {
      {"SELECT (1 +) FROM t; SELECT (2 +) FROM t", {11, 32}},
      {"SELECT (1 +) FROM t; SELECT (2 +) FROM t; SELECT (3 +) FROM t", {11, 32, 53}},
      {"SELECT FROM; SELECT FROM", {6, 19}},
      // Within one statement one record per text, as before.
      {"SELECT (1 +), (2 +) FROM t", {11}},
  };
  for (auto &c : cases) {
    ParseOutcome r = parse_sql(c.sql);
    EXPECT_EQ(r.raised, ERR_PARSE) << c.sql;
    std::vector<int> got;
    for (const RecordedErr &e : r.errors) got.push_back(e.pos);
    EXPECT_EQ(got, c.pos) << c.sql;
  }
}

TEST_F(ParseDriverTest, Recovery_LaterErrorsOfOneStatementReported) {
  // Each wrong expression records its own error, at the end of the last
  // token accepted before it.
  ParseOutcome r = parse_sql("SELECT (1 +), a FROM t WHERE x = )");
  EXPECT_EQ(r.raised, ERR_PARSE);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].pos, 11);
  EXPECT_EQ(r.errors[1].pos, 32);
}

TEST_F(ParseDriverTest, Stack_GrowsThenExhausts) {
  // Nesting that needs more than the 200 entries in the frame parses.
  std::string deep = "SELECT " + repeat("(", 1000) + "1" + repeat(")", 1000);
  ParseOutcome r = parse_sql(deep.c_str());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.raised, 0);
  // Past 10000 entries: "memory exhausted", result 2, no list.
  std::string too_deep = "SELECT " + repeat("(", 12000) + "1" + repeat(")", 12000);
  r = parse_sql(too_deep.c_str());
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.stmts, nullptr);
  EXPECT_EQ(r.raised, ERR_PARSE);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].text, "期待符号: memory exhausted");
  // The thread's memory is reusable afterwards.
  EXPECT_EQ(parse_sql("SELECT 1").raised, 0);
}

TEST_F(ParseDriverTest, LexicalError_LeavesByException) {
  // A lexical error ends the whole parse at once, even with the stacks on
  // the heap (the deep prefix), and is not a recorded parse error.
  std::string text = "SELECT " + repeat("(", 500) + "\x01";
  ParseOutcome r = parse_sql(text.c_str());
  EXPECT_EQ(r.raised, 584);
  EXPECT_EQ(r.rc, -1);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(curr_thd->err_no, 584);
  EXPECT_EQ(curr_thd->err_start_loc, 507);
}

TEST_F(ParseDriverTest, RecordedErrors_OnePerPositionAndText) {
  // Three NUMERIC precision errors at three positions, one repeated text.
  ParseOutcome r = parse_sql("CREATE TABLE t (a NUMERIC(40), b NUMERIC(40), c NUMERIC(0))");
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].text, "NUMERIC类型精度40不在1与38之间");
  EXPECT_EQ(r.errors[1].text, "NUMERIC类型精度0不在1与38之间");
  EXPECT_EQ(r.raised, ERR_PARSE);
}
