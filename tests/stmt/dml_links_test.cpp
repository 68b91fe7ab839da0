// DmlLinks, the end of one execution of a plan: each of the statement's
// sub-query links gives back its prepared result and memo.
#include <vector>

#include "runtime/sga.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_common.h"
#include "tests/exec/sub_lk_env.h"

namespace {

using DmlLinksTest = SubLkEnv;

// The executor ends every execution of a plan by ending its links: the
// hash rows go back to the work memory pool, the memo is forgotten, and
// the next execution on the same frame (the next parameter group of an
// array request) runs each sub-query again instead of answering from the
// last group's rows.
TEST_F(DmlLinksTest, PlanEnd_ReleasesPreparedResultAndMemo) {
  std::vector<int32_t> rows;
  for (int i = 0; i < 2500; ++i) rows.push_back(i * 2);
  SubLk *in = link(SLK_ANY, ROP_EQ, one_col(rows), 4998, false);
  RowsScan *in_sub = sub_;
  SubLk *memo = link(SLK_EXISTS, ROP_NONE, one_col({1}), 0, true, false);
  RowsScan *memo_sub = sub_;
  memo->mode = 8;
  memo->key_num = 1;
  memo->key_exprs = (Eval **)mc_alloc0(mem_, sizeof(Eval *));
  memo->key_exprs[0] = int_const(3);
  memo->key_cmps = (CmpFunc *)mc_alloc0(mem_, sizeof(CmpFunc));
  memo->key_cmps[0] = get_type_by_id(TID_I4)->cmp_func;
  PlanCell cells[2] = {{&cells[1], &cells[1], in}, {nullptr, nullptr, memo}};
  DMLNode plan{};
  plan.links = reinterpret_cast<List *>(&cells[0]);

  auto free_blocks = [] {
    int32_t total, free_blks, largest, size;
    get_sga_mem_info(&total, &free_blks, &largest, &size);
    return free_blks;
  };
  const int32_t free0 = free_blocks();
  char *f = frame();
  for (int run = 1; run <= 2; ++run) {
    {
      DmlLinks end(&plan, f);
      EXPECT_EQ(truth(in, f), T);
      EXPECT_EQ(truth(memo, f), T);
      EXPECT_EQ(truth(memo, f), T);
      EXPECT_LT(free_blocks(), free0) << "rows past the first 2,000 hold work memory";
    }
    EXPECT_EQ(free_blocks(), free0) << "run " << run;
    EXPECT_EQ(in_sub->begins, run);
    EXPECT_EQ(memo_sub->begins, run);
  }
}

}  // namespace
