// Plan building over single-table paths: the scan chosen by the table's
// organisation, step numbers (one more for a local filter), the filter
// split between the storage side and the local filter with the columns it
// adds, re-binding of the block's references to the scan, estimates, the
// plain-read rule of DML statements, and the refusals (1002, 1217, 245).
// A virtual table's rows run through the planned tree end to end.
#include "catalog/core/cata_rec.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/vtab_rows.h"
#include "plan_env.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_util.h"

namespace {

class PlanBuildTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    auto &tabs = fake_catalog()->tables;
    add_monitor_table("MON");
    if (!tabs.count("HT")) {
      // A heap table planned but never run: the scan only keeps its ids,
      // which a table record holds first.
      auto *heap = (ZMDBObj *)mc_alloc0(g_mem, 4096);
      heap->db_id = 1;
      heap->obj_id = 107;
      CataTable *h = FakeCatalog::make("HT", 107, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1), col("L", SysTypeClob, -1)});
      h->handle = heap;
      tabs["HT"] = h;
    }
  }

  // The scan path of the block's one relation: its WHERE as the filter,
  // the columns its targets read as outputs.
  ScanPath *path_of(Query *q) {
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    p->filter = q->where;
    for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, p->rel, &p->out_cols);
    return p;
  }

  Scan *build(Query *q, ScanPath *p) { return plan_query(ctx_, q, p, exec_thd()->step_no, 1, false); }

  // Runs the tree and evaluates the block's targets on each row.
  std::vector<std::string> run(Query *q, Scan *root) {
    std::vector<Eval *> tgts;
    for (List *c = q->targets; c; c = c->next) tgts.push_back(plan_expr(ctx_, (Expr *)lfirst(c)));
    std::vector<std::string> rows;
    each_row(root, [&](char *frame) {
      std::string row;
      for (Eval *t : tgts) {
        ZMVar v{};
        compute_expr(t, &v, frame);
        row += (row.empty() ? "" : "|") + (var_is_null(&v) ? std::string("NULL") : text_of(v));
        var_release(&v);
      }
      rows.push_back(row);
    });
    return rows;
  }
  static std::string text_of(const ZMVar &v) {
    std::string s((const char *)var_ptr(&v), var_len(&v));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
};

TEST_F(PlanBuildTest, VirtualTableEndToEnd) {
  Query *q = select("SELECT name, val FROM mon WHERE name = 'PROC_MEM' OR name = 'REQUEST_NUM'");
  ScanPath *p = path_of(q);
  p->startup_cost = 1;
  p->run_cost = 2;
  p->rows = 43;
  Scan *root = build(q, p);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->tag, T_VTScan);
  EXPECT_EQ(root->step_no, 1);
  EXPECT_EQ(exec_thd()->step_no, 1);
  EXPECT_EQ(root->input_side, 1);
  EXPECT_EQ(root->est_cost, 3);
  EXPECT_EQ(root->est_rows, 43);
  EXPECT_EQ(q->scan, root);
  EXPECT_EQ(p->rel->scan, root);
  EXPECT_EQ(root->target_num, 2);
  std::vector<std::string> rows = run(q, root);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 12), "REQUEST_NUM|");
  EXPECT_EQ(rows[1].substr(0, 9), "PROC_MEM|");

  // Without a filter every row comes; zero estimates leave the scan's own.
  q = select("SELECT node FROM mon");
  p = path_of(q);
  exec_thd()->step_no = 4;
  root = build(q, p);
  EXPECT_EQ(root->step_no, 5);
  EXPECT_EQ(root->est_rows, 0);
  EXPECT_EQ(run(q, root).size(), (size_t)SYS_MONITOR_NUM);
}

TEST_F(PlanBuildTest, SplitFilter) {
  Query *q = select(
      "SELECT a FROM t WHERE a = 1 AND EXISTS (SELECT 1 FROM u WHERE u.d = t.b) AND b > 2 "
      "AND a IN (SELECT d FROM u) AND EXISTS (SELECT 1 FROM v WHERE v.k = 3)");
  auto *rel = (RTable *)lfirst(q->from);
  Expr *f = q->where;
  Expr *local = split_filter(q, rel, f);
  // The correlated EXISTS and the keyed IN stay with the receiving node.
  List *kept = nullptr, *split = nullptr;
  for (List *c = expand_and_expr(f); c; c = c->next) kept = lappend(kept, lfirst(c));
  for (List *c = expand_and_expr(local); c; c = c->next) split = lappend(split, lfirst(c));
  EXPECT_EQ(length(kept), 3);
  ASSERT_EQ(length(split), 2);
  for (List *c = split; c; c = c->next) EXPECT_EQ(((Expr *)lfirst(c))->tag, T_ExprSubLink);
  // The uncorrelated EXISTS goes with the scan, its own block's columns
  // notwithstanding.
  EXPECT_EQ(((Expr *)nth(2, kept))->tag, T_ExprSubLink);
  // The local filter's columns of t: b through the sub-query's WHERE, a
  // as the IN's left side.
  List *cols = nullptr;
  traver_expr(local, pick_fields, rel, &cols);
  ASSERT_EQ(length(cols), 2);

  // Nothing to split: the filter stays as it was.
  q = select("SELECT a FROM t WHERE a = 1 AND b = 2");
  f = q->where;
  Expr *before = f;
  EXPECT_EQ(split_filter(q, (RTable *)lfirst(q->from), f), nullptr);
  EXPECT_EQ(f, before);

  // Another relation's column, a large value: local.
  q = select("SELECT t.a FROM t, u WHERE t.a = u.a");
  f = q->where;
  EXPECT_NE(split_filter(q, (RTable *)lfirst(q->from), f), nullptr);
  EXPECT_EQ(f, nullptr);
  q = select("SELECT a FROM ht WHERE l IS NULL");
  f = q->where;
  EXPECT_NE(split_filter(q, (RTable *)lfirst(q->from), f), nullptr);
}

TEST_F(PlanBuildTest, HeapScanWithLocalFilter) {
  // A large value is tested where the rows arrive.
  Query *q = select("SELECT a FROM ht WHERE a = 1 AND l IS NULL");
  ScanPath *p = path_of(q);
  Expr *where = q->where;
  Scan *root = build(q, p);
  ASSERT_EQ(root->tag, T_SeqScan);
  auto *s = (SeqScan *)root;
  EXPECT_EQ(s->step_no, 1);
  EXPECT_EQ(exec_thd()->step_no, 2);  // the local filter takes one more
  EXPECT_NE(s->local_filter, nullptr);
  EXPECT_NE(s->filter, nullptr);
  EXPECT_EQ(s->target_num, 2);  // a, then l for the local filter
  EXPECT_EQ(s->path, p);
  EXPECT_EQ(s->plain_read, 1);
  // The path's filter is the remaining part AND the local part.
  ASSERT_NE(p->filter, nullptr);
  EXPECT_EQ(p->filter->tag, T_ExprAnd);
  EXPECT_NE(p->filter, where);
  // The block's reference to a now reads the scan's column 0.
  auto *a = (Expr *)lfirst(q->targets);
  EXPECT_NE(a->eval, nullptr);

  // Without a local filter no extra number is used.
  q = select("SELECT a FROM ht WHERE a = 1");
  exec_thd()->step_no = 0;
  root = build(q, path_of(q));
  EXPECT_EQ(exec_thd()->step_no, 1);
  EXPECT_EQ(((SeqScan *)root)->local_filter, nullptr);
}

TEST_F(PlanBuildTest, DmlScansCopyRowsOut) {
  Query *q = select("SELECT a FROM ht WHERE a = 1");
  ScanPath *p = path_of(q);
  q->kind = QK_UPDATE;
  EXPECT_EQ(build(q, p)->plain_read, 0);
  // A sub-query's scan follows its outermost statement.
  Query *outer = select("SELECT a FROM t");
  outer->kind = QK_DELETE;
  q = select("SELECT a FROM ht");
  q->outer = outer;
  EXPECT_TRUE(plan_in_dml(q));
  outer->kind = QK_SELECT;
  EXPECT_FALSE(plan_in_dml(q));
}

TEST_F(PlanBuildTest, Refusals) {
  // Row ids of a table that is not a heap.
  Query *q = select("SELECT name FROM mon");
  ScanPath *p = path_of(q);
  p->rowids = lappend(nullptr, lfirst(q->targets));
  EXPECT_EQ(raised([&] { build(q, p); }), 1002);

  // Too deep a path: the depth is put back.
  q = select("SELECT a FROM ht");
  p = path_of(q);
  q->depth = PLAN_MAX_PATH_DEPTH;
  EXPECT_EQ(raised([&] { plan_path(ctx_, q, p, exec_thd()->step_no, 1); }), 1217);
  EXPECT_EQ(q->depth, PLAN_MAX_PATH_DEPTH);
  q->depth = 0;
  EXPECT_NE(plan_path(ctx_, q, p, exec_thd()->step_no, 1), nullptr);
  EXPECT_EQ(q->depth, 0);

  // The hierarchical stage sits over the scan.
  q = select("SELECT a FROM ht START WITH a = 1 CONNECT BY PRIOR a = a");
  p = path_of(q);
  Scan *tree = nullptr;
  EXPECT_EQ(raised([&] { tree = build(q, p); }), 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->tag, T_LevelTree);
  // Index joins wait for the index join operator.
  auto *j = (JoinPath *)mc_alloc0(ctx_, sizeof(JoinPath));
  j->tag = T_IdxJoinPath;
  EXPECT_EQ(raised([&] { plan_path(ctx_, q, j, exec_thd()->step_no, 1); }), ERR_NO_SUPPORT);
  j->tag = (NodeTag)399;
  EXPECT_EQ(plan_path(ctx_, q, j, exec_thd()->step_no, 1), nullptr);
}

TEST_F(PlanBuildTest, SubQueryFormReturnsItsBase) {
  // A FROM sub-query using ROWNUM: its SubQry numbers the rows.
  Query *q = select("SELECT a FROM ht");
  q->rownum_used = 1;
  q->parallel = 4;
  Scan *root = plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 2, true);
  EXPECT_EQ(root->tag, T_SeqScan);
  EXPECT_EQ(root->input_side, 2);
  EXPECT_EQ(root->parallel, 4);
  EXPECT_EQ(q->scan, root);
}

TEST_F(PlanBuildTest, DoorPlansThroughTheEntry) {
  plan_build_seam_defaults(g_plan_door);
  Query *q = select("SELECT node FROM mon");
  ScanPath *p = path_of(q);
  Scan *root = g_plan_door.plan_query(ctx_, q, p, exec_thd()->step_no, 1, false);
  EXPECT_EQ(root->tag, T_VTScan);
}

}  // namespace
