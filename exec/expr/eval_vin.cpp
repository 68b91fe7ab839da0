// compute_expr_vin: a row IN list, (a, b) IN ((1, 2), (3, 4)). Rows are
// compared component by component in list order; the first unequal
// component ends a row. A NULL component makes its row's comparison
// unknown unless another component is unequal: the answer is true when a
// row is equal, else unknown (NULL) when a row was unknown, else false;
// NOT IN is its negation, unknown staying unknown.
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "base/mem_ctx.h"

void compute_expr_vin(EvVIn *n, ZMVar *res, char *frame) {
  ZMVar small[4]{};
  ZMVar *tested = n->n <= 4 ? small
                            : (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * n->n));
  struct Release {
    ZMVar *t;
    int32_t k;
    ZMVar *small;
    ~Release() {
      for (int32_t i = 0; i < k; ++i) var_release(&t[i]);
      if (t != small) mc_free(mc_owner(t), t);
    }
  } rel{tested, n->n, small};
  for (int32_t j = 0; j < n->n; ++j) compute_expr(n->tested[j], &tested[j], frame);
  bool unknown = false;
  for (int32_t i = 0; i < n->m; ++i) {
    int32_t j = 0;
    bool row_null = false;
    for (; j < n->n; ++j) {
      ZMVar v{};
      compute_expr(n->rows[i][j], &v, frame);
      if (var_is_null(&tested[j]) || var_is_null(&v)) {
        var_release(&v);
        row_null = true;
        continue;
      }
      int c = n->cmps[j](var_ptr(&tested[j]), (int)var_len(&tested[j]), var_ptr(&v), (int)var_len(&v));
      var_release(&v);
      if (c != 0) break;
    }
    if (j < n->n) continue;  // a component is unequal: the row is false
    if (!row_null) return var_set_bool(res, n->not_in ? 0 : 1);
    unknown = true;
  }
  if (unknown) return var_set_null(res);
  var_set_bool(res, n->not_in ? 1 : 0);
}
