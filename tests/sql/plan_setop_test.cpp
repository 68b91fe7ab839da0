// Set-operation paths: one SetOper over the two sides (input sides 1 and
// 2, its own step after theirs), recorded on the relation and returned
// again for a second path over it; run end to end over a virtual table.
#include "catalog/core/cata_rec.h"
#include "exec/ops/set_oper.h"
#include "exec/scan/vtab_rows.h"
#include "plan_env.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_util.h"

namespace {

class PlanSetOpTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    add_monitor_table("MON");
  }
  ScanPath *side(Query *q) {
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, p->rel, &p->out_cols);
    return p;
  }
  int64_t count_rows(Scan *root) {
    int64_t n = 0;
    each_row(root, [&](char *) { ++n; });
    return n;
  }
};

TEST_F(PlanSetOpTest, OneSetOperOverBothSides) {
  struct Case {
    int32_t kind;
    bool all;
    int64_t rows;  // every monitor row has this node's number
  };
  const Case cases[] = {{SETOP_UNION, false, 1}, {SETOP_UNION, true, 2 * SYS_MONITOR_NUM},
                        {SETOP_INTERSECT, false, 1}, {SETOP_EXCEPT, false, 0},
                        {SETOP_INTERSECT, true, SYS_MONITOR_NUM}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " all " << c.all);
    Query *l = select("SELECT node FROM mon");
    Query *r = select("SELECT node FROM mon");
    auto *rel = (RSetOp *)mc_alloc0(ctx_, sizeof(RSetOp));
    rel->tag = T_RSetOp;
    rel->kind = c.kind;
    rel->all = c.all;
    auto *p = (SetOpPath *)mc_alloc0(ctx_, sizeof(SetOpPath));
    p->tag = T_SetOpPath;
    p->rel = rel;
    p->left = side(l);
    p->right = side(r);
    p->rows = 7;
    exec_thd()->step_no = 0;
    Scan *s = plan_path(ctx_, l, p, exec_thd()->step_no, 1);
    ASSERT_EQ(s->tag, T_SetOper);
    auto *so = (SetOper *)s;
    EXPECT_EQ(so->left->input_side, 1);
    EXPECT_EQ(so->right->input_side, 2);
    EXPECT_EQ(so->step_no, 3);
    EXPECT_EQ(so->target_num, 1);
    EXPECT_EQ(so->est_rows, 7);
    EXPECT_EQ(rel->scan, so);
    // Planned once: a second path over the relation gets the same operator.
    EXPECT_EQ(plan_path(ctx_, l, p, exec_thd()->step_no, 1), s);
    EXPECT_EQ(exec_thd()->step_no, 3);
    EXPECT_EQ(count_rows(s), c.rows);
  }
}

}  // namespace
