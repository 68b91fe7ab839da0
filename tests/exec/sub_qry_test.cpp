// SubQry: targets over the child's rows, the stop condition that ends the
// output (a ROWNUM bound), the filter that skips rows without numbering
// them, a constant false filter, a query without a FROM tree, and the
// LIMIT/OFFSET counts over the rows that pass.
#include "exec/ops/sub_qry.h"
#include "op_env.h"
#include "types/registry.h"

namespace {

class SubQryTest : public OpTest {
 protected:
  Eval *int_const(int32_t v) {
    ZMVar c{};
    var_set_scalar<int32_t>(&c, v);
    return make_const_node(mem_, &c, TID_I4);
  }
  Eval *cmp(const char *op, Eval *l, Eval *r) {
    const Operator *o = get_operator(op, get_type_by_id(TID_I4), get_type_by_id(TID_I4));
    return make_oper_node(mem_, o, l, r, nullptr);
  }
  SubQry *over(RowsScan *in, Eval *filter, Eval *stop) {
    auto *sq = new (mem_) SubQry(mem_, in, 1, cols_of({{in, 0}}), filter, stop, (uint16_t)++steps_, 1);
    return sq;
  }
  RowsScan *ten() {
    std::vector<IntRow> r;
    for (int i = 1; i <= 10; ++i) r.push_back({i});
    return rows_scan(r, 1);
  }
};

TEST_F(SubQryTest, RownumBoundAndFilter) {
  struct Case {
    const char *id;
    int bound;       // ROWNUM <= bound; 0: no stop condition
    int above;       // filter k > above; 0: none
    std::vector<IntRow> rows;
  } cases[] = {
      {"bound", 3, 0, {{1}, {2}, {3}}},
      {"bound-and-filter", 3, 5, {{6}, {7}, {8}}},
      {"filter-only", 0, 8, {{9}, {10}}},
      {"bound-past-end", 20, 7, {{8}, {9}, {10}}},
  };
  for (const Case &c : cases) {
    RowsScan *in = ten();
    SubQry *sq = over(in, nullptr, nullptr);
    if (c.bound) sq->stop_cond = cmp("<=", make_rownum_node(mem_, sq), int_const(c.bound));
    if (c.above) sq->filter = cmp(">", col(in, 0), int_const(c.above));
    EXPECT_EQ(drain(sq), c.rows) << c.id;
  }
}

TEST_F(SubQryTest, StopEndsTheOutputForGood) {
  // ROWNUM = 1: the second call's candidate fails and the output ends,
  // though no later row could be numbered 1 either.
  RowsScan *in = ten();
  SubQry *sq = over(in, nullptr, nullptr);
  sq->stop_cond = cmp("=", make_rownum_node(mem_, sq), int_const(1));
  EXPECT_EQ(drain(sq), (std::vector<IntRow>{{1}}));
  EXPECT_EQ(in->nexts, 2);
}

TEST_F(SubQryTest, RescanNumbersFromOne) {
  RowsScan *in = ten();
  SubQry *sq = over(in, nullptr, nullptr);
  sq->stop_cond = cmp("<=", make_rownum_node(mem_, sq), int_const(2));
  char *f = frame();
  sq->init(f);
  EXPECT_EQ(pass(sq, f), (std::vector<IntRow>{{1}, {2}}));
  EXPECT_EQ(pass(sq, f), (std::vector<IntRow>{{1}, {2}}));
  sq->stop(f);
  sq->clean(f);
}

TEST_F(SubQryTest, ConstantFalseFilter_ChildNeverBegun) {
  RowsScan *in = ten();
  ZMVar no{};
  var_set_bool(&no, 0);
  SubQry *sq = over(in, make_const_node(mem_, &no, TID_BOOL), nullptr);
  EXPECT_TRUE(drain(sq).empty());
  EXPECT_EQ(in->begins, 0);
}

TEST_F(SubQryTest, NoChild_OneRowOfTargets) {
  auto *sq = new (mem_) SubQry(mem_, nullptr, 1, nullptr, nullptr, nullptr, 1, 1);
  auto **t = (Eval **)mc_alloc0(mem_, sizeof(Eval *));
  t[0] = int_const(7);
  sq->targets = t;
  EXPECT_EQ(drain(sq), (std::vector<IntRow>{{7}}));
}

TEST_F(SubQryTest, LimitAndSkip) {
  struct Case {
    const char *id;
    int64_t limit, skip;
    int above;        // filter k > above; 0: none
    std::vector<IntRow> rows;
    int child_nexts;  // the child is not read past the limit
  } cases[] = {
      {"limit", 3, 0, 0, {{1}, {2}, {3}}, 3},
      {"skip-then-limit", 2, 3, 0, {{4}, {5}}, 5},
      {"skip-only", -1, 8, 0, {{9}, {10}}, 11},
      {"limit-0", 0, 0, 0, {}, 0},
      {"skip-past-end", 5, 20, 0, {}, 11},
      {"counts-rows-that-pass", 2, 1, 4, {{6}, {7}}, 7},
  };
  for (const Case &c : cases) {
    RowsScan *in = ten();
    SubQry *sq = over(in, nullptr, nullptr);
    sq->limit = c.limit;
    sq->skip = c.skip;
    if (c.above) sq->filter = cmp(">", col(in, 0), int_const(c.above));
    EXPECT_EQ(drain(sq), c.rows) << c.id;
    EXPECT_EQ(in->nexts, c.child_nexts) << c.id;
  }
}

TEST_F(SubQryTest, LimitHoldsAgainOnEveryPass) {
  // A correlated sub-query begins its tree once per outer row.
  RowsScan *in = ten();
  SubQry *sq = over(in, nullptr, nullptr);
  sq->limit = 2;
  sq->skip = 1;
  char *f = frame();
  sq->init(f);
  EXPECT_EQ(pass(sq, f), (std::vector<IntRow>{{2}, {3}}));
  EXPECT_EQ(pass(sq, f), (std::vector<IntRow>{{2}, {3}}));
  sq->stop(f);
  sq->clean(f);
}

TEST_F(SubQryTest, NoChild_LimitAndSkipTakeTheRow) {
  struct Case {
    int64_t limit, skip;
    size_t rows;
  } cases[] = {{-1, 0, 1}, {1, 0, 1}, {0, 0, 0}, {5, 1, 0}};
  for (const Case &c : cases) {
    auto *sq = new (mem_) SubQry(mem_, nullptr, 1, nullptr, nullptr, nullptr, 1, 1);
    auto **t = (Eval **)mc_alloc0(mem_, sizeof(Eval *));
    t[0] = int_const(7);
    sq->targets = t;
    sq->limit = c.limit;
    sq->skip = c.skip;
    EXPECT_EQ(drain(sq).size(), c.rows) << c.limit << " " << c.skip;
  }
}

}  // namespace
