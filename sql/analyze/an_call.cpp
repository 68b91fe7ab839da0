// Built-in (system) function calls: GROUPING and GROUPING_ID, aggregates
// written as functions, and the built-in methods of the registry, with
// casts to their parameter types, folding over constants and sharing of
// equal calls within a block.
#include "base/mem_ctx.h"
#include "sql/analyze/an_int.h"
#include "sql/nodes/print.h"
#include "types/registry.h"

namespace {

// Phases in which grouping functions and aggregates are accepted. The callers below raise
// ERR_19242 in any other phase, before they build a node.
bool aggr_phase(const Query *q) {
  return q->phase == PH_TARGETS || q->phase == PH_CONNECT || q->phase == PH_ORDER;
}

// Returns one shared node per argument, found by pointer. GROUPING over the same argument node
// twice therefore adds a single entry to q->grouping_funcs.
Expr *grouping_func(Query *q, Expr *arg) {
  if (!aggr_phase(q)) zm_raise(ERROR, ERR_19242);
  for (List *c = q->grouping_funcs; c; c = c->next) {
    auto *g = (ExprGrouping *)c->data.ptr;
    // The list also holds ExprGroupingId nodes, so the tag has to be tested before the argument
    // field is read.
    if (g->tag == T_ExprGrouping && g->arg == arg) return g;
  }
  auto *g = new_expr<ExprGrouping>(T_ExprGrouping);
  g->type = SysTypeI4;
  g->prec = -1;
  g->arg = arg;
  q->grouping_funcs = lappend(q->grouping_funcs, g);
  return g;
}

// The same node, or casts of the same node to the same type: casts are
// made afresh for every use.
bool same_operand(Expr *a, Expr *b) {
  if (a == b) return true;
  // Past the pointer test, only two casts can still match; a null operand or any other node kind
  // is different.
  if (!a || !b || a->tag != T_ExprCast || b->tag != T_ExprCast) return false;
  // Looks through one cast layer and compares the inner nodes by pointer, so separately built but
  // equal inner expressions do not match.
  return a->type == b->type && a->prec == b->prec && ((ExprCast *)a)->arg == ((ExprCast *)b)->arg;
}

// Compares two argument lists by node pointer and by order: (a, b) does not match (b, a).
bool same_nodes(List *a, List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (a->data.ptr != b->data.ptr) return false;
  // Both lists must end together; (a, b) against (a, b, c) leaves c over and gives false.
  return !a && !b;
}

// Same sharing as grouping_func, keyed on the whole argument list, whose order counts.
Expr *grouping_id_func(Query *q, List *args) {
  if (!aggr_phase(q)) zm_raise(ERROR, ERR_19242);
  for (List *c = q->grouping_funcs; c; c = c->next) {
    auto *g = (ExprGroupingId *)c->data.ptr;
    if (g->tag == T_ExprGroupingId && same_nodes(g->args, args)) return g;
  }
  auto *g = new_expr<ExprGroupingId>(T_ExprGroupingId);
  g->type = SysTypeI4;
  g->prec = -1;
  g->args = args;
  q->grouping_funcs = lappend(q->grouping_funcs, g);
  return g;
}

// Looks for an earlier call with the same name, argument count and equal arguments. The arguments
// must already be cast to the parameter types, since the stored calls hold them in that form.
Expr *find_parsed_func(List *shared, const char *name, List *args, int n) {
  for (List *c = shared; c; c = c->next) {
    auto *f = (ExprCall *)c->data.ptr;
    // The shared list holds casts as well as calls, so the tag goes first. Calls with non-zero
    // flags are never reused.
    if (f->tag != T_ExprCall || f->call_flags != 0 || f->argc != n || !an_name_eq(f->fname, name)) continue;
    List *a = f->args, *b = args;
    for (; a && b; a = a->next, b = b->next)
      if (!same_operand((Expr *)a->data.ptr, (Expr *)b->data.ptr) &&
          !const_equals((Expr *)a->data.ptr, (Expr *)b->data.ptr))
        break;
    // A mismatch breaks out with both cursors still set, so reaching the end of both lists means
    // that all pairs matched. With no arguments this holds at once.
    if (!a && !b) return f;
  }
  return nullptr;
}

// Runs the function once over constant arguments.
Expr *compute_const_func(Method *m, List *args, int n) {
  // The caller guarantees that n is at least 1 and that every argument is an ExprConst; the loop
  // casts without a check.
  ZMVar *cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)n));
  int i = 0;
  for (List *c = args; c; c = c->next) {
    // Copies the cell, not the bytes behind it: a long value still points to the constant's data.
    cells[i] = ((ExprConst *)c->data.ptr)->val;
    cells[i++].buf = nullptr;  // borrowed, never freed here
  }
  auto *k = new_expr<ExprConst>(T_ExprConst);
  k->type = get_type(m->result_name);
  k->prec = -1;
  m->func(cells, &k->val);
  return k;
}

bool is_nextval_name(const char *n) { return an_name_eq(n, "NEXTVAL"); }

// The caller's pending not-found error, put back when the name turns out
// not to be a built-in, so that the caller's last meaning still reports it.
struct PendingKeep {
  // The positions are kept in the order start_pos, end_pos, start_loc, end_loc; the constructor
  // and none() must agree on it.
  int32_t level, no, code, pos[4];
  char msg[ERR_MSG_LEN + 1];
  PendingKeep() {
    Thd *t = curr_thd;
    pos[0] = t->err_start_pos;
    pos[1] = t->err_end_pos;
    pos[2] = t->err_start_loc;
    pos[3] = t->err_end_loc;
    level = t->err_level;
    no = t->err_no;
    code = t->err_code;
    memcpy(msg, t->err_msg, sizeof msg);
  }
  // Restores the saved state and returns null, so that a failed lookup can be finished in one
  // expression.
  Expr *none() {
    Thd *t = curr_thd;
    t->err_level = level;
    t->err_no = no;
    t->err_code = code;
    memcpy(t->err_msg, msg, sizeof msg);
    t->err_start_pos = pos[0];
    t->err_end_pos = pos[1];
    t->err_start_loc = pos[2];
    t->err_end_loc = pos[3];
    return nullptr;
  }
};

Expr *sys_func(Query *q, Ident *id, PendingKeep &keep);

}  // namespace

// Null means that the name is no built-in call, and the pending error is then as it was on entry.
// The state has to be saved before sys_func runs, because parsing the arguments can change it.
Expr *parse_sys_func(Query *q, Ident *id) {
  PendingKeep keep;
  Expr *e = sys_func(q, id, keep);
  return e ? e : keep.none();
}

namespace {

// Resolves in a fixed order: GROUPING, GROUPING_ID, one-argument aggregates, then the method
// registry. A null return at any step gives the name back to the caller.
Expr *sys_func(Query *q, Ident *id, PendingKeep &) {
  auto *part = (Ident *)id->next;
  if (!id->name) return nullptr;
  // The name may be followed by one part at most, the one that carries the arguments. Without it
  // the name is looked up as a call with no arguments.
  if (part && (part->kind != 5 || part->next)) return nullptr;
  List *args = nullptr;
  int n = 0;
  bool all_const = true;
  if (part) {
    for (List *c = part->args; c; c = c->next) {
      auto *a = (Node *)c->data.ptr;
      // System functions take no named arguments.
      if ((int)a->tag == 710 && ((RParam *)a)->name) return nullptr;
      Expr *e = parse_expr(q, (int)a->tag == 710 ? ((RParam *)a)->expr : a);
      // An argument that does not resolve gives up the whole call rather than raising here.
      if (!e) return nullptr;
      all_const &= e->tag == T_ExprConst;
      args = lappend(args, e);
      ++n;
    }
    if (n == 1 && an_name_eq(id->name, "GROUPING")) return grouping_func(q, (Expr *)args->data.ptr);
    if (n >= 1 && an_name_eq(id->name, "GROUPING_ID")) return grouping_id_func(q, args);
    if (n == 1) {
      auto *arg = (Expr *)args->data.ptr;
      // The aggregate is chosen by name and argument type; when there is none, the name goes on to
      // the registry lookup.
      if (Aggre *ag = get_aggregate(id->name, arg->type)) {
        if (!aggr_phase(q)) zm_raise(ERROR, ERR_19242);
        return parse_aggr(q, ag, part->star ? nullptr : arg, part->star, part->distinct);
      }
    }
  }
  bool untyped = false;
  // Asks for at least one slot, so that a call without arguments does not request zero bytes.
  TType **types = (TType **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType *) * (size_t)(n ? n : 1)));
  int i = 0;
  for (List *c = args; c; c = c->next, ++i) {
    auto *e = (Expr *)c->data.ptr;
    // An expression without a type is looked up as the NULL type, which keeps null pointers out of
    // the array.
    types[i] = e->type ? e->type : SysTypeNull;
    if (q->mode != 0 && is_untyped_param(e)) {
      set_no_reuse(q);
      untyped = true;
    }
  }
  Method *m = get_method(id->name, types, n, untyped);
  if (!m) return nullptr;
  i = 0;
  MethodParam *p = m->params;
  // Arguments and declared parameters advance together. Arguments beyond the last declared
  // parameter stay as written.
  for (List *c = args; c; c = c->next, ++i, p = p ? p->next : nullptr) {
    auto *e = (Expr *)c->data.ptr;
    if (!p || !p->type_name || (e->type && e->type->name && an_name_eq(e->type->name, p->type_name))) continue;
    TType *want = get_type(p->type_name);
    if (!want) continue;
    // The cast replaces the argument in its list cell, so the constant test, the folding and the
    // search for an equal call all see the converted form.
    c->data.ptr = cast_expr(q, e, want, -1);
    if (has_pending()) zm_raise0();
  }
  // Tested again after the casts: casting a constant yields a constant, and the folded function
  // needs the converted values.
  all_const = true;
  for (List *c = args; c; c = c->next) all_const &= ((Expr *)c->data.ptr)->tag == T_ExprConst;
  bool nextval = is_nextval_name(id->name);
  // Only a function whose value depends on its arguments alone is folded:
  // session-dependent ones and ones with side effects run at execution.
  if (n >= 1 && all_const && !nextval && !(m->props & (MP_CONTEXT | MP_VARYING | MP_SESSION | MP_NO_FOLD)))
    return compute_const_func(m, args, n);
  // NEXTVAL is never built here, although the registry knows it: the caller gets null and its
  // pending error back.
  if (nextval) return nullptr;
  TType *rt = get_type(m->result_name);
  if (!rt) zm_raise(ERROR, 617, func_full_name(id->name, args));
  if (Expr *f = find_parsed_func(q->shared, id->name, args, n)) return f;
  auto *f = new_expr<ExprCall>(T_ExprCall);
  f->type = rt;
  f->fname = id->name;
  f->prec = -1;
  f->argc = n;
  f->args = args;
  f->func = m;
  // Zero flags are what find_parsed_func requires, so this node can be found by later equal calls.
  f->call_flags = 0;
  add_shared(q, f);
  if (m->props & MP_CONTEXT) q->serial_only = 1;
  return f;
}

}  // namespace
