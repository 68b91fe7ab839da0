// MERGE planning: one operator tree joining the source with the target,
// the update groups of WHEN MATCHED THEN UPDATE and the InsertNode of WHEN
// NOT MATCHED THEN INSERT, with their WHERE conditions. The frame size is
// taken last, so every operator and sub-query compiled for the MERGE has
// its state inside the frame. MERGE ... DELETE WHERE is refused: nothing
// would run the deletes.
#include "exec/expr/eval.h"
#include "sql/plan/plan_int.h"

MergeIntoNode *plan_merge_into(MemCtx *ctx, Query *q) {
  if (q->merge_del_cond) zm_raise(ERROR, ERR_NO_SUPPORT);
  auto *n = (MergeIntoNode *)mcNewNode(ctx, sizeof(MergeIntoNode), T_MergeIntoNode);
  n->branch_flags = q->merge_flags;
  PlanFrame frame(n);
  List *groups = (q->merge_flags & 1) ? split_update_items(q) : nullptr;
  CataTable *t = rel_table(q->dml_target);
  plan_set_table(n, t);
  n->mem = plan_new_mem(ctx);
  n->root = path_and_plan(n->mem, q, false);
  n->targets = plan_targets(n->mem, q->targets, &n->target_num);
  if (q->merge_flags & 1) {
    n->upd_targets = plan_update_groups(n->mem, groups);
    n->matched_cond = plan_expr(ctx, q->merge_upd_cond);
  }
  if (q->merge_flags & 2) {
    if (!t) zm_raise(ERROR, ERR_NO_SUPPORT);
    auto *ins = (InsertNode *)mcNewNode(ctx, sizeof(InsertNode), T_InsertNode);
    plan_set_table(ins, t);
    ins->col_num = t->col_num;
    plan_insert_values(ctx, ins, t, q->insert_cols, q->insert_rows);
    n->ins = ins;
    n->unmatched_cond = plan_expr(ctx, q->merge_ins_cond);
  }
  frame.finish(n);
  return n;
}
