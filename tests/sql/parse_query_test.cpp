// Queries and data changes: repeated select options (136..139), LIMIT and
// TOP values, the MERGE source join, and the data-change options.
#include <gtest/gtest.h>

#include <string>

#include "parse_util.h"

namespace {

// The tests parse whole queries and data changes, then cast the first statement to its node type
// and check the fields later stages would read. The case tables pair a text with the expected
// flags, join kind or error. Where a clause is repeated, both sides are checked: the error is
// recorded and the tree still carries the outer clause. Some checks compare pointers, since MERGE
// uses its target node in several places.
class ParseQueryTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

int query_code(int no) { return err_info_tab[no].code; }

}  // namespace

// A repeated clause is an error that still leaves a statement, hence the check that stmts is set
// before the errors are read. ORDER BY inside and LIMIT outside are different clauses and combine
// freely.
TEST_F(ParseQueryTest, SelectOptions_RepeatedClauseRecordedAndReplaced) {
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"(SELECT a FROM t ORDER BY a) ORDER BY b", ERR_MULT_ORDER},
      {"(SELECT a FROM t FOR UPDATE) FOR UPDATE OF a", ERR_MULT_FOR_UPDATE},
      {"(SELECT a FROM t LIMIT 1 OFFSET 2) LIMIT ALL OFFSET 4", ERR_MULT_OFFSET},
      {"SELECT TOP 5 * FROM t LIMIT 10", ERR_MULT_LIMIT},
      {"(SELECT a FROM t ORDER BY a) LIMIT 3", 0},
  };
  for (const Case &c : cases) {
    ParseOutcome r = parse_sql(c.text);
    ASSERT_NE(r.stmts, nullptr) << c.text;
    if (!c.error) {
      EXPECT_TRUE(r.errors.empty()) << c.text;
      continue;
    }
    ASSERT_FALSE(r.errors.empty()) << c.text;
    // Only the first error is compared: the LIMIT and OFFSET case repeats two clauses at once, and
    // there the offset is reported first.
    EXPECT_EQ(r.errors[0].code, query_code(c.error)) << c.text;
    EXPECT_EQ(r.raised, ERR_PARSE) << c.text;
  }
  // The outer clause replaces the inner one.
  auto *s = (SelectStmt *)parse_sql("(SELECT a FROM t ORDER BY a) ORDER BY b").stmts->data.ptr;
  // The tree is read after the ParseOutcome temporary is gone, so the nodes must not depend on its
  // lifetime.
  EXPECT_EQ(sexpr(((SortItem *)s->sort->data.ptr)->expr), "B");
  s = (SelectStmt *)parse_sql("(SELECT a FROM t FOR UPDATE) FOR UPDATE OF a").stmts->data.ptr;
  EXPECT_STREQ((char *)s->for_update->data.ptr, "A");
}

// TOP fills the same limit_count as LIMIT, which is why TOP 5 together with LIMIT 10 counts as a
// repeated limit in the test above.
TEST_F(ParseQueryTest, Limit_ValuesAndCommaForm) {
  auto *s = (SelectStmt *)parse_one("SELECT TOP 5 * FROM t");
  EXPECT_EQ(intVal(s->limit_count), 5);
  EXPECT_EQ(s->limit_offset, nullptr);
  s = (SelectStmt *)parse_one("SELECT * FROM t LIMIT 10, 20");
  // In the comma form the offset comes first: LIMIT 10, 20 skips 10 rows and returns 20.
  EXPECT_EQ(intVal(s->limit_offset), 10);
  EXPECT_EQ(intVal(s->limit_count), 20);
  EXPECT_TRUE(s->limit_comma_form);
  s = (SelectStmt *)parse_one("SELECT * FROM t LIMIT ALL");
  // LIMIT ALL stores a marker value, so the count is not null as it might be expected to be for no
  // limit.
  EXPECT_EQ(intVal(s->limit_count), LIMIT_ALL);
  s = (SelectStmt *)parse_one("SELECT * FROM t LIMIT :3");
  auto *host = (Ident *)s->limit_count;
  EXPECT_EQ(host->kind, 6);
  EXPECT_EQ(host->param_no, 3);
  EXPECT_EQ(host->start_pos, 22);
}

// actions is a bit set, 1 for the update branch and 2 for the insert branch, so both give 3 in
// either order. The join type becomes 3 as soon as an insert branch exists, because that branch
// needs the source rows that found no partner.
TEST_F(ParseQueryTest, Merge_JoinKindFollowsBranches) {
  struct Case {
    const char *branches;
    int actions, join_type;
  } cases[] = {
      {"WHEN MATCHED THEN UPDATE SET v = 1", 1, 0},
      {"WHEN NOT MATCHED THEN INSERT VALUES (1)", 2, 3},
      {"WHEN MATCHED THEN UPDATE SET v = 1 WHEN NOT MATCHED THEN INSERT VALUES (1)", 3, 3},
      {"WHEN NOT MATCHED THEN INSERT VALUES (1) WHEN MATCHED THEN UPDATE SET v = 1", 3, 3},
  };
  for (const Case &c : cases) {
    std::string text = std::string("MERGE INTO t USING s ON (t.id = s.id) ") + c.branches;
    auto *m = (MergeIntoStmt *)parse_one(text.c_str());
    ASSERT_NE(m, nullptr) << c.branches;
    EXPECT_EQ(m->actions, c.actions) << c.branches;
    auto *src = (SelectStmt *)m->source;
    auto *j = (JoinNode *)src->from->data.ptr;
    EXPECT_EQ(j->join_type, c.join_type) << c.branches;
    EXPECT_TRUE(j->is_merge);
    // The target is one node shared by the MERGE, the join's left side and the INSERT, so a change
    // made through one is seen by the others.
    EXPECT_EQ(j->larg, m->target);
    EXPECT_EQ((m->update != nullptr), (c.actions & 1) != 0) << c.branches;
    EXPECT_EQ((m->insert != nullptr), (c.actions & 2) != 0) << c.branches;
    if (m->insert) {
      EXPECT_EQ(((InsertStmt *)m->insert)->relation, m->target);
    }
  }
}

// For wait, -2 means no clause, -1 WAIT without a number, 0 NOWAIT, and otherwise the number
// given. parallel is 1 by default and for NOPARALLEL, and -1 for PARALLEL without a degree.
TEST_F(ParseQueryTest, DataChange_FlagsAndWait) {
  struct Case {
    const char *text;
    int dml_flags, parallel, wait;
  } cases[] = {
      {"REPLACE INTO t VALUES (1)", 256, 1, -2},
      {"INSERT IGNORE INTO t VALUES (1) WITH NO UNDO", 512 | 2, 1, -2},
      {"UPDATE t SET a = 1 PARALLEL 3 WAIT 5 WITH NOT ROLLBACK", 2, 3, 5},
      {"DELETE FROM t PARALLEL NOWAIT", 0, -1, 0},
      {"SELECT * FROM t NOPARALLEL WAIT", 0, 1, -1},
  };
  for (const Case &c : cases) {
    Node *n = parse_one(c.text);
    ASSERT_NE(n, nullptr) << c.text;
    auto *h = (ParseNode *)n;
    EXPECT_EQ(h->dml_flags, c.dml_flags) << c.text;
    EXPECT_EQ(h->parallel, c.parallel) << c.text;
    // wait is read through the concrete type, unlike the two header fields above. Whatever is not
    // an insert, update or delete is taken for a SELECT, so a case of another kind needs its own
    // branch.
    int wait = n->tag == T_InsertStmt   ? ((InsertStmt *)n)->wait
               : n->tag == T_UpdateStmt ? ((UpdateStmt *)n)->wait
               : n->tag == T_DeleteStmt ? ((DeleteStmt *)n)->wait
                                        : ((SelectStmt *)n)->wait;
    EXPECT_EQ(wait, c.wait) << c.text;
  }
}

TEST_F(ParseQueryTest, WithFunction_CreatedOrReplacedWithPosition) {
  const char *text = "WITH FUNCTION f(x INT) RETURN INT IS BEGIN RETURN x + 1; END f; "
                     "SELECT f(a) FROM t";
  auto *s = (SelectStmt *)parse_one(text);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(length(s->with_clause), 1);
  auto *cp = (CreProcedureStmt *)s->with_clause->data.ptr;
  ASSERT_TRUE(is_a(cp, T_CreProcedureStmt));
  EXPECT_EQ(cp->replace, 1);
  EXPECT_STREQ(cp->language, "PLSQL");
  // The range starts at WITH, not at FUNCTION, which stands at offset 5.
  EXPECT_EQ(cp->start_pos, 0);
  // The semicolon is at offset 62, so end_pos is one past it.
  EXPECT_EQ(cp->end_pos, 63);  // through the ";" that closes the function
  ASSERT_TRUE(is_a(cp->proc, T_ProcDef));
  EXPECT_STREQ(((ProcDef *)cp->proc)->name, "F");
  // The END name must still match the function's name.
  ParseOutcome r = parse_sql("WITH FUNCTION f RETURN INT IS BEGIN RETURN 1; END g; SELECT 1");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].code, query_code(576));
}
