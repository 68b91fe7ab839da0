// MergeJoin over two OrderBy inputs (label, rewind and marks): the inner,
// left and full kinds against the pair-by-pair reference, with duplicate
// keys on both sides (groups paired again), NULL keys and a residual
// filter; the explanation text.
#include "exec/join_env.h"
#include "exec/ops/merge_join.h"
#include "exec/ops/order_by.h"

namespace {

class MergeJoinTest : public JoinTest {
 protected:
  OrderBy *sorted_on_key(RowsScan *in) {
    Eval **t = cols_of({{in, 0}, {in, 1}});
    return new (mem_) OrderBy(mem_, in, 2, t, key(0, TID_I4, 1), 0, false, 0, true, (uint16_t)++steps_, 1);
  }
  MergeJoin *merge_join(const std::vector<IntRow> &P, const std::vector<IntRow> &B, int kind, bool resid) {
    OrderBy *p = sorted_on_key(rows_scan(P, 2)), *b = sorted_on_key(rows_scan(B, 2));
    auto *cmps = (CmpFunc *)mc_alloc0(mem_, sizeof(CmpFunc));
    cmps[0] = get_type_by_id(TID_I4)->cmp_func;
    Eval *cond = oper("=", col(p, 0), col(b, 0));
    Eval *r = resid ? oper(">", col(b, 1), col(p, 1)) : nullptr;
    return new (mem_) MergeJoin(mem_, 4, targets(p, b), p, b, 1, cols_of({{p, 0}}), cols_of({{b, 0}}), cmps, cond, r,
                                kind);
  }
};

TEST_F(MergeJoinTest, Kinds_AgainstReference) {
  std::vector<IntRow> P = P_, B = B_;
  P.push_back({2, 30});  // three outer rows of key 2: the group paired three times
  B.push_back({2, 35});
  for (int kind = 0; kind <= 2; ++kind)
    for (bool resid : {false, true})
      for (int empty = 0; empty < 3; ++empty) {
        std::vector<IntRow> p = empty == 1 ? std::vector<IntRow>{} : P;
        std::vector<IntRow> b = empty == 2 ? std::vector<IntRow>{} : B;
        EXPECT_EQ(sorted(drain(merge_join(p, b, kind, resid))), reference(p, b, kind, resid))
            << "kind " << kind << " resid " << resid << " empty " << empty;
      }
}

TEST_F(MergeJoinTest, ExplainText) {
  MergeJoin *j = merge_join(P_, B_, 1, false);
  j->est_cost = 12.4;
  j->est_rows = 7;
  char buf[128];
  j->explain(buf, sizeof buf);
  EXPECT_STREQ(buf, "MergeJoin[(1 1) cost=12,result_num=7]");
}

}  // namespace
