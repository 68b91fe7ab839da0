// Expression compilation: analysed expressions compiled into Evals and run
// by the executor's evaluator, the caching rule (one node per column
// reference, a new one per constant), the node shapes of casts and
// BETWEEN, the refusals, and the three forms of sub-query links.
#include "plan_env.h"
#include "sql/plan/explain_src.h"
#include "storage/heap/row_image.h"
#include "sql/plan/plan_int.h"

namespace {

class PlanExprTest : public PlanTest {
 protected:
  // Publishes a row of T (a INT, b INT, c CHAR(10), p NUMERIC) for the
  // evaluator; columns given as 4-byte integers, NULL for the rest.
  void set_row(int32_t a, int32_t b) {
    ZMVar vals[4] = {};
    var_set_scalar<int32_t>(&vals[0], a);
    var_set_scalar<int32_t>(&vals[1], b);
    int len = 0;
    row_ = make_srow(vals, 4, len);
    exec_thd()->cur_row = (const uint8_t *)row_;
  }
  void TearDown() override {
    exec_thd()->cur_row = nullptr;
    if (row_) mc_free(mc_owner(row_), row_);
    PlanTest::TearDown();
  }
  int32_t eval_i4(Eval *e) {
    ZMVar v{};
    compute_expr(e, &v, nullptr);
    EXPECT_FALSE(var_is_null(&v));
    int32_t out = e->type == TID_I8 ? (int32_t)v.data.i64 : v.data.i4;
    var_release(&v);
    return out;
  }
  int truth(Eval *e) {
    ZMVar v{};
    compute_expr(e, &v, nullptr);
    int t = var_is_null(&v) ? -1 : (int8_t)v.data.b[0];
    var_release(&v);
    return t;
  }
  SRow *row_ = nullptr;
};

TEST_F(PlanExprTest, CompiledExpressionsEvaluate) {
  Query *q = select("SELECT 40 + 2, a, a + b, a * 3 - b FROM t WHERE a > b AND b IS NOT NULL");
  set_row(7, 5);
  struct Case {
    int idx;
    int32_t want;
  } cases[] = {{0, 42}, {1, 7}, {2, 12}, {3, 16}};
  for (const Case &c : cases) {
    Eval *e = plan_expr(ctx_, target(q, c.idx));
    ASSERT_NE(e, nullptr) << c.idx;
    EXPECT_EQ(e->type, target(q, c.idx)->type->type_id) << c.idx;
    EXPECT_EQ(eval_i4(e), c.want) << "target " << c.idx;
  }
  EXPECT_EQ(truth(plan_expr(ctx_, q->where)), 1);
  set_row(2, 5);
  EXPECT_EQ(truth(plan_expr(ctx_, q->where)), 0);
}

TEST_F(PlanExprTest, ColumnsAreSharedConstantsAreNot) {
  Query *q = select("SELECT a, 5 FROM t");
  Eval *a1 = plan_expr(ctx_, target(q, 0));
  Eval *a2 = plan_expr(ctx_, target(q, 0));
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(a1->kind, EV_FIELD);
  EXPECT_EQ(((EvField *)a1)->col_no, 0);
  Eval *k1 = plan_expr(ctx_, target(q, 1));
  Eval *k2 = plan_expr(ctx_, target(q, 1));
  EXPECT_NE(k1, k2);
  EXPECT_EQ(k1->kind, EV_CONST);
  // A form stored beforehand (an operator's output) is returned unchanged.
  Eval *bound = make_scan_data(ctx_, nullptr, 3, TID_I4);
  target(q, 1)->eval = bound;
  EXPECT_EQ(plan_expr(ctx_, target(q, 1)), bound);
}

// A row stored before column B existed reads B's default; a stored NULL
// stays NULL.
TEST_F(PlanExprTest, ColumnDefaultForOlderRows) {
  CataCol &b = fake_catalog()->tables["T"]->cols[1];
  auto *nine = (ExprConst *)newNode(sizeof(ExprConst), T_ExprConst);
  nine->type = SysTypeI4;
  nine->prec = -1;
  var_set_scalar<int32_t>(&nine->val, 9);
  b.def = nine;
  struct Restore {
    CataCol &c;
    ~Restore() { c.def = nullptr; }
  } restore{b};
  Query *q = select("SELECT b FROM t");
  Eval *e = plan_expr(ctx_, target(q, 0));
  ZMVar one{};
  var_set_scalar<int32_t>(&one, 7);
  int len = 0;
  SRow *old_row = make_srow(&one, 1, len);
  exec_thd()->cur_row = (const uint8_t *)old_row;
  EXPECT_EQ(eval_i4(e), 9);
  mc_free(mc_owner(old_row), old_row);
  set_row(7, 5);
  EXPECT_EQ(eval_i4(e), 5);
  ZMVar vals[2] = {};
  var_set_scalar<int32_t>(&vals[0], 7);
  SRow *null_b = make_srow(vals, 2, len);
  exec_thd()->cur_row = (const uint8_t *)null_b;
  ZMVar v{};
  compute_expr(e, &v, nullptr);
  EXPECT_TRUE(var_is_null(&v));
  exec_thd()->cur_row = (const uint8_t *)row_;
  mc_free(mc_owner(null_b), null_b);
}

TEST_F(PlanExprTest, CastAndBetweenShapes) {
  Query *q = select("SELECT CAST(a AS NUMERIC(10,2)) FROM t");
  Expr *cast = target(q, 0);
  ASSERT_EQ(cast->tag, T_ExprCast);
  auto *ev = (EvCast *)plan_expr(ctx_, cast);
  ASSERT_EQ(ev->kind, EV_CAST);
  EXPECT_EQ(ev->src_type, TID_I4);
  EXPECT_EQ(ev->tgt_type, TID_NUM);
  EXPECT_EQ(ev->tgt_word, cast->prec);
  EXPECT_EQ(ev->arg->kind, EV_FIELD);

  // BETWEEN: a three-argument call, the tested expression first.
  Query *q2 = select("SELECT a, 1, 9 FROM t");
  auto *b = (ExprBetween *)newNode(sizeof(ExprBetween), T_ExprBetween);
  b->type = SysTypeBool;
  b->x = target(q2, 0);
  b->low = target(q2, 1);
  b->high = target(q2, 2);
  TType *args[3] = {SysTypeI4, SysTypeI4, SysTypeI4};
  b->func = get_method("BETWEEN11", args, 3, true);
  auto *f = (EvFuncall *)plan_expr(ctx_, b);
  ASSERT_EQ(f->kind, EV_FUNCALL);
  ASSERT_EQ(f->argc, 3);
  EXPECT_EQ(f->args[0], plan_expr(ctx_, target(q2, 0)));
  EXPECT_EQ(f->args[1]->kind, EV_CONST);
  EXPECT_EQ(f->type, TID_BOOL);
}

TEST_F(PlanExprTest, Refusals) {
  Query *q = select("SELECT a FROM t");
  auto *prior = (ExprUnary *)newNode(sizeof(ExprUnary), T_ExprPrior);
  prior->arg = target(q, 0);
  auto *level = (ExprLevelPseudo *)newNode(sizeof(ExprLevelPseudo), T_ExprLevelPseudo);
  auto *when = (ExprWhen *)newNode(sizeof(ExprWhen), T_ExprWhen);
  // A column of a sub-query relation before its operator exists.
  Query *sq = select("SELECT x FROM (SELECT a AS x FROM t) s");
  struct Case {
    Expr *e;
    int err;
  } cases[] = {{prior, 1147}, {level, 1151}, {when, ERR_EXPR}, {target(sq, 0), ERR_EXPR}};
  for (const Case &c : cases) EXPECT_EQ(raised([&] { plan_expr(ctx_, c.e); }), c.err) << c.err;
  EXPECT_EQ(plan_expr(ctx_, nullptr), nullptr);
  // Once the sub-query's operator exists, its columns read that operator.
  auto *rel = ((ExprAttr *)target(sq, 0))->rel;
  rel->scan = new (ctx_) StubScan(0);
  auto *sd = (EvScanData *)plan_expr(ctx_, target(sq, 0));
  ASSERT_EQ(sd->kind, EV_SCAN_DATA);
  EXPECT_EQ(sd->scan, rel->scan);
  EXPECT_EQ(sd->col, 0);
}

// A sub-link `a <op> ANY (SELECT a FROM u)` of block q, built as the
// sub-link analysis leaves it.
ExprSubLink *make_link(Query *q, Query *sub, int kind, int cmp) {
  auto *s = (ExprSubLink *)newNode(sizeof(ExprSubLink), T_ExprSubLink);
  s->type = SysTypeBool;
  s->link_kind = kind;
  s->cmp = cmp;
  s->sub = sub;
  sub->outer = q;
  s->lefts = lappend(nullptr, (Expr *)lfirst(q->targets));
  return s;
}

TEST_F(PlanExprTest, SubLinkCacheModes) {
  struct Case {
    int kind, cmp, want;
  } cases[] = {{4, 1, 6}, {3, 1, 4}, {4, 2, 1}, {3, 4, 2}, {4, 3, 2}, {3, 5, 1},
               {4, 6, 5}, {3, 6, 6}, {9, 2, 6}, {5, 1, 3}, {0, 1, 0}, {7, 1, 0}};
  for (const Case &c : cases) {
    Query *q = select("SELECT a FROM t");
    q->parallel = 3;
    Query *sub = select("SELECT a FROM u");
    exec_thd()->step_no = 5;
    Eval *e = plan_expr(ctx_, make_link(q, sub, c.kind, c.cmp));
    EXPECT_EQ(e->kind, EV_SUBLINK);
    EXPECT_EQ(stubs_.last_spec.mode, c.want) << c.kind << "/" << c.cmp;
    EXPECT_EQ(stubs_.last_spec.correlated, 0);
    // Uncorrelated: the enclosing degree; ten steps kept for the link.
    EXPECT_EQ(sub->parallel, 3);
    EXPECT_GE(exec_thd()->step_no, 15);
    if (c.want == 6) {
      EXPECT_EQ(stubs_.last_spec.filter_num, stubs_.last_spec.left_num);
      EXPECT_EQ(stubs_.last_spec.filter_cmps, stubs_.last_spec.cmps);
    }
  }
}

// The node being planned records its links (the executor ends them when
// the node's plan stops); a frame of its own, as for an expression
// computed once, records nothing in the enclosing node.
TEST_F(PlanExprTest, SubLinksRecordedInTheirNode) {
  Query *q = select("SELECT a FROM t");
  DMLNode node{};
  {
    PlanFrame frame(&node);
    Eval *e = plan_expr(ctx_, make_link(q, select("SELECT a FROM u"), 4, 1));
    {
      PlanFrame own(nullptr);
      plan_expr(ctx_, make_link(q, select("SELECT a FROM u"), 0, 0));
    }
    plan_expr(ctx_, make_link(q, select("SELECT a FROM u"), 2, 0));
    ASSERT_EQ(length(node.links), 2);
    EXPECT_EQ(lfirst(node.links), ((EvSubLink *)e)->link);
  }
  EXPECT_EQ(exec_thd()->dml_node, nullptr);
}

TEST_F(PlanExprTest, CorrelatedSubLinks) {
  Query *q = select("SELECT a FROM t");
  q->parallel = 4;
  Query *sub = select("SELECT a, d FROM u");
  ExprSubLink *s = make_link(q, sub, 4, 1);
  s->count_flag = 1;
  stubs_.depend = 2;
  Eval *e = plan_expr(ctx_, s);
  EXPECT_EQ(stubs_.last_spec.mode, 0);
  EXPECT_EQ(stubs_.last_spec.correlated, 1);
  EXPECT_EQ(stubs_.last_spec.count_flag, 1);
  EXPECT_EQ(sub->parallel, 1);
  // Compiled once: every use shares the link and its operator tree.
  EXPECT_EQ(plan_expr(ctx_, s), e);
  EXPECT_EQ(stubs_.sublk_sets, 1);

  // Depending on the enclosing block only, with correlation values: mode
  // 7, the sub-query's targets read the link's row, correlation keys kept.
  Query *sub2 = select("SELECT a, d FROM u");
  ExprSubLink *s2 = make_link(q, sub2, 4, 1);
  s2->corr_vals = lappend(nullptr, (Expr *)lfirst(sub2->targets));
  stubs_.depend = 1;
  plan_expr(ctx_, s2);
  EXPECT_EQ(stubs_.last_spec.mode, 7);
  EXPECT_EQ(stubs_.last_spec.filter_num, 1);
  EXPECT_EQ(((Eval *)((Expr *)nth(1, sub2->targets))->eval)->kind, EV_SUBLINK_COL);
  EXPECT_EQ(stubs_.last_spec.key_map[1], 1);
}

// EXPLAIN VERBOSE prints a filter from the expression it was compiled
// from, kept only inside a scope; a conjunction built of compiled parts
// prints part by part, a part with no kept source as "?".
TEST_F(PlanExprTest, ExplainFilterTextFromKeptSources) {
  Query *q = select("SELECT a FROM t WHERE a > b AND b IS NOT NULL");
  auto text = [](const Eval *f) {
    XString x;
    uint32_t counter = 1;
    plan_explain_filter(f, x, nullptr, counter);
    char *t = x.copy_out();
    std::string s(t);
    mc_free(mc_owner(t), t);
    return s;
  };
  Eval *outside = plan_expr(ctx_, q->where);
  EXPECT_EQ(text(outside), "(?) AND (?)");
  std::string got;
  {
    ExplainSrcScope keep(true);
    Eval *w = plan_expr(ctx_, q->where);
    EXPECT_EQ(explain_src_of(w), q->where);
    got = text(make_bool_and(ctx_, w, make_bool_not(ctx_, outside)));
    // A cached column form keeps its source too.
    EXPECT_NE(explain_src_of(plan_expr(ctx_, target(q, 0))), nullptr);
  }
  EXPECT_EQ(got, "(((\"T\".\"A\") > (\"T\".\"B\")) AND ((\"T\".\"B\") IS NOT NULL)) AND (NOT ((?) AND (?)))");
  EXPECT_FALSE(explain_src_on());
  EXPECT_EQ(explain_src_of(outside), nullptr);
}

}  // namespace
