// Push-down and join pre-treatment over the analysis tests' catalog: where
// a WHERE or ON condition lands (a table's filter, a join's condition or
// filter, a derived table's WHERE, the branches of a UNION), outer joins a
// null-rejecting condition makes inner, constraints carried through
// equalities and into IN sub-queries, and sub-queries folded into their
// table on a join's side.
#include <string>
#include <vector>

#include "../common/err_of.h"
#include "plan_env.h"
#include "sql/opt/opt_int.h"
#include "sql/plan/plan_util.h"

namespace {

std::string text_of(Expr *e) {
  if (!e) return "";
  XString x;
  expr2str(e, x);
  char *t = x.copy_out();
  std::string s(t);
  mc_free(mc_owner(t), t);
  return s;
}

RSubJoin *only_join(Query *q) {
  auto *r = (Relation *)lfirst(q->from);
  return r && r->tag == T_RSubJoin ? (RSubJoin *)r : nullptr;
}

class OptPushTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    plan_util_seam_defaults(g_plan_door);
  }
  // The block after its WHERE pre-treatment and, for a join, the join's.
  Query *pretreated(const char *sql) {
    Query *q = select(sql);
    pullup_subqry(q, 1);
    pullup_sublinks(q);
    pretreat_where_clause(q);
    if (RSubJoin *j = only_join(q)) pretreat_join(q, j);
    return q;
  }
};

// Where each condition of an outer join ends: the join's kind, its ON
// condition and filter, and the filters of its two sides.
TEST_F(OptPushTest, OuterJoinConditionsLand) {
  struct Case {
    const char *sql;
    int kind;
    int on_terms;        // conjuncts left in ON
    bool filter;         // a filter over the joined rows
    bool left_filter, right_filter;
  } cases[] = {
      // Rejects NULL on the null-supplying side: inner, and then the
      // constraint moves onto that side.
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE u.d = 5", JOIN_INNER, 1, false, false, true},
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE u.d BETWEEN 1 AND 3", JOIN_INNER, 1, false, false, true},
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE u.d IN (1, 2)", JOIN_INNER, 1, false, false, true},
      {"SELECT t.b FROM u RIGHT JOIN t ON t.a = u.a WHERE u.d = 5", JOIN_INNER, 1, false, true, false},
      // NULL passes these: the join stays outer, the condition above it.
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE u.d IS NULL", JOIN_LEFT, 1, true, false, false},
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE u.d = 5 OR u.d IS NULL", JOIN_LEFT, 1, true, false, false},
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE NVL(u.d, 0) = 0", JOIN_LEFT, 1, true, false, false},
      // The kept side: its scan filters, and u.a = 5 follows through ON.
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE t.a = 5", JOIN_LEFT, 1, false, true, true},
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a WHERE t.b > 2", JOIN_LEFT, 1, false, true, false},
      // ON: the null-supplying side's constraint filters it, the kept
      // side's stays in ON.
      {"SELECT t.b FROM t LEFT JOIN u ON t.a = u.a AND u.d > 1 AND t.b > 2", JOIN_LEFT, 2, false, false, true},
      // Inner ON: its constraints, derived ones too, filter the sides.
      {"SELECT t.b FROM t JOIN u ON t.a = u.a AND t.a = 5", JOIN_INNER, 1, false, true, true},
      // FULL: neither side may lose rows.
      {"SELECT t.b FROM t FULL JOIN u ON t.a = u.a WHERE t.b = 5", JOIN_FULL, 1, true, false, false},
      {"SELECT t.b FROM t FULL JOIN u ON t.a = u.a AND u.d > 1", JOIN_FULL, 2, false, false, false},
  };
  for (const Case &c : cases) {
    Query *q = pretreated(c.sql);
    RSubJoin *j = only_join(q);
    ASSERT_NE(j, nullptr) << c.sql;
    EXPECT_EQ(j->kind, c.kind) << c.sql;
    EXPECT_EQ(length(opt::and_terms(j->join_cond)), c.on_terms) << c.sql << ": " << text_of(j->join_cond);
    EXPECT_EQ(j->filter != nullptr, c.filter) << c.sql << ": " << text_of(j->filter);
    EXPECT_EQ(j->left->filter != nullptr, c.left_filter) << c.sql << ": " << text_of(j->left->filter);
    EXPECT_EQ(j->right->filter != nullptr, c.right_filter) << c.sql << ": " << text_of(j->right->filter);
    EXPECT_EQ(q->where, nullptr) << c.sql;
    // The block still plans (the paths see what the pre-treatment left).
    ASSERT_EQ(err_of([&] { path_one_qry(q); }), 0) << c.sql << ": " << curr_thd->err_msg;
  }
}

// Constants: TRUE changes nothing, FALSE replaces an inner join's ON
// condition and an outer join's filter, NULL is ANDed.
TEST_F(OptPushTest, ConstantsIntoJoins) {
  for (const char *sql : {"SELECT t.b FROM t JOIN u ON t.a = u.a", "SELECT t.b FROM t LEFT JOIN u ON t.a = u.a"}) {
    Query *q = select(sql);
    RSubJoin *j = only_join(q);
    ASSERT_NE(j, nullptr);
    bool outer = j->kind != JOIN_INNER;
    Expr *on = j->join_cond;
    push_down_join_expr(q, j, make_const_bool(true));
    EXPECT_EQ(j->join_cond, on) << sql;
    EXPECT_EQ(j->filter, nullptr) << sql;
    Expr *no = make_const_bool(false);
    push_down_join_expr(q, j, no);
    EXPECT_EQ(outer ? j->filter : j->join_cond, no) << sql;
    if (outer) {
      EXPECT_EQ(j->join_cond, on) << sql;
    }
  }
}

// A condition on a derived table: rewritten over its select list into its
// WHERE when nothing in it works on its rows as a whole, else kept on its
// output.
TEST_F(OptPushTest, DerivedTablesTakeConditionsWhenOpen) {
  struct Case {
    const char *sql;
    bool into_where;
  } cases[] = {
      {"SELECT x FROM (SELECT DISTINCT a AS x FROM t) v WHERE v.x = 1", true},
      {"SELECT x FROM (SELECT DISTINCT a + 1 AS x FROM t) v WHERE v.x BETWEEN 1 AND 4", true},
      {"SELECT x FROM (SELECT DISTINCT a AS x FROM t) v WHERE v.x IN (1, 2)", true},
      {"SELECT x FROM (SELECT a AS x, COUNT(*) AS n FROM t GROUP BY a) v WHERE v.x = 1", false},
      {"SELECT x FROM (SELECT a AS x FROM t LIMIT 2) v WHERE v.x = 1", false},
      {"SELECT x FROM (SELECT a AS x FROM t LIMIT 2 OFFSET 1) v WHERE v.x = 1", false},
      {"SELECT x FROM (SELECT a AS x FROM t WHERE ROWNUM < 3) v WHERE v.x = 1", false},
      {"SELECT x FROM (SELECT a AS x FROM t ORDER BY b) v WHERE v.x = 1", false},
      {"SELECT x FROM (SELECT a AS x, ROW_NUMBER() OVER (ORDER BY b) AS n FROM t) v WHERE v.x = 1", false},
      // A target holding a sub-query is not copied into WHERE.
      {"SELECT x FROM (SELECT DISTINCT (SELECT MAX(d) FROM u) AS x FROM t) v WHERE v.x = 1", false},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    pullup_subqry(q, 1);
    auto *r = (RSubQry *)lfirst(q->from);
    ASSERT_EQ(r->tag, T_RSubQry) << c.sql;
    Expr *own = r->query->where;
    pretreat_where_clause(q);
    EXPECT_EQ(r->query->where != own, c.into_where) << c.sql;
    EXPECT_EQ(r->filter != nullptr, !c.into_where) << c.sql;
    if (c.into_where) {
      // The rewritten copy reads the sub-query's own columns.
      for (List *l = r->query->attrs; l; l = l->next) EXPECT_EQ(((ExprAttr *)lfirst(l))->level, r->query) << c.sql;
    }
  }
}

// A UNION's branches each get a copy (a grouped branch on its output); an
// INTERSECT or EXCEPT keeps the condition above it.
TEST_F(OptPushTest, SetOperationBranches) {
  struct Case {
    const char *sql;
    bool outer_filter;
    int branch_wheres;   // branches whose WHERE took a copy
    int branch_filters;  // branches that filter their output
  } cases[] = {
      {"SELECT x FROM (SELECT a AS x FROM t UNION SELECT a FROM u) v WHERE v.x = 1", false, 2, 0},
      {"SELECT x FROM (SELECT a AS x FROM t UNION ALL SELECT d FROM u) v WHERE v.x > 1", false, 2, 0},
      {"SELECT x FROM (SELECT a AS x FROM t UNION ALL SELECT a FROM u GROUP BY a) v WHERE v.x = 1", false, 1, 1},
      {"SELECT x FROM (SELECT a AS x FROM t INTERSECT SELECT a FROM u) v WHERE v.x = 1", true, 0, 0},
      {"SELECT x FROM (SELECT a AS x FROM t EXCEPT SELECT a FROM u) v WHERE v.x = 1", true, 0, 0},
      {"SELECT x FROM (SELECT a AS x FROM t UNION SELECT a FROM u ORDER BY 1 LIMIT 2) v WHERE v.x = 1", true, 0, 0},
  };
  for (const Case &c : cases) {
    Query *q = pretreated(c.sql);
    auto *r = (RSubQry *)lfirst(q->from);
    ASSERT_EQ(r->tag, T_RSubQry) << c.sql;
    ASSERT_NE(r->query->setop, nullptr) << c.sql;
    EXPECT_EQ(r->filter != nullptr, c.outer_filter) << c.sql;
    auto *o = (RSetOp *)r->query->setop;
    int wheres = 0, filters = 0;
    for (Relation *b : {o->left, o->right}) {
      ASSERT_EQ(b->tag, T_RSubQry) << c.sql;
      wheres += ((RSubQry *)b)->query->where != nullptr;
      filters += b->filter != nullptr;
    }
    EXPECT_EQ(wheres, c.branch_wheres) << c.sql;
    EXPECT_EQ(filters, c.branch_filters) << c.sql;
  }
}

// Constants through equalities: t.a = u.a AND t.a = 5 filters both
// tables; a constraint reaches a sub-query only through IN.
TEST_F(OptPushTest, ConstraintsCarriedOver) {
  Query *q = pretreated("SELECT t.b FROM t, u WHERE t.a = u.a AND t.a = 5");
  auto *t = (Relation *)lfirst(q->from), *u = (Relation *)lfirst(q->from->next);
  for (Relation *r : {t, u}) {
    ASSERT_NE(r->filter, nullptr);
    ASSERT_EQ(r->filter->tag, T_ExprOp) << text_of(r->filter);
    EXPECT_STREQ(((ExprOp *)r->filter)->op, "=");
  }
  EXPECT_EQ(length(q->where_conjs), 1);

  struct Case {
    const char *sql;
    NodeTag sub_where;   // T_Invalid: the sub-query's WHERE untouched
    const char *op;
  } cases[] = {
      {"SELECT b FROM t WHERE a > 5 AND a IN (SELECT d FROM u)", T_ExprOp, ">="},
      {"SELECT b FROM t WHERE a = 5 AND a IN (SELECT d FROM u)", T_ExprOp, "="},
      {"SELECT b FROM t WHERE a IN (1, 2) AND a IN (SELECT d FROM u)", T_ExprIn, nullptr},
      {"SELECT b FROM t WHERE a = 5 AND a > ANY (SELECT d FROM u)", T_Invalid, nullptr},
      {"SELECT b FROM t WHERE a = 5 AND a > ALL (SELECT d FROM u)", T_Invalid, nullptr},
      {"SELECT b FROM t WHERE a = 5 AND a NOT IN (SELECT d FROM u)", T_Invalid, nullptr},
      {"SELECT b FROM t WHERE a = 5 AND a IN (SELECT d FROM u GROUP BY d)", T_Invalid, nullptr},
      {"SELECT b FROM t WHERE a = 5 AND a IN (SELECT d FROM u LIMIT 3)", T_Invalid, nullptr},
      {"SELECT b FROM t WHERE a = 5 AND NOT (a IN (SELECT d FROM u))", T_Invalid, nullptr},
  };
  for (const Case &c : cases) {
    Query *qq = pretreated(c.sql);
    List *links = lconc(lconc(nullptr, qq->link_sublinks), qq->sublinks);
    ASSERT_NE(links, nullptr) << c.sql;
    Expr *w = ((ExprSubLink *)lfirst(links))->sub->where;
    if (c.sub_where == T_Invalid) {
      EXPECT_EQ(w, nullptr) << c.sql << ": " << text_of(w);
      continue;
    }
    ASSERT_NE(w, nullptr) << c.sql;
    EXPECT_EQ(w->tag, c.sub_where) << c.sql << ": " << text_of(w);
    if (c.op) {
      EXPECT_STREQ(((ExprOp *)w)->op, c.op) << c.sql;
    }
  }
}

// What a constraint implies over a link condition: u.a = 5 with t.a = u.a
// and u.a < t.b gives t.a = 5 and t.b >= 5; a comparison whose operator
// the member's type lacks is skipped.
TEST_F(OptPushTest, TransferThroughLinks) {
  Query *q = select("SELECT t.a FROM t, u WHERE t.a = u.a AND u.a < t.b AND u.a = 5");
  List *cons = nullptr;
  Expr *link = split_constraints(q->where, cons);
  ASSERT_EQ(length(cons), 1);
  List *got = transfer_constraints(link, cons);
  std::vector<std::string> texts;
  for (List *c = got; c; c = c->next) texts.push_back(text_of((Expr *)lfirst(c)));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "(\"T\".\"A\") = (5)");
  EXPECT_EQ(texts[1], "(\"T\".\"B\") >= (5)");
  auto *k = (ExprOp *)lfirst(cons);
  Expr *ua = k->left->tag == T_ExprConst ? k->right : k->left;
  List *eq = get_transfer_list(link, 0, ua);
  EXPECT_EQ(length(eq), 2);
  EXPECT_EQ(lfirst(eq), (void *)ua);
  EXPECT_EQ(length(get_transfer_list(link, 1, ua)), 2);
  EXPECT_EQ(length(get_transfer_list(link, -1, ua)), 1);
  List *none = nullptr;
  EXPECT_EQ(err_of([&] { transfer_constraint(none, eq, "BINTERSECTS", k->right, false); }), 0);
  EXPECT_EQ(none, nullptr);
}

// Simple sub-queries on a join's side become their table; on a
// null-supplying side only when every target is a plain column.
TEST_F(OptPushTest, JoinSidesFolded) {
  struct Case {
    const char *sql;
    bool left_table, right_table;
  } cases[] = {
      {"SELECT t.a, v.x FROM t LEFT JOIN (SELECT a AS x FROM u WHERE d > 1) v ON t.a = v.x", true, true},
      {"SELECT t.a, v.x FROM t LEFT JOIN (SELECT a AS x, 1 AS one FROM u) v ON t.a = v.x", true, false},
      {"SELECT t.a, v.x FROM t LEFT JOIN (SELECT a AS x, NVL(d, 0) AS n FROM u) v ON t.a = v.x", true, false},
      {"SELECT t.a, v.x FROM t LEFT JOIN (SELECT a AS x, d + 1 AS n FROM u) v ON t.a = v.x", true, false},
      {"SELECT t.a, v.x FROM (SELECT a AS x, 1 AS one FROM u) v LEFT JOIN t ON t.a = v.x", true, true},
      {"SELECT t.a, v.x FROM t JOIN (SELECT a AS x, 1 AS one FROM u) v ON t.a = v.x", true, true},
      {"SELECT t.a, v.x FROM t FULL JOIN (SELECT a AS x, 1 AS one FROM u) v ON t.a = v.x", true, false},
      {"SELECT t.a, v.x FROM t LEFT JOIN (SELECT DISTINCT a AS x FROM u) v ON t.a = v.x", true, false},
      {"SELECT t.a, v.x FROM t LEFT JOIN (SELECT a AS x FROM u LIMIT 1) v ON t.a = v.x", true, false},
  };
  for (const Case &c : cases) {
    Query *q = pretreated(c.sql);
    RSubJoin *j = only_join(q);
    ASSERT_NE(j, nullptr) << c.sql;
    EXPECT_EQ(j->left->tag == T_RTable, c.left_table) << c.sql;
    EXPECT_EQ(j->right->tag == T_RTable, c.right_table) << c.sql;
    // The join's columns and condition read only what is still there.
    for (int32_t i = 0; i < j->col_num; ++i) {
      Relation *under = get_depended_relation(j->cols[i]->expr);
      EXPECT_TRUE(!under || under == j->left || under == j->right) << c.sql << " column " << i;
    }
    for (List *l = opt::and_terms(j->join_cond); l; l = l->next)
      for (List *r = expr_relations(q, (Expr *)lfirst(l)); r; r = r->next)
        EXPECT_TRUE(lfirst(r) == j->left || lfirst(r) == j->right) << c.sql;
    ASSERT_EQ(err_of([&] { path_one_qry(q); }), 0) << c.sql << ": " << curr_thd->err_msg;
  }
  // The folded sub-query's WHERE filters its table.
  Query *q = pretreated("SELECT t.a, v.x FROM t LEFT JOIN (SELECT a AS x FROM u WHERE d > 1) v ON t.a = v.x");
  EXPECT_NE(only_join(q)->right->filter, nullptr);
}

}  // namespace
