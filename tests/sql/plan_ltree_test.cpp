// The hierarchical stage: PRIOR key pairs on either side and the 1145
// refusals, the rows each expression reads (input, parent, own row),
// ORDER SIBLINGS BY as the tree's sort items (no sort operator) and its
// 237 refusals, SYS_CONNECT_BY_PATH carrying its column, step numbers and
// sides under a sort, and the WHERE conjuncts held back for after the
// build.
#include "catalog/core/cata_rec.h"
#include "exec/expr/eval.h"
#include "exec/ops/level_tree.h"
#include "exec/ops/order_by.h"
#include "plan_env.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_util.h"

namespace {

class PlanLtreeTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    auto &tabs = fake_catalog()->tables;
    if (!tabs.count("LTT")) {
      // Planned, never run: the scan keeps only the ids a table record
      // holds first.
      auto *heap = (ZMDBObj *)mc_alloc0(g_mem, 4096);
      heap->db_id = 1;
      heap->obj_id = 131;
      CataTable *t = FakeCatalog::make("LTT", 131, {col("ID", SysTypeI4, -1), col("BOSS", SysTypeI4, -1),
                                                   col("NAME", SysTypeChar, 10), col("DOC", SysTypeClob, -1),
                                                    col("UP", SysTypeI8, -1)});
      t->handle = heap;
      tabs["LTT"] = t;
    }
  }
  // The one relation's scan path, reading every column the block uses.
  ScanPath *path_of(Query *q) {
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    p->rows = 100;
    auto add = [&](Expr *e) {
      if (e) traver_expr(e, pick_fields, p->rel, &p->out_cols);
    };
    for (List *c = q->targets; c; c = c->next) add((Expr *)lfirst(c));
    for (List *c = q->order_by; c; c = c->next) add(((SortClause *)lfirst(c))->expr);
    add(q->connect_by);
    add(q->start_with);
    add(q->keep);
    return p;
  }
  Scan *build(const char *sql, Query **out = nullptr) {
    Query *q = select(sql);
    if (out) *out = q;
    exec_thd()->step_no = 0;
    return plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false);
  }
  static int tree_col(const Eval *e, int32_t kind) {
    return e && e->kind == kind ? ((const EvTreeCol *)e)->col_no : -1;
  }
};

TEST_F(PlanLtreeTest, KeyPair_EitherSide_ReadsParentAndCandidate) {
  for (const char *sql : {"SELECT name FROM ltt START WITH boss IS NULL CONNECT BY PRIOR id = boss",
                          "SELECT name FROM ltt START WITH boss IS NULL CONNECT BY boss = PRIOR id"}) {
    Query *q = nullptr;
    auto *t = dynamic_cast<LevelTree *>(build(sql, &q));
    ASSERT_NE(t, nullptr) << sql;
    ASSERT_EQ(t->key_num, 1) << sql;
    // id and boss are read from the tree's own rows from here on.
    auto *op = (ExprOp *)q->connect_by;
    Expr *prior = op->left->tag == T_ExprPrior ? op->left : op->right;
    Expr *id = ((ExprUnary *)prior)->arg, *boss = prior == op->left ? op->right : op->left;
    int id_col = tree_col((Eval *)id->eval, EV_LTREE_COL), boss_col = tree_col((Eval *)boss->eval, EV_LTREE_COL);
    EXPECT_GE(id_col, LevelTree::FIRST_COL) << sql;
    EXPECT_GE(boss_col, LevelTree::FIRST_COL) << sql;
    EXPECT_EQ(tree_col(t->prior_keys[0], EV_PRIOR_COL), id_col) << sql;
    EXPECT_EQ(tree_col(t->row_keys[0], EV_LTREE_COL), boss_col) << sql;
    // START WITH reads the input row; the carried columns too.
    ASSERT_NE(t->start_cond, nullptr);
    EXPECT_EQ(t->col_num, 3) << sql;
    for (int i = 0; i < t->col_num; ++i) EXPECT_EQ(t->cols[i]->kind, EV_SCAN_DATA) << sql;
    // The selected name reads the tree's output row.
    Eval *name = plan_expr(ctx_, (Expr *)lfirst(q->targets));
    ASSERT_EQ(name->kind, EV_SCAN_DATA);
    EXPECT_EQ(((EvScanData *)name)->scan, t);
    EXPECT_FALSE(t->no_cycle);
  }
  auto *t = dynamic_cast<LevelTree *>(build("SELECT name FROM ltt CONNECT BY NOCYCLE PRIOR id = boss"));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->no_cycle);
  EXPECT_EQ(t->start_cond, nullptr);
  // INTEGER against BIGINT: PRIOR id under the unifying cast is still the
  // PRIOR side.
  t = nullptr;
  EXPECT_EQ(raised([&] { t = dynamic_cast<LevelTree *>(build("SELECT name FROM ltt CONNECT BY PRIOR id = up")); }), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->key_num, 1);
  EXPECT_EQ(t->prior_keys[0]->type, t->row_keys[0]->type);
}

TEST_F(PlanLtreeTest, NoPriorEquality_1145) {
  for (const char *sql : {"SELECT name FROM ltt CONNECT BY PRIOR id = PRIOR boss",
                          "SELECT name FROM ltt CONNECT BY PRIOR id > boss",
                          "SELECT name FROM ltt CONNECT BY id = boss"})
    EXPECT_EQ(raised([&] { build(sql); }), 1145) << sql;
}

TEST_F(PlanLtreeTest, OrderSiblingsBy_TreeSortsNoSortOperator) {
  Query *q = nullptr;
  auto *t = dynamic_cast<LevelTree *>(
      build("SELECT LEVEL, name FROM ltt START WITH boss IS NULL CONNECT BY PRIOR id = boss ORDER SIBLINGS BY name DESC, id",
            &q));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(q->order_by, nullptr);
  ASSERT_NE(t->sibling_order, nullptr);
  ASSERT_NE(t->sibling_order->next, nullptr);
  EXPECT_EQ(t->sibling_order->next->next, nullptr);
  // name is the first carried column, id comes from CONNECT BY after it.
  EXPECT_EQ(t->sibling_order->col_no, LevelTree::FIRST_COL);
  EXPECT_EQ(t->sibling_order->dir, -1);
  EXPECT_NE(t->sibling_order->cmp, nullptr);
  EXPECT_GT(t->sibling_order->next->col_no, LevelTree::FIRST_COL);
  EXPECT_EQ(t->sibling_order->next->dir, 1);
  // A plain ORDER BY stays a sort above the tree: scan 1, tree 2, sort 3.
  auto *sort = dynamic_cast<OrderBy *>(build("SELECT LEVEL, name FROM ltt CONNECT BY PRIOR id = boss ORDER BY name"));
  ASSERT_NE(sort, nullptr);
  auto *below = dynamic_cast<LevelTree *>(sort->child);
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->sibling_order, nullptr);
  EXPECT_EQ(below->child->step_no, 1);
  EXPECT_EQ(below->step_no, 2);
  EXPECT_EQ(below->input_side, 1);
  EXPECT_EQ(sort->step_no, 3);
  // Not a column of the block, or a type without compare function.
  for (const char *sql : {"SELECT name FROM ltt CONNECT BY PRIOR id = boss ORDER SIBLINGS BY id + 1",
                          "SELECT name FROM ltt CONNECT BY PRIOR id = boss ORDER SIBLINGS BY doc"})
    EXPECT_EQ(raised([&] { build(sql); }), 237) << sql;
}

TEST_F(PlanLtreeTest, PseudoColumns_PathCarriesItsColumn) {
  Query *q = nullptr;
  LevelTree *t = nullptr;
  int err = raised([&] { t = dynamic_cast<LevelTree *>(build(
      "SELECT id, SYS_CONNECT_BY_PATH(name, '/'), CONNECT_BY_ROOT(id), LEVEL, CONNECT_BY_ISLEAF, CONNECT_BY_ISCYCLE, "
      "PRIOR id FROM ltt CONNECT BY PRIOR id = boss",
      &q)); });
  ASSERT_EQ(err, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->target_num, 7);
  // name is not selected, yet the path's operand is carried (once, after
  // id; boss comes from CONNECT BY).
  EXPECT_EQ(t->col_num, 3);
  ASSERT_EQ(t->targets[1]->kind, EV_CONNECT_PATH);
  EXPECT_EQ(((EvConnectPath *)t->targets[1])->col_no, LevelTree::FIRST_COL + 1);
  EXPECT_EQ(tree_col(t->targets[2], EV_CONNECT_ROOT), LevelTree::FIRST_COL);
  EXPECT_EQ(tree_col(t->targets[3], EV_LTREE_COL), 1);
  EXPECT_EQ(tree_col(t->targets[4], EV_LTREE_COL), 3);
  EXPECT_EQ(tree_col(t->targets[5], EV_LTREE_COL), 2);
  EXPECT_EQ(tree_col(t->targets[6], EV_PRIOR_COL), LevelTree::FIRST_COL);
}

TEST_F(PlanLtreeTest, WhereHeldForAfterTheBuild) {
  // One relation: every conjunct moves, LEVEL included.
  Query *q = select("SELECT name FROM ltt WHERE name <> 'x' AND LEVEL > 1 CONNECT BY PRIOR id = boss");
  hier_hold_where(q);
  EXPECT_EQ(q->where, nullptr);
  ASSERT_NE(q->keep, nullptr);
  EXPECT_EQ(length(expand_and_expr(q->keep)), 2);
  exec_thd()->step_no = 0;
  auto *t = dynamic_cast<LevelTree *>(plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false));
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->filter, nullptr);
  // Two relations: the join stays to make the input; ROWNUM stays below.
  q = select("SELECT a.name FROM ltt a, ltt b WHERE a.id = b.boss AND b.name <> 'x' AND ROWNUM < 5 "
             "CONNECT BY PRIOR a.id = a.boss");
  hier_hold_where(q);
  EXPECT_EQ(length(expand_and_expr(q->where)), 2);
  EXPECT_EQ(length(expand_and_expr(q->keep)), 1);
  // Without CONNECT BY nothing moves.
  q = select("SELECT name FROM ltt WHERE name <> 'x'");
  hier_hold_where(q);
  EXPECT_NE(q->where, nullptr);
  EXPECT_EQ(q->keep, nullptr);
}

// The select list's LEVEL is the analyser's named copy of the GROUP BY
// key: it must read the grouping's key, not the drained tree below.
TEST_F(PlanLtreeTest, GroupByLevel_TargetCopyReadsTheKey) {
  Query *q = nullptr;
  Scan *root = build("SELECT LEVEL, COUNT(*) FROM ltt CONNECT BY PRIOR id = boss GROUP BY LEVEL", &q);
  ASSERT_EQ(root->tag, T_HashGroup);
  auto *target = (Expr *)lfirst(q->targets);
  ASSERT_NE(target, lfirst(q->group_exprs));
  Eval *t = plan_expr(ctx_, target);
  ASSERT_EQ(t->kind, EV_SCAN_DATA);
  EXPECT_EQ(((EvScanData *)t)->scan, root);
  EXPECT_EQ(((EvScanData *)t)->col, 0);
}

// ROWNUM numbers the input rows: it is carried through the tree like a
// column, so the rows above read each row's own number.
TEST_F(PlanLtreeTest, Rownum_CarriedThroughTheTree) {
  Query *q = select("SELECT name, ROWNUM FROM ltt CONNECT BY PRIOR id = boss");
  q->rownum_used = 1;
  exec_thd()->step_no = 0;
  auto *t = dynamic_cast<LevelTree *>(plan_query(ctx_, q, path_of(q), exec_thd()->step_no, 1, false));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->child->tag, T_SubQry);
  Eval *rn = plan_expr(ctx_, (Expr *)lfirst(q->targets->next));
  ASSERT_EQ(rn->kind, EV_SCAN_DATA);
  EXPECT_EQ(((EvScanData *)rn)->scan, t);
}

}  // namespace
