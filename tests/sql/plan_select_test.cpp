// The planner entry and SELECT planning: result-column names, precisions
// and attribute bits, the step counter and frame length around a plan
// (also when planning fails), SELECT FOR SNAPSHOT, and the choice of a
// plain or a parallel-wrapped tree.
#include "plan_env.h"

#include "exec/ops/sub_qry.h"

namespace {

class PlanSelectTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    if (!fake_catalog()->tables.count("W")) {
      // W(k serial NOT NULL, s VARCHAR varying, l CLOB, u DATETIME 'u', f flag5)
      CataTable *w = FakeCatalog::make("W", 106, {col("K", SysTypeI4, -1), col("S", SysTypeChar, 20),
                                                  col("L", SysTypeClob, -1), col("U", SysTypeDt, 6),
                                                  col("F", SysTypeI4, -1)});
      w->cols[0].serial = 1;
      w->cols[0].not_null = 1;
      w->cols[1].varying = 1;
      w->cols[3].auto_mark = 'u';
      w->cols[4].flag5 = 1;
      w->cols[4].auto_mark = 'n';
      fake_catalog()->tables["W"] = w;
    }
  }
  std::string names(Target *t, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + t[i].name;
    return s;
  }
};

TEST_F(PlanSelectTest, TargetNames) {
  Query *q = select("SELECT a, b AS x, 1+2, 3, t.c FROM t");
  int32_t n = 0;
  Target *t = plan_targets(ctx_, q->targets, &n);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(names(t, n), "T.A,T.B%X,EXPR1,EXPR2,T.C");
  EXPECT_EQ(t[5].name, nullptr);  // the spare entry

  // A column made by path planning takes no entry and no number.
  Query *q2 = select("SELECT a, 1+2, b, 3 FROM t");
  target(q2, 0)->flags |= TGT_PLANNER_COL;
  Target *t2 = plan_targets(ctx_, q2->targets, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(names(t2, n), "EXPR1,T.B,EXPR2");

  // The show-schema option names the schema first.
  stubs_.show_schema = 1;
  Query *q3 = select("SELECT a, b AS x FROM t");
  Target *t3 = plan_targets(ctx_, q3->targets, &n);
  EXPECT_EQ(names(t3, n), "SYSDBA.T.A,SYSDBA.T.B%X");
}

TEST_F(PlanSelectTest, TargetPrecisionAndBits) {
  Query *q = select("SELECT w.ROWID, k, s, l, u, f, a + 1, p FROM w, t");
  int32_t n = 0;
  Target *t = plan_targets(ctx_, q->targets, &n);
  ASSERT_EQ(n, 8);
  struct Case {
    int i;
    int32_t prec;
    int32_t bits;
  } cases[] = {
      {0, 24, 0xC3},
      {1, -1, TGT_COLUMN | TGT_NOT_NULL | TGT_SERIAL},
      {2, 20, TGT_COLUMN | TGT_VARYING},
      {3, -1, TGT_COLUMN | TGT_LOB},
      {4, 6, TGT_COLUMN | TGT_AUTO_VALUE},
      {5, -1, TGT_COLUMN | TGT_COL_FLAG5},
      {6, -1, 0},
      {7, 10 << 16 | 2, TGT_COLUMN},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(t[c.i].prec, c.prec) << t[c.i].name;
    EXPECT_EQ(t[c.i].flags & 0xFFF, c.bits) << t[c.i].name;
  }
  EXPECT_EQ(t[0].type_id, TID_ROWID);
  EXPECT_EQ(t[0].flags & 0xFF, 0xC3);
}

TEST_F(PlanSelectTest, TargetErrors) {
  Query *q = select("SELECT a FROM t");
  List *bad = lappend(nullptr, nullptr);
  int32_t n = 0;
  EXPECT_EQ(raised([&] { plan_targets(ctx_, bad, &n); }), ERR_PARSE);
  Expr *e = target(q, 0);
  TType *saved = e->type;
  e->type = nullptr;
  e->eval = make_const_node(ctx_, nullptr, TID_I4);  // compiled, but untyped
  EXPECT_EQ(raised([&] { plan_targets(ctx_, q->targets, &n); }), 1122);
  e->type = saved;
}

TEST_F(PlanSelectTest, PlanEntryCountsStepsAndKeepsFrame) {
  Query *q = select("SELECT a, b FROM t WHERE a > 1");
  grant(101, OBJ_TABLE, RIGHT_READ);
  exec_thd()->step_no = 40;
  exec_thd()->frame_len = 77;
  curr_thd->err_start_pos = 9;
  auto *n = (SelectNode *)plan(ctx_, q);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->tag, T_SelectNode);
  EXPECT_EQ(curr_thd->err_start_pos, 0);
  EXPECT_EQ(n->root->step_no, 1);  // counted from 1 again
  EXPECT_EQ(n->frame_len, 24);     // the stub tree's state
  EXPECT_EQ(exec_thd()->frame_len, 77u);
  EXPECT_EQ(exec_thd()->dml_node, nullptr);
  EXPECT_EQ(n->target_num, 2);
  EXPECT_EQ(n->limit, -1);
  EXPECT_EQ(n->skip, 0);
  EXPECT_NE(n->mem, nullptr);

  // A kind without a planner: rights checked, then nothing.
  Query *k5 = select("SELECT a FROM t");
  k5->kind = 5;
  int before = stubs_.auth_calls;
  EXPECT_EQ(plan(ctx_, k5), nullptr);
  EXPECT_EQ(stubs_.auth_calls, before);  // kind 5 reads nothing

  // A failure inside the planning of the tree restores the frame length.
  g_plan_door.plan_query = [](MemCtx *, Query *, void *, uint16_t &, uint8_t, bool) -> Scan * {
    zm_raise(ERROR, ERR_NO_SUPPORT);
    return nullptr;
  };
  Query *q2 = select("SELECT a FROM t");
  exec_thd()->frame_len = 55;
  EXPECT_EQ(raised([&] { plan(ctx_, q2); }), ERR_NO_SUPPORT);
  EXPECT_EQ(exec_thd()->frame_len, 55u);
  EXPECT_EQ(exec_thd()->dml_node, nullptr);
}

// The statement's own LIMIT and OFFSET are the node's: the tree is planned
// without them (else the rows would be limited twice) and the query keeps
// its counts afterwards; a block planned below takes its own.
TEST_F(PlanSelectTest, NodeTakesTheStatementsLimits) {
  static int32_t seen_limit, seen_offset;
  g_plan_door.plan_query = [](MemCtx *ctx, Query *q, void *, uint16_t &step, uint8_t, bool) -> Scan * {
    seen_limit = q->limit;
    seen_offset = q->offset;
    auto *s = new (ctx) StubScan(1);
    s->step_no = ++step;
    s->state_off = (int32_t)exec_reserve_frame(24);
    return s;
  };
  grant(101, OBJ_TABLE, RIGHT_READ);
  struct Case {
    const char *sql;
    int32_t limit, skip;
  } cases[] = {
      {"SELECT a FROM t LIMIT 2 OFFSET 3", 2, 3},
      {"SELECT a FROM t LIMIT 4, 1", 1, 4},
      {"SELECT TOP 5 a FROM t", 5, 0},
      {"SELECT a FROM t LIMIT 0", 0, 0},
      {"SELECT a FROM t", -1, 0},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    seen_limit = seen_offset = 99;
    auto *n = (SelectNode *)plan(ctx_, q);
    ASSERT_NE(n, nullptr) << c.sql;
    EXPECT_EQ(seen_limit, -1) << c.sql;
    EXPECT_EQ(seen_offset, 0) << c.sql;
    EXPECT_EQ(n->limit, c.limit) << c.sql;
    EXPECT_EQ(n->skip, c.skip) << c.sql;
    EXPECT_EQ(q->limit, c.limit) << c.sql;
    EXPECT_EQ(q->offset, c.skip) << c.sql;
  }
}

TEST_F(PlanSelectTest, Snapshot) {
  grant(0, OBJ_TABLE, RIGHT_READ);
  Query *two = select("SELECT t.a FROM t, u");
  two->snapshot_sync = 1;
  EXPECT_EQ(raised([&] { plan(ctx_, two); }), 661);
  Query *sub = select("SELECT x FROM (SELECT a AS x FROM t) s");
  sub->snapshot_sync = 1;
  EXPECT_EQ(raised([&] { plan(ctx_, sub); }), 662);

  // The WHERE clause filters the snapshot rows.
  Query *q = select("SELECT a FROM t WHERE a > 3");
  q->snapshot_sync = 1;
  q->snapshot_val = 12;
  auto *n = (SelectNode *)plan(ctx_, q);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->snapshot, 1);
  EXPECT_EQ(n->snapshot_val, 12);
  ASSERT_NE(n->root->filter, nullptr);
  EXPECT_EQ(n->root->filter->kind, EV_OPER);
}

TEST_F(PlanSelectTest, ParallelWrapping) {
  g_plan_door.new_ej_collector = [](MemCtx *ctx, Scan *, Eval **, int32_t) -> Scan * {
    ++stubs()->collectors;
    return new (ctx) StubScan(0);
  };
  auto saved_use = auto_use_eje.load();
  auto saved_par = auto_eje_parallel.load();
  auto saved_cast = auto_eje_cast.load();
  struct Case {
    const char *sql;
    int32_t degree;
    bool use_eje;
    int32_t cast;
    double cost;
    bool wrapped;
    int32_t degree_after;
  } cases[] = {
      {"SELECT a FROM t", 5000, false, 10000, 1, true, 1024},
      {"SELECT a FROM t", 5000, false, -1, 1, false, 5000},
      {"SELECT a FROM t", 0, true, 10000, 9999, false, 4},
      {"SELECT a FROM t", 0, true, 10000, 10000, true, 4},
      {"SELECT a FROM t", 0, false, 10000, 1e9, false, 0},
      {"WITH cte AS (SELECT a FROM t) SELECT a FROM cte", 8, false, 10000, 1, false, 8},
  };
  for (const Case &c : cases) {
    auto_use_eje = c.use_eje;
    auto_eje_cast = c.cast;
    auto_eje_parallel = 4;
    stubs_.cost = c.cost;
    stubs_.collectors = 0;
    Query *q = select(c.sql);
    q->parallel = c.degree;
    Scan *s = path_and_plan(ctx_, q, true);
    EXPECT_EQ(stubs_.collectors, c.wrapped ? 1 : 0) << c.sql << " " << c.degree << " " << c.cost;
    EXPECT_EQ(q->parallel, c.degree_after) << c.sql << " " << c.degree;
    if (c.wrapped) {
      // Targets compiled later read the collector's columns.
      auto *sd = (EvScanData *)plan_expr(ctx_, target(q, 0));
      EXPECT_EQ(sd->kind, EV_SCAN_DATA);
      EXPECT_EQ(sd->scan, s);
    }
  }
  // A non-scalar sub-link keeps the plan plain.
  auto_use_eje = false;
  auto_eje_cast = 10000;
  Query *q = select("SELECT a FROM t");
  q->parallel = 4;
  auto *link = (ExprSubLink *)newNode(sizeof(ExprSubLink), T_ExprSubLink);
  link->link_kind = 0;
  q->sublinks = lappend(nullptr, link);
  stubs_.collectors = 0;
  path_and_plan(ctx_, q, true);
  EXPECT_EQ(stubs_.collectors, 0);
  auto_use_eje = saved_use;
  auto_eje_parallel = saved_par;
  auto_eje_cast = saved_cast;
}

// The trees the stand-in block planner builds over its scan.
enum class Shape { Numbered, NumberedInSubQuery, NumberedProjection, Limited };

struct WrapSeen {
  Shape shape = Shape::Numbered;
  Scan *base = nullptr;     // the block's scan
  Scan *top = nullptr;      // the tree planned
  Scan *child = nullptr;    // what the collector was asked to run
  int32_t out_num = -1;
};

WrapSeen &wrap_seen() {
  static WrapSeen w;
  return w;
}

SubQry *sub_op(MemCtx *ctx, Scan *child, int32_t tgt_num, uint16_t &step) {
  Eval **t = nullptr;
  if (tgt_num > 0) {
    t = (Eval **)mc_alloc0(ctx, sizeof(Eval *));
    t[0] = make_const_node(ctx, nullptr, TID_I4);
  }
  auto *sq = new (ctx) SubQry(ctx, child, tgt_num, t, nullptr, nullptr, ++step, 1);
  sq->local = 1;
  return sq;
}

// A block that numbers its rows for ROWNUM keeps the numbering (and what
// is above it) on this node, over a collector that runs the table scan it
// numbers; a numbering of another input, and a tree without one (a LIMIT
// among them), are topped as before.
TEST_F(PlanSelectTest, ParallelWrappingBelowRownum) {
  g_plan_door.new_ej_collector = [](MemCtx *ctx, Scan *child, Eval **, int32_t n) -> Scan * {
    ++stubs()->collectors;
    wrap_seen().child = child;
    wrap_seen().out_num = n;
    return new (ctx) StubScan(0);
  };
  g_plan_door.plan_query = [](MemCtx *ctx, Query *, void *, uint16_t &step, uint8_t, bool) -> Scan * {
    auto *base = new (ctx) StubScan(stubs()->cost);
    base->step_no = ++step;
    base->tag = T_SeqScan;
    base->input_side = 1;
    base->state_off = (int32_t)exec_reserve_frame(24);
    wrap_seen().base = base;  // a FROM sub-query's scan: no degree of its own
    Scan *top = nullptr;
    switch (wrap_seen().shape) {
      case Shape::Numbered: top = sub_op(ctx, base, 0, step); break;
      case Shape::NumberedInSubQuery: {
        // LIMIT over the sub-query's projection over its numbering.
        SubQry *limit = sub_op(ctx, sub_op(ctx, sub_op(ctx, base, 0, step), 1, step), 0, step);
        limit->limit = 3;
        top = limit;
        break;
      }
      // The numbering of a projection, not of the scan.
      case Shape::NumberedProjection: top = sub_op(ctx, sub_op(ctx, base, 1, step), 0, step); break;
      case Shape::Limited: {
        SubQry *limit = sub_op(ctx, base, 0, step);
        limit->limit = 3;
        top = limit;
        break;
      }
    }
    wrap_seen().top = top;
    return top;
  };
  struct Case {
    Shape shape;
    bool on_top;
  } cases[] = {
      {Shape::Numbered, false},
      {Shape::NumberedInSubQuery, false},
      {Shape::NumberedProjection, true},
      {Shape::Limited, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((int)c.shape);
    wrap_seen() = WrapSeen{};
    wrap_seen().shape = c.shape;
    stubs_.collectors = 0;
    Query *q = select("SELECT a FROM t");
    q->parallel = 4;
    Scan *root = path_and_plan(ctx_, q, true);
    ASSERT_EQ(stubs_.collectors, 1);
    if (c.on_top) {
      // Over the whole tree, with the block's targets.
      EXPECT_EQ(wrap_seen().child, wrap_seen().top);
      EXPECT_EQ(root->tag, 0);
      EXPECT_EQ(wrap_seen().out_num, 1);
      continue;
    }
    // The numbering is the lowest sub-query operator; the collector is
    // its input, runs the scan, and carries the block's degree.
    ASSERT_EQ(root->tag, T_SubQry);
    SubQry *num = static_cast<SubQry *>(root);
    while (num->child->tag == T_SubQry) num = static_cast<SubQry *>(num->child);
    EXPECT_EQ(num->target_num, 0);
    EXPECT_EQ(wrap_seen().child, wrap_seen().base);
    EXPECT_EQ(wrap_seen().out_num, 0);
    EXPECT_EQ(num->child->parallel, 4);
    EXPECT_NE(num->child, wrap_seen().base);
  }
}

TEST_F(PlanSelectTest, RownumSearch) {
  Query *q = select("SELECT x FROM (SELECT a AS x FROM t) s");
  EXPECT_FALSE(check_use_rownum(q));
  auto *sub = ((RSubQry *)lfirst(q->from))->query;
  sub->rownum_used = 1;
  EXPECT_TRUE(check_use_rownum(q));
}

}  // namespace
