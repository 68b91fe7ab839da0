// The planner's expression helpers: evaluation costs and the cheaper
// operand first, the one relation of an expression, the correlation of a
// sub-query with the blocks around it, the base column under sub-query
// columns, redirection of references to a merged sub-query, and the
// comparison rewrite that moves arithmetic to the value side.
#include "plan_env.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_util.h"

namespace {

class PlanUtilTest : public PlanTest {
 protected:
  Expr *where(const char *sql) { return select(sql)->where; }
  static Expr *strip(Expr *e) {
    while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
    return e;
  }
  static bool is_col(Expr *e, const char *name) {
    e = strip(e);
    return e && e->tag == T_ExprAttr && !strcasecmp(((ExprAttr *)e)->col_name, name);
  }
  static const char *op_of(Expr *e) {
    e = strip(e);
    return e && e->tag == T_ExprOp ? ((ExprOp *)e)->op : "";
  }
  ExprSubLink *first_link(Query *q) { return (ExprSubLink *)lfirst(q->sublinks); }
};

TEST_F(PlanUtilTest, AdjustExprCosts) {
  struct Case {
    const char *target;
    int cost;
  } cases[] = {
      {"a", XCOST_COLUMN},
      {"a + 1", XCOST_OPER + XCOST_COLUMN + XCOST_CONST},
      {"CAST(a AS BIGINT)", XCOST_CAST + XCOST_COLUMN},
      {"NVL(a, b)", XCOST_CASE},
      {"CASE WHEN a = 1 THEN 1 END", XCOST_CASE},
      {"ABS(a)", XCOST_CALL},
      {"(SELECT d FROM u WHERE ROWNUM = 1)", XCOST_SUBLINK},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT ") + c.target + " FROM t";
    Query *q = nullptr;
    ASSERT_EQ(raised([&] { q = select(sql.c_str()); }), 0) << c.target;
    EXPECT_EQ(adjust_expr((Expr *)lfirst(q->targets)), c.cost) << c.target;
  }
  EXPECT_EQ(adjust_expr(nullptr), XCOST_NONE);
  EXPECT_EQ(adjust_expr(where("SELECT a FROM t WHERE a IS NULL")), XCOST_IS_NULL);
  EXPECT_EQ(adjust_expr(where("SELECT a FROM t WHERE a + 1 IS NOT NULL")), XCOST_IS_NULL);
}

TEST_F(PlanUtilTest, AdjustExprPutsCheaperOperandFirst) {
  // A sub-link costs more than a comparison: the comparison goes first.
  auto *w = (ExprBool *)where("SELECT a FROM t WHERE a IN (SELECT d FROM u) AND b = 1");
  ASSERT_EQ(w->tag, T_ExprAnd);
  Expr *cheap = w->right;
  adjust_expr(w);
  EXPECT_EQ(w->left, cheap);
  EXPECT_EQ(w->right->tag, T_ExprSubLink);

  // Equal costs keep their order; the OR inside is reordered too.
  auto *o = (ExprBool *)where("SELECT a FROM t WHERE a + b + 1 > 2 OR b = 1");
  ASSERT_EQ(o->tag, T_ExprOr);
  Expr *dear = o->left;
  adjust_expr(o);
  EXPECT_EQ(o->right, dear);
  auto *e = (ExprBool *)where("SELECT a FROM t WHERE a = 1 AND b = 1");
  Expr *first = e->left;
  adjust_expr(e);
  EXPECT_EQ(e->left, first);
}

TEST_F(PlanUtilTest, PathExprs) {
  Query *q = select(
      "SELECT t.a FROM t, u WHERE t.a IN (SELECT k FROM v) AND t.b = 1 AND u.d IN (SELECT k FROM v) AND u.a = 2 "
      "AND t.a + u.d IN (SELECT k FROM v) AND t.a = u.a");
  auto *tr = (RTable *)nth(0, q->from), *ur = (RTable *)nth(1, q->from);
  List *conj = expand_and_expr(q->where);
  auto and_of = [](Expr *a, Expr *b) {
    auto *n = (ExprBool *)newNode(sizeof(ExprBool), T_ExprAnd);
    n->type = SysTypeBool;
    n->left = a;
    n->right = b;
    return (Expr *)n;
  };
  auto *ts = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
  ts->tag = T_ScanPath;
  ts->rel = tr;
  ts->filter = and_of((Expr *)nth(0, conj), (Expr *)nth(1, conj));
  auto *us = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
  us->tag = T_ScanPath;
  us->rel = ur;
  us->filter = and_of((Expr *)nth(2, conj), (Expr *)nth(3, conj));
  auto *j = (JoinPath *)mc_alloc0(ctx_, sizeof(JoinPath));
  j->tag = T_HashJoinPath;
  j->second = ts;
  j->third = us;
  j->filter = and_of((Expr *)nth(4, conj), (Expr *)nth(5, conj));
  adjust_path_expr(j);
  // Every node's sub-link moved behind its comparison.
  for (Path *p : {(Path *)ts, (Path *)us, (Path *)j}) EXPECT_EQ(((ExprBool *)p->filter)->right->tag, T_ExprSubLink);

  Expr *ta = (Expr *)nth(1, conj), *ud = (Expr *)nth(3, conj), *both = (Expr *)nth(5, conj);
  EXPECT_TRUE(is_path_expr(ts, ta));
  EXPECT_FALSE(is_path_expr(ts, ud));
  EXPECT_TRUE(is_path_expr(j, ta));
  EXPECT_TRUE(is_path_expr(j, ud));
  EXPECT_FALSE(is_path_expr(j, both));  // neither input reads both tables
  EXPECT_TRUE(is_path_expr(us, ((ExprOp *)ud)->right));  // a constant
}

TEST_F(PlanUtilTest, DependedRelation) {
  Query *q = select("SELECT t.a + u.d, t.a + 1, 1 + 2, u.d FROM t, u");
  auto *t = (Relation *)nth(0, q->from), *u = (Relation *)nth(1, q->from);
  EXPECT_EQ(get_depended_relation((Expr *)nth(0, q->targets)), nullptr);
  EXPECT_EQ(get_depended_relation((Expr *)nth(1, q->targets)), t);
  EXPECT_EQ(get_depended_relation((Expr *)nth(2, q->targets)), nullptr);
  EXPECT_EQ(get_depended_relation((Expr *)nth(3, q->targets)), u);
}

TEST_F(PlanUtilTest, CheckAboveDepend) {
  Query *q = select("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.a = t.a)");
  EXPECT_EQ(check_above_depend(first_link(q)->sub, q), 1);
  q = select("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.d = 3)");
  EXPECT_EQ(check_above_depend(first_link(q)->sub, q), 0);
  // The innermost block reads t, two levels up.
  q = select("SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = t.a))");
  Query *mid = first_link(q)->sub;
  Query *inner = first_link(mid)->sub;
  EXPECT_EQ(check_above_depend(inner, mid), 2);
  EXPECT_EQ(check_above_depend(inner, q), 1);
  EXPECT_EQ(check_above_depend(mid, q), 2);  // something inside it refers up
  // The door answers the same.
  plan_util_seam_defaults(g_plan_door);
  EXPECT_EQ(g_plan_door.check_above_depend(inner, mid), 2);
}

TEST_F(PlanUtilTest, UnderAttrThroughSubQueries) {
  Query *q = select("SELECT z, y FROM (SELECT x AS z, x + 1 AS y FROM (SELECT a AS x FROM t) s1) s2");
  auto *s2 = (Relation *)lfirst(q->from);
  auto *base = (ExprAttr *)get_under_attr(s2, 0);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->rel->tag, T_RTable);
  EXPECT_STREQ(base->col_name, "A");
  EXPECT_EQ(get_under_attr(s2, 1), nullptr);   // an expression
  EXPECT_EQ(get_under_attr(s2, 2), nullptr);   // no such column
  EXPECT_EQ(get_under_attr(s2, -1), nullptr);  // a pseudo column
}

TEST_F(PlanUtilTest, RedirToSubQuery) {
  Query *q = select("SELECT s.x, s.x AS w, t.b FROM (SELECT a AS x FROM u) s, t");
  auto *s = (Relation *)nth(0, q->from);
  Query *sq = ((RSubQry *)s)->query;
  auto *under = (Expr *)lfirst(sq->targets);
  Expr *plain = redir_expr_to((Expr *)nth(0, q->targets), q, s);
  EXPECT_EQ(plain, under);
  EXPECT_TRUE(member(under, q->attrs));
  // A display name goes on a copy, never on the shared node below.
  Expr *named = redir_expr_to((Expr *)nth(1, q->targets), q, s);
  EXPECT_NE(named, under);
  EXPECT_STREQ(named->name, "W");
  EXPECT_NE(under->name ? std::string(under->name) : std::string(), "W");
  // References of other relations stay.
  auto *tb = (Expr *)nth(2, q->targets);
  EXPECT_EQ(redir_expr_to(tb, q, s), tb);
  // A pseudo column of the merged sub-query has nothing under it.
  auto *ref = (ExprAttr *)dup_expr(curr_mem(), (Expr *)nth(0, q->targets));
  ref->col_no = -1;
  EXPECT_EQ(raised([&] { redir_expr_to(ref, q, s); }), ERR_FIELD_NO_EXIST);
}

TEST_F(PlanUtilTest, RedirToJoin) {
  Query *q = select("SELECT a, d FROM t JOIN u USING (a)");
  auto *j = (Relation *)lfirst(q->from);
  ASSERT_EQ(j->tag, T_RSubJoin);
  auto *ref = (ExprAttr *)lfirst(q->targets);
  ASSERT_EQ(ref->rel, j);
  Expr *under = j->cols[ref->col_no]->expr;
  EXPECT_EQ(redir_expr_to(ref, q, j), under);
  // Push-down hands the reference's target mark to the column underneath.
  ref->for_update = 1;
  Expr *inner = redir_expr_to_join_inner(ref, q, j);
  EXPECT_EQ(inner, under);
  ASSERT_EQ(inner->tag, T_ExprAttr);
  EXPECT_EQ(((ExprAttr *)inner)->for_update, 1);
  EXPECT_EQ(((ExprAttr *)inner)->rel->is_target, 1);
  auto *base = (ExprAttr *)get_under_attr(j, ref->col_no);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->rel->tag, T_RTable);
}

TEST_F(PlanUtilTest, ConvertRelaExpr) {
  struct Case {
    const char *cond;
    int side;
    bool moved;
    const char *arith;   // operator left on the value side
  } cases[] = {
      {"a + 1 > 5", 1, true, "-"},
      {"1 + a > 5", 1, true, "-"},
      {"a - 2 < 5", 1, true, "+"},
      {"a > 5", 1, false, ""},
      // Only sums and differences move: a * 2 > 5 is not a > 5 + 2.
      {"a * 2 > 5", 1, false, ""},
      {"a / 2 > 5", 1, false, ""},
  };
  for (const Case &c : cases) {
    std::string sql = std::string("SELECT a FROM t WHERE ") + c.cond;
    auto *cmp = (ExprOp *)where(sql.c_str());
    ASSERT_EQ(cmp->tag, T_ExprOp) << c.cond;
    Expr *left = cmp->left;
    const char *text = cmp->op;
    convert_rela_expr(cmp, c.side);
    if (!c.moved) {
      EXPECT_EQ(cmp->left, left) << c.cond;
      continue;
    }
    EXPECT_TRUE(is_col(cmp->left, "A")) << c.cond;
    EXPECT_STREQ(op_of(cmp->right), c.arith) << c.cond;
    EXPECT_STREQ(cmp->oper->text, text) << c.cond;
  }
}

TEST_F(PlanUtilTest, ExpandAndAndPickFields) {
  Query *q = select("SELECT a FROM t WHERE a = 1 AND b = 2 AND c = 'x'");
  EXPECT_EQ(length(expand_and_expr(q->where)), 3);
  EXPECT_EQ(length(expand_and_expr((Expr *)lfirst(q->targets))), 1);
  EXPECT_EQ(expand_and_expr(nullptr), nullptr);
  plan_util_seam_defaults(g_plan_door);
  List *cols = g_plan_door.pick_expr_fields(q, q->where, nullptr);
  EXPECT_EQ(length(cols), 3);
  cols = g_plan_door.pick_expr_fields(q, q->where, cols);  // no repeats
  EXPECT_EQ(length(cols), 3);
}

}  // namespace
