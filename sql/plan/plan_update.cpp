// UPDATE planning: the SET items split into one group per changed table
// (or INSTEAD OF view), the columns each changed row must yield (ROWID,
// partition keys, every column under log_supplement, RETURNING's, old
// values of large objects), and each group compiled into the arrays the
// executor applies. Values the planner supplies are computed when the
// statement runs, not when it is planned, so a kept plan never writes a
// stale value: serial columns take the next sequence value, "u" columns
// the clock, ROWVER columns the statement's row version.
#include <string>
#include <vector>

#include "exec/expr/eval.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan_int.h"
#include "types/registry.h"

namespace {

// Plans an UPDATE in two phases around the building of its operator tree. First split_update_items
// resolves each SET target to a base table or INSTEAD OF view, collects the items in UpdateInfo
// groups, and adds the columns each group needs to the query's targets. Once path_and_plan has
// built the tree that yields them, plan_update_groups compiles the groups into UpdTarget arrays.
// In new_vals a null slot means the column is not set, and the marker PLAN_SUPPLIED means
// supplied_value makes the expression.
constexpr int E_MEMBER_SET = 1117;
constexpr int E_VIEW_HAS_TEMP = 1284;
constexpr int E_NOT_UPDATABLE_COL = 664;
constexpr int E_TWO_CHECK_VIEWS = 942;
constexpr int E_BAD_COL_VALUE = 1211;
constexpr int E_NULL_VALUE = ERR_NULL_VAL;

// One changed table or INSTEAD OF view while the SET items are split.
struct UpdateInfo {
  CataTable *table;
  RSubQry *view_rel;
  void *view;
  Relation *rel;             // the changed relation
  Expr *rowid;
  Eval *check;
  int32_t n;
  bool whole_row;
  Expr **old_vals;
  Expr **new_vals;
};

const char *label(const Relation *r) { return r->alias && *r->alias ? r->alias : (r->name ? r->name : ""); }

// Column slot i of the group's row: read, and produced by the tree.
void read_old(Query *q, UpdateInfo *g, int32_t i, Expr *as_written) {
  // An attribute the query already holds for this relation and column is preferred, the last match
  // winning. Failing that, the SET target itself serves if it belongs to a merged join, and
  // otherwise plan_find_attr provides one.
  Expr *a = nullptr;
  for (List *c = q->attrs; c; c = c->next) {
    auto *x = (ExprAttr *)lfirst(c);
    if (x->rel == g->rel && x->col_no == i) a = x;
  }
  if (!a && as_written && ((ExprAttr *)as_written)->rel && ((ExprAttr *)as_written)->rel->tag == T_RSubJoin &&
      ((RSubJoin *)((ExprAttr *)as_written)->rel)->is_merge)
    a = as_written;
  if (!a) a = plan_find_attr(q, g->rel, i);
  g->old_vals[i] = a;
  plan_add_target(q, a);
}

UpdateInfo *new_table_group(Query *q, Relation *rel, CataTable *t, Expr *target) {
  auto *g = (UpdateInfo *)mc_alloc0(curr_mem(), sizeof(UpdateInfo));
  g->table = t;
  g->rel = rel;
  g->n = t->col_num;
  g->old_vals = (Expr **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr *) * (g->n + 1)));
  g->new_vals = (Expr **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr *) * (g->n + 1)));
  // The row id is made a target so that the tree delivers it with each row; plan_update_group
  // compiles it into u->rowid.
  g->rowid = plan_find_attr(q, rel, COL_ROWID);
  plan_add_target(q, g->rowid);
  // Supplemental logging or triggers need the complete old row. Without them this loop reads just
  // the partition keys, and other columns are added on demand.
  bool all = log_supplement.load(std::memory_order_relaxed) || rel_has_triggers(t);
  g->whole_row = all;
  for (int32_t i = 0; i < t->col_num; ++i) {
    const CataCol &c = t->cols[i];
    // Slots of deleted columns stay null here, so column numbers still index the arrays directly.
    if (c.deleted) continue;
    if (all || c.parti_key) read_old(q, g, i, target && ((ExprAttr *)target)->col_no == i ? target : nullptr);
    // Marked although no SET item may name the column, so each update refreshes it. A SET item for
    // the same column is stored after the group is made and replaces the mark.
    if (c.auto_mark == 'u' || (c.type && c.type->type_id == TID_ROWVER)) g->new_vals[i] = PLAN_SUPPLIED;
  }
  List *used = nullptr;
  for (List *c = q->returning; c; c = c->next) used = g_plan_door.pick_expr_fields(q, (Expr *)lfirst(c), used);
  for (List *c = used; c; c = c->next) {
    auto *a = (ExprAttr *)lfirst(c);
    // RETURNING may name several relations; only this one's ordinary columns have a slot. Negative
    // column numbers would fall outside the array.
    if (a->rel == rel && a->col_no >= 0 && a->col_no < g->n) read_old(q, g, a->col_no, nullptr);
  }
  return g;
}

// An INSTEAD OF group has no table and no row id. It reads every column of the view as an old
// value, whatever the SET items name.
UpdateInfo *new_view_group(Query *q, RSubQry *r, void *view) {
  auto *g = (UpdateInfo *)mc_alloc0(curr_mem(), sizeof(UpdateInfo));
  g->view_rel = r;
  g->view = view;
  g->rel = r;
  g->n = r->col_num;
  g->old_vals = (Expr **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr *) * (g->n + 1)));
  g->new_vals = (Expr **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Expr *) * (g->n + 1)));
  for (int32_t i = 0; i < g->n; ++i) {
    g->old_vals[i] = plan_find_attr(q, r, i);
    plan_add_target(q, g->old_vals[i]);
  }
  return g;
}

// The SET value cast to its column; a failure names the column.
Expr *cast_to_col(Expr *v, TType *type, int32_t prec, int32_t col_no, const char *col_name) {
  try {
    return cast_expr(v, type, prec);
  } catch (ZMEx &e) {
    // Errors more severe than ERROR pass on unchanged; the others are raised again with the
    // column's number and name.
    if (e.level > ERROR) throw;
    // The text is copied before the new error is raised, so it does not depend on the thread's
    // message buffer while the new message is formed.
    std::string why = curr_thd->err_msg;
    zm_raise(ERROR, E_BAD_COL_VALUE, col_no, col_name ? col_name : "", why.c_str());
  }
  return nullptr;
}

}  // namespace

// Split of the SET items into groups (List of UpdateInfo, thread context).
List *split_update_items(Query *q, MemCtx *check_ctx, List **view_bases) {
  List *groups = nullptr;
  for (List *c = q->set_items; c; c = c->next) {
    auto *it = (SetItem *)lfirst(c);
    if (!it->target || it->target->tag != T_ExprAttr) zm_raise(ERROR, E_MEMBER_SET);
    auto *tgt = (ExprAttr *)it->target;
    Relation *r = tgt->rel;
    CataTable *t = nullptr;
    Eval *check = nullptr;
    RSubQry *instead = nullptr;
    RSubQry *checked_view = nullptr;  // the view changed through, for its check
    void *view = nullptr;
    if (r->tag == T_RTable) {
      t = rel_table(r);
      // Scans are given this flag when they are built, so it must be set before path_and_plan
      // runs.
      r->is_target = 1;
    } else if (r->tag == T_RSubQry && r->is_view) {
      auto *sq = (RSubQry *)r;
      ViewInfo vi{};
      g_plan_door.view_info(sq, &vi);
      const char *vname = vi.name ? vi.name : label(r);
      // Without an INSTEAD OF trigger the view must be updatable and its check_opt must not be 1.
      if (!vi.instead_upd && (!vi.updatable || vi.check_opt == 1)) zm_raise(ERROR, ERR_NO_MODI_VIEW, vname);
      if (!vi.instead_upd && vi.has_temp) zm_raise(ERROR, E_VIEW_HAS_TEMP, vname);
      if (vi.instead_upd) {
        r->is_target = 1;
        instead = sq;
        view = vi.view;
        RelCol *rc = r->cols[tgt->col_no];
        if (it->value) it->value = cast_to_col(it->value, rc->type, rc->prec, tgt->col_no, rc->name);
      } else {
        int why = g_plan_door.view_col_check(sq, tgt->col_no);
        if (why) zm_raise(ERROR, why, why == ERR_NO_MODI_VIEW ? vname : (tgt->col_name ? tgt->col_name : ""));
        Expr *under = g_plan_door.get_under_attr(r, tgt->col_no);
        if (!under) zm_raise(ERROR, E_NOT_UPDATABLE_COL, tgt->col_name ? tgt->col_name : "");
        // From here the item aims at the base column: tgt, r and t all move below the view, so the
        // cast, the grouping and the slot number use the base table's numbering and types.
        it->target = under;
        tgt = (ExprAttr *)under;
        r = tgt->rel;
        r->is_target = 1;
        t = rel_table(r);
        // With a list to fill, the view and its base relation are stored as a pair, view first,
        // and plan_update checks them after the pull-up. Without one, the view is checked at once.
        if (view_bases) {
          drop_view_order(sq);
          *view_bases = lappend(lappend(*view_bases, sq), r);
        } else {
          check_view_stream(sq);
        }
        check_view_owner_auth(sq, t, RIGHT_UPDATE);
        check = g_plan_door.get_view_check_func(check_ctx ? check_ctx : curr_mem(), vi.view, t);
        checked_view = sq;
      }
    } else {
      // A target in another kind of relation, such as a plain sub-query, is also traced to its
      // base column, but without the view checks.
      Expr *under = g_plan_door.get_under_attr(r, tgt->col_no);
      if (!under) zm_raise(ERROR, E_NOT_UPDATABLE_COL, tgt->col_name ? tgt->col_name : "");
      it->target = under;
      tgt = (ExprAttr *)under;
      r = tgt->rel;
      r->is_target = 1;
      t = rel_table(r);
    }
    if (!instead) {
      if (!t) zm_raise(ERROR, E_NOT_UPDATABLE_COL, tgt->col_name ? tgt->col_name : "");
      if (t->kind > 1) zm_raise(ERROR, ERR_MODI_SYS_TAB, t->name ? t->name : "");
      const CataCol &col = t->cols[tgt->col_no];
      if (it->value) it->value = cast_to_col(it->value, col.type, col.prec, tgt->col_no, col.name);
    }
    UpdateInfo *g = nullptr;
    for (List *x = groups; x; x = x->next) {
      auto *y = (UpdateInfo *)lfirst(x);
      // INSTEAD OF groups match by view relation, the others by table. Two SET items on one table
      // therefore share a group and its single row id.
      if (instead ? y->view_rel == instead : (y->table == t && !y->view_rel)) g = y;
    }
    if (g) {
      if (check) {
        // A group holds one check function, compared by pointer; a second, different one for the
        // same table is refused.
        if (g->check && g->check != check) zm_raise(ERROR, E_TWO_CHECK_VIEWS, t->name ? t->name : "");
        g->check = check;
      }
    } else {
      g = instead ? new_view_group(q, instead, view) : new_table_group(q, r, t, tgt);
      g->check = check;
      groups = lappend(groups, g);
    }
    if (check && checked_view) {
      const int32_t *cols = nullptr;
      // The columns listed for the view's check must be in the row even if no SET item names them.
      // Slots already filled are skipped.
      for (int32_t k = 0, n = view_check_cols(checked_view, t, &cols); k < n; ++k)
        if (cols[k] < g->n && !g->old_vals[cols[k]]) read_old(q, g, cols[k], nullptr);
    }
    int32_t col = tgt->col_no;
    // A view group stores even a null value as it is and so never gets PLAN_SUPPLIED:
    // supplied_value reads the table's columns, and a view group has no table.
    if (instead || it->value) {
      if (!instead && t->cols[col].type && t->cols[col].type->is_lob && !g->old_vals[col]) read_old(q, g, col, nullptr);
      g->new_vals[col] = it->value;
      // The columns a value reads become targets too. Items with a nonzero pos are passed over;
      // plan_update adds the columns of multi_set_sublink itself.
      if (it->pos == 0 && it->value) {
        List *used = g_plan_door.pick_expr_fields(q, it->value, nullptr);
        for (List *u = used; u; u = u->next) plan_add_target(q, (Expr *)lfirst(u));
      }
    } else {
      g->new_vals[col] = PLAN_SUPPLIED;
    }
  }
  return groups;
}

Eval *make_serial_func(MemCtx *ctx, CataTable *t, int32_t col) {
  const CataCol &c = t->cols[col];
  // The two halves are passed in reverse order: seq_no {5, 9} becomes NEXTVAL(9, 5). Only the call
  // is built here; the sequence advances when the statement runs.
  int32_t pair[2] = {c.seq_no[1], c.seq_no[0]};
  Eval *args[2];
  for (int i = 0; i < 2; ++i) {
    ZMVar v{};
    var_set_scalar<int32_t>(&v, pair[i]);
    args[i] = make_const_node(ctx, &v, TID_I4);
  }
  TType *types[2] = {SysTypeI4, SysTypeI4};
  Method *m = get_method("NEXTVAL", types, 2, true);
  if (!m) zm_raise(ERROR, ERR_NO_SUPPORT);
  Eval *e = make_funcall_node(ctx, m, args, 2, 0);
  e->type = TID_I8;
  return e;
}

namespace {

// The statement's row version: one run-time expression per node.
Eval *row_version(MemCtx *ctx) {
  auto *n = (DMLNode *)exec_thd()->dml_node;
  Eval **slot = nullptr;
  if (n && n->tag == T_UpdateNode) slot = &((UpdateNode *)n)->row_ver;
  if (n && n->tag == T_MergeIntoNode) slot = &((MergeIntoNode *)n)->row_ver;
  // The expression is kept in the UPDATE or MERGE node, so several ROWVER columns or tables share
  // it. With another node, or none, each call makes its own.
  if (slot && *slot) return *slot;
  Eval *e = g_plan_door.row_ver_expr(ctx);
  if (slot) *slot = e;
  return e;
}

// The clock when the row is written: the "u" columns' update time.
Eval *update_time(MemCtx *ctx) {
  Method *m = get_method("CURRENT_TIMESTAMP", nullptr, 0, true);
  if (!m) zm_raise(ERROR, ERR_NO_SUPPORT);
  Eval *e = make_funcall_node(ctx, m, nullptr, 0, 0);
  e->type = TID_DT;
  return e;
}

Eval *supplied_value(MemCtx *ctx, CataTable *t, int32_t i) {
  const CataCol &c = t->cols[i];
  // The order decides for a column with several properties: a serial column takes its sequence
  // even if it also has a default.
  if (c.serial) return make_serial_func(ctx, t, i);
  if (c.auto_mark == 'u') return update_time(ctx);
  if (c.type && c.type->type_id == TID_ROWVER) return row_version(ctx);
  if (c.def) return plan_expr(ctx, cast_expr(c.def, c.type, c.prec));
  // SET col = DEFAULT with no default: NULL, which a NOT NULL column refuses.
  if (c.not_null) zm_raise(ERROR, E_NULL_VALUE, c.name ? c.name : "");
  return make_const_node(ctx, nullptr, c.type ? c.type->type_id : TID_NULL);
}

UpdTarget *plan_update_group(MemCtx *ctx, UpdateInfo *g) {
  auto *u = (UpdTarget *)mc_alloc0(ctx, sizeof(UpdTarget));
  plan_set_table(u, g->table);
  u->view = g->view_rel ? plan_view_ref(ctx, g->view_rel) : nullptr;
  u->check = g->check;
  u->whole_row = g->whole_row ? 1 : 0;
  u->col_num = g->n;
  u->new_vals = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (g->n + 1)));
  u->old_vals = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (g->n + 1)));
  for (int32_t i = 0; i < g->n; ++i) {
    if (g->old_vals[i]) u->old_vals[i] = plan_expr(ctx, g->old_vals[i]);
    Expr *v = g->new_vals[i];
    // The marker must be tested first, since it is not an expression and cannot be compiled.
    if (v == PLAN_SUPPLIED) {
      u->new_vals[i] = supplied_value(ctx, g->table, i);
    } else if (v) {
      u->new_vals[i] = plan_expr(ctx, v);
    }
  }
  u->rowid = plan_expr(ctx, g->rowid);
  return u;
}

}  // namespace

List *plan_update_groups(MemCtx *ctx, List *groups) {
  List *out = nullptr;
  for (List *c = groups; c; c = c->next) out = mc_lappend(ctx, out, plan_update_group(ctx, (UpdateInfo *)lfirst(c)));
  return out;
}

UpdateNode *plan_update(MemCtx *ctx, Query *q) {
  List *view_bases = nullptr;  // pairs: a view changed through, its table
  // The split comes before the pull-ups and the tree, because it adds targets, marks the changed
  // relations and may replace SET targets with base columns.
  List *groups = split_update_items(q, ctx, &view_bases);
  if (q->multi_set_sublink) {
    List *used = g_plan_door.pick_expr_fields(q, q->multi_set_sublink, nullptr);
    for (List *u = used; u; u = u->next) plan_add_target(q, (Expr *)lfirst(u));
  }
  g_plan_door.pullup_subqry(q, 1);
  // The list holds pairs, so the loop moves two cells at a time.
  for (List *c = view_bases; c && c->next; c = c->next->next)
    check_view_row_source(q, (Relation *)lfirst(c), (Relation *)lfirst(c->next));
  g_plan_door.pullup_sublinks(q);
  auto *n = (UpdateNode *)mcNewNode(ctx, sizeof(UpdateNode), T_UpdateNode);
  PlanFrame frame(n);
  n->flags = q->stmt_opts;
  n->mem = plan_new_mem(ctx);
  // Passing false keeps the tree plain: no parallel collector is put over it.
  n->root = path_and_plan(n->mem, q, false);
  n->multi_set = plan_expr(n->mem, q->multi_set_sublink);
  // Compiled after the tree, because planning binds the target expressions to the rows its
  // operators deliver.
  n->upd_targets = plan_update_groups(n->mem, groups);
  plan_returning(n, q);
  frame.finish(n);
  return n;
}
