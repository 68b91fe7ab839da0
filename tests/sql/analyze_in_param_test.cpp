// IN lists, row IN, GREATEST/LEAST and statement parameters over the
// catalog test double; bound values come from a small table behind the
// bound-parameter door.
#include "analyze_env.h"
#include "types/decimal.h"

namespace {

// Analyses single SELECTs and checks the resulting tree: node tags, types, parameter numbers, or
// the error raised. Tests fill g_bound through add_int or add_char, which call bind() to show the
// table to curr_thd, and then call select(), where mode 0 analyses for a run and mode 1 for a
// prepare. SetUp replaces the bound_param callback and TearDown puts the whole door back, so
// values are added in the test body, after SetUp has emptied the table. An entry's index in
// g_bound is its parameter number, counted from 0.
struct FakeBound {
  int32_t tid;
  const char *name;
  ZMVar val;
};
// Global because the door callback is a lambda without captures. curr_thd->params points into the
// vector's storage, which push_back may move, so each change has to be followed by bind().
std::vector<FakeBound> g_bound;

class InParamTest : public AnalyzeTest {
 protected:
  void SetUp() override {
    AnalyzeTest::SetUp();
    // Saved before bound_param is overwritten; the other way round TearDown would put the test's
    // own callback back.
    saved_ = g_an_door;
    g_an_door.bound_param = [](int32_t i, int32_t *tid, const char **name, ZMVar **val) {
      // A number outside the table answers false and leaves the outputs untouched: with two values
      // bound, 0 and 1 are found, while -1 and 2 are not.
      if (i < 0 || i >= (int32_t)g_bound.size()) return false;
      *tid = g_bound[(size_t)i].tid;
      *name = g_bound[(size_t)i].name;
      *val = &g_bound[(size_t)i].val;
      return true;
    };
    // TearDown leaves the entries in place, so they are dropped here, and bind() then gives every
    // test a start with null params and zero counts.
    g_bound.clear();
    bind();
  }
  void TearDown() override {
    g_an_door = saved_;
    curr_thd->params = nullptr;
    curr_thd->param_num = curr_thd->param_rows = 0;
    AnalyzeTest::TearDown();
  }
  // An empty table is shown as a null pointer with no rows, the state in which the Errors cases
  // expect 604 and 605; otherwise all values form one row.
  void bind() {
    curr_thd->params = g_bound.empty() ? nullptr : g_bound.data();
    curr_thd->param_num = (int32_t)g_bound.size();
    curr_thd->param_rows = g_bound.empty() ? 0 : 1;
  }
  void add_int(int32_t v, const char *name = nullptr) {
    FakeBound b{TID_I4, name, {}};
    var_set_scalar<int32_t>(&b.val, v);
    g_bound.push_back(b);
    bind();
  }
  void add_char(const char *s, const char *name = nullptr) {
    FakeBound b{TID_CHAR, name, {}};
    SetStr(&b.val, s, (uint32_t)strlen(s));
    g_bound.push_back(b);
    bind();
  }
  // A text that does not parse is raised as ERR_PARSE, so raised() reports a number that differs
  // from the expected one instead of parse_select receiving null.
  Query *select(const char *sql, int8_t mode = 0) {
    Node *s = parse_one(sql);
    if (!s) zm_raise(ERROR, ERR_PARSE);
    return parse_select(nullptr, s, mode, nullptr);
  }
  AnDoor saved_;
};

struct InParamErrCase {
  const char *sql;
  int err;
};

// The table stays empty here. The row cases fail on shape (784: three values against two columns)
// and on a value that is not constant (1047: a + 1). GREATEST and LEAST report an unknown column
// under their own numbers, 613 and 610.
TEST_F(InParamTest, Errors) {
  const InParamErrCase cases[] = {
      {"SELECT a FROM t WHERE a IN (1, X'0A')", 649},
      {"SELECT a FROM t WHERE (a, b) IN ((1, 2), (3, 4, 5))", 784},
      {"SELECT a FROM t WHERE (a, b) IN ((1, a + 1))", 1047},
      {"SELECT GREATEST(1, X'0A') FROM t", 614},
      {"SELECT LEAST(1, X'0A') FROM t", 611},
      {"SELECT LEAST(a, zz) FROM t", 610},
      {"SELECT GREATEST(a, zz) FROM t", 613},
      // Without bound values a run needs them; :0 is no position.
      {"SELECT a FROM t WHERE a = ?", 604},
      {"SELECT a FROM t WHERE a = :0", 606},
      {"SELECT a FROM t WHERE a = :1", 604},
      {"SELECT a FROM t WHERE a = :x", 605},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { select(c.sql); }), c.err);
  }
}

// Constants stay together in one ExprIn and each other item becomes a comparison. IN (1, 2, b)
// gives (a IN (1, 2)) OR a = b; NOT IN (1, b, c) gives ((a NOT IN (1)) AND a <> b) AND a <> c,
// nested to the left. With no constant at all, IN (b) is a bare comparison without an ExprIn.
TEST_F(InParamTest, InListSplitsConstantsFromComparisons) {
  Query *q = select("SELECT a FROM t WHERE a IN (1, 2, b)");
  ASSERT_EQ(q->where->tag, T_ExprOr);
  auto *o = (ExprBool *)q->where;
  ASSERT_EQ(o->left->tag, T_ExprIn);
  EXPECT_EQ(length(((ExprIn *)o->left)->values), 2);
  ASSERT_EQ(o->right->tag, T_ExprOp);
  EXPECT_STREQ(((ExprOp *)o->right)->op, "=");

  q = select("SELECT a FROM t WHERE a NOT IN (1, b, c)");
  ASSERT_EQ(q->where->tag, T_ExprAnd);
  auto *outer_and = (ExprBool *)q->where;
  ASSERT_EQ(outer_and->left->tag, T_ExprAnd);
  EXPECT_EQ(((ExprBool *)outer_and->left)->left->tag, T_ExprIn);
  EXPECT_TRUE(((ExprIn *)((ExprBool *)outer_and->left)->left)->negated);
  EXPECT_STREQ(((ExprOp *)outer_and->right)->op, "<>");

  EXPECT_EQ(select("SELECT a FROM t WHERE a IN (b)")->where->tag, T_ExprOp);
}

// Equal IN lists in one block must be the same node, so pointers are compared. The order of the
// values, the negation and the order of the row's columns all count as differences. The b = 1 and
// b = 2 arms keep the two ORs themselves distinct.
TEST_F(InParamTest, InListSharing) {
  struct {
    const char *where;
    bool same;
  } cases[] = {
      {"(a IN (1, 2) OR b = 1) AND (a IN (1, 2) OR b = 2)", true},
      {"(a IN (1, 2) OR b = 1) AND (a IN (2, 1) OR b = 2)", false},
      {"(a IN (1, 2) OR b = 1) AND (a NOT IN (1, 2) OR b = 2)", false},
      {"((a, b) IN ((1, 2)) OR b = 1) AND ((a, b) IN ((1, 2)) OR b = 2)", true},
      {"((a, b) IN ((1, 2)) OR b = 1) AND ((b, a) IN ((1, 2)) OR b = 2)", false},
  };
  for (const auto &c : cases) {
    std::string sql = std::string("SELECT a FROM t WHERE ") + c.where;
    SCOPED_TRACE(sql);
    auto *w = (ExprBool *)select(sql.c_str())->where;
    ASSERT_EQ(w->tag, T_ExprAnd);
    ASSERT_EQ(w->left->tag, T_ExprOr);
    ASSERT_EQ(w->right->tag, T_ExprOr);
    EXPECT_EQ(((ExprBool *)w->left)->left == ((ExprBool *)w->right)->left, c.same);
  }
}

// 100000 does not fit in 16 bits, so INTEGER is the common type and the cast lands on the column
// s. GREATEST converts its arguments too: the integer 1 becomes NUM beside 2.5.
TEST_F(InParamTest, InListCommonType) {
  // The column is widened, never the constants cut down.
  auto *in = (ExprIn *)select("SELECT s FROM v WHERE s IN (1, 100000)")->where;
  ASSERT_EQ(in->tag, T_ExprIn);
  EXPECT_EQ(in->x->type->type_id, TID_I4);
  EXPECT_EQ(in->x->tag, T_ExprCast);
  for (List *c = in->values; c; c = c->next) EXPECT_EQ(((Expr *)c->data.ptr)->type->type_id, TID_I4);
  auto *g = (ExprArgs *)select("SELECT GREATEST(1, 2.5) FROM t")->targets->data.ptr;
  ASSERT_EQ(g->tag, T_ExprGreatest);
  EXPECT_EQ(g->type->type_id, TID_NUM);
  for (List *c = g->args; c; c = c->next) EXPECT_EQ(((Expr *)c->data.ptr)->type, g->type);
}

// Unnamed placeholders take their numbers in written order, although
// analysis reads FROM before the select list; parsing a request numbers
// them per statement.
TEST_F(InParamTest, UnnamedPlaceholdersNumberedInWrittenOrder) {
  List *stmts = parse_request(nullptr, "SELECT ?, x FROM (SELECT a x FROM t WHERE a = ?) s WHERE x > ?; SELECT ? FROM t");
  ASSERT_EQ(length(stmts), 2);
  Query *q = parse_select(nullptr, (Node *)stmts->data.ptr, 1, nullptr);
  auto *first = (Expr *)lfirst(q->targets);
  ASSERT_EQ(first->tag, T_ExprParam);
  EXPECT_EQ(((ExprParam *)first)->no, 0);
  Query *inner = ((RSubQry *)q->from->data.ptr)->query;
  ASSERT_EQ(((ExprOp *)inner->where)->right->tag, T_ExprParam);
  EXPECT_EQ(((ExprParam *)((ExprOp *)inner->where)->right)->no, 1);
  // The outermost query lists the sub-query's placeholder as well: 0 from the select list, 1 from
  // the inner WHERE, 2 from the outer WHERE.
  ASSERT_EQ(length(q->params), 3);
  EXPECT_EQ(((ExprParam *)nth(2, q->params))->no, 2);
  Query *q2 = parse_select(nullptr, (Node *)stmts->next->data.ptr, 1, nullptr);
  EXPECT_EQ(((ExprParam *)lfirst(q2->targets))->no, 0);
}

// Four placeholders leave three entries, because the second :x finds the first by name. The inner
// ? is 0, the outer ? is 1, and :x has no bound value to take a position from, so it stays at -1.
TEST_F(InParamTest, ParametersNumberedOnOutermostQuery) {
  // Prepared without values: untyped, numbered in text order across blocks.
  Query *q = select("SELECT x FROM (SELECT a x FROM t WHERE a = ?) s WHERE x = ? AND x = :x AND x = :x", 1);
  // Kept in number order; the unnumbered named one first.
  ASSERT_EQ(length(q->params), 3);
  EXPECT_EQ(((ExprParam *)nth(0, q->params))->no, -1);
  EXPECT_STREQ(((ExprParam *)nth(0, q->params))->name, "X");
  EXPECT_EQ(((ExprParam *)nth(1, q->params))->no, 0);
  EXPECT_EQ(((ExprParam *)nth(2, q->params))->no, 1);
  Query *inner = ((RSubQry *)q->from->data.ptr)->query;
  EXPECT_EQ(inner->params, nullptr);
  // :1 twice is one registration, number 0.
  q = select("SELECT a FROM t WHERE a = :1 OR b = :1", 1);
  ASSERT_EQ(length(q->params), 1);
  EXPECT_EQ(((ExprParam *)q->params->data.ptr)->no, 0);
  // LIMIT from an unbound parameter: no plan reuse, count left to the run.
  q = select("SELECT a FROM t LIMIT ?", 1);
  EXPECT_TRUE(q->no_plan_reuse);
  // 0 goes together with no_plan_reuse here; a query without LIMIT carries -1 instead.
  EXPECT_EQ(q->limit, 0);
}

// :x is matched by name to the second entry, hence number 1 and type CHAR. Both parameters stay
// listed in q->params although the condition holds the constant 7, and that fixed value is why the
// plan may not be reused.
TEST_F(InParamTest, BoundValuesBecomeConstantsOnlyWhenRun) {
  add_int(7);
  add_char("abc", "X");
  Query *q = select("SELECT a FROM t WHERE a = ? AND c = :x");
  ASSERT_EQ(length(q->params), 2);
  auto *p1 = (ExprParam *)nth(1, q->params);
  EXPECT_EQ(p1->no, 1);
  EXPECT_EQ(p1->type->type_id, TID_CHAR);
  auto *w = (ExprBool *)q->where;
  ASSERT_EQ(w->tag, T_ExprAnd);
  auto *eq = (ExprOp *)w->left;
  ASSERT_EQ(eq->right->tag, T_ExprConst);
  EXPECT_EQ(var_get<int32_t>(&((ExprConst *)eq->right)->val), 7);
  EXPECT_TRUE(q->no_plan_reuse);
  // Prepared: the parameter stays, the plan may be kept.
  q = select("SELECT a FROM t WHERE a = ?", 1);
  EXPECT_EQ(((ExprOp *)q->where)->right->tag, T_ExprParam);
  EXPECT_FALSE(q->no_plan_reuse);
  // LIMIT from a bound value.
  g_bound.clear();
  add_int(5);
  EXPECT_EQ(select("SELECT a FROM t LIMIT ?")->limit, 5);
}

// Row IN: a position whose values an INTEGER column cannot hold exactly
// is compared in their common type (every row's value keeps its scale);
// a position of exact values keeps the column's type.
TEST_F(InParamTest, RowInWidensInexactPositions) {
  auto *v = (ExprVIn *)select("SELECT a FROM t WHERE (a, b) IN ((2.5, 1), (3.25, 2.0))")->where;
  ASSERT_EQ(v->tag, T_ExprVIn);
  auto *xa = (Expr *)v->xs->data.ptr, *xb = (Expr *)v->xs->next->data.ptr;
  EXPECT_EQ(xa->tag, T_ExprCast);
  EXPECT_EQ(xa->type->type_id, TID_NUM);
  // The low 16 bits of prec hold the scale. 2.5 needs one decimal and 3.25 two, so the column's
  // cast takes 2. In the other position 2.0 is a whole number, so b stays a plain column and its
  // values become INTEGER.
  EXPECT_EQ(xa->prec & 0xffff, 2);
  EXPECT_EQ(xb->tag, T_ExprAttr);
  for (List *r = v->rows; r; r = r->next) {
    auto *row = (List *)r->data.ptr;
    auto *va = (ExprConst *)row->data.ptr, *vb = (ExprConst *)row->next->data.ptr;
    EXPECT_EQ(va->type, xa->type);
    EXPECT_FALSE(numeric_is_integer(var_ptr(&va->val), (int)var_len(&va->val)));
    EXPECT_EQ(vb->type, SysTypeI4);
  }
}

// A bound 2.5 compared with an INTEGER column keeps its value: the
// column is cast, not the value truncated.
TEST_F(InParamTest, BoundDecimalAgainstIntegerColumn) {
  FakeBound b{TID_NUM, nullptr, {}};
  Decimal d;
  // ASSERT ends the test here, so a Decimal that was not filled in is never packed.
  ASSERT_EQ(str2numeric("2.5", 3, &d, -1), DEC_OK);
  pack_num_var(&b.val, &d);
  g_bound.push_back(b);
  bind();
  auto *eq = (ExprOp *)select("SELECT a FROM t WHERE a = ?")->where;
  ASSERT_EQ(eq->tag, T_ExprOp);
  EXPECT_EQ(eq->left->tag, T_ExprCast);
  ASSERT_EQ(eq->right->tag, T_ExprConst);
  EXPECT_EQ(eq->right->type->type_id, TID_NUM);
  EXPECT_FALSE(numeric_is_integer(var_ptr(&((ExprConst *)eq->right)->val), (int)var_len(&((ExprConst *)eq->right)->val)));
}

// Calls param2const directly with hand-made parameters. The 7 bound as INTEGER is read back as 64
// bits because the parameter's own type decides; "abc" has no INTEGER value; number -1 is refused
// with 534; and 5, past the two bound values, returns the same node.
TEST_F(InParamTest, Param2ConstConvertsOrRefuses) {
  add_int(7);
  add_char("abc");
  Query *q = make_query(QK_SELECT, nullptr, 0);
  auto make = [](TType *t, int32_t no) {
    auto *p = (ExprParam *)newNode(sizeof(ExprParam), T_ExprParam);
    p->type = t;
    p->prec = -1;
    p->no = no;
    return p;
  };
  Expr *c = param2const(q, make(SysTypeI8, 0));
  ASSERT_EQ(c->tag, T_ExprConst);
  EXPECT_EQ(var_get<int64_t>(&((ExprConst *)c)->val), 7);
  EXPECT_EQ(raised([&] { param2const(q, make(SysTypeI4, 1)); }), ERR_TYPE_CONVER);
  EXPECT_EQ(raised([&] { param2const(q, make(SysTypeI4, -1)); }), 534);
  // Past the bound values: the parameter itself.
  ExprParam *far = make(SysTypeI4, 5);
  EXPECT_EQ(param2const(q, far), far);
}

}  // namespace
