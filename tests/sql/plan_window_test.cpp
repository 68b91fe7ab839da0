// The window stage: one Window over the scan, functions sharing PARTITION
// BY and ORDER BY in one group, the output positions the block's window
// calls and columns are re-bound to, the cross-type compare of a RANGE
// bound, and a negative constant ROWS offset (1248).
#include <functional>

#include "catalog/core/cata_rec.h"
#include "exec/expr/eval.h"
#include "exec/ops/window.h"
#include "plan_env.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_util.h"
#include "types/numeric_type.h"

namespace {

class PlanWindowTest : public PlanTest {
 protected:
  void SetUp() override {
    PlanTest::SetUp();
    auto &tabs = fake_catalog()->tables;
    if (!tabs.count("WHT")) {
      auto *heap = (ZMDBObj *)mc_alloc0(g_mem, 4096);
      heap->db_id = 1;
      heap->obj_id = 117;
      CataTable *h = FakeCatalog::make("WHT", 117, {col("A", SysTypeI4, -1), col("B", SysTypeI4, -1)});
      h->handle = heap;
      tabs["WHT"] = h;
    }
  }
  Window *window_of(const char *sql, Query **out = nullptr) {
    Query *q = select(sql);
    auto *p = (ScanPath *)mc_alloc0(ctx_, sizeof(ScanPath));
    p->tag = T_ScanPath;
    p->rel = (RTable *)lfirst(q->from);
    for (List *c = q->targets; c; c = c->next) traver_expr((Expr *)lfirst(c), pick_fields, p->rel, &p->out_cols);
    Scan *s = plan_query(ctx_, q, p, exec_thd()->step_no, 1, false);
    if (out) *out = q;
    EXPECT_EQ(s->tag, T_Window);
    return (Window *)s;
  }
  int raised(const std::function<void()> &f) {
    try {
      f();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
};

TEST_F(PlanWindowTest, OneClause_OneGroup_OutputsRebound) {
  Query *q = nullptr;
  Window *w = window_of("SELECT a, RANK() OVER (PARTITION BY b ORDER BY a), SUM(a) OVER (PARTITION BY b ORDER BY a), "
                        "ROW_NUMBER() OVER (ORDER BY b) FROM wht", &q);
  ASSERT_EQ(w->grp_num, 2);
  EXPECT_EQ(w->grps[0].fun_num, 2);
  EXPECT_EQ(w->grps[0].parti_num, 1);
  EXPECT_EQ(w->grps[0].order_num, 2);
  EXPECT_EQ(w->grps[0].key_num, 3);  // b, a, SUM's argument
  EXPECT_EQ(w->grps[0].funs[1].arg_col, 3);
  EXPECT_EQ(w->grps[0].funs[1].peer, 1);  // ordered default: the last peer
  EXPECT_EQ(w->grps[1].fun_num, 1);
  EXPECT_EQ(w->step_no, 2);  // the scan is step 1
  // Targets read the Window: a passes through after the three functions.
  int want[] = {3, 0, 1, 2};
  int i = 0;
  for (List *c = q->targets; c; c = c->next, ++i) {
    auto *ev = (EvScanData *)plan_expr(ctx_, (Expr *)lfirst(c));
    ASSERT_EQ(ev->kind, EV_SCAN_DATA);
    EXPECT_EQ(ev->scan, w);
    EXPECT_EQ(ev->col, want[i]);
  }
  EXPECT_EQ(w->target_num, 4);
}

TEST_F(PlanWindowTest, RangeBound_CrossTypeCompare_NegativeRowsOffset) {
  Window *w = window_of("SELECT COUNT(a) OVER (ORDER BY a RANGE BETWEEN 1.5 PRECEDING AND CURRENT ROW) FROM wht");
  const CmpItem *first = w->grps[0].cmp;
  EXPECT_EQ(first->cmp2, w_int_cmp_numeric_op);
  EXPECT_NE(w->grps[0].funs[0].bound1, nullptr);
  // LAST_VALUE keeps its ordered default to the last peer; FIRST_VALUE has no need.
  w = window_of("SELECT LAST_VALUE(a) OVER (ORDER BY b), FIRST_VALUE(a) OVER (ORDER BY b) FROM wht");
  EXPECT_EQ(w->grps[0].funs[0].peer, 1);
  EXPECT_EQ(w->grps[0].funs[1].peer, 0);
  EXPECT_EQ(raised([&] { window_of("SELECT COUNT(a) OVER (ORDER BY a ROWS BETWEEN -2 PRECEDING AND CURRENT ROW) FROM wht"); }),
            1248);
}

}  // namespace
