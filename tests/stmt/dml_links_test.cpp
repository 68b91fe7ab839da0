// DmlLinks, the end of one execution of a plan: each of the statement's
// sub-query links gives back its prepared result and memo.
#include <vector>

#include "exec/exec_doors.h"
#include "exec/ops/sub_lk.h"
#include "runtime/sga.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_common.h"
#include "tests/exec/op_env.h"

namespace {

constexpr int T = SLK_TRUE, F = SLK_FALSE, U = SLK_UNKNOWN;
constexpr int NUL_ANSWER = -2;  // a NULL cell

// The planner's mode for an uncorrelated link.
int32_t mode_of(int32_t kind, int32_t cmp) {
  if (kind == SLK_ONE_CMP) return 3;
  if (kind != SLK_ANY && kind != SLK_ALL) return 0;
  bool any = kind == SLK_ANY;
  switch (cmp) {
    case ROP_EQ: return any ? 6 : 4;
    case ROP_GT:
    case ROP_GE: return any ? 1 : 2;
    case ROP_LT:
    case ROP_LE: return any ? 2 : 1;
    default: return any ? 5 : 6;
  }
}

class DmlLinksTest : public OpTest {
 protected:
  void SetUp() override {
    OpTest::SetUp();
    saved_exec_doors_ = exec_doors();
  }
  void TearDown() override {
    set_exec_doors(saved_exec_doors_);
    OpTest::TearDown();
  }
  ExecDoors saved_exec_doors_{};

  Eval *int_const(int32_t v) {
    ZMVar c{};
    if (v != NUL) var_set_scalar<int32_t>(&c, v);
    return make_const_node(mem_, v == NUL ? nullptr : &c, TID_I4);
  }

  // A link over one-column rows; `left` NUL is a NULL outer value, and no
  // left at all when `with_left` is false.
  SubLk *link(int32_t kind, int32_t cmp, std::vector<IntRow> rows, int32_t left, bool correlated,
              bool with_left = true, int cols = 1) {
    sub_ = rows_scan(std::move(rows), cols);
    std::vector<std::pair<Scan *, int>> refs;
    for (int i = 0; i < cols; ++i) refs.push_back({sub_, i});
    Eval **tgts = cols_of(refs);
    int n = with_left ? 1 : 0;
    auto **lefts = (Eval **)mc_alloc0(mem_, sizeof(Eval *) * 2);
    auto *cmps = (CmpFunc *)mc_alloc0(mem_, sizeof(CmpFunc) * 2);
    lefts[0] = int_const(left);
    cmps[0] = get_type_by_id(TID_I4)->cmp_func;
    int32_t mode = correlated ? 0 : mode_of(kind, cmp);
    SubLk *l = make_sublk(mem_, kind, cmp, lefts, tgts, cmps, n, cols, sub_, correlated, 0, mode);
    auto *pos = (int32_t *)mc_alloc0(mem_, sizeof(int32_t) * (size_t)cols);
    for (int i = 0; i < cols; ++i) pos[i] = i;
    l->positions = pos;
    l->pos_num = cols;
    if (mode == 6) l->key_num = n;
    return l;
  }

  // The link's answer in a fresh frame: T, F, U, or NUL_ANSWER.
  int truth(SubLk *l, char *f) {
    ZMVar r{};
    sublk_eval(l, f, &r);
    if (var_is_null(&r)) return NUL_ANSWER;
    return (int8_t)r.data.b[0] > 0 ? T : ((int8_t)r.data.b[0] < 0 ? U : F);
  }

  static std::vector<IntRow> one_col(const std::vector<int32_t> &v) {
    std::vector<IntRow> out;
    for (int32_t x : v) out.push_back({x});
    return out;
  }

  RowsScan *sub_ = nullptr;
};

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
