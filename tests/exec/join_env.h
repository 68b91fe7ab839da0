// Join test set-up: inputs of rows {k, v}, a join on P.k = B.k with an
// optional residual filter B.v > P.v, and the reference result of each
// join kind computed pair by pair (SQL NULL rules), compared as sorted
// multisets of output rows {P.k, P.v, B.k, B.v}.
#pragma once

#include <algorithm>
#include <vector>

#include "exec/op_env.h"
#include "types/registry.h"

class JoinTest : public OpTest {
 protected:
  Eval *oper(const char *op, Eval *l, Eval *r) {
    Operator *o = get_operator(op, SysTypeI4, SysTypeI4);
    EXPECT_NE(o, nullptr) << op;
    Eval *e = make_oper_node(mem_, o, l, r, nullptr);
    e->type = o->result->type_id;
    return e;
  }
  // Output rows P.k, P.v, B.k, B.v.
  Eval **targets(Scan *p, Scan *b) { return cols_of({{p, 0}, {p, 1}, {b, 0}, {b, 1}}); }

  static bool eq(int32_t a, int32_t b) { return a != NUL && b != NUL && a == b; }
  static bool gt(int32_t a, int32_t b) { return a != NUL && b != NUL && a > b; }
  // kind 0 inner, 1 left (P kept), 2 full, 3 right (B kept).
  static std::vector<IntRow> reference(const std::vector<IntRow> &P, const std::vector<IntRow> &B, int kind,
                                       bool resid) {
    std::vector<IntRow> out;
    std::vector<bool> b_hit(B.size());
    for (const IntRow &p : P) {
      bool hit = false;
      for (size_t j = 0; j < B.size(); ++j) {
        if (!eq(p[0], B[j][0])) continue;
        hit = true;
        b_hit[j] = true;
        if (!resid || gt(B[j][1], p[1])) out.push_back({p[0], p[1], B[j][0], B[j][1]});
      }
      // A null-extended row fails B.v > P.v.
      if (!hit && (kind == 1 || kind == 2) && !resid) out.push_back({p[0], p[1], NUL, NUL});
    }
    if (kind == 2 || kind == 3)
      for (size_t j = 0; j < B.size(); ++j)
        if (!b_hit[j] && !resid) out.push_back({NUL, NUL, B[j][0], B[j][1]});
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<IntRow> sorted(std::vector<IntRow> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Rows with NULL keys, duplicates on both sides, keys with no partner
  // and the colliding keys 1 and 1315423912.
  std::vector<IntRow> P_ = {{1, 10}, {1, 11}, {2, 12}, {NUL, 13}, {1315423912, 14}, {5, 15}, {2, 40}};
  std::vector<IntRow> B_ = {{1, 20}, {2, 21}, {2, 22}, {NUL, 23}, {7, 24}, {1, 5}};
};
