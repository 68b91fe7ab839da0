// IN lists, row IN lists, GREATEST and LEAST. An IN list becomes one set
// test over its constant members plus plain comparisons for the others;
// all four kinds are shared within a block like operators.
#include "base/mem_ctx.h"
#include "sql/analyze/an_int.h"
#include "types/conv_matrix.h"

namespace {

// Turns membership tests and extreme-value calls from parse nodes into typed expression nodes.
// Each parser analyses its operands, settles the types, casts, and only then searches q->shared,
// because the match compares operands as cast. A hit reuses the node found; otherwise a new node
// is appended through add_shared. Operands match when they are the same node or const_equals
// accepts them, but the left side of a row list must be the very same nodes.
bool same_or_equal(Expr *a, Expr *b) { return a == b || const_equals(a, b); }

// Walks both lists in step, so order counts: (1, 2) does not match (2, 1). The final test rejects
// a list that is merely a prefix of the other; two empty lists match.
bool same_lists(List *a, List *b) {
  for (; a && b; a = a->next, b = b->next)
    if (!same_or_equal((Expr *)a->data.ptr, (Expr *)b->data.ptr)) return false;
  return !a && !b;
}

bool comparable(const TType *t) { return t && t->cmp_func; }

Expr *make_bool(NodeTag tag, Expr *l, Expr *r) {
  auto *b = new_expr<ExprBool>(tag);
  b->type = SysTypeBool;
  b->prec = -1;
  b->left = l;
  b->right = r;
  return b;
}

}  // namespace

Expr *parse_expr_in(Query *q, Node *node) {
  auto *n = (InList *)node;
  Expr *x = parse_expr(q, n->expr);
  List *members = nullptr;
  // The fold starts from the left operand, so its type counts as much as the members' types.
  // Nothing is cast until the last member has been seen, since that one may still change the
  // common type.
  DType common = {x->type, x->prec};
  for (List *c = n->values; c; c = c->next) {
    Expr *m = parse_expr(q, (Node *)c->data.ptr);
    members = lappend(members, m);
    DType next = get_common_dtype(common, DType{m->type, m->prec});
    if (!next.type) zm_raise(ERROR, 649, type_name_of(m), type_name_of(x));
    common = next;
  }
  if (!comparable(common.type)) zm_raise(ERROR, 1220, common.type ? common.type->name : "");
  bool numeric = common.type->type_id == TID_NUM;
  auto fit = [&](Expr *e) {
    // Numerics are cast even when the type already agrees, because the common precision word can
    // differ from the operand's own.
    return e->type != common.type || numeric ? cast_expr(e, common.type, common.word) : e;
  };
  x = fit(x);
  List *consts = nullptr, *cmps = nullptr;
  const char *op = n->negated ? "<>" : "=";
  for (List *c = members; c; c = c->next) {
    Expr *m = fit((Expr *)c->data.ptr);
    // The tag is tested after the cast, so what decides is the node the cast returned, not the
    // member as written.
    if (m->tag == T_ExprConst)
      consts = lappend(consts, m);
    else
      cmps = lappend(cmps, make_expr_op(op, x, m, nullptr));
  }
  Expr *result = nullptr;
  if (consts) {
    for (List *c = q->shared; c && !result; c = c->next) {
      auto *in = (ExprIn *)c->data.ptr;
      if (in->tag == T_ExprIn && in->negated == n->negated && same_or_equal(in->x, x) && same_lists(in->values, consts))
        result = in;
    }
    if (!result) {
      auto *in = new_expr<ExprIn>(T_ExprIn);
      in->type = SysTypeBool;
      in->prec = -1;
      in->negated = n->negated;
      in->x = x;
      in->values = consts;
      add_shared(q, in);
      result = in;
    }
  }
  // x IN (1, y, 2) becomes (x in {1, 2}) OR x = y; negated, it is (x not in {1, 2}) AND x <> y.
  // Without constants the first comparison starts the chain.
  for (List *c = cmps; c; c = c->next) {
    auto *e = (Expr *)c->data.ptr;
    result = result ? make_bool(n->negated ? T_ExprAnd : T_ExprOr, result, e) : e;
  }
  return result;
}

Expr *parse_expr_vin(Query *q, Node *node) {
  auto *n = (VectorInList *)node;
  List *xs = nullptr;
  int nx = 0;
  for (List *c = n->exprs; c; c = c->next, ++nx) {
    Expr *x = parse_expr(q, (Node *)c->data.ptr);
    if (!comparable(x->type)) zm_raise(ERROR, 1220, type_name_of(x));
    xs = lappend(xs, x);
  }
  // A value an integer left expression cannot hold exactly (2.5) widens
  // that position to the common type of those values, instead of being cut.
  auto *wide = (DType *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DType) * (size_t)(nx ? nx : 1)));
  List *rows = nullptr;
  for (List *r = n->values; r; r = r->next) {
    auto *vals = (List *)r->data.ptr;
    // Equal lengths let the loop below advance xc along with v without testing it for null.
    if (length(vals) != nx) zm_raise(ERROR, 784);
    List *row = nullptr;
    List *xc = xs;
    int i = 0;
    for (List *v = vals; v; v = v->next, xc = xc->next, ++i) {
      Expr *e = parse_expr(q, (Node *)v->data.ptr);
      if (e->tag != T_ExprConst && e->tag != T_ExprParam) zm_raise(ERROR, 1047);
      auto *x = (Expr *)xc->data.ptr;
      if (!const_held_exactly(e, x)) {
        // Later misfits merge with the type already widened to, not with the original one. For an
        // integer position, 2.5 sets wide[i] and a following 3000000000 is unified with that
        // result. A null type in wide[i] means the position stays as it is.
        DType c = get_common_dtype(wide[i].type ? wide[i] : DType{x->type, x->prec}, DType{e->type, e->prec});
        if (c.type) wide[i] = c;
      }
      row = lappend(row, e);
    }
    rows = lappend(rows, row);
  }
  int i = 0;
  // Left expressions are cast only after every row is read, as the last row may still widen a
  // position. The value casts below take their target from these updated nodes, so this loop must
  // run first.
  for (List *xc = xs; xc; xc = xc->next, ++i)
    if (wide[i].type) xc->data.ptr = cast_expr(q, (Expr *)xc->data.ptr, wide[i].type, wide[i].word);
  for (List *r = rows; r; r = r->next) {
    List *xc = xs;
    for (List *v = (List *)r->data.ptr; v; v = v->next, xc = xc->next) {
      auto *x = (Expr *)xc->data.ptr;
      v->data.ptr = cast_expr(q, (Expr *)v->data.ptr, x->type, x->prec);
    }
  }
  for (List *c = q->shared; c; c = c->next) {
    auto *v = (ExprVIn *)c->data.ptr;
    if (v->tag != T_ExprVIn || v->negated != n->negated || length(v->rows) != length(rows)) continue;
    List *a = v->xs, *b = xs;
    // Stops at the first differing node or at the end of a list; anything left over in either list
    // means no match.
    for (; a && b && a->data.ptr == b->data.ptr; a = a->next, b = b->next) {
    }
    if (a || b) continue;
    bool same = true;
    // Row counts were compared above, so rb cannot run out before ra. Rows match by position,
    // hence the same rows in another order get a new node.
    for (List *ra = v->rows, *rb = rows; ra && same; ra = ra->next, rb = rb->next)
      same = same_lists((List *)ra->data.ptr, (List *)rb->data.ptr);
    if (same) return v;
  }
  auto *v = new_expr<ExprVIn>(T_ExprVIn);
  v->type = SysTypeBool;
  v->prec = -1;
  v->negated = n->negated;
  v->xs = xs;
  v->rows = rows;
  add_shared(q, v);
  return v;
}

namespace {

// GREATEST and LEAST: the same rules, their own tags and error numbers.
Expr *parse_extreme(Query *q, List *arg_nodes, NodeTag tag, int bad_arg, int no_common, int no_cmp) {
  List *args = nullptr;
  int n = 0;
  for (List *c = arg_nodes; c; c = c->next, ++n) {
    auto *an = (Node *)c->data.ptr;
    Expr *e = nullptr;
    try {
      e = parse_expr(q, an);
    } catch (ZMEx &) {
      e = nullptr;
    }
    if (!e) {
      // Moves the error position to the failing argument, so bad_arg points there instead of at an
      // enclosing expression.
      PosGuard::set(an);
      zm_raise(ERROR, bad_arg);
    }
    args = lappend(args, e);
  }
  auto **types = (TType **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TType *) * (size_t)(n ? n : 1)));
  int i = 0;
  for (List *c = args; c; c = c->next) types[i++] = ((Expr *)c->data.ptr)->type;
  // The common type is taken over all arguments at once. An empty argument list yields null here
  // and ends in no_common.
  TType *common = n ? get_common_type(types, n) : nullptr;
  if (!common) zm_raise(ERROR, no_common);
  if (!comparable(common)) zm_raise(ERROR, no_cmp, common->name);
  for (List *c = args; c; c = c->next) {
    auto *e = (Expr *)c->data.ptr;
    if (e->type != common) c->data.ptr = cast_expr(e, common, -1);
  }
  for (List *c = q->shared; c; c = c->next) {
    auto *g = (ExprArgs *)c->data.ptr;
    // The tag check keeps GREATEST and LEAST over equal arguments apart, and it comes before args
    // is read because the list holds other node kinds too.
    if (g->tag == tag && same_lists(g->args, args)) return g;
  }
  auto *g = new_expr<ExprArgs>(tag);
  g->type = common;
  g->prec = -1;
  g->args = args;
  add_shared(q, g);
  return g;
}

}  // namespace

// 613 reports an argument that fails analysis, 614 the lack of a common type, 615 a common type
// without a comparison function.
Expr *parse_greatest(Query *q, Node *n) {
  return parse_extreme(q, ((GreatestExpr *)n)->args, (NodeTag)T_ExprGreatest, 613, 614, 615);
}

Expr *parse_least(Query *q, Node *n) {
  return parse_extreme(q, ((LeastExpr *)n)->args, (NodeTag)T_ExprLeast, 610, 611, 612);
}
