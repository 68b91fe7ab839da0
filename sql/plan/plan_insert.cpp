// INSERT planning: value arrays of one slot per table column (a null slot
// takes the column default at run time, the NULL constant an explicit
// NULL), INSERT ... SELECT over the source's operator tree, the mapping of
// an INSERT into a view onto its one base table (or its INSTEAD OF
// trigger), and multi-table INSERT: the source planned once, one
// InsertNode per INTO branch reading the source's current row.
#include <string>
#include <vector>

#include "exec/expr/eval.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan_int.h"

namespace {

constexpr int E_DUP_COLUMN = 443;
constexpr int E_CHECK_JOIN_VIEW = 213;
constexpr int E_VIEW_HAS_TEMP = 1284;
constexpr int E_NO_BASE_COLUMN = 936;
constexpr int E_TWO_BASE_TABLES = 938;
constexpr int E_BAD_COL_VALUE = 1211;

const char *ident_name(void *n) { return n ? ((Ident *)n)->name : nullptr; }

// Column layout of an insert target: names, types, positional columns.
struct Cols {
  int32_t n = 0;
  std::vector<const char *> names;
  std::vector<TType *> types;
  std::vector<int32_t> precs;
  std::vector<int32_t> positional;

  static Cols of_table(const CataTable *t) {
    Cols c;
    c.n = t->col_num;
    for (int32_t i = 0; i < t->col_num; ++i) {
      c.names.push_back(t->cols[i].name);
      c.types.push_back(t->cols[i].type);
      c.precs.push_back(t->cols[i].prec);
      if (!t->cols[i].deleted && !t->cols[i].hidden) c.positional.push_back(i);
    }
    return c;
  }
  static Cols of_rel(const Relation *r) {
    Cols c;
    c.n = r->col_num;
    for (int32_t i = 0; i < r->col_num; ++i) {
      c.names.push_back(r->cols[i]->disp_name ? r->cols[i]->disp_name : r->cols[i]->name);
      c.types.push_back(r->cols[i]->type);
      c.precs.push_back(r->cols[i]->prec);
      if (!r->cols[i]->deleted) c.positional.push_back(i);
    }
    return c;
  }
  int32_t find(const char *name) const {
    for (int32_t i = 0; i < n; ++i)
      if (plan_name_eq(names[i], name)) return i;
    zm_raise(ERROR, ERR_FIELD_NO_EXIST, name ? name : "");
    return -1;
  }
};

// A VALUES entry prepared for slot i: DEFAULT stays null, NULL is the NULL
// constant, anything else is cast and compiled; a failure names the column.
Eval *prepare_value(MemCtx *ctx, const Cols &cols, int32_t i, Expr *v) {
  if (!v) return nullptr;
  if (v->tag == T_ExprConst && (!v->type || v->type->type_id == TID_NULL)) return make_const_node(ctx, nullptr, TID_NULL);
  try {
    return plan_expr(ctx, cast_expr(v, cols.types[i], cols.precs[i]));
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    std::string why = curr_thd->err_msg;
    zm_raise(ERROR, E_BAD_COL_VALUE, i, cols.names[i] ? cols.names[i] : "", why.c_str());
  }
  return nullptr;
}

Eval **new_row(MemCtx *ctx, int32_t n) { return (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (n + 1))); }

}  // namespace

// VALUES rows into the node's value arrays (in ctx for the arrays and
// their values).
static void plan_values(MemCtx *ctx, InsertNode *n, const Cols &cols, List *names, List *rows) {
  for (List *r = rows; r; r = r->next) {
    auto *vals = (List *)lfirst(r);
    Eval **row = new_row(ctx, cols.n);
    if (names) {
      if (length(vals) != length(names)) zm_raise(ERROR, ERR_VAL_NUM);
      std::vector<bool> named((size_t)cols.n, false);
      List *v = vals;
      for (List *c = names; c; c = c->next, v = v->next) {
        int32_t i = cols.find(ident_name(lfirst(c)));
        if (named[i]) zm_raise(ERROR, E_DUP_COLUMN, cols.names[i]);
        named[i] = true;
        row[i] = prepare_value(ctx, cols, i, (Expr *)lfirst(v));
      }
    } else {
      if (length(vals) != (int)cols.positional.size()) zm_raise(ERROR, ERR_VAL_NUM);
      size_t k = 0;
      for (List *v = vals; v; v = v->next) {
        int32_t i = cols.positional[k++];
        row[i] = prepare_value(ctx, cols, i, (Expr *)lfirst(v));
      }
    }
    n->rows = mc_lappend(ctx, n->rows, row);
  }
  if (!rows) n->rows = mc_lappend(ctx, n->rows, new_row(ctx, cols.n));
}

void plan_insert_values(MemCtx *ctx, InsertNode *n, CataTable *t, List *names, List *rows) {
  plan_values(ctx, n, Cols::of_table(t), names, rows);
}

namespace {

// INSERT ... SELECT: the source's targets cast to their columns, then the
// source's tree, then the casts compiled into one value array.
void plan_source(MemCtx *ctx, InsertNode *n, Query *q, const Cols &cols, List *names) {
  Query *src = q->insert_src;
  Eval **row = new_row(n->mem, cols.n);
  std::vector<std::pair<int32_t, Expr *>> casts;
  if (names) {
    List *t = src->targets;
    for (List *c = names; c; c = c->next) {
      if (!t) zm_raise(ERROR, ERR_VAL_NUM);
      int32_t i = cols.find(ident_name(lfirst(c)));
      auto *e = (Expr *)lfirst(t);
      if (!e) zm_raise(ERROR, ERR_PARSE);
      casts.emplace_back(i, cast_expr(e, cols.types[i], cols.precs[i]));
      t = t->next;
    }
    if (t) zm_raise(ERROR, ERR_VAL_NUM);
  } else {
    if (length(src->targets) != (int)cols.positional.size()) zm_raise(ERROR, ERR_VAL_NUM);
    size_t k = 0;
    for (List *t = src->targets; t; t = t->next) {
      int32_t i = cols.positional[k++];
      casts.emplace_back(i, cast_expr((Expr *)lfirst(t), cols.types[i], cols.precs[i]));
    }
  }
  n->root = path_and_plan(n->mem, src, false);
  for (auto &[i, e] : casts) {
    if (row[i]) zm_raise(ERROR, E_DUP_COLUMN, cols.names[i]);
    row[i] = plan_expr(n->mem, e);
  }
  n->rows = mc_lappend(ctx, n->rows, row);
  (void)q;
}

InsertNode *new_insert_node(MemCtx *ctx, Query *q) {
  auto *n = (InsertNode *)mcNewNode(ctx, sizeof(InsertNode), T_InsertNode);
  n->flags = q->stmt_opts;
  n->mem = plan_new_mem(ctx);
  return n;
}

InsertNode *plan_insert_table(MemCtx *ctx, Query *q, CataTable *t, List *names, Eval *check) {
  InsertNode *n = new_insert_node(ctx, q);
  PlanFrame frame(n);
  plan_set_table(n, t);
  n->check = check;
  n->col_num = t->col_num;
  Cols cols = Cols::of_table(t);
  if (q->insert_src) {
    Query *src = q->insert_src;
    for (List *c = src->with_list; c; c = c->next) {
      Relation *w = (Relation *)lfirst(c);
      Query *wq = w->tag == T_RSubQry ? ((RSubQry *)w)->query : nullptr;
      if (!wq) continue;
      wq->parallel = 1;
      g_plan_door.pullup_subqry(wq, 1);
      g_plan_door.pullup_sublinks(wq);
      if (!wq->path) wq->path = wq->setop ? g_plan_door.path_setop(wq) : g_plan_door.path_one_qry(wq);
    }
    g_plan_door.pullup_subqry(src, 1);
    g_plan_door.pullup_sublinks(src);
    for (List *c = src->with_list; c; c = c->next)
      n->withs = mc_lappend(ctx, n->withs, g_plan_door.plan_with_item(ctx, src, (Relation *)lfirst(c)));
    plan_source(ctx, n, q, cols, names);
  } else {
    plan_values(n->mem, n, cols, names, q->insert_rows);
  }
  plan_returning(n, q);
  frame.finish(n);
  return n;
}

// The INSTEAD OF INSERT form: value arrays over the view's own columns.
InsertNode *plan_insert_instead(MemCtx *ctx, Query *q, Relation *view_rel) {
  InsertNode *n = new_insert_node(ctx, q);
  PlanFrame frame(n);
  n->view = plan_view_ref(n->mem, view_rel);
  n->col_num = view_rel->col_num;
  Cols cols = Cols::of_rel(view_rel);
  cols.positional.clear();
  for (int32_t i = 0; i < cols.n; ++i) cols.positional.push_back(i);
  if (q->insert_src)
    plan_source(ctx, n, q, cols, q->insert_cols);
  else
    plan_values(n->mem, n, cols, q->insert_cols, q->insert_rows);
  plan_returning(n, q);
  frame.finish(n);
  return n;
}

Ident *base_ident(const char *name) {
  auto *id = (Ident *)newNode(sizeof(Ident), T_Ident);
  id->name = mc_strdup(curr_mem(), name);
  return id;
}

}  // namespace

InsertNode *plan_insert(MemCtx *ctx, Query *q) {
  Relation *r = q->dml_target;
  if (r->tag == T_RTable) return plan_insert_table(ctx, q, rel_table(r), q->insert_cols, nullptr);
  if (r->tag != T_RSubQry || !r->is_view) zm_raise(ERROR, ERR_NO_MODI_VIEW, r->alias ? r->alias : "");
  auto *sq = (RSubQry *)r;
  ViewInfo vi{};
  g_plan_door.view_info(sq, &vi);
  const char *vname = vi.name ? vi.name : (r->name ? r->name : "");
  if (vi.instead_ins) return plan_insert_instead(ctx, q, r);
  if (!vi.updatable || vi.check_opt == 1) zm_raise(ERROR, ERR_NO_MODI_VIEW, vname);
  if (vi.is_join && vi.check_opt == 2) zm_raise(ERROR, E_CHECK_JOIN_VIEW, vname);
  if (vi.has_temp) zm_raise(ERROR, E_VIEW_HAS_TEMP, vname);
  // Map the insert onto the one base table under the named view columns.
  Cols vcols = Cols::of_rel(r);
  std::vector<int32_t> view_cols;
  if (q->insert_cols) {
    for (List *c = q->insert_cols; c; c = c->next) view_cols.push_back(vcols.find(ident_name(lfirst(c))));
  } else {
    for (int32_t i = 0; i < r->col_num; ++i) view_cols.push_back(i);
  }
  CataTable *base = nullptr;
  List *names = nullptr;
  for (int32_t vc : view_cols) {
    CataTable *t = nullptr;
    const char *col = nullptr;
    if (!g_plan_door.view_base_col(sq, vc, &t, &col)) zm_raise(ERROR, E_NO_BASE_COLUMN);
    if (int why = g_plan_door.view_col_check(sq, vc)) zm_raise(ERROR, why, vname);
    if (base && base != t) zm_raise(ERROR, E_TWO_BASE_TABLES);
    base = t;
    names = lappend(names, base_ident(col));
  }
  if (!base) zm_raise(ERROR, E_NO_BASE_COLUMN);
  check_view_owner_auth(r, base, RIGHT_INSERT);
  return plan_insert_table(ctx, q, base, names, g_plan_door.get_view_check_func(ctx, vi.view, base));
}

namespace {

// One INTO branch of a multi-table INSERT over the source's current row.
InsertNode *plan_insert_values_select(MemCtx *ctx, Query *branch, SelectNode *source, List *src_targets) {
  CataTable *t = rel_table(branch->dml_target);
  if (!t) zm_raise(ERROR, ERR_NO_SUPPORT);
  List *vals = branch->insert_rows ? branch->insert_rows : src_targets;
  Cols cols = Cols::of_table(t);
  List *names = branch->insert_cols;
  if (length(vals) != (names ? length(names) : (int)cols.positional.size())) zm_raise(ERROR, ERR_VAL_NUM);
  InsertNode *n = new_insert_node(ctx, branch);
  PlanFrame frame(n, true);
  plan_set_table(n, t);
  n->col_num = t->col_num;
  Eval **row = new_row(n->mem, cols.n);
  List *v = vals;
  for (size_t k = 0; v; v = v->next, ++k) {
    int32_t i = names ? cols.find(ident_name(nth((int)k, names))) : cols.positional[k];
    if (row[i]) zm_raise(ERROR, E_DUP_COLUMN, cols.names[i]);
    auto *e = (Expr *)lfirst(v);
    // A source target compiles to the source's cached form: its current row.
    row[i] = e ? plan_expr(n->mem, cast_expr(e, cols.types[i], cols.precs[i])) : nullptr;
  }
  n->rows = mc_lappend(ctx, n->rows, row);
  (void)source;
  frame.finish(n);
  return n;
}

}  // namespace

InsertMultiTabNode *plan_insert_multi_tab(MemCtx *ctx, Query *q) {
  auto *n = (InsertMultiTabNode *)mcNewNode(ctx, sizeof(InsertMultiTabNode), T_InsertMultiTabNode);
  n->mem = plan_new_mem(ctx);
  PlanFrame frame(n);
  auto *b = q->multi_branches ? (MultiInsBranch *)lfirst(q->multi_branches) : nullptr;
  n->when_num = b ? length(b->whens) : 0;
  n->all = q->branch_choice;
  n->when_conds = (Eval **)mc_alloc0(n->mem, (uint32_t)(sizeof(Eval *) * (n->when_num + 1)));
  n->when_inserts = (List **)mc_alloc0(n->mem, (uint32_t)(sizeof(List *) * (n->when_num + 1)));
  // The source's scan must yield every column of it that a WHEN condition
  // or an INTO value reads, also through a correlated sub-query: those the
  // select list lacks become hidden targets. A clause without VALUES takes
  // the select list as written.
  Query *src = q->insert_src;
  List *shown = nullptr;
  for (List *c = src->targets; c; c = c->next) shown = lappend(shown, lfirst(c));
  List *used = nullptr;
  auto pick_values = [&](List *queries) {
    for (List *c = queries; c; c = c->next)
      for (List *v = ((Query *)lfirst(c))->insert_rows; v; v = v->next)
        if (lfirst(v)) used = g_plan_door.pick_expr_fields(src, (Expr *)lfirst(v), used);
  };
  for (List *w = b ? b->whens : nullptr; w; w = w->next) {
    auto *wb = (InsWhenBranch *)lfirst(w);
    if (wb->cond) used = g_plan_door.pick_expr_fields(src, wb->cond, used);
    pick_values(wb->queries);
  }
  pick_values(b ? b->elses : nullptr);
  // A grouped or DISTINCT source yields only what it selects: another
  // column would change its rows.
  bool plain = !src->setop && !src->distinct && !src->aggrs && !src->group_exprs && !src->grouping;
  for (List *u = plain ? used : nullptr; u; u = u->next) plan_add_target(src, (Expr *)lfirst(u));
  SelectNode *source = plan_select_no_pullup(n->mem, src);
  n->root = (Scan *)source;
  // The WHEN conditions and the INTO clauses run in the source's frame,
  // on its current row: their state is numbered after the source's, so
  // a sub-query in a condition or a value cannot overwrite the scan's.
  ExecThd *ex = exec_thd();
  ex->frame_len = (uint32_t)source->frame_len;
  auto branch = [&](Query *bq) {
    InsertNode *ins = plan_insert_values_select(n->mem, bq, source, shown);
    ex->frame_len = (uint32_t)ins->frame_len;
    ex->dml_node = n;
    return ins;
  };
  int i = 0;
  for (List *w = b ? b->whens : nullptr; w; w = w->next, ++i) {
    auto *wb = (InsWhenBranch *)lfirst(w);
    n->when_conds[i] = plan_expr(source->mem, wb->cond);
    for (List *c = wb->queries; c; c = c->next)
      n->when_inserts[i] = mc_lappend(n->mem, n->when_inserts[i], branch((Query *)lfirst(c)));
  }
  for (List *c = b ? b->elses : nullptr; c; c = c->next)
    n->else_inserts = mc_lappend(n->mem, n->else_inserts, branch((Query *)lfirst(c)));
  // One frame for all of it: the source's length covers the clauses too.
  frame.finish(n);
  source->frame_len = n->frame_len;
  return n;
}
