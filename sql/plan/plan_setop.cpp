// plan_setop: the SetOper of a set-operation path over its two sides.
#include "exec/ops/set_oper.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"

Scan *plan_setop(MemCtx *ctx, Query *q, SetOpPath *path, uint16_t &step, uint8_t input) {
  RSetOp *rel = path->rel;
  // A set operation is planned once; later paths over it reuse it.
  if (rel->scan) return (Scan *)rel->scan;
  Scan *left = plan_path(ctx, q, path->left, step, 1);
  Scan *right = plan_path(ctx, q, path->right, step, 2);
  if (!left || !right) zm_raise(ERROR, ERR_NO_SUPPORT);
  uint16_t s = ++step;
  auto *so = new (ctx) SetOper(ctx, left, right, (SetOpT)rel->kind, rel->all != 0, s, input);
  if (left->target_num == rel->col_num)
    for (int i = 0; i < rel->col_num; ++i) {
      const RelCol *c = rel->cols[i];
      uint8_t kind = c && c->type ? key_kind_of(c->type->type_id) : KEY_BYTES;
      if (kind == KEY_BYTES) continue;
      if (!so->num_cols) so->num_cols = (uint8_t *)mc_alloc0(ctx, (uint32_t)rel->col_num);
      so->num_cols[i] = kind;
    }
  rel->scan = so;
  return so;
}
