// SubQry: targets over the child's rows, the stop condition that ends the
// output (a ROWNUM bound), the filter that skips rows without numbering
// them, a constant false filter, and a query without a FROM tree.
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

}  // namespace
