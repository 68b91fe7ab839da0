// DELETE planning: the target resolved down to the base table whose rows
// go (through updatable views and key-preserved join views), the columns
// each deleted row must yield besides its ROWID (partition keys, every
// column under log_supplement, RETURNING's), and the operator tree that
// finds the rows. A view with an INSTEAD OF DELETE trigger is planned for
// the trigger: every view column is read and handed to it.
#include <vector>

#include "exec/expr/eval.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan_int.h"

namespace {

constexpr int E_VIEW_HAS_TEMP = 1284;
constexpr int E_JOIN_VIEW_KEYS = 943;
constexpr int E_JOIN_VIEW_NO_KEY = 944;
constexpr int E_VIEW_NO_BASE = 945;

const char *rel_label(const Relation *r) { return r->alias && *r->alias ? r->alias : (r->name ? r->name : ""); }

// Follows the DELETE target down to its base table; *instead receives the
// view whose INSTEAD OF trigger takes the delete, if any.
Relation *resolve_target(Relation *r, ViewInfo *instead) {
  while (r && r->tag == T_RSubQry) {
    auto *sq = (RSubQry *)r;
    if (!r->is_view) zm_raise(ERROR, ERR_NO_MODI_VIEW, "SubQry");
    ViewInfo vi{};
    g_plan_door.view_info(sq, &vi);
    if (vi.instead_del) {
      *instead = vi;
      return r;
    }
    if (!vi.updatable) zm_raise(ERROR, ERR_NO_MODI_VIEW, vi.name ? vi.name : rel_label(r));
    if (vi.has_temp) zm_raise(ERROR, E_VIEW_HAS_TEMP, vi.name ? vi.name : rel_label(r));
    if (vi.is_join) {
      Relation *one = nullptr;
      int n = g_plan_door.view_key_tables(sq, &one);
      if (n > 1) zm_raise(ERROR, E_JOIN_VIEW_KEYS, vi.name ? vi.name : rel_label(r));
      if (n == 0 || !one) zm_raise(ERROR, E_JOIN_VIEW_NO_KEY, vi.name ? vi.name : rel_label(r));
      r = one;
    } else {
      r = sq->query && sq->query->from ? (Relation *)lfirst(sq->query->from) : nullptr;
    }
  }
  if (!r || r->tag != T_RTable) zm_raise(ERROR, E_VIEW_NO_BASE, r ? rel_label(r) : "");
  return r;
}

// Column slot idx of the deleted row: read, and produced by the tree.
void read_col(Query *q, Relation *r, std::vector<Expr *> &slots, int32_t idx) {
  Expr *a = plan_find_attr(q, r, idx);
  slots[idx] = a;
  plan_add_target(q, a);
}

}  // namespace

DeleteNode *plan_delete(MemCtx *ctx, Query *q) {
  ViewInfo instead{};
  Relation *r = resolve_target(q->dml_target, &instead);
  CataTable *t = rel_table(r);
  if (!instead.view && q->dml_target != r) {
    drop_view_order(q->dml_target);
    check_view_owner_auth(q->dml_target, t, RIGHT_DELETE);
  }
  std::vector<Expr *> slots;
  Expr *rowid = nullptr;
  bool all = false;
  if (instead.view) {
    // The trigger gets every column of the view.
    for (int32_t i = 0; i < r->col_num; ++i) plan_add_target(q, plan_find_attr(q, r, i));
  } else {
    slots.assign((size_t)t->col_num, nullptr);
    rowid = plan_find_attr(q, r, COL_ROWID);
    plan_add_target(q, rowid);
    all = log_supplement.load(std::memory_order_relaxed) || rel_has_triggers(t);
    for (int32_t i = 0; i < t->col_num; ++i)
      if (!t->cols[i].deleted && (all || t->cols[i].parti_key)) read_col(q, r, slots, i);
    List *used = nullptr;
    for (List *c = q->returning; c; c = c->next) used = g_plan_door.pick_expr_fields(q, (Expr *)lfirst(c), used);
    for (List *c = used; c; c = c->next) {
      auto *a = (ExprAttr *)lfirst(c);
      if (a->rel == r && a->col_no >= 0 && a->col_no < t->col_num) read_col(q, r, slots, a->col_no);
    }
  }
  Relation *view = !instead.view && q->dml_target != r ? q->dml_target : nullptr;
  q->dml_target = r;
  r->is_target = 1;
  g_plan_door.pullup_subqry(q, 1);
  if (view) check_view_row_source(q, view, r);
  g_plan_door.pullup_sublinks(q);

  auto *n = (DeleteNode *)mcNewNode(ctx, sizeof(DeleteNode), T_DeleteNode);
  PlanFrame frame(n);
  n->flags = q->stmt_opts;
  n->whole_row = all ? 1 : 0;
  n->mem = plan_new_mem(ctx);
  plan_set_table(n, t);
  n->view = instead.view ? plan_view_ref(n->mem, r) : nullptr;
  n->root = path_and_plan(n->mem, q, false);
  if (instead.view) {
    int32_t num = length(q->targets);
    n->old_vals = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (num + 1)));
    int i = 0;
    for (List *c = q->targets; c; c = c->next) n->old_vals[i++] = plan_expr(ctx, (Expr *)lfirst(c));
  } else {
    n->old_vals = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (slots.size() + 1)));
    for (size_t i = 0; i < slots.size(); ++i) n->old_vals[i] = plan_expr(ctx, slots[i]);
    n->rowid = plan_expr(n->mem, rowid);
  }
  plan_returning(n, q);
  frame.finish(n);
  return n;
}
