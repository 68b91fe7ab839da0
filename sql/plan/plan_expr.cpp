// plan_expr: an analysed expression (Expr) into the executor's compiled
// form (Eval), operands first. Column references, ROWNUM, sub-links and
// grouping functions keep their compiled form in Expr::eval, so every use
// of one shared Expr shares one node (one operator state for a sub-link,
// one column read); the other kinds are compiled afresh at each call.
// A form a planner stored in Expr::eval beforehand (an operator's output,
// a re-bound target) is returned as it is.
#include <vector>

#include "sql/plan/explain_src.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/analyze/prog_door.h"
#include "sql/plan/plan_int.h"
#include "types/registry.h"

namespace {

// Hierarchical pseudo columns and PRIOR get their form from the
// hierarchical-query planner before compilation reaches them.
constexpr int E_BAD_PRIOR = 1147;
constexpr int E_BAD_LEVEL_PSEUDO = 1151;

// Steps a sub-link reserves for the operators of its sub-query.
constexpr uint16_t SUBLINK_STEP_GAP = 10;

[[noreturn]] void bad_expr() {
  zm_raise(ERROR, ERR_EXPR);
  __builtin_unreachable();
}

bool is_udt_tid(int32_t t) { return t == TID_OBJECT || t == TID_VARRAY || t == TID_NTABLE; }
int32_t udt_own_id(const TType *t) { return t->udt_id ? t->udt_id : t->type_id; }

CmpFunc cmp_of(const Expr *e) { return e && e->type ? e->type->cmp_func : nullptr; }

// --- Column references ------------------------------------------------------

// The compiled default of column `col`, cast to the column's type; null
// when it has none.
Eval *column_default(MemCtx *ctx, CataTable *t, int32_t col) {
  if (!t || col >= t->col_num || !t->cols[col].def) return nullptr;
  const CataCol &c = t->cols[col];
  return plan_expr(ctx, cast_expr(c.def, c.type, c.prec));
}

Eval *compile_attr(MemCtx *ctx, ExprAttr *a) {
  int32_t tid = tid_of_expr(a);
  if (a->kind == ATTR_NEW) return make_new_data(ctx, a->col_no, tid, a->db_cs, a->sess_cs);
  if (a->kind == ATTR_OLD) return make_old_data(ctx, a->col_no, tid, a->db_cs, a->sess_cs);
  Relation *r = a->rel;
  if (!r) bad_expr();
  switch ((int32_t)r->tag) {
    case T_RSubJoin: {
      // The join's own output column: one node for every reference to it.
      if (a->col_no < 0 || a->col_no >= r->col_num || !r->cols[a->col_no]->expr) bad_expr();
      Expr *inner = r->cols[a->col_no]->expr;
      Eval *ev = plan_expr(ctx, inner);
      inner->eval = ev;
      return ev;
    }
    case T_RTable: {
      if (a->col_no < 0) return make_field_val(ctx, nullptr, a->col_no, a->db_cs, a->sess_cs);
      // make_field_val reads only the described column; its default stands
      // in for the column in rows stored before the column was added.
      std::vector<EvColDesc> cols((size_t)a->col_no + 1);
      cols[a->col_no] = {tid, a->prec, column_default(ctx, ((RTable *)r)->table, a->col_no)};
      return make_field_val(ctx, cols.data(), a->col_no, a->db_cs, a->sess_cs);
    }
    case T_RWithRef: {
      auto *w = (RWithRef *)r;
      Relation *item = w->with_item ? w->with_item : r;
      if (a->col_no < 0 || a->col_no >= item->col_num) bad_expr();
      RelCol *rc = item->cols[a->col_no];
      std::vector<EvColDesc> cols((size_t)a->col_no + 1);
      cols[a->col_no] = {rc->type ? rc->type->type_id : tid, rc->prec, nullptr};
      return make_field_val(ctx, cols.data(), a->col_no, 0, 0);
    }
    default:
      if (r->scan) return make_scan_data(ctx, (Scan *)r->scan, a->col_no, tid);
      bad_expr();
  }
}

// --- Sub-query links --------------------------------------------------------

// Cache mode of an uncorrelated link by link kind and comparison.
int32_t sublink_mode(int32_t kind, int32_t cmp) {
  enum { K_ALL = 3, K_ANY = 4, K_COUNT = 5, K_SELECTOR = 9 };
  enum { C_EQ = 1, C_GT = 2, C_LT = 3, C_GE = 4, C_LE = 5 };
  if (kind == K_SELECTOR) return 6;
  if (kind == K_COUNT) return 3;
  if (kind != K_ANY && kind != K_ALL) return 0;
  bool any = kind == K_ANY;
  switch (cmp) {
    case C_EQ: return any ? 6 : 4;
    case C_GT:
    case C_GE: return any ? 1 : 2;
    case C_LT:
    case C_LE: return any ? 2 : 1;
    default: return any ? 5 : 6;
  }
}

int32_t *seq_map(MemCtx *ctx, int32_t n) {
  auto *m = (int32_t *)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * (n + 1)));
  for (int32_t i = 0; i < n; ++i) m[i] = i;
  return m;
}

// Left-hand expressions (or correlation values) with their compare functions.
void compile_keys(MemCtx *ctx, List *l, int32_t *n, Eval ***keys, CmpFunc **cmps) {
  *keys = plan_expr_list(ctx, l, n);
  *cmps = (CmpFunc *)mc_alloc0(ctx, (uint32_t)(sizeof(CmpFunc) * (*n + 1)));
  int i = 0;
  for (List *c = l; c; c = c->next) (*cmps)[i++] = cmp_of((Expr *)lfirst(c));
}

// Outer references usable as memo keys: some, each with a compare function.
bool memo_keys_ok(List *refs) {
  if (!refs) return false;
  for (List *c = refs; c; c = c->next)
    if (!cmp_of((Expr *)lfirst(c))) return false;
  return true;
}

// A counted scalar's value over no rows, 0, as the type of the target that
// holds it; null when that is BIGINT, the link's own 0.
Eval *plan_zero_value(MemCtx *ctx, ExprSubLink *s, Expr *t) {
  constexpr int32_t LINK_SCALAR = 7;
  if (!s->count_flag || s->link_kind != LINK_SCALAR || !t || !t->type || t->type == SysTypeI8) return nullptr;
  auto *zero = (ExprConst *)newNode(sizeof(ExprConst), T_ExprConst);
  zero->type = SysTypeI8;
  zero->prec = -1;
  var_set_scalar<int64_t>(&zero->val, 0);
  return plan_expr(ctx, cast_expr(zero, t->type, t->prec));
}

Eval *compile_sublink(MemCtx *ctx, ExprSubLink *s) {
  Query *sub = s->sub;
  if (!sub) bad_expr();
  g_plan_door.pullup_subqry(sub, 1);
  g_plan_door.pullup_sublinks(sub);
  exec_thd()->step_no += SUBLINK_STEP_GAP;
  Query *outer = sub->outer;
  int dep = g_plan_door.check_above_depend(sub, outer);
  sub->parallel = dep == 0 ? (outer ? outer->parallel : 0) : 1;

  SubLkSpec sp{};
  sp.link_kind = s->link_kind;
  sp.cmp = s->cmp;
  sp.selector = s->selector;
  sp.correlated = dep > 0;
  sp.sub = path_and_plan(ctx, sub, true);
  // Targets: the special forms take every one, the general form skips the
  // columns path planning made for itself.
  bool special = dep == 1;
  sp.targets = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (length(sub->targets) + 1)));
  Expr *value = nullptr;   // the target a scalar answers with
  int32_t value_pos = special && s->pos_num > 0 ? s->pos_map[0] : 0;
  for (List *c = sub->targets; c; c = c->next) {
    auto *t = (Expr *)lfirst(c);
    if (!special && (t->flags & TGT_PLANNER_COL)) continue;
    if (sp.target_num == value_pos) value = t;
    sp.targets[sp.target_num++] = plan_expr(ctx, t);
  }
  sp.zero_val = plan_zero_value(ctx, s, value);
  compile_keys(ctx, s->lefts, &sp.left_num, &sp.lefts, &sp.cmps);
  sp.out_num = length(sub->targets);
  SubLk *link = g_plan_door.new_sublk(ctx);

  if (!special) {
    sp.mode = dep == 0 ? sublink_mode(s->link_kind, s->cmp) : 0;
    sp.key_map = seq_map(ctx, sp.out_num);
    if (sp.mode == 6) {
      sp.filter_num = sp.left_num;
      sp.filter_cmps = sp.cmps;
    } else if (dep > 1 && s->link_kind == 0 && memo_keys_ok(s->outer_refs)) {
      // An EXISTS reaching further out: its answer depends only on the outer
      // references it reads, so a true answer is memoised by their values.
      compile_keys(ctx, s->outer_refs, &sp.filter_num, &sp.filter_keys, &sp.filter_cmps);
      sp.mode = 8;
    }
    sp.count_flag = s->count_flag;
  } else if (!s->corr_vals) {
    sp.mode = 0;
    sp.key_map = seq_map(ctx, sp.out_num);
  } else {
    sp.mode = 7;
    // References to the sub-query's targets read the link's current row.
    int32_t pos = 0;
    for (List *c = sub->targets; c; c = c->next, ++pos)
      ((Expr *)lfirst(c))->eval = make_sublk_ref(ctx, link, pos);
    if (s->pos_num > 0) {
      sp.key_map = s->pos_map;
    } else {
      sp.key_map = seq_map(ctx, sp.out_num);
    }
    sp.link_cond = plan_expr(ctx, s->link_cond);
    compile_keys(ctx, s->corr_vals, &sp.filter_num, &sp.filter_keys, &sp.filter_cmps);
    sp.count_flag = s->count_flag;
  }
  g_plan_door.set_sublk(link, sp);
  // Its prepared result lives in the node's frame; the executor releases
  // it when the node's plan stops.
  if (auto *n = (DMLNode *)exec_thd()->dml_node) n->links = mc_lappend(ctx, n->links, link);
  return make_sublink(ctx, link);
}

// --- Other kinds -------------------------------------------------------------

Eval *compile_constructor(MemCtx *ctx, ExprConstructor *c) {
  TType *t = c->type;
  auto **args = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (c->argc + 1)));
  int i = 0;
  for (List *l = c->args; l; l = l->next, ++i) {
    auto *a = (Expr *)lfirst(l);
    if (!c->proc && t) {
      // The default constructor stores each argument as the member it fills.
      if (t->type_id == TID_VARRAY) {
        auto *vt = (TVarrayType *)t;
        a = cast_expr(a, vt->elem, vt->elem_prec);
      } else if (t->type_id == TID_NTABLE) {
        auto *tt = (TTableType *)t;
        a = cast_expr(a, tt->elem, tt->elem_prec);
      } else if (t->type_id == TID_OBJECT) {
        // The attribute types come from the stored-program subsystem; the
        // declared lengths are checked when the object is built.
        if (!g_prog_door.udt_attr_type || !g_prog_door.udt_attr_num) zm_raise(ERROR, ERR_NO_SUPPORT);
        if (g_prog_door.udt_attr_num(t) != c->argc) zm_raise(ERROR, ERR_NO_SUPPORT);
        if (TType *at = g_prog_door.udt_attr_type(t, i)) a = cast_expr(a, at, -1);
      }
    }
    args[i] = plan_expr(ctx, a);
  }
  return make_constructor(ctx, t, (Procedure *)c->proc, c->argc, args, 0);
}

Eval *compile_call(MemCtx *ctx, ExprCall *c) {
  int32_t n = 0;
  Eval **args = plan_expr_list(ctx, c->args, &n);
  int i = 0;
  for (List *l = c->args; l; l = l->next, ++i) {
    auto *a = (Expr *)lfirst(l);
    if (a->type && is_udt_tid(a->type->type_id)) args[i] = make_udt_val(ctx, args[i], udt_own_id(a->type));
  }
  // A kept plan holds the stored functions it calls as it holds its
  // tables (plan_lock.h).
  if (c->call_flags && c->func)
    if (auto *node = (DMLNode *)exec_thd()->dml_node) node->routines = mc_lappend(ctx, node->routines, c->func);
  return make_funcall_node(ctx, c->func, args, n, c->call_flags);
}

Eval *compile_in(MemCtx *ctx, ExprIn *in) {
  int32_t n = length(in->values);
  auto *vals = (ZMVar *)mc_alloc0(ctx, (uint32_t)(sizeof(ZMVar) * (n + 1)));
  int i = 0;
  for (List *c = in->values; c; c = c->next) {
    auto *v = (Expr *)lfirst(c);
    // Analysis leaves only constant lists here; anything else is a fault.
    if (v->tag != T_ExprConst) bad_expr();
    vals[i++] = ((ExprConst *)v)->val;
  }
  return make_in(ctx, plan_expr(ctx, in->x), tid_of_expr(in->x), cmp_of(in->x), vals, n, in->negated);
}

Eval *compile_vin(MemCtx *ctx, ExprVIn *v) {
  int32_t n = 0;
  Eval **tested = plan_expr_list(ctx, v->xs, &n);
  auto *cmps = (CmpFunc *)mc_alloc0(ctx, (uint32_t)(sizeof(CmpFunc) * (n + 1)));
  int i = 0;
  for (List *c = v->xs; c; c = c->next) cmps[i++] = cmp_of((Expr *)lfirst(c));
  int32_t m = length(v->rows);
  auto ***rows = (Eval ***)mc_alloc0(ctx, (uint32_t)(sizeof(Eval **) * (m + 1)));
  i = 0;
  for (List *c = v->rows; c; c = c->next) {
    int32_t k = 0;
    rows[i++] = plan_expr_list(ctx, (List *)lfirst(c), &k);
    if (k != n) bad_expr();
  }
  return make_vin(ctx, n, tested, m, rows, cmps, v->negated);
}

Eval *compile_case(MemCtx *ctx, ExprCase *c) {
  // The WHEN chain is linked back to front so that it runs in order.
  std::vector<ExprWhen *> whens;
  for (List *l = c->whens; l; l = l->next) whens.push_back((ExprWhen *)lfirst(l));
  std::vector<std::pair<Eval *, Eval *>> compiled;
  for (ExprWhen *w : whens) compiled.emplace_back(plan_expr(ctx, w->cond), plan_expr(ctx, w->result));
  EvWhen *chain = nullptr;
  for (size_t i = compiled.size(); i-- > 0;) chain = make_when_node(ctx, chain, compiled[i].first, compiled[i].second);
  return make_case_node(ctx, chain, plan_expr(ctx, c->else_expr));
}

Eval *compile_node(MemCtx *ctx, Expr *e, bool &cache) {
  switch ((int32_t)e->tag) {
    case T_ExprCast: {
      auto *c = (ExprCast *)e;
      return make_cast_node(ctx, plan_expr(ctx, c->arg), tid_of_expr(c->arg), tid_of_expr(c), c->prec);
    }
    case T_ExprRownum: {
      cache = true;
      auto *r = (ExprRownum *)e;
      return make_rownum_node(ctx, r->qry ? (Scan *)r->qry->scan : nullptr);
    }
    case T_ExprLevelPseudo: zm_raise(ERROR, E_BAD_LEVEL_PSEUDO); break;
    case T_ExprSubLinkCol: {
      auto *s = (ExprSubLinkCol *)e;
      return make_sublk_row_col(ctx, s->pos, tid_of_expr(s), s->prec);
    }
    case T_ExprAttr: {
      auto *a = (ExprAttr *)e;
      cache = true;
      return compile_attr(ctx, a);
    }
    case T_ExprIndexCol: {
      auto *k = (ExprIndexCol *)e;
      return make_key_col(ctx, k->key_num, k->key_pos, tid_of_expr(k), k->prec, k->db_cs, k->sess_cs);
    }
    case T_ExprConst: return make_const_node(ctx, &((ExprConst *)e)->val, tid_of_expr(e));
    case T_ExprCountStar: {
      auto *c = (ExprCountStar *)e;
      Eval *n = make_count_star(ctx, c->db_id, c->tab_id);
      // No scan names the table: a kept plan holds it through this list.
      if (auto *node = (DMLNode *)exec_thd()->dml_node) node->counted = mc_lappend(ctx, node->counted, n);
      return n;
    }
    case T_ExprParam: {
      auto *p = (ExprParam *)e;
      int32_t tid = p->type ? (is_udt_tid(p->type->type_id) ? udt_own_id(p->type) : p->type->type_id) : 0;
      return make_param_node(ctx, tid, p->name, p->no);
    }
    case T_ExprConstructor: return compile_constructor(ctx, (ExprConstructor *)e);
    case T_ExprCall: return compile_call(ctx, (ExprCall *)e);
    case T_ExprOp: {
      auto *o = (ExprOp *)e;
      return make_oper_node(ctx, o->oper, plan_expr(ctx, o->left), plan_expr(ctx, o->right),
                            plan_expr(ctx, o->third));
    }
    case T_ExprBetween: {
      auto *b = (ExprBetween *)e;
      Eval *args[3] = {plan_expr(ctx, b->x), plan_expr(ctx, b->low), plan_expr(ctx, b->high)};
      return make_funcall_node(ctx, b->func, args, 3, 0);
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto *b = (ExprBool *)e;
      Eval *l = plan_expr(ctx, b->left), *r = plan_expr(ctx, b->right);
      return e->tag == T_ExprAnd ? make_bool_and(ctx, l, r) : make_bool_or(ctx, l, r);
    }
    case T_ExprNot: return make_bool_not(ctx, plan_expr(ctx, ((ExprNot *)e)->arg));
    case T_ExprMax2:
    case T_ExprMin2: {
      auto *m = (ExprMax2 *)e;
      Eval *l = plan_expr(ctx, m->left), *r = plan_expr(ctx, m->right);
      return e->tag == T_ExprMax2 ? make_max(ctx, (CmpFunc)m->cmp, l, r) : make_min(ctx, (CmpFunc)m->cmp, l, r);
    }
    case T_ExprLeast:
    case T_ExprGreatest: {
      int32_t n = 0;
      Eval **args = plan_expr_list(ctx, ((ExprArgs *)e)->args, &n);
      return e->tag == T_ExprGreatest ? make_greatest(ctx, cmp_of(e), args, n) : make_least(ctx, cmp_of(e), args, n);
    }
    case T_ExprAggrRef: {
      AggrItem *it = ((ExprAggrRef *)e)->item;
      if (!it || !it->scan) bad_expr();
      return make_scan_data(ctx, (Scan *)it->scan, it->out_pos, tid_of_expr(e));
    }
    case T_ExprSubLink: {
      cache = true;
      auto *s = (ExprSubLink *)e;
      return s->origin ? plan_expr(ctx, s->origin) : compile_sublink(ctx, s);
    }
    case T_ExprCase: return compile_case(ctx, (ExprCase *)e);
    case T_ExprNvl: {
      auto *n = (ExprNvl *)e;
      return make_nvl_node(ctx, plan_expr(ctx, n->arg), plan_expr(ctx, n->repl), plan_expr(ctx, n->third));
    }
    case T_ExprIsNull: return make_isnul(ctx, plan_expr(ctx, ((ExprUnary *)e)->arg));
    case T_ExprIsNotNull: return make_notnul(ctx, plan_expr(ctx, ((ExprUnary *)e)->arg));
    case T_ExprPrior: zm_raise(ERROR, E_BAD_PRIOR); break;
    case T_ExprMemberObj: {
      auto *m = (ExprMember *)e;
      return make_rec_member(ctx, plan_expr(ctx, m->base), m->no);
    }
    case T_ExprMemberRow: {
      auto *m = (ExprMember *)e;
      return make_row_member(ctx, plan_expr(ctx, m->base), m->no);
    }
    case T_ExprMemberCur: {
      auto *m = (ExprMember *)e;
      return make_cur_member(ctx, plan_expr(ctx, m->base), m->no);
    }
    case T_ExprElemNTab:
    case T_ExprElemITab:
    case T_ExprElemVarray:
    case T_ExprElemCVarray: {
      auto *m = (ExprElem *)e;
      Eval *coll = plan_expr(ctx, m->base), *idx = plan_expr(ctx, m->index);
      switch ((int32_t)e->tag) {
        case T_ExprElemNTab: return make_tab_member(ctx, coll, idx);
        case T_ExprElemITab: return make_itab_member(ctx, coll, idx);
        case T_ExprElemVarray: return make_varray_member(ctx, coll, idx);
        default: return make_cvarray_member(ctx, coll, idx);
      }
    }
    case T_ExprIn: return compile_in(ctx, (ExprIn *)e);
    case T_ExprVIn: return compile_vin(ctx, (ExprVIn *)e);
    case T_ExprGrouping:
    case T_ExprGroupingId: {
      // The grouping planner gives each grouping function its input: the
      // operator's grouping-set column.
      void *in = e->tag == T_ExprGrouping ? ((ExprGrouping *)e)->set_eval : ((ExprGroupingId *)e)->set_eval;
      if (!in) bad_expr();
      int32_t mask = e->tag == T_ExprGrouping ? ((ExprGrouping *)e)->mask : ((ExprGroupingId *)e)->mask;
      cache = true;
      return make_grouping(ctx, (Eval *)in, (uint32_t)mask, e->tag == T_ExprGroupingId);
    }
    default: break;
  }
  bad_expr();
}

}  // namespace

Eval *plan_expr(MemCtx *ctx, Expr *e) {
  if (!e) return nullptr;
  if (e->eval) {
    // EXPLAIN VERBOSE prints filters from their sources.
    if (explain_src_on() && !explain_src_of((Eval *)e->eval)) explain_src_keep((Eval *)e->eval, e);
    return (Eval *)e->eval;
  }
  bool cache = false;
  Eval *ev = compile_node(ctx, e, cache);
  // A constructor's own type id of a user-defined type stays.
  if (ev->type < TID_UDT_BASE) ev->type = tid_of_expr(e);
  // A reference read through a cursor is not kept (its cursor changes).
  if (cache) e->eval = ev;
  if (explain_src_on()) explain_src_keep(ev, e);
  return ev;
}

Eval **plan_expr_list(MemCtx *ctx, List *l, int32_t *n) {
  *n = length(l);
  auto **out = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (*n + 1)));
  int i = 0;
  for (List *c = l; c; c = c->next) out[i++] = plan_expr(ctx, (Expr *)lfirst(c));
  return out;
}
