// The stack plan_query builds above a block's FROM tree: which grouping
// operator (Aggr, HashGroup, SortGroup, HashGrouping), the SortGroup key
// order and the ORDER BY it leaves, DISTINCT folded into the sort, step
// numbers (one more after each stage), input sides, degree, re-binding of
// group expressions, aggregates and grouping functions, HAVING as the
// operator's filter, the compare-function refusals, and the LIMIT/OFFSET
// stage on top of a block's stack. A virtual table's rows run through
// grouped, sorted and limited trees.
#include <algorithm>

#include "catalog/core/cata_rec.h"
#include "exec/ops/aggr.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ops/order_by.h"
#include "exec/ops/sort_group.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/vtab_rows.h"
#include "plan_env.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"

namespace {

class PlanStageTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    auto &tabs = fake_catalog()->tables;
    add_monitor_table("SMON");
    if (!tabs.count("GT")) {
      // Planned, never run: the scan keeps only the ids a table record
      // holds first.
      auto *heap = (ZMDBObj *)mc_alloc0(g_mem, 4096);
      heap->db_id = 1;
      heap->obj_id = 108;
      CataTable *h = FakeCatalog::make(
          "GT", 108, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1), col("C", SysTypeChar, 10), col("L", SysTypeClob, -1)});
      h->handle = heap;
      tabs["GT"] = h;
    }
  }

  // The one relation's scan path: WHERE as its filter, every column the
  // block reads as its outputs.
  ScanPath *path_of(Query *q, double rows = 0) {
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    p->filter = q->where;
    p->rows = rows;
    auto *rel = p->rel;
    auto add = [&](Expr *e) {
      if (e) traver_expr(e, pick_fields, rel, &p->out_cols);
    };
    for (List *c = q->targets; c; c = c->next) add((Expr *)lfirst(c));
    for (List *c = q->group_exprs; c; c = c->next) add((Expr *)lfirst(c));
    for (List *c = q->aggrs; c; c = c->next) add(((AggrItem *)lfirst(c))->arg);
    for (List *c = q->order_by; c; c = c->next) add(((SortClause *)lfirst(c))->expr);
    add(q->having);
    return p;
  }

  Scan *build(const char *sql, Query **out = nullptr) {
    Query *q = select(sql);
    if (out) *out = q;
    exec_thd()->step_no = 0;
    return plan_query(ctx_, q, path_of(q, 1000), exec_thd()->step_no, 1, false);
  }

  // The input column a compiled key reads.
  static int col_read(Eval *e) {
    return e && e->kind == EV_SCAN_DATA ? ((EvScanData *)e)->col : -1;
  }
  static std::vector<int> key_cols(const CmpItem *k) {
    std::vector<int> out;
    for (; k; k = k->next) out.push_back(k->col_no * (k->dir > 0 ? 1 : -1));
    return out;
  }

  std::vector<std::string> run(Query *q, Scan *root) {
    std::vector<Eval *> tgts;
    for (List *c = q->targets; c; c = c->next) tgts.push_back(plan_expr(ctx_, (Expr *)lfirst(c)));
    std::vector<std::string> rows;
    each_row(root, [&](char *frame) {
      std::string row;
      for (Eval *t : tgts) {
        ZMVar v{};
        compute_expr(t, &v, frame);
        std::string cell = "NULL";
        if (!var_is_null(&v)) {
          if (t->type == TID_I4)
            cell = std::to_string(var_get<int32_t>(&v));
          else if (t->type == TID_I8)
            cell = std::to_string(var_get<int64_t>(&v));
          else {
            cell.assign((const char *)var_ptr(&v), var_len(&v));
            while (!cell.empty() && cell.back() == ' ') cell.pop_back();
          }
        }
        row += (row.empty() ? "" : "|") + cell;
        var_release(&v);
      }
      rows.push_back(row);
    });
    return rows;
  }
};

TEST_F(PlanStageTest, HashGroupUnderOrderByStepNumbers) {
  Query *q = nullptr;
  Scan *root = build("SELECT a, COUNT(*) FROM gt GROUP BY a ORDER BY a", &q);
  auto *sort = dynamic_cast<OrderBy *>(root);
  ASSERT_NE(sort, nullptr);
  auto *grp = dynamic_cast<HashGroup *>(sort->child);
  ASSERT_NE(grp, nullptr);
  ASSERT_EQ(grp->child->tag, T_SeqScan);
  // Scan 1, HashGroup 2, 3 used, OrderBy 4, 5 used.
  EXPECT_EQ(grp->child->step_no, 1);
  EXPECT_EQ(grp->step_no, 2);
  EXPECT_EQ(sort->step_no, 4);
  EXPECT_EQ(exec_thd()->step_no, 5);
  EXPECT_EQ(grp->child->input_side, 1);
  EXPECT_EQ(grp->input_side, 1);
  EXPECT_EQ(grp->key_num, 1);
  EXPECT_EQ(grp->aggr_num, 1);
  EXPECT_EQ(q->order_by, nullptr);
  EXPECT_EQ(q->scan, grp->child);
  // The sort reads the group's key column and its COUNT.
  EXPECT_EQ(key_cols(sort->keys), (std::vector<int>{0}));
  auto *item = (AggrItem *)lfirst(q->aggrs);
  EXPECT_EQ(item->scan, grp);
  EXPECT_EQ(item->out_pos, 1);
  // The targets now read the sort's row.
  Eval *t0 = plan_expr(ctx_, (Expr *)lfirst(q->targets));
  ASSERT_EQ(t0->kind, EV_SCAN_DATA);
  EXPECT_EQ(((EvScanData *)t0)->scan, sort);
}

TEST_F(PlanStageTest, InputSidesAndDegree) {
  Query *q = select("SELECT a, SUM(b) FROM gt GROUP BY a");
  q->parallel = 3;
  Scan *root = plan_query(ctx_, q, path_of(q, 10), exec_thd()->step_no, 2, false);
  auto *grp = dynamic_cast<HashGroup *>(root);
  ASSERT_NE(grp, nullptr);
  // The stage's operator is the root: it feeds the caller's input.
  EXPECT_EQ(grp->input_side, 2);
  EXPECT_EQ(grp->child->input_side, 1);
  EXPECT_EQ(grp->parallel, 3);
  EXPECT_EQ(grp->child->parallel, 3);
  // Without statistics a key tells nothing apart: one group, below the
  // path's 10 rows.
  EXPECT_EQ(grp->est_rows, 1);
}

TEST_F(PlanStageTest, SortGroupKeyOrder) {
  struct Case {
    const char *sql;
    std::vector<int> group_keys;  // SortGroup key i reads this scan column
    std::vector<int> sort_keys;   // the OrderBy above, signed by direction; empty: none
  } cases[] = {
      // ORDER BY b: keys b, a; a joins the ORDER BY, which the sort takes.
      {"SELECT a, b, COUNT(DISTINCT c) FROM gt GROUP BY a, b ORDER BY b", {1, 0}, {1, 0}},
      {"SELECT a, b, COUNT(DISTINCT c) FROM gt GROUP BY a, b ORDER BY b DESC", {1, 0}, {-1, 0}},
      // No ORDER BY: the block gains one of its group expressions.
      {"SELECT a, b, COUNT(DISTINCT c) FROM gt GROUP BY a, b", {0, 1}, {0, 1}},
      // An ORDER BY item that is not a group expression: the group order.
      {"SELECT a, b, COUNT(DISTINCT c) FROM gt GROUP BY a, b ORDER BY 3", {0, 1}, {2}},
  };
  for (const Case &c : cases) {
    Query *q = nullptr;
    Scan *root = nullptr;
    ASSERT_EQ(raised([&] { root = build(c.sql, &q); }), 0) << c.sql;
    auto *sort = dynamic_cast<OrderBy *>(root);
    ASSERT_NE(sort, nullptr) << c.sql;
    auto *grp = dynamic_cast<SortGroup *>(sort->child);
    ASSERT_NE(grp, nullptr) << c.sql;
    std::vector<int> got;
    for (int i = 0; i < grp->key_num; ++i) got.push_back(col_read(grp->exprs[i]));
    // Scan columns follow the order the path lists them: a, b, c.
    EXPECT_EQ(got, c.group_keys) << c.sql;
    std::vector<int> ks = key_cols(grp->keys);
    for (size_t i = 0; i < ks.size(); ++i) EXPECT_EQ(std::abs(ks[i]), (int)i) << c.sql;
    EXPECT_TRUE(grp->distinct[0]) << c.sql;
    EXPECT_EQ(key_cols(sort->keys), c.sort_keys) << c.sql;
    EXPECT_EQ(grp->step_no, 2) << c.sql;
    EXPECT_EQ(sort->step_no, 4) << c.sql;
  }
  // Plain aggregates: HashGroup, and the ORDER BY stays as written.
  Query *q = nullptr;
  Scan *root = build("SELECT a, b, COUNT(c) FROM gt GROUP BY a, b ORDER BY b", &q);
  auto *sort = dynamic_cast<OrderBy *>(root);
  ASSERT_NE(sort, nullptr);
  EXPECT_NE(dynamic_cast<HashGroup *>(sort->child), nullptr);
  EXPECT_EQ(key_cols(sort->keys), (std::vector<int>{1}));
  // No ORDER BY and a HashGroup: nothing above it.
  EXPECT_NE(dynamic_cast<HashGroup *>(build("SELECT a, COUNT(c) FROM gt GROUP BY a")), nullptr);
}

TEST_F(PlanStageTest, DistinctWithOrderByIsOneSort) {
  Scan *root = build("SELECT DISTINCT a, b FROM gt ORDER BY b");
  auto *sort = dynamic_cast<OrderBy *>(root);
  ASSERT_NE(sort, nullptr);
  EXPECT_TRUE(sort->distinct);
  EXPECT_EQ(key_cols(sort->keys), (std::vector<int>{1, 0}));
  EXPECT_EQ(sort->child->tag, T_SeqScan);
  EXPECT_EQ(sort->step_no, 2);
  EXPECT_EQ(sort->target_num, 2);
  // Every target a key already: nothing appended.
  sort = dynamic_cast<OrderBy *>(build("SELECT DISTINCT a, b FROM gt ORDER BY b DESC, a"));
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(key_cols(sort->keys), (std::vector<int>{-1, 0}));
  // A sort expression that is no target gets a column of its own.
  sort = dynamic_cast<OrderBy *>(build("SELECT a FROM gt ORDER BY b"));
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(sort->target_num, 2);
  EXPECT_EQ(key_cols(sort->keys), (std::vector<int>{1}));
  EXPECT_FALSE(sort->distinct);
}

TEST_F(PlanStageTest, TopNSortTakesTheLimit) {
  Query *q = select("SELECT a FROM gt ORDER BY a");
  q->top_n = 1;
  q->limit = 7;
  auto *sort = dynamic_cast<OrderBy *>(plan_query(ctx_, q, path_of(q, 100), exec_thd()->step_no, 1, false));
  ASSERT_NE(sort, nullptr);
  EXPECT_EQ(sort->ties, 7);
  EXPECT_EQ(q->limit, -1);
  EXPECT_EQ(sort->est_rows, 100);
  EXPECT_GT(sort->est_cost, 100 * 4.6);  // rows x ln(rows) over the child's
}

TEST_F(PlanStageTest, LimitStageTopsTheStack) {
  struct Case {
    const char *sql;
    int32_t below;           // tag of the operator under the stage
    int64_t limit, skip;
    uint16_t step;           // the stage's step number
    double rows;             // its estimate over 1,000 scanned rows; -1: not checked
  } cases[] = {
      {"SELECT a FROM gt ORDER BY a LIMIT 2 OFFSET 1", T_OrderBy, 2, 1, 4, 2},
      {"SELECT a FROM gt LIMIT 0", T_SeqScan, 0, 0, 2, 0},
      {"SELECT DISTINCT a FROM gt LIMIT 10, 5000", T_Distinct, 5000, 10, 3, -1},
      {"SELECT a, COUNT(*) FROM gt GROUP BY a LIMIT 3", T_HashGroup, 3, 0, 4, -1},
      {"SELECT TOP 2 a FROM gt", T_SeqScan, 2, 0, 2, 2},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    exec_thd()->step_no = 0;
    // Side 2: the stage is the block's root, the stack under it side 1.
    Scan *root = plan_query(ctx_, q, path_of(q, 1000), exec_thd()->step_no, 2, false);
    auto *sq = dynamic_cast<SubQry *>(root);
    ASSERT_NE(sq, nullptr) << c.sql;
    ASSERT_NE(sq->child, nullptr) << c.sql;
    EXPECT_EQ(sq->child->tag, c.below) << c.sql;
    EXPECT_EQ(sq->limit, c.limit) << c.sql;
    EXPECT_EQ(sq->skip, c.skip) << c.sql;
    EXPECT_EQ(sq->step_no, c.step) << c.sql;
    EXPECT_EQ(sq->input_side, 2) << c.sql;
    EXPECT_EQ(sq->child->input_side, 1) << c.sql;
    if (c.rows >= 0) {
      EXPECT_EQ(sq->est_rows, c.rows) << c.sql;
    }
    EXPECT_EQ(sq->local, 1) << c.sql;
    EXPECT_EQ(sq->target_num, 0) << c.sql;
  }
  // No counts, no stage.
  EXPECT_EQ(build("SELECT a FROM gt ORDER BY a")->tag, T_OrderBy);
}

TEST_F(PlanStageTest, AggregatesWithoutGroupBy) {
  Query *q = nullptr;
  Scan *root = build("SELECT COUNT(*), SUM(a) FROM gt HAVING SUM(a) > 3", &q);
  auto *ag = dynamic_cast<Aggr *>(root);
  ASSERT_NE(ag, nullptr);
  EXPECT_EQ(ag->aggr_num, 2);
  EXPECT_EQ(ag->step_no, 2);
  EXPECT_EQ(exec_thd()->step_no, 3);
  EXPECT_NE(ag->filter, nullptr);
  // COUNT(*) steps a constant: every row counts.
  EXPECT_NE(ag->args[0], nullptr);
  int j = 0;
  for (List *c = q->aggrs; c; c = c->next, ++j) {
    auto *it = (AggrItem *)lfirst(c);
    EXPECT_EQ(it->scan, ag);
    EXPECT_EQ(it->out_pos, j);
  }
  EXPECT_EQ(ag->est_cost, ag->child->est_cost);
}

TEST_F(PlanStageTest, GroupingSetsOperator) {
  Query *q = nullptr;
  Scan *root = build("SELECT a, b, COUNT(*), GROUPING_ID(a, b) FROM gt GROUP BY CUBE(a, b) HAVING COUNT(*) > 1", &q);
  auto *g = dynamic_cast<HashGrouping *>(root);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->step_no, 2);
  EXPECT_EQ(exec_thd()->step_no, 3);
  ASSERT_EQ(g->set_num, 2);
  EXPECT_EQ(g->sets[0].col_num, 2);
  EXPECT_EQ(std::vector<int>(g->sets[0].widths, g->sets[0].widths + 3), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(g->sets[1].col_num, 1);
  EXPECT_EQ(g->sets[1].cols[0], 1);
  EXPECT_NE(g->filter, nullptr);
  // The grouping function reads the set column after keys and aggregates.
  auto *gid = (ExprGroupingId *)lfirst(q->grouping_funcs);
  ASSERT_NE(gid->set_eval, nullptr);
  EXPECT_EQ(((EvScanData *)gid->set_eval)->scan, g);
  EXPECT_EQ(((EvScanData *)gid->set_eval)->col, 3);
  // Its bits follow its arguments: a's (set column bit 2) first.
  auto *ev = (EvGrouping *)gid->eval;
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->arg, gid->set_eval);
  ASSERT_EQ(ev->arg_num, 2);
  EXPECT_EQ(std::vector<uint32_t>(ev->arg_bits, ev->arg_bits + 2), (std::vector<uint32_t>{2, 1}));
  build("SELECT a, b, GROUPING_ID(b, a), GROUPING_ID(b) FROM gt GROUP BY ROLLUP(a, b)", &q);
  std::vector<std::vector<uint32_t>> bits;
  for (List *c = q->grouping_funcs; c; c = c->next) {
    auto *f = (EvGrouping *)((Expr *)lfirst(c))->eval;
    ASSERT_NE(f, nullptr);
    bits.emplace_back(f->arg_bits, f->arg_bits + f->arg_num);
  }
  EXPECT_EQ(bits, (std::vector<std::vector<uint32_t>>{{1, 2}, {1}}));
  // With ORDER BY the sort sits above it, after the one further step.
  auto *sort = dynamic_cast<OrderBy *>(build("SELECT a, COUNT(*) FROM gt GROUP BY ROLLUP(a) ORDER BY a"));
  ASSERT_NE(sort, nullptr);
  EXPECT_NE(dynamic_cast<HashGrouping *>(sort->child), nullptr);
  EXPECT_EQ(sort->child->input_side, 1);
  EXPECT_EQ(sort->step_no, 4);
  // Its states merge set by set: a DISTINCT aggregate is refused rather
  // than counted as a plain one.
  EXPECT_EQ(raised([&] { build("SELECT b, COUNT(DISTINCT a) FROM gt GROUP BY ROLLUP(b)"); }), ERR_NO_SUPPORT);
}

TEST_F(PlanStageTest, KeysWithoutCompareFunction) {
  // Analysis refuses such keys of the built-in types; a key whose type
  // lost its compare routine shows the planner's own refusals.
  struct Case {
    const char *sql;
    int err;
  } cases[] = {
      {"SELECT COUNT(*) FROM gt GROUP BY a", 292},
      {"SELECT COUNT(DISTINCT b) FROM gt GROUP BY a", 243},
      {"SELECT COUNT(*) FROM gt GROUP BY ROLLUP(a)", 292},
      {"SELECT b FROM gt ORDER BY a", 237},
  };
  for (const Case &c : cases) {
    Query *q = select(c.sql);
    auto *bare = (TType *)mc_alloc0(ctx_, sizeof(TType));
    *bare = *SysTypeI4;
    bare->cmp_func = nullptr;
    Expr *key = q->group_exprs ? (Expr *)lfirst(q->group_exprs) : ((SortClause *)lfirst(q->order_by))->expr;
    ScanPath *p = path_of(q);
    key->type = bare;
    EXPECT_EQ(raised([&] { plan_query(ctx_, q, p, exec_thd()->step_no, 1, false); }), c.err) << c.sql;
  }
}

TEST_F(PlanStageTest, RowsThroughGroupedAndSortedTrees) {
  Query *q = select("SELECT COUNT(*), MIN(node), MAX(node) FROM smon");
  std::vector<std::string> rows = run(q, plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, rows[0].find('|')), std::to_string(SYS_MONITOR_NUM));

  // HAVING that fails leaves no row, also without GROUP BY.
  q = select("SELECT COUNT(*) FROM smon HAVING COUNT(*) < 0");
  EXPECT_TRUE(run(q, plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false)).empty());

  q = select("SELECT node, COUNT(name) FROM smon GROUP BY node HAVING COUNT(*) > 0 ORDER BY node");
  rows = run(q, plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1), std::to_string(SYS_MONITOR_NUM));

  q = select("SELECT name FROM smon ORDER BY name DESC");
  rows = run(q, plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false));
  ASSERT_EQ(rows.size(), (size_t)SYS_MONITOR_NUM);
  EXPECT_TRUE(std::is_sorted(rows.rbegin(), rows.rend()));

  q = select("SELECT DISTINCT node FROM smon ORDER BY node");
  EXPECT_EQ(run(q, plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false)).size(), 1u);

  // LIMIT and OFFSET over the sorted rows: the second and third names.
  q = select("SELECT name FROM smon ORDER BY name LIMIT 2 OFFSET 1");
  std::vector<std::string> some = run(q, plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false));
  std::sort(rows.begin(), rows.end());
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(some, (std::vector<std::string>{rows[1], rows[2]}));
  q = select("SELECT name FROM smon LIMIT 0");
  EXPECT_TRUE(run(q, plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false)).empty());
}

}  // namespace
