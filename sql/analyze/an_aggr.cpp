// Aggregates and window functions. An aggregate call becomes an AggrItem
// of the block that computes it (the nearest enclosing block whose columns
// alone it reads) and an ExprAggrRef in the expression; equal calls share
// one item. A call with OVER becomes an ExprWindow of its block.
#include "sql/analyze/an_int.h"
#include "sql/nodes/print.h"
#include "types/registry.h"

namespace {

// Turns aggregate calls and calls with OVER into analysed expressions of a query block. parse_aggr
// looks for an equal item in the current block, then walks outwards to a block whose columns the
// argument reads, and makes a new item only when none matches. parse_window_func picks the
// function kind from the name, checks the arguments against it, and has frame_of turn the frame
// clause into row offsets or bound expressions. The results are collected in the block's aggrs and
// windows lists, and a malformed call raises an error instead of returning null.
inline constexpr int32_t FRAME_MAX = 2147483647;

// The argument order matters: a is the argument stored in an item and b that of the new call, as
// only a is looked at through a cast. Beyond a shared node, only constants and parameters are
// compared by content; other expressions built separately count as different.
bool same_arg(Expr *a, Expr *b) {
  if (a == b) return true;
  // An item keeps its argument cast to the aggregate's type.
  if (a && a->tag == T_ExprCast && ((ExprCast *)a)->arg == b) return true;
  if (!a || !b || a->tag != b->tag) return false;
  if (a->tag == T_ExprConst) {
    const ZMVar *x = &((ExprConst *)a)->val, *y = &((ExprConst *)b)->val;
    // A NULL has no bytes to compare, so two NULL constants match by type instead.
    if (var_is_null(x) || var_is_null(y)) return var_is_null(x) && var_is_null(y) && a->type == b->type;
    return var_len(x) == var_len(y) && !memcmp(var_ptr(x), var_ptr(y), var_len(x));
  }
  if (a->tag == T_ExprParam) {
    if (a->name && b->name) return an_name_eq(a->name, b->name);
    return ((ExprParam *)a)->no == ((ExprParam *)b)->no;
  }
  return false;
}

AggrItem *find_item(Query *q, Aggre *ag, Expr *arg, bool star, bool distinct, bool star_must_match) {
  for (List *c = q->aggrs; c; c = c->next) {
    auto *it = (AggrItem *)c->data.ptr;
    if (!an_name_eq(it->aggr->name, ag->name) || it->distinct != distinct || !same_arg(it->arg, arg)) continue;
    if (star_must_match && it->star != star) continue;
    return it;
  }
  return nullptr;
}

bool is_count(const Aggre *ag) { return astricmp(ag->name, "COUNT") == 0; }

// The reference is made once and kept in the item, so equal calls yield the same pointer and later
// pointer comparisons, as in same_arg and window_order, see them as equal.
Expr *ref_of(AggrItem *it) {
  if (!it->ref) it->ref = make_aggr_ref(it);
  return it->ref;
}

}  // namespace

Expr *make_aggr_ref(AggrItem *it) {
  auto *r = new_expr<ExprAggrRef>(T_ExprAggrRef);
  r->type = get_type(it->aggr->result_name);
  r->prec = -1;
  r->item = it;
  return r;
}

// The argument is cast to the type the aggregate works on, except for COUNT, which keeps it as
// written. same_arg looks through this cast when a later call is matched.
AggrItem *make_aggr_item(Query *q, Aggre *ag, Expr *arg, bool star, bool distinct) {
  TType *want = get_type(ag->arg_name);
  if (arg && want && arg->type != want && !is_count(ag)) arg = cast_expr(q, arg, want, -1);
  if (arg && arg->type == want && ag->median && distinct) zm_raise(ERROR, ERR_FUNC_10120, ag->name);
  auto *it = (AggrItem *)newNode(sizeof(AggrItem), T_AggrItem);
  it->arg = arg;
  it->star = star;
  it->distinct = distinct;
  it->aggr = ag;
  it->level = q->level;
  q->aggrs = lappend(q->aggrs, it);
  return it;
}

Expr *parse_aggr(Query *q, Aggre *ag, Expr *arg, bool star, bool distinct) {
  // An item of this block equal in aggregate, argument and DISTINCT
  // (COUNT(*) and COUNT(1) read the same rows).
  if (AggrItem *it = find_item(q, ag, arg, star, distinct, false)) return ref_of(it);
  // COUNT(*) and constant arguments name no column that could tie them to an outer block, so they
  // stay in this one. Otherwise SUM(o.x) in a subquery, with o.x a column of the enclosing block,
  // becomes an item of that block and the subquery only holds the reference.
  if (!star && arg && arg->tag != T_ExprConst) {
    for (Query *o = q->outer; o; o = o->outer) {
      if (AggrItem *it = find_item(o, ag, arg, false, distinct, true)) return ref_of(it);
      if (qry_expr_relevancy(o, arg) != 1) continue;
      // An argument that already contains an aggregate of that block cannot be aggregated there
      // again; the search ends and the checks for the current block decide.
      if (traver_check_expr(arg, expr_contain_aggr, o, nullptr) == 1) break;
      return ref_of(make_aggr_item(o, ag, arg, star, distinct));
    }
  }
  // Over no column of this block and none of a single outer block: no
  // block can compute it, and the bare argument is no substitute.
  if (arg && qry_expr_relevancy(q, arg) == 2) zm_raise(ERROR, EXPR_ERR, ag->name);
  if (arg && traver_check_expr(arg, expr_contain_aggr, q, nullptr) == 1) zm_raise(ERROR, 616, ag->name);
  return ref_of(make_aggr_item(q, ag, arg, star, distinct));
}

// ---- window functions ----

namespace {

[[noreturn]] void bad_window(Node *fn) {
  zm_raise(ERROR, EXPR_ERR, strof(fn));
  __builtin_unreachable();
}

char *printed_text(Expr *e) {
  XString s;
  expr2str(e, s);
  return s.copy_out();
}

// A constant argument as INTEGER.
int64_t int_arg(Query *q, Expr *e, Node *fn) {
  if (!e || e->tag != T_ExprConst) bad_window(fn);
  if (tid_of(e) != TID_I4) e = cast_expr(q, e, SysTypeI4, -1);
  // Checked again after the cast, because only a non-null constant has a value to read;
  // NTILE(NULL) ends here.
  if (e->tag != T_ExprConst || var_is_null(&((ExprConst *)e)->val)) bad_window(fn);
  return var_get<int32_t>(&((ExprConst *)e)->val);
}

List *window_order(Query *q, List *items) {
  List *out = nullptr;
  for (List *c = items; c; c = c->next) {
    auto *si = (SortItem *)c->data.ptr;
    PosGuard pos;
    PosGuard::set(si);
    Expr *e = parse_expr(q, si->expr);
    if (!e->type || !e->type->cmp_func) zm_raise(ERROR, ERR_NO_COMP_FUNC, type_name_of(e));
    PosGuard::set(si);
    // A repeated sort key is recognised by node identity, not by comparing the expressions'
    // content.
    for (List *o = out; o; o = o->next)
      if (((SortClause *)o->data.ptr)->expr == e)
        zm_raise(ERROR, ERR_AGGR_REPEAT, e->name ? e->name : printed_text(e));
    auto *sc = (SortClause *)newNode(sizeof(SortClause), T_SortClause);
    sc->expr = e;
    bool desc = si->use_op && !strcmp(si->use_op, ">");
    sc->dir = desc ? -1 : 1;
    // An explicit NULLS choice wins; without one, NULLs come first for a descending key and last
    // for an ascending one.
    sc->nulls_first = si->nulls_order == 1 ? 1 : si->nulls_order == 2 ? 0 : desc ? 1 : 0;
    out = lappend(out, sc);
  }
  return out;
}

// Frame option bits of the call.
enum : int32_t {
  FR_RANGE = 0x2,
  FR_ROWS = 0x4,
  FR_S_PREC = 0x800,
  FR_S_FOLL = 0x2000,
  FR_E_PREC = 0x1000,
  FR_E_FOLL = 0x4000,
};

// A ROWS bound: a constant gives the offset, anything else the bound
// expression with offset 0.
Expr *rows_bound(Query *q, Node *n, int32_t *offset) {
  // The node is copied before it gets a type, so the statement's own tree stays as parsed. An
  // untyped '3' thus becomes the constant offset 3.
  if (n->tag == T_ConstExpr && ((ConstExpr *)n)->val.tag == T_String && !((ConstExpr *)n)->type_name) {
    // Text written without a type is read as the integer it spells.
    auto *c = make_node<ConstExpr>();
    *c = *(ConstExpr *)n;
    c->type_name = const_cast<char *>("INTEGER");
    n = (Node *)c;
  }
  Expr *e = parse_expr(q, n);
  if (e->tag != T_ExprConst) {
    *offset = 0;
    return e;
  }
  if (tid_of(e) != TID_I4) e = cast_expr(q, e, SysTypeI4, -1);
  if (e->tag != T_ExprConst || var_is_null(&((ExprConst *)e)->val)) zm_raise(ERROR, EXPR_ERR, strof(n));
  *offset = var_get<int32_t>(&((ExprConst *)e)->val);
  return nullptr;
}

void frame_of(Query *q, WindowCall *w, ExprWindow *x) {
  int32_t f = w->frame_flags;
  bool ordered = x->order_by != nullptr;
  // Without ORDER BY, a RANGE frame lacking an offset on at least one side is widened to the whole
  // partition. If the other side does have an offset, the single-key check further down still
  // raises.
  if (!ordered && (f & FR_RANGE)) {
    if (!(f & (FR_S_PREC | FR_S_FOLL)) || !(f & (FR_E_PREC | FR_E_FOLL))) {
      w->start_offset = -FRAME_MAX;
      w->end_offset = FRAME_MAX;
    }
  }
  if (f == 0) {
    x->frame_start = -FRAME_MAX;
    // With no frame clause, kinds 1 to 6 and unordered calls see the whole partition. Ordered
    // FIRST_VALUE, LAST_VALUE and aggregates stop at the current row, and only aggregates are
    // marked running.
    if (!ordered || x->win_kind <= 6) {
      x->frame_end = FRAME_MAX;
    } else {
      x->frame_end = 0;
      x->running = x->win_kind == 9;
    }
    return;
  }
  x->frame_opts = f;
  if (f & FR_ROWS) {
    if (w->start_expr) x->start_bound = rows_bound(q, w->start_expr, &w->start_offset);
    if (w->end_expr) x->end_bound = rows_bound(q, w->end_expr, &w->end_offset);
    // The start counts rows before the current one and the end rows after it, so the opposite
    // direction is negative: BETWEEN 2 PRECEDING AND 1 PRECEDING gives 2 and -1. For a bound that
    // is not constant the offset is 0 and the expression carries the value.
    x->frame_start = (f & FR_S_FOLL) ? -w->start_offset : w->start_offset;
    x->frame_end = (f & FR_E_PREC) ? -w->end_offset : w->end_offset;
    return;
  }
  if (f & FR_RANGE) {
    // An offset is added to or subtracted from the sort value, which needs exactly one sort key.
    if ((f & (FR_S_PREC | FR_S_FOLL | FR_E_PREC | FR_E_FOLL)) && length(x->order_by) != 1)
      zm_raise(ERROR, ERR_WINDOW_5257);
    auto *sc = x->order_by ? (SortClause *)x->order_by->data.ptr : nullptr;
    bool asc = !sc || sc->dir > 0;
    auto bound = [&](Node *n, bool preceding) {
      Expr *v = parse_expr(q, n);
      // Preceding means smaller values in ascending order but larger ones in descending order.
      // With ORDER BY x DESC and 5 PRECEDING, a row with x = 20 gets the bound 25.
      const char *op = (preceding && asc) || (!preceding && !asc) ? "-" : "+";
      return find_make_expr_op(q, op, sc->expr, v, nullptr);
    };
    if (w->start_expr && sc) x->start_bound = bound(w->start_expr, f & FR_S_PREC);
    if (w->end_expr && sc) x->end_bound = bound(w->end_expr, f & FR_E_PREC);
    if (!w->start_expr || w->start_offset < 0) x->frame_start = w->start_offset;
    if (!w->end_expr || w->end_offset < 0) x->frame_end = w->end_offset;
  }
}

}  // namespace

Expr *parse_window_func(Query *q, Node *node) {
  auto *w = (WindowCall *)node;
  PosGuard pos;
  PosGuard::set(w);
  auto *fn = (Ident *)w->func;
  if (!fn || fn->tag != T_Ident || !fn->name) bad_window(w->func);
  auto *part = (Ident *)fn->next;
  // The name may be followed by one part only, the one holding the arguments.
  if (part && (part->kind != 5 || part->next)) bad_window(w->func);
  List *args = part ? part->args : nullptr;
  int argc = length(args);
  auto arg_at = [&](int i) { return (Node *)nth(i, args); };

  auto *x = new_expr<ExprWindow>(T_ExprWindow);
  x->prec = -1;
  x->offset = 1;
  // ORDER BY first: the kinds below check for it.
  x->order_by = window_order(q, w->order_by);
  // The position in this table plus one is the kind, which the switch below and frame_of test by
  // number, so entries must not be reordered. Other names get 9 and are looked up as aggregates.
  static const char *const ranked[] = {"ROW_NUMBER", "RANK", "DENSE_RANK", "NTILE", "LEAD", "LAG",
                                       "FIRST_VALUE", "LAST_VALUE"};
  int kind = 9;
  for (int i = 0; i < 8; ++i)
    if (an_name_eq(fn->name, ranked[i])) kind = i + 1;
  x->win_kind = kind;
  switch (kind) {
    case 1:
      if (argc) bad_window(w->func);
      x->type = SysTypeI4;
      break;
    case 2:
    case 3:
      if (argc || !x->order_by) bad_window(w->func);
      x->type = SysTypeI4;
      break;
    case 4: {
      if (argc != 1 || !x->order_by) bad_window(w->func);
      int64_t n = int_arg(q, parse_expr(q, arg_at(0)), w->func);
      if (n < 1) bad_window(w->func);
      x->buckets = (int32_t)n;
      x->type = SysTypeI4;
      break;
    }
    case 5:
    case 6: {
      if (argc < 1 || argc > 3) bad_window(w->func);
      x->arg = parse_expr(q, arg_at(0));
      x->type = x->arg->type;
      x->prec = x->arg->prec;
      if (argc >= 2) {
        int64_t off = int_arg(q, parse_expr(q, arg_at(1)), w->func);
        if (off < 1) bad_window(w->func);
        x->offset = (int32_t)off;
      }
      if (argc == 3) {
        Expr *d = parse_expr(q, arg_at(2));
        if (d->tag != T_ExprConst) bad_window(w->func);
        // The default stands in for the argument's value, so it takes the argument's type.
        x->def_value = cast_expr(q, d, x->type, -1);
      }
      break;
    }
    case 7:
    case 8:
      if (argc != 1) bad_window(w->func);
      x->arg = parse_expr(q, arg_at(0));
      x->type = x->arg->type;
      x->prec = x->arg->prec;
      break;
    default: {
      if (argc != 1) bad_window(w->func);
      Node *a = arg_at(0);
      if ((int)a->tag == 710 && ((RParam *)a)->name) bad_window(w->func);
      Expr *e = parse_expr(q, a);
      if (!e) bad_window(w->func);
      Aggre *ag = get_aggregate(fn->name, e->type);
      if (!ag) bad_window(w->func);
      TType *want = get_type(ag->arg_name);
      // Same cast rule as in make_aggr_item, but no AggrItem is made: the call keeps its own
      // argument and aggregate.
      if (want && e->type != want && !is_count(ag)) e = cast_expr(q, e, want, -1);
      x->arg = e;
      x->aggr_word = ag->ordinal;
      x->distinct = part->distinct;
      x->type = get_type(ag->result_name);
      break;
    }
  }
  for (List *c = w->partition_by; c; c = c->next) x->partition_by = lappend(x->partition_by, parse_expr(q, (Node *)c->data.ptr));
  frame_of(q, w, x);
  // Each call adds its own entry; equal window calls are not merged as aggregates are.
  q->windows = lappend(q->windows, x);
  return x;
}
