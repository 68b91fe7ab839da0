// Query analysis: the expression toolkit (copies, walkers, relevance),
// parse-tree edits, naming functions, node services of the analysed kinds
// and the entry points.
#include "analyze_env.h"

#include "sql/nodes/copy.h"
#include "sql/nodes/equal.h"
#include "sql/nodes/print.h"

namespace {

int8_t is_attr(Expr *e, void *, void *) { return e->tag == T_ExprAttr ? 1 : -1; }

Expr *drop_a_eq_1(Expr *e, void *target, void *) { return e == target ? nullptr : e; }

int count_nodes(Expr *, void *n, void *) {
  ++*(int *)n;
  return 1;
}

TEST_F(AnalyzeTest, Walkers_CheckVisitModify) {
  Query *q = analyse("SELECT b + 1, 1 + 2 FROM t WHERE a = 1 AND b = 2");
  EXPECT_EQ(traver_check_expr(target(q, 0), is_attr, nullptr, nullptr), 1);
  EXPECT_EQ(traver_check_expr(target(q, 1), is_attr, nullptr, nullptr), -1);
  int n = 0;
  traver_expr(q->where, count_nodes, &n, nullptr);
  EXPECT_EQ(n, 7);  // AND, two "=", two columns, two constants
  auto *conj = (ExprBool *)q->where;
  Expr *rest = traver_modify_expr(q->where, drop_a_eq_1, conj->left, nullptr);
  EXPECT_EQ(rest, conj->right);
}

TEST_F(AnalyzeTest, CopyExpr_CopiesOperandsSharesLeaves) {
  Query *q = analyse("SELECT b FROM t WHERE NOT (a = 1 OR b IS NULL)");
  // NOT (x OR y) was pushed down to an AND.
  Expr *w = q->where;
  ASSERT_EQ(w->tag, T_ExprAnd);
  Expr *c = Copy_Expr(w);
  ASSERT_NE(c, w);
  auto *src = (ExprBool *)w, *cp = (ExprBool *)c;
  EXPECT_NE(cp->left, src->left);
  EXPECT_TRUE(expr_equal(c, w));
  EXPECT_TRUE(equal(c, w));
  // Column references stay shared.
  EXPECT_EQ(((ExprOp *)cp->left)->left, ((ExprOp *)src->left)->left);
  Expr *one = dup_expr(curr_mem(), w);
  EXPECT_EQ(((ExprBool *)one)->left, src->left);
  // clone_node of an analysed tree goes through the same copier.
  Node *cl = clone_node(curr_mem(), w);
  EXPECT_TRUE(equal(cl, w));
  EXPECT_STREQ(strof(w), "((\"T\".\"A\") <> (1)) AND (NOT ((\"T\".\"B\") IS NULL))");
}

TEST_F(AnalyzeTest, Relevancy_OwnAndOuterBlocks) {
  Query *outer = analyse("SELECT a FROM u");
  Query *inner = make_query(QK_SELECT, outer, 0);
  inner->level = inner;
  auto *s = (SelectStmt *)parse_one("SELECT 1 FROM t WHERE t.b + u.d > 0");
  parse_from_clause(inner, s->from, 0);
  inner->phase = PH_WHERE;
  Expr *w = parse_expr(inner, s->where);
  auto *gt = (ExprOp *)w;
  EXPECT_EQ(qry_expr_relevancy(inner, gt->left), 3);
  EXPECT_TRUE(member(outer, inner->outer_refs));
  EXPECT_EQ(qry_expr_relevancy(inner, gt->right), 0);
}

TEST_F(AnalyzeTest, ParseTreeEdits) {
  auto *s = (SelectStmt *)parse_one("SELECT 1 FROM t WHERE a > 0 AND a < 10");
  chg_ident_name(s->where, "A", "B");
  EXPECT_EQ(sexpr(s->where), "(AND (> B 0) (< B 10))");
  s = (SelectStmt *)parse_one("SELECT 1 FROM t JOIN u ON t.a = u.a(+) AND t.b = u.d(+)");
  auto *j = (JoinNode *)s->from->data.ptr;
  chg_ora_join_attr(j->quals);
  auto *andn = (A_Expr *)j->quals;
  EXPECT_EQ(((A_Expr *)andn->lexpr)->outer_join, 0);
  EXPECT_EQ(((A_Expr *)andn->rexpr)->outer_join, 0);
}

TEST_F(AnalyzeTest, Naming_Functions) {
  char buf[64];
  EXPECT_STREQ(std_name("s.t", buf, sizeof buf), "\"s\".\"t\"");
  EXPECT_STREQ(std_name("a\"b", buf, sizeof buf), "\"a\"\"b\"");
  // A name of dots needs 3n + 2 bytes, more than twice its length.
  char small[12];
  EXPECT_EQ(raised([&] { std_name("....", small, sizeof small); }), 963);
  Ident *id = names2ident("x.y.z");
  EXPECT_STREQ(id->name, "x");
  EXPECT_STREQ(((Ident *)id->next)->name, "y");
  EXPECT_STREQ(ident2names(id), "x.y.z");
  Query *q = analyse("SELECT x.b FROM t x");
  EXPECT_STREQ(get_detail_expr_name(target(q, 0)), "X.B");
  EXPECT_EQ(get_orig_expr(target(q, 0)), target(q, 0));
}

TEST_F(AnalyzeTest, TypeNames_DefaultPrecisions) {
  struct {
    const char *name;
    int32_t word;
  } cases[] = {{"NUMERIC", 12 << 16}, {"CHAR", 1}, {"TIME", 3}, {"DATETIME", 6},
               {"INTERVAL DAY TO SECOND", 6 << 16 | 6}, {"INTEGER", -1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto *t = make_node<Typenam>();
    t->name = (char *)c.name;
    t->typmod = -1;
    DType d = parse_typenam(1, t, nullptr);
    ASSERT_NE(d.type, nullptr);
    EXPECT_EQ(d.word, c.word);
  }
}

TEST_F(AnalyzeTest, Entry_ParseErrorsAndDialect) {
  curr_thd->err_start_loc = 77;
  EXPECT_EQ(raised([&] { parse_request(nullptr, "SELEKT 1"); }), ERR_PARSE);
  EXPECT_EQ(curr_thd->err_start_loc, 0);
  List *l = parse_str("SELECT 1 FROM t; SELECT 2 FROM u", false, 0);
  EXPECT_EQ(length(l), 2);
  EXPECT_EQ(raised([&] { parse_str("SELECT 1", false, 1); }), ERR_NOT_SUPPORT_TSQL);
  auto saved = g_an_door.session_dialect;
  g_an_door.session_dialect = [](DBC *) { return 1; };
  EXPECT_EQ(raised([&] { parse_request((DBC *)&l, "SELECT 1"); }), ERR_NOT_SUPPORT_TSQL);
  g_an_door.session_dialect = saved;
}

TEST_F(AnalyzeTest, Entry_ParseAndPlan) {
  MemCtx *ctx = curr_mem();
  // A statement that is no DML gives no plan and no error.
  clear_error();
  EXPECT_EQ(parse_and_plan(ctx, (char *)"CREATE TABLE x (a INT)", true), nullptr);
  EXPECT_EQ(curr_thd->err_no, 0);
  // An analysis failure gives null and stays the thread's last error.
  EXPECT_EQ(parse_and_plan(ctx, (char *)"SELECT 1 FROM t", true), nullptr);
  EXPECT_EQ(curr_thd->err_no, ERR_NO_SUPPORT);
  EXPECT_EQ(curr_thd->curr_mem, ctx);
}

// Errors name the innermost node being analysed.
TEST_F(AnalyzeTest, Errors_CarryInnermostPosition) {
  const char *sql = "SELECT a FROM t WHERE b = 1 AND zz = 2";
  EXPECT_EQ(raised([&] { analyse(sql); }), ERR_FIELD_NO_EXIST);
  EXPECT_EQ(curr_thd->err_start_pos, (int32_t)(strstr(sql, "zz") - sql));
}

}  // namespace
