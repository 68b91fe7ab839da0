// Test set-up of the sub-query links: a link over one-column rows, with or
// without its left value, and its three-valued answer in a fresh frame.
#pragma once

#include <vector>

#include "exec/exec_doors.h"
#include "exec/ops/sub_lk.h"
#include "op_env.h"

inline constexpr int T = SLK_TRUE, F = SLK_FALSE, U = SLK_UNKNOWN;
inline constexpr int NUL_ANSWER = -2;  // a NULL cell

// The planner's mode for an uncorrelated link.
inline int32_t mode_of(int32_t kind, int32_t cmp) {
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

class SubLkEnv : public OpTest {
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
  int truth(SubLk *l) { return truth(l, frame()); }

  static std::vector<IntRow> one_col(const std::vector<int32_t> &v) {
    std::vector<IntRow> out;
    for (int32_t x : v) out.push_back({x});
    return out;
  }

  RowsScan *sub_ = nullptr;
};
