// Sub-query links over the catalog test double: link kinds and comparison
// codes, the correlated IN rewritten as EXISTS, correlation through nested
// blocks, the casts of both sides and the errors.
#include "analyze_env.h"
#include "sql/parser/parse_actions.h"

namespace {

class SubLinkTest : public AnalyzeTest {
 protected:
  Query *select(const char *sql) {
    Node *s = parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    return parse_select(nullptr, s, 0, nullptr);
  }
  static ExprSubLink *link_of(Expr *e) {
    EXPECT_EQ(e->tag, T_ExprSubLink);
    return (ExprSubLink *)e;
  }
};

struct SublinkErrCase {
  const char *sql;
  int err;
};

TEST_F(SubLinkTest, Errors) {
  const SublinkErrCase cases[] = {
      {"SELECT (SELECT a, d FROM u) FROM t", 627},
      {"SELECT a FROM t WHERE a IN (SELECT a, d FROM u)", 125},
      {"SELECT a FROM t WHERE (a, b) IN (SELECT a FROM u)", 125},
      {"SELECT a FROM t WHERE (a, b) = (SELECT a FROM u)", 125},
      {"SELECT a FROM t WHERE (a, b) MATCH (SELECT a FROM u)", 125},
      {"SELECT a FROM t WHERE a = ANY (SELECT X'0A' FROM u)", 126},
      // Correlated: the comparison moves into the sub-query and the constant
      // is cast to the operator's type.
      {"SELECT a FROM t WHERE a IN (SELECT X'0A' FROM u WHERE u.a = t.a)", 71},
      {"SELECT a FROM t WHERE a IN (SELECT zz FROM u)", ERR_FIELD_NO_EXIST},
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u)", 0},
      {"SELECT a FROM t WHERE UNIQUE (SELECT d FROM u)", 0},
      {"SELECT (SELECT MAX(d) FROM u) FROM t", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { select(c.sql); }), c.err);
  }
}

TEST_F(SubLinkTest, KindsAndComparisonCodes) {
  struct Case {
    const char *sql;
    int kind, cmp, lefts;
  } cases[] = {
      {"SELECT a FROM t WHERE EXISTS (SELECT 1 FROM u)", 0, 0, 0},
      {"SELECT a FROM t WHERE UNIQUE (SELECT d FROM u)", 8, 0, 0},
      {"SELECT a FROM t WHERE a IN (SELECT d FROM u)", 4, 1, 1},
      {"SELECT a FROM t WHERE a NOT IN (SELECT d FROM u)", 3, 6, 1},
      {"SELECT a FROM t WHERE a > ALL (SELECT d FROM u)", 3, 2, 1},
      {"SELECT a FROM t WHERE a <= ANY (SELECT d FROM u)", 4, 5, 1},
      {"SELECT a FROM t WHERE (a, b) IN (SELECT a, d FROM u)", 4, 1, 2},
      {"SELECT a FROM t WHERE (a, b) = (SELECT a, d FROM u)", 6, 1, 2},
      {"SELECT a FROM t WHERE a IN (SELECT d FROM u UNION SELECT k FROM v)", 4, 1, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = select(c.sql);
    ExprSubLink *l = link_of(q->where);
    EXPECT_EQ(l->link_kind, c.kind);
    EXPECT_EQ(l->cmp, c.cmp);
    EXPECT_EQ(length(l->lefts), c.lefts);
    EXPECT_EQ(l->type, SysTypeBool);
    EXPECT_EQ(l->sub->outer, q);
    ASSERT_EQ(length(q->sublinks), 1);
    EXPECT_EQ(q->sublinks->data.ptr, (void *)l);
  }
}

TEST_F(SubLinkTest, ScalarTakesTheTargetsType) {
  Query *q = select("SELECT (SELECT q FROM u WHERE u.a = t.a) FROM t");
  ExprSubLink *l = link_of(target(q, 0));
  EXPECT_EQ(l->link_kind, 7);
  EXPECT_EQ(l->type->type_id, TID_NUM);
  EXPECT_EQ(l->prec, 12 << 16 | 4);
  EXPECT_EQ(l->lefts, nullptr);
  // The sub-query knows the block it refers to.
  EXPECT_TRUE(member(q, l->sub->outer_refs));
}

TEST_F(SubLinkTest, CorrelatedInBecomesExists) {
  Query *q = select("SELECT a FROM t WHERE b IN (SELECT d FROM u WHERE u.a = t.a)");
  ExprSubLink *l = link_of(q->where);
  EXPECT_EQ(l->link_kind, 0);
  EXPECT_EQ(l->lefts, nullptr);
  Query *sub = l->sub;
  // WHERE u.a = t.a AND t.b = u.d
  ASSERT_EQ(sub->where->tag, T_ExprAnd);
  auto *cmp = (ExprOp *)((ExprBool *)sub->where)->right;
  ASSERT_EQ(cmp->tag, T_ExprOp);
  EXPECT_STREQ(cmp->op, "=");
  EXPECT_EQ(cmp->type, SysTypeBool);
  auto *left = (ExprAttr *)cmp->left, *right = (ExprAttr *)cmp->right;
  ASSERT_EQ(left->tag, T_ExprAttr);
  ASSERT_EQ(right->tag, T_ExprAttr);
  EXPECT_EQ(left->level, q);
  EXPECT_STREQ(left->col_name, "B");
  EXPECT_EQ(right->level, sub);
  EXPECT_STREQ(right->col_name, "D");
  EXPECT_EQ(length(sub->outer_refs), 1);
  EXPECT_TRUE(member(q, sub->outer_refs));
}

// NOT (x IN correlated) must stay UNKNOWN when the sub-query yields a NULL
// or x is NULL; as NOT EXISTS it would be TRUE and let the row through. So
// under a NOT the IN keeps its form, while an IN inside a sub-query under
// the NOT is in a block of its own and is still rewritten.
TEST_F(SubLinkTest, CorrelatedInUnderNotKeepsInForm) {
  struct Case {
    const char *sql;
    bool not_on_top;
  } cases[] = {
      {"SELECT a FROM t WHERE NOT (b IN (SELECT d FROM u WHERE u.a = t.a))", true},
      {"SELECT a FROM t WHERE NOT (a > 1 AND b IN (SELECT d FROM u WHERE u.a = t.a))", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = select(c.sql);
    Expr *w = q->where;
    // AND under NOT becomes OR of the negations: the link is on the right.
    if (!c.not_on_top) {
      ASSERT_EQ(w->tag, T_ExprOr);
      w = ((ExprBool *)w)->right;
    }
    ASSERT_EQ(w->tag, T_ExprNot);
    auto *l = (ExprSubLink *)((ExprNot *)w)->arg;
    ASSERT_EQ(l->tag, T_ExprSubLink);
    EXPECT_EQ(l->link_kind, 4);
    EXPECT_EQ(length(l->lefts), 1);
  }
  Query *q = select("SELECT a FROM t WHERE NOT EXISTS (SELECT 1 FROM u WHERE u.d IN (SELECT k FROM v WHERE v.k = u.a))");
  ExprSubLink *outer = link_of(q->where);
  EXPECT_EQ(outer->link_kind, 2);
  ExprSubLink *inner = link_of(outer->sub->where);
  EXPECT_EQ(inner->link_kind, 0) << "a block of its own: rewritten";
}

// A correlated IN becomes EXISTS only where UNKNOWN acts as FALSE (a
// condition, or AND/OR under one). Elsewhere it keeps its IN form: as a
// value EXISTS would show FALSE where the IN is UNKNOWN. The grammar writes
// predicates in conditions only, so the value positions are built by hand
// from the WHERE of `kCorrIn`, as internal callers hand trees over.
TEST_F(SubLinkTest, CorrelatedInRewrittenOnlyAtConditionPositions) {
  struct Case {
    const char *sql;
    int kind;  // of the block's one sub-link: 0 rewritten, 4 kept
  } cases[] = {
      {"SELECT a FROM t WHERE b IN (SELECT d FROM u WHERE u.a = t.a)", 0},
      {"SELECT a FROM t WHERE a > 1 OR (a < 0 AND b IN (SELECT d FROM u WHERE u.a = t.a))", 0},
      {"SELECT a FROM t GROUP BY a, b HAVING b IN (SELECT d FROM u WHERE u.a = t.a)", 0},
      {"SELECT CASE WHEN b IN (SELECT d FROM u WHERE u.a = t.a) THEN 1 ELSE 0 END FROM t", 0},
      {"SELECT a FROM t WHERE NOT (a > 1 OR b IN (SELECT d FROM u WHERE u.a = t.a))", 4},
      // The sub-query's first rows: a comparison moved into its WHERE would
      // pick other rows.
      {"SELECT a FROM t WHERE b IN (SELECT d FROM u WHERE u.a = t.a ORDER BY d LIMIT 1)", 4},
      {"SELECT a FROM t WHERE b IN (SELECT d FROM u WHERE u.a = t.a LIMIT 1, 5)", 4},
      {"SELECT a FROM t WHERE b = ANY (SELECT TOP 1 d FROM u WHERE u.a = t.a)", 4},
      {"SELECT a FROM t WHERE b IN (SELECT d FROM u WHERE u.a = t.a AND ROWNUM <= 1)", 4},
  };
  auto check = [&](Query *q, int kind) {
    ASSERT_EQ(length(q->sublinks), 1);
    auto *l = (ExprSubLink *)q->sublinks->data.ptr;
    EXPECT_EQ(l->link_kind, kind);
    EXPECT_EQ(length(l->lefts), kind == 4 ? 1 : 0);
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    Query *q = nullptr;
    ASSERT_EQ(raised([&] { q = select(c.sql); }), 0);
    check(q, c.kind);
  }
  static const char kCorrIn[] = "SELECT a FROM t WHERE b IN (SELECT d FROM u WHERE u.a = t.a)";
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    auto *s = (SelectStmt *)parse_one(kCorrIn);
    ASSERT_NE(s, nullptr);
    Node *in = s->where;
    s->where = nullptr;
    auto *target = (TargetItem *)s->targets->data.ptr;
    if (form == 0) target->val = in;                                      // SELECT b IN (..)
    if (form == 1) s->where = (Node *)makeA_Expr(4, nullptr, in, nullptr);  // (b IN (..)) IS NULL
    if (form == 2)  // b IN (..) AND a > 1 as a value
      target->val = (Node *)makeA_Expr(1, nullptr, in, ((SelectStmt *)parse_one("SELECT a FROM t WHERE a > 1"))->where);
    Query *q = nullptr;
    ASSERT_EQ(raised([&] { q = parse_select(nullptr, (Node *)s, 0, nullptr); }), 0);
    check(q, 4);
  }
  // A join condition is a condition too.
  Query *q = select("SELECT t.a FROM t JOIN v ON v.k = t.a AND t.b IN (SELECT d FROM u WHERE u.a = v.k)");
  auto *j = (RSubJoin *)q->from->data.ptr;
  ASSERT_EQ(j->tag, T_RSubJoin);
  ASSERT_EQ(j->join_cond->tag, T_ExprAnd);
  EXPECT_EQ(link_of(((ExprBool *)j->join_cond)->right)->link_kind, 0);
}

TEST_F(SubLinkTest, CorrelationThroughANestedBlockRewritesToo) {
  // The middle block refers to nothing itself; its own sub-link reaches two
  // levels up, which makes it correlated.
  Query *q = select(
      "SELECT a FROM t WHERE a IN (SELECT d FROM u WHERE EXISTS (SELECT 1 FROM v WHERE v.k = t.b))");
  ExprSubLink *l = link_of(q->where);
  EXPECT_EQ(l->link_kind, 0);
  Query *mid = l->sub;
  ASSERT_EQ(mid->where->tag, T_ExprAnd);
  ExprSubLink *inner = link_of(((ExprBool *)mid->where)->left);
  auto *eq = (ExprOp *)inner->sub->where;
  ASSERT_EQ(eq->tag, T_ExprOp);
  Expr *outer_col = eq->right;
  ASSERT_EQ(outer_col->tag, T_ExprAttr);
  EXPECT_EQ(((ExprAttr *)outer_col)->level, q);
  EXPECT_TRUE(member(q, inner->sub->outer_refs));
}

TEST_F(SubLinkTest, InStaysALinkWhenUncorrelatedOrAggregating) {
  for (const char *sql : {"SELECT a FROM t WHERE a IN (SELECT MAX(d) FROM u WHERE u.a = t.b)",
                          "SELECT a FROM t WHERE a IN (SELECT d FROM u WHERE u.a = 1)",
                          "SELECT a FROM t WHERE a NOT IN (SELECT d FROM u WHERE u.a = t.b)"}) {
    SCOPED_TRACE(sql);
    ExprSubLink *l = link_of(select(sql)->where);
    EXPECT_NE(l->link_kind, 0);
    EXPECT_EQ(length(l->lefts), 1);
  }
}

TEST_F(SubLinkTest, BothSidesCastToTheCommonType) {
  // NUMERIC(10,2) against NUMERIC(12,4): precision 38, the larger scale 4;
  // only the side whose scale differs is cast.
  Query *q = select("SELECT a FROM t WHERE p > ANY (SELECT q FROM u)");
  ExprSubLink *l = link_of(q->where);
  auto *left = (Expr *)l->lefts->data.ptr;
  ASSERT_EQ(left->tag, T_ExprCast);
  EXPECT_EQ(left->prec, 38 << 16 | 4);
  EXPECT_EQ(((Expr *)l->sub->targets->data.ptr)->tag, T_ExprAttr);
  // SMALLINT against INTEGER: the sub-query's target is cast in place.
  q = select("SELECT a FROM t WHERE a IN (SELECT s FROM v)");
  l = link_of(q->where);
  auto *tg = (Expr *)l->sub->targets->data.ptr;
  ASSERT_EQ(tg->tag, T_ExprCast);
  EXPECT_EQ(tg->type->type_id, TID_I4);
  EXPECT_EQ(((Expr *)l->lefts->data.ptr)->tag, T_ExprAttr);
}

TEST_F(SubLinkTest, NotExistsAndMultiColumnSet) {
  ExprSubLink *l = link_of(select("SELECT a FROM t WHERE NOT EXISTS (SELECT 1 FROM u)")->where);
  EXPECT_EQ(l->link_kind, 2);
  // The multi-column SET's link has no left-hand side to count.
  Node *s = parse_one("UPDATE t SET (a, b) = (SELECT a, d FROM u WHERE u.a = t.a)");
  ASSERT_NE(s, nullptr);
  Query *q = parse_update(s, 0, nullptr);
  ASSERT_NE(q->multi_set_sublink, nullptr);
  EXPECT_EQ(((ExprSubLink *)q->multi_set_sublink)->link_kind, 6);
  EXPECT_EQ(length(q->set_items), 2);
}

}  // namespace

namespace {

// Golden dump of a correlated IN: the link is EXISTS over a sub-query whose
// WHERE gained t.b = u.d; the outer column keeps the outer block's level.
TEST_F(SubLinkTest, Dump_GoldenCorrelatedInAsExists) {
  Query *q = select("SELECT a FROM t WHERE b IN (SELECT d FROM u WHERE u.a = t.a)");
  const char *expected =
      "#1 Query kind=1\n"
      "  from[0]: #2 RTable name=T\n"
      "    col[0] A\n"
      "    col[1] B\n"
      "    col[2] C\n"
      "    col[3] P\n"
      "  target[0]: #3 Attr T.A col=0 rel=#2 :INTEGER\n"
      "  where: #4 SubLink kind=0 :BOOLEAN\n"
      "    sub: #5 Query kind=1\n"
      "      from[0]: #6 RTable name=U\n"
      "        col[0] A\n"
      "        col[1] D\n"
      "        col[2] E\n"
      "        col[3] Q\n"
      "      target[0]: #7 Attr U.D col=1 rel=#6 :INTEGER\n"
      "      where: #8 And :BOOLEAN name=\"AND\"\n"
      "        left: #9 Op = :BOOLEAN/0\n"
      "          left: #10 Attr U.A col=0 rel=#6 :INTEGER\n"
      "          right: => #3\n"
      "        right: #11 Op = :BOOLEAN/0\n"
      "          left: #12 Attr T.B col=1 rel=#2 :INTEGER\n"
      "          right: => #7\n";
  EXPECT_EQ(query_dump(q), expected);
}

}  // namespace

namespace {

// Scalar sub-queries nested as deep as the grammar takes them: each level
// is a block of its own, analysed without exhausting the stack.
TEST_F(SubLinkTest, DeeplyNestedScalarSubQueries) {
  for (int n : {100, 2000}) {
    std::string sql = "SELECT ";
    for (int i = 0; i < n; ++i) sql += "(SELECT ";
    sql += "a";
    for (int i = 0; i < n; ++i) sql += " FROM u)";
    sql += " FROM t";
    SCOPED_TRACE(n);
    int err = raised([&] {
      Node *s = parse_one(sql.c_str());
      if (!s) zm_raise(ERROR, ERR_PARSE);
      parse_select(nullptr, s, 0, nullptr);
    });
    if (n == 100) {
      EXPECT_EQ(err, 0);
    }
    clear_error();
  }
}

}  // namespace
