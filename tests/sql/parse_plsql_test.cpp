// The procedural grammar's checks: end names of package bodies and
// routines (575, 576), AUTHID words (987), cursor loops (577), argument
// lists with a leading comma (578), and the block handlers moved into the
// routine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_util.h"

namespace {

class ParsePlsqlTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

int plsql_code(int no) { return err_info_tab[no].code; }

std::vector<int> codes_of(const std::string &text) {
  std::vector<int> v;
  for (const RecordedErr &e : parse_sql(text.c_str()).errors) v.push_back(e.code);
  return v;
}

}  // namespace

TEST_F(ParsePlsqlTest, EndNames_MatchTheTailOfTheDefinedName) {
  struct Case {
    const char *text;
    int error;  // 0: accepted
  } cases[] = {
      {"CREATE PACKAGE BODY s.p IS PROCEDURE a IS BEGIN NULL; END; END p", 0},
      {"CREATE PACKAGE BODY s.p IS PROCEDURE a IS BEGIN NULL; END; END P", 0},
      {"CREATE PACKAGE BODY s.p IS PROCEDURE a IS BEGIN NULL; END; END s.p", 0},
      {"CREATE PACKAGE BODY s.p IS PROCEDURE a IS BEGIN NULL; END; END", 0},
      {"CREATE PACKAGE BODY s.p IS PROCEDURE a IS BEGIN NULL; END; END q", 575},
      {"CREATE PACKAGE BODY p IS PROCEDURE a IS BEGIN NULL; END; END s.p", 575},
      {"CREATE PACKAGE s.p IS x INT; END anything", 0},
      {"CREATE PROCEDURE s.p IS BEGIN NULL; END p", 0},
      {"CREATE PROCEDURE p IS BEGIN NULL; END xp", 576},
      {"CREATE FUNCTION f RETURN INT IS BEGIN RETURN 1; END g", 576},
      {"CREATE TYPE BODY t IS MEMBER PROCEDURE m IS BEGIN NULL; END; END other", 0},
  };
  for (const Case &c : cases) {
    std::vector<int> got = codes_of(c.text);
    std::vector<int> want;
    if (c.error) want.push_back(plsql_code(c.error));
    EXPECT_EQ(got, want) << c.text;
  }
}

TEST_F(ParsePlsqlTest, Authid_WordsAndRefusal) {
  struct Case {
    const char *word;
    int authid;  // -1: error 987
  } cases[] = {
      {"", 0},           {"AUTHID DEFAULT", 0}, {"AUTHID USER", 2},
      {"AUTHID current_user", 2}, {"AUTHID Definer", 1}, {"AUTHID OWNER", -1},
  };
  for (const Case &c : cases) {
    std::string text = std::string("CREATE PROCEDURE p ") + c.word + " IS BEGIN NULL; END";
    ParseOutcome r = parse_sql(text.c_str());
    ASSERT_NE(r.stmts, nullptr) << text;
    auto *proc = (ProcDef *)((CreProcedureStmt *)r.stmts->data.ptr)->proc;
    if (c.authid < 0) {
      ASSERT_EQ(r.errors.size(), 1u) << text;
      EXPECT_EQ(r.errors[0].code, plsql_code(987));
    } else {
      EXPECT_TRUE(r.errors.empty()) << text;
      EXPECT_EQ(proc->authid, c.authid) << text;
    }
  }
}

TEST_F(ParsePlsqlTest, CursorLoopsAndArgumentLists) {
  EXPECT_EQ(codes_of("BEGIN FOR r IN c(1, 2) LOOP NULL; END LOOP; END"), std::vector<int>{});
  EXPECT_EQ(codes_of("BEGIN FOR r IN a.b LOOP NULL; END LOOP; END"), std::vector<int>{plsql_code(577)});
  EXPECT_EQ(codes_of("BEGIN f(, 1); END"), std::vector<int>{plsql_code(578)});
  EXPECT_EQ(codes_of("BEGIN f(a => 1, b = > 2); END"), std::vector<int>{});

  // The cursor's first part names it; a call part's arguments follow.
  ParseOutcome r = parse_sql("BEGIN FOR r IN c(1, 2) LOOP NULL; END LOOP; END");
  auto *loop = (ForStmt *)((ProcDef *)r.stmts->data.ptr)->body->data.ptr;
  EXPECT_STREQ(loop->cursor_name, "C");
  EXPECT_EQ(loop->is_cursor, 1);
  EXPECT_EQ(length(loop->cursor_args), 2);
}

TEST_F(ParsePlsqlTest, BlockHandlers_MoveIntoTheRoutine) {
  ParseOutcome r = parse_sql("BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; FINALLY NULL; END");
  ASSERT_EQ(r.raised, 0);
  auto *proc = (ProcDef *)r.stmts->data.ptr;
  EXPECT_EQ(proc->name, nullptr);
  ASSERT_EQ(length(proc->exceptions), 2);
  auto *fin = (ExceptionHandler *)proc->exceptions->tail->data.ptr;
  EXPECT_EQ(fin->exc_name, nullptr);
  EXPECT_EQ(fin->start_pos, 0);  // the FINALLY handler carries no position
  EXPECT_EQ(length(fin->stmts), 1);

  // A routine's block may end with a labelled statement and a syntax
  // error inside it only skips that statement.
  ParseOutcome bad = parse_sql("BEGIN x := 1; SELECT FROM; y := 2; END");
  ASSERT_EQ(bad.errors.size(), 1u);
  ASSERT_NE(bad.stmts, nullptr);
  EXPECT_EQ(length(((ProcDef *)bad.stmts->data.ptr)->body), 3);

  // A wrong FOR head is skipped up to LOOP; its body and the statements
  // after it still parse.
  ParseOutcome head = parse_sql("BEGIN FOR 1 + LOOP x := 1; END LOOP; y := 2; END");
  ASSERT_EQ(head.errors.size(), 1u);
  ASSERT_NE(head.stmts, nullptr);
  List *body = ((ProcDef *)head.stmts->data.ptr)->body;
  ASSERT_EQ(length(body), 2);
  auto *loop = (ForStmt *)body->data.ptr;
  EXPECT_EQ(loop->tag, ForStmt::kTag);
  EXPECT_EQ(loop->var_name, nullptr);
  EXPECT_EQ(length(loop->stmts), 1);
}
