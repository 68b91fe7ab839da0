// The DISTINCT stage without ORDER BY: a Distinct over the block's stack,
// its capacity from the child's row estimate within 200 .. 1,048,576, its
// targets re-bound so the block reads the distinct rows; run end to end
// over a virtual table.
#include <set>

#include "catalog/core/cata_rec.h"
#include "exec/ops/distinct.h"
#include "exec/scan/vtab_rows.h"
#include "plan_env.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_util.h"

namespace {

class PlanDistinctTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    add_monitor_table("MON");
  }
  ScanPath *scan_path(Query *q, double rows) {
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    p->filter = q->where;
    p->rows = rows;
    for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, p->rel, &p->out_cols);
    return p;
  }
  // The block's first target over every row of the tree.
  std::vector<std::string> first_col(Query *q, Scan *root) {
    Eval *t = plan_expr(ctx_, (Expr *)lfirst(q->targets));
    std::vector<std::string> rows;
    each_row(root, [&](char *frame) {
      ZMVar v{};
      compute_expr(t, &v, frame);
      rows.push_back(var_is_null(&v) ? "NULL" : std::string((const char *)var_ptr(&v), var_len(&v)));
      var_release(&v);
    });
    return rows;
  }
};

TEST_F(PlanDistinctTest, CapacityWithinBounds) {
  const std::pair<double, uint32_t> cases[] = {
      {0, 200}, {-5, 200}, {10, 200}, {200, 200}, {5000.7, 5000}, {1048576, 1048576}, {5000000, 1048576}, {1e12, 1048576},
  };
  for (auto &c : cases) EXPECT_EQ(plan_distinct_capacity(c.first), c.second) << c.first;
}

TEST_F(PlanDistinctTest, DistinctOverTheScan_EachValueOnce) {
  Query *q = select("SELECT DISTINCT node FROM mon");
  ScanPath *p = scan_path(q, 10);
  exec_thd()->step_no = 0;
  Scan *root = plan_query(ctx_, q, p, exec_thd()->step_no, 1, false);
  ASSERT_EQ(root->tag, T_Distinct);
  auto *d = (Distinct *)root;
  EXPECT_EQ(d->child->tag, T_VTScan);
  EXPECT_EQ(d->bucket_num, 200u);
  EXPECT_EQ(d->step_no, 2);
  EXPECT_EQ(d->input_side, 1);
  EXPECT_EQ(d->target_num, 1);
  // Every monitor row is of this node: one distinct value.
  std::vector<std::string> rows = first_col(q, root);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size());
}

}  // namespace
