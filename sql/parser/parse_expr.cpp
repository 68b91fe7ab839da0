// Action helpers of the expression grammar: operator nodes and the
// comparison folding, LIKE ... ESCAPE, sub-query predicates, IN lists, row
// OVERLAPS, Ident chains and calls, the keyword-argument calls (POSITION,
// SUBSTRING, TRIM), CASE and its rewrites (NULLIF, COALESCE), window
// frames and select / update target items.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "sql/parser/parse_actions.h"

namespace {

// Appending to an Ident chain walks to its end. A left-recursive rule
// appends to the chain it made last, so the last (head, tail) pair of the
// current parse is kept as a hint; it is trusted only within the same
// parse (nothing is freed during a parse) and while the tail still ends
// the chain. A name of thousands of parts then costs linear time.
struct ChainHint {
  uint64_t parse;
  Node *head;
  Ident *tail;
};
thread_local uint64_t parse_no;
thread_local ChainHint chain_hint;

}  // namespace

void parse_begin() { ++parse_no; }

Node *make_op(const char *op, Node *lexpr, Node *rexpr, int outer_join) {
  A_Expr *n = makeA_Expr(0, op, lexpr, rexpr);
  n->outer_join = outer_join;
  return (Node *)n;
}

Node *make_int_const(int32_t value) {
  auto *c = make_node<ConstExpr>();
  c->val.tag = T_Integer;
  c->val.val.ival = value;
  return (Node *)c;
}

// TRUE, FALSE, or 255 for the boolean NULL of a comparison with NULL.
Node *make_bool_const(int value) {
  auto *c = make_node<ConstExpr>();
  c->val.tag = T_Boolean;
  c->val.val.ival = value;
  c->type_name = pstrdup("BOOLEAN");
  c->typmod = -1;
  return (Node *)c;
}

// The escape must be one byte; a longer one is recorded (962) and the node
// built all the same. The empty text is refused too: its "second byte"
// would lie past the text.
Node *make_like_escape(const char *op, Node *lexpr, Node *rexpr, char *escape) {
  auto *n = (A_Expr *)make_op(op, lexpr, rexpr);
  auto *c = make_node<ConstExpr>();
  c->val.tag = T_String;
  c->val.val.str = escape;
  n->escape = (Node *)c;
  if (!escape[0] || escape[1]) add_parse_error(962);
  return (Node *)n;
}

Node *make_between(int negated, Node *expr, Node *low, Node *high) {
  auto *n = make_node<BetweenExpr>();
  n->negated = negated;
  n->expr = expr;
  n->low = low;
  n->high = high;
  return (Node *)n;
}

Node *make_sublink(int sub_type, const char *op, List *lhs, Node *select) {
  auto *n = make_node<SubqueryExpr>();
  n->sub_type = sub_type;
  n->op_name = const_cast<char *>(op);
  n->lhs = lhs;
  n->subselect = select;
  return (Node *)n;
}

// IN with one element is an equality.
Node *make_in_list(int negated, Node *expr, List *values) {
  if (values && !values->next)
    return make_op(negated ? "<>" : "=", expr, (Node *)values->data.ptr);
  auto *n = make_node<InList>();
  n->negated = negated;
  n->expr = expr;
  n->values = values;
  return (Node *)n;
}

Node *make_vector_in(int negated, List *exprs, List *values) {
  auto *n = make_node<VectorInList>();
  n->negated = negated;
  n->exprs = exprs;
  n->values = values;
  return (Node *)n;
}

namespace {

bool is_const(const Node *n) { return is_a(n, T_ConstExpr); }

bool is_untyped_null(const Node *n) {
  if (!is_const(n)) return false;
  auto *c = (const ConstExpr *)n;
  return c->val.tag == T_Null && !c->type_name;
}

bool is_int_const(const Node *n) { return is_const(n) && ((const ConstExpr *)n)->val.tag == T_Integer; }

int32_t int_of(const Node *n) { return ((const ConstExpr *)n)->val.val.ival; }

Node *negate(Node *n) { return (Node *)makeA_Expr(3, nullptr, nullptr, n); }

}  // namespace

// A comparison with an untyped NULL is the boolean NULL; a spatial
// predicate compared with a constant folds into itself or its negation.
Node *make_compare(const char *op, Node *lexpr, Node *rexpr) {
  if (is_untyped_null(lexpr) || is_untyped_null(rexpr)) return make_bool_const(255);
  bool gt = !strcmp(op, ">");
  bool eq = !strcmp(op, "=");
  if ((gt || eq) && exprIsGeoOp(lexpr) && is_const(rexpr)) {
    if (gt) return is_int_const(rexpr) && int_of(rexpr) > 0 ? negate(lexpr) : lexpr;
    return is_int_const(rexpr) && int_of(rexpr) != 0 ? lexpr : negate(lexpr);
  }
  if ((gt || eq) && exprIsGeoOp(rexpr) && is_const(lexpr))
    return is_int_const(lexpr) && int_of(lexpr) != 0 ? rexpr : negate(rexpr);
  return make_op(op, lexpr, rexpr);
}

// (a, b) OVERLAPS (c, d) is OVERLAPS(a, b, c, d).
Node *make_row_overlaps(List *left, List *right, const PSQL_YYLTYPE &loc) {
  if (length(left) != 2) {
    set_err_pos(loc);
    add_parse_error(ERR_OVERLAP_L_PARA);
  }
  if (length(right) != 2) {
    set_err_pos(loc);
    add_parse_error(ERR_OVERLAP_R_PARA);
  }
  return make_func_call("OVERLAPS", lconc(left, right));
}

// A name followed by a call: one more part of the Ident chain. Names
// stay chains while the grammar may still add parts or read them as a
// cursor, a target or a window's function; ident_value decides what the
// finished chain stands for.
Node *make_name_call(Node *head, List *params) { return ident_add_part(head, make_call(params, 0, 0)); }

// OVERLAPS(a, b) is the spatial predicate, written as a call: an operator
// node, so that comparing it with a constant folds like the other spatial
// words. Other argument counts (the date-time OVERLAPS of four) stay calls,
// and so does a chain that goes on past the call (OVERLAPS(a, b).x), which
// the analysis refuses as it refuses any such chain.
Node *ident_value(Node *chain) {
  auto *h = (Ident *)chain;
  auto *call = (Ident *)h->next;
  if (h->kind != 0 || !h->name || strcmp(h->name, "OVERLAPS") != 0 || !call || call->kind != 5 || call->next ||
      call->star || call->distinct || length(call->args) != 2)
    return chain;
  auto *a = (Node *)call->args->data.ptr, *b = (Node *)call->args->next->data.ptr;
  if (is_a(a, T_RParam) || is_a(b, T_RParam)) return chain;
  return make_op("OVERLAPS", a, b);
}

// ---- Ident chains ----

Ident *make_ident(char *name) {
  auto *n = make_node<Ident>();
  n->name = name;
  return n;
}

Ident *make_call(List *args, int star, int distinct) {
  auto *n = make_node<Ident>();
  n->kind = 5;
  n->args = args;
  n->star = star;
  n->distinct = distinct;
  return n;
}

Node *ident_add_part(Node *chain, Ident *part) {
  Ident *tail;
  if (chain_hint.parse == parse_no && chain_hint.head == chain && !chain_hint.tail->next) {
    tail = chain_hint.tail;
  } else {
    tail = (Ident *)chain;
    while (tail->next) tail = (Ident *)tail->next;
  }
  tail->next = (Node *)part;
  chain_hint = {parse_no, chain, part};
  return chain;
}

Node *make_func_call(const char *name, List *args) {
  return ident_add_part((Node *)make_ident(pstrdup(name)), make_call(args, 0, 0));
}

Node *make_host_param(char *name) {
  Ident *n = make_ident(name);
  n->kind = 6;
  return (Node *)n;
}

Node *make_host_param_no(int number) {
  auto *n = make_node<Ident>();
  n->kind = 6;
  n->param_no = number;
  return (Node *)n;
}

// f(a IN b), f(s FROM x FOR y) and f(LEADING c FROM s) are meant for
// POSITION, SUBSTRING/SUBSTR and TRIM: another name records error 90. The
// head is renamed to the function the form stands for and the arguments,
// already in call order, are appended as a call part.
Node *make_kw_call(Node *ident, KwCall which, List *args, const PSQL_YYLTYPE &loc) {
  auto *head = (Ident *)ident;
  const char *name = head->name;
  auto same = [](const char *a, const char *b) { return g_cata_caps ? !astricmp(a, b) : !strcmp(a, b); };
  bool ok;
  const char *fn;
  switch (which) {
    case KC_POSITION:
      ok = name && same(name, "POSITION");
      fn = "POSITION";
      break;
    case KC_SUBSTR:
      ok = name && (same(name, "SUBSTRING") || same(name, "SUBSTR"));
      fn = "SUBSTR";
      break;
    default:
      ok = name && same(name, "TRIM");
      fn = which == KC_LTRIM ? "LTRIM" : which == KC_RTRIM ? "RTRIM" : "TRIM";
      break;
  }
  if (!ok) {
    set_err_pos(loc);
    add_parse_error(ERR_PARSE);
  }
  head->name = pstrdup(fn);
  return ident_add_part(ident, make_call(args, 0, 0));
}

Node *make_cursor_attr(Node *cursor, const char *attr) {
  auto *n = make_node<CursorAttr>();
  n->cursor = cursor;
  n->attr = const_cast<char *>(attr);
  return (Node *)n;
}

// ---- CASE ----

Node *make_case(Node *arg, List *whens, Node *default_result) {
  auto *n = make_node<CaseNode>();
  n->arg = arg;
  n->whens = whens;
  n->default_result = default_result;
  return (Node *)n;
}

Node *make_when(Node *cond, Node *result) {
  auto *n = make_node<WhenClause>();
  n->cond = cond;
  n->result = result;
  return (Node *)n;
}

// NULLIF(x, y) is CASE WHEN x = y THEN NULL ELSE x END; x stands twice.
Node *make_nullif(Node *x, Node *y) {
  Node *when = make_when(make_op("=", x, y), make_null_const());
  return make_case(nullptr, lappend(nullptr, when), x);
}

// COALESCE(a, b, ...) is CASE WHEN a IS NOT NULL THEN a ... END.
Node *make_coalesce(List *exprs) {
  List *whens = nullptr;
  for (List *c = exprs; c; c = c->next) {
    auto *e = (Node *)c->data.ptr;
    whens = lappend(whens, make_when((Node *)makeA_Expr(5, nullptr, e, nullptr), e));
  }
  return make_case(nullptr, whens, nullptr);
}

// ---- windows ----

// A frame bound: a scratch WindowCall holding the start-bound bit, its
// offset and, for the expression forms, the expression.
Node *make_bound(int flag, int offset, Node *expr) {
  auto *n = make_node<WindowCall>();
  n->frame_flags = flag;
  n->start_offset = offset;
  n->start_expr = expr;
  if (flag == 0x2000) n->end_expr = expr;
  return (Node *)n;
}

// A single bound runs to the current row; it cannot lie after it.
Node *frame_single(Node *bound) {
  auto *b = (WindowCall *)bound;
  if (b->frame_flags & (0x80 | 0x2000)) add_parse_error(1232);
  b->frame_flags |= 0x400;
  return bound;
}

Node *frame_between(Node *start, Node *end) {
  auto *s = (WindowCall *)start;
  auto *e = (WindowCall *)end;
  int f = e->frame_flags << 1 | s->frame_flags;
  bool bad = (s->frame_flags & 0x80) || ((f & 0x200) && (f & 0x1000)) ||
             ((f & 0x2000) && (f & (0x40 | 0x400 | 0x1000)));
  if (bad) add_parse_error(1232);
  s->frame_flags = f | 0x10;
  s->end_offset = e->start_offset;
  s->end_expr = e->start_expr;
  return start;
}

Node *frame_add_flags(Node *frame, int flags) {
  ((WindowCall *)frame)->frame_flags |= flags;
  return frame;
}

Node *make_window(Node *func, List *partition_by, List *order_by, Node *frame) {
  auto *n = make_node<WindowCall>();
  n->func = func;
  n->partition_by = partition_by;
  n->order_by = order_by;
  if (auto *f = (WindowCall *)frame) {
    n->frame_flags = f->frame_flags;
    n->start_offset = f->start_offset;
    n->end_offset = f->end_offset;
    n->start_expr = f->start_expr;
    n->end_expr = f->end_expr;
  }
  return (Node *)n;
}

// ---- target lists ----

Node *make_target(char *name, Node *val) {
  auto *n = make_node<TargetItem>();
  n->name = name;
  n->val = val;
  return (Node *)n;
}

namespace {

// The names of a chain's parts joined with "." up to the first call part
// or the first part without a name; null when the head has none (as
// query analysis's ident2names does).
char *chain_names(const Ident *head) {
  if (!head || !head->name) return nullptr;
  size_t len = 0;
  for (const Ident *p = head; p && p->kind != 5 && p->name; p = (const Ident *)p->next)
    len += strlen(p->name) + 1;
  auto *t = (char *)mc_alloc(curr_mem(), (uint32_t)len + 1);
  char *q = t;
  for (const Ident *p = head; p && p->kind != 5 && p->name; p = (const Ident *)p->next) {
    if (q != t) *q++ = '.';
    size_t n = strlen(p->name);
    memcpy(q, p->name, n);
    q += n;
  }
  *q = 0;
  return t;
}

}  // namespace

// t.* (an AliasClause of the dotted name and ["*"]) or * alone.
Node *make_star_target(Node *ident, const PSQL_YYLTYPE &loc) {
  auto *alias = make_node<AliasClause>();
  if (!ident) {
    alias->alias_name = pstrdup("*");
  } else {
    alias->alias_name = chain_names((Ident *)ident);
    if (!alias->alias_name) {
      set_err_pos(loc);
      add_parse_error(581);
    }
    alias->col_names = lappend(nullptr, pstrdup("*"));
  }
  return make_target(nullptr, (Node *)alias);
}

Node *make_update_target(Node *target, Node *val) {
  auto *n = make_node<UpdateTarget>();
  n->target = target;
  n->val = val;
  return (Node *)n;
}
