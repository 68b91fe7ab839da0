// Operators: resolution against the registry with the + and * swap,
// implicit casts of operands, folding over constants, the reuse of equal
// operator nodes within a query block, and operand type unification.
// The outer-join marker form is in an_ojoin.cpp.
#include <limits>

#include "sql/analyze/an_int.h"
#include "types/conv_matrix.h"
#include "types/numeric_type.h"
#include "types/registry.h"

namespace {

// build_op leaves both operands uncast as soon as either of them has one of these types.
bool is_udt_id(int tid) { return tid == TID_OBJECT || tid == TID_VARRAY || tid == TID_NTABLE; }

bool is_comparison(const char *op) {
  static const char *const cmps[] = {"=", ">", "<", ">=", "<=", "<>"};
  for (const char *c : cmps)
    if (!strcmp(op, c)) return true;
  return false;
}

[[noreturn]] void no_operator(const Expr *l, const char *op, const Expr *r) {
  zm_raise(ERROR, ERR_OP_NO_EXIST, l ? type_name_of(l) : "", op, r ? type_name_of(r) : "");
  __builtin_unreachable();
}

// Looks the operator up, with the + and * swap; swaps the operands when
// the swapped form is the one found.
Operator *resolve(const char *op, Expr *&l, Expr *&r) {
  // A null left type stands for a prefix operator. The right operand must be present, since its
  // type is read without a check.
  Operator *o = get_operator(op, l ? l->type : nullptr, r->type);
  // The swapped order is tried only after the written order fails. l and r are references, so the
  // caller's operands change places too and its later casts to o->left and o->right still line up.
  if (!o && l && (!strcmp(op, "+") || !strcmp(op, "*"))) {
    o = get_operator(op, r->type, l->type);
    if (o) std::swap(l, r);
  }
  if (!o) no_operator(l, op, r);
  return o;
}

// With shared set, q must be non-null: the casts go through it, and the node is looked up in
// q->shared and added there. Without shared, q is never read and may be null.
ExprOp *build_op(Query *q, const char *op, Expr *l, Expr *r, Expr *third, bool shared) {
  Operator *o = resolve(op, l, r);
  TType *lt = nullptr, *rt = nullptr;
  bool keep = (l && is_udt_id(tid_of(l))) || is_udt_id(tid_of(r));
  if (!keep) {
    lt = o->left;
    rt = o->right;
  }
  if (l && lt) l = shared ? cast_expr(q, l, lt, -1) : cast_expr(l, lt, -1);
  if (rt) r = shared ? cast_expr(q, r, rt, -1) : cast_expr(r, rt, -1);
  if (shared) {
    // The search must follow the swap and the casts, because stored nodes hold their operands in
    // that final form. Searching with the raw operands could miss an equal node.
    if (Expr *found = find_parsed_op(q->shared, op, l, r, third)) return (ExprOp *)found;
  }
  auto *n = new_expr<ExprOp>(T_ExprOp);
  n->op = op;
  n->left = l;
  n->right = r;
  n->third = third;
  n->oper = o;
  n->type = o->result;
  n->prec = 0;
  // A CHAR result adds up the two sides when both are known: 10 and 20 give 30. If either prec is
  // not positive, or there is no left operand, it stays 0.
  if (n->type && n->type->type_id == TID_CHAR && l && l->prec > 0 && r->prec > 0) n->prec = l->prec + r->prec;
  if (shared) add_shared(q, n);
  return n;
}

}  // namespace

// An absent expression equals nothing, not even another absent one. Two SQL nulls are equal only
// when their types are the same.
bool const_equals(const Expr *a, const Expr *b) {
  if (!a || !b) return false;
  if (a->tag == T_ExprConst && b->tag == T_ExprConst) {
    auto *x = (const ExprConst *)a, *y = (const ExprConst *)b;
    if (var_is_null(&x->val) || var_is_null(&y->val)) return var_is_null(&x->val) && var_is_null(&y->val) && a->type == b->type;
    uint32_t n = var_len(&x->val);
    return n == var_len(&y->val) && !memcmp(var_ptr(&x->val), var_ptr(&y->val), n);
  }
  if (a->tag == T_ExprParam && b->tag == T_ExprParam) {
    auto *x = (const ExprParam *)a, *y = (const ExprParam *)b;
    // Names decide when both parameters have a holder; otherwise the position number does.
    if (x->holder && y->holder) {
      const char *nx = ((Ident *)x->holder)->name, *ny = ((Ident *)y->holder)->name;
      return an_name_eq(nx, ny);
    }
    return x->no == y->no;
  }
  return false;
}

Expr *make_expr_op(const char *op, Expr *l, Expr *r, Expr *third) {
  return build_op(nullptr, op, l, r, third, false);
}

// The node returned may already be used elsewhere in the query block, so a caller that changes it
// changes those places as well.
Expr *find_make_expr_op(Query *q, const char *op, Expr *l, Expr *r, Expr *third) {
  return build_op(q, op, l, r, third, true);
}

Expr *find_parsed_op(List *shared, const char *op, Expr *l, Expr *r, Expr *third) {
  for (List *c = shared; c; c = c->next) {
    auto *e = (ExprOp *)c->data.ptr;
    // The shared list also holds other nodes, such as the calls added by make_proc_call_expr, so
    // the tag is tested before op is read.
    if (e->tag != T_ExprOp || !an_name_eq(e->op, op)) continue;
    if (e->left == l && ((e->right == r && e->third == third) || const_equals(e->right, r))) return e;
    if (e->right == r && e->left && l && const_equals(e->left, l)) return e;
    if (const_equals(e->left, l) && const_equals(e->right, r) && const_equals(e->third, third)) return e;
  }
  return nullptr;
}

// When there is no usable common type, both operands are left as they were and nothing is raised.
// parse_oper notices this by comparing the types again afterwards.
void unify_operand_dtype(Query *q, Expr *&l, Expr *&r) {
  TType *t = get_common_type(l->type, r->type);
  if (!t || !can_convert(l->type, t) || !can_convert(r->type, t)) return;
  if (t->type_id != TID_NUM) {
    l = cast_expr(q, l, t, -1);
    r = cast_expr(q, r, t, -1);
    return;
  }
  int s = -1;
  // The larger scale wins so that neither side loses digits. It sits in the low 16 bits of prec;
  // scales 2 and 4 give 4, and an operand without a positive prec counts as 6.
  for (Expr *e : {l, r}) {
    if (tid_of(e) != TID_NUM) continue;
    int c = e->prec > 0 ? (e->prec & 0xffff) : 6;
    if (c > s) s = c;
  }
  // This is reached when the common type is NUM although neither operand is.
  if (s < 0) s = 6;
  // Precision goes in the high half and scale in the low half: scale 4 gives 38 * 65536 + 4 =
  // 2490372.
  int32_t w = 38 << 16 | s;
  // A NUM operand that already has scale s is left alone. A prec of -1 masks to 65535, so an
  // operand of unknown scale is always cast.
  if (tid_of(l) != TID_NUM || (l->prec & 0xffff) != s) l = cast_expr(q, l, t, w);
  if (tid_of(r) != TID_NUM || (r->prec & 0xffff) != s) r = cast_expr(q, r, t, w);
}

// The operands must be constants, because their values are read through ExprConst. Negating a
// non-null numeric constant rewrites that node in place and returns it; other operations return a
// new constant.
Expr *compute_const_op(const char *op, Expr *l, Expr *r, Expr *escape) {
  if (!l && !strcmp(op, "-") && r->tag == T_ExprConst && !var_is_null(&((ExprConst *)r)->val)) {
    auto *c = (ExprConst *)r;
    ZMVar *v = &c->val;
    switch (tid_of(r)) {
      case TID_I1:
        // The result is widened because -(-128) is 128, which does not fit in int8_t. The node's
        // type has to change along with the value.
        c->type = SysTypeI2;
        var_set_scalar<int16_t>(v, (int16_t)-(int16_t)var_get<int8_t>(v));
        return c;
      case TID_I2: {
        int16_t x = var_get<int16_t>(v);
        // A folded negation never wraps round.
        if (x == std::numeric_limits<int16_t>::min()) zm_raise(ERROR, ERR_DATA_LEN);
        var_set_scalar<int16_t>(v, (int16_t)-x);
        return c;
      }
      case TID_I4: {
        int32_t x = var_get<int32_t>(v);
        // The test has to come before the negation, since negating the smallest int32_t is
        // undefined behaviour.
        if (x == std::numeric_limits<int32_t>::min()) zm_raise(ERROR, ERR_DATA_LEN);
        var_set_scalar<int32_t>(v, -x);
        return c;
      }
      case TID_I8: {
        int64_t x = var_get<int64_t>(v);
        if (x == std::numeric_limits<int64_t>::min()) zm_raise(ERROR, ERR_DATA_LEN);
        var_set_scalar<int64_t>(v, -x);
        return c;
      }
      case TID_NUM: {
        ZMVar res = {};
        numeric_ssub(v, &res);
        c->val = res;
        return c;
      }
      // Subtracting from zero turns 0 into +0, where a unary minus would give -0.
      case TID_R4: var_set_scalar<float>(v, 0.0f - var_get<float>(v)); return c;
      case TID_R8: var_set_scalar<double>(v, 0.0 - var_get<double>(v)); return c;
      default: break;
    }
  }
  Operator *o = get_operator(op, l ? l->type : nullptr, r->type);
  if (!o) no_operator(l, op, r);
  if (l && o->left && l->type != o->left) l = cast_expr(l, o->left, -1);
  if (o->right && r->type != o->right) r = cast_expr(r, o->right, -1);
  // Three cells: LIKE's function also reads the cell after its operands,
  // the ESCAPE text (a null cell when there is none).
  ZMVar args[3] = {};
  // Cells are filled without gaps, so a prefix operator has its only operand in cell 0, while LIKE
  // with an escape fills cells 0, 1 and 2.
  int n = 0;
  if (l) args[n++] = ((ExprConst *)l)->val;
  args[n++] = ((ExprConst *)r)->val;
  if (escape) args[n++] = ((ExprConst *)escape)->val;
  for (int i = 0; i < n; ++i) args[i].buf = nullptr;  // borrowed, never freed here
  auto *c = new_expr<ExprConst>(T_ExprConst);
  c->type = o->result;
  c->prec = -1;
  o->func(args, &c->val);
  return c;
}

// ---- parse_oper: the plain form ----

namespace {

bool is_const(const Expr *e) { return e && e->tag == T_ExprConst; }
bool is_param(const Expr *e) { return e && e->tag == T_ExprParam; }

// A comparison operand that is a parameter takes the other side's type
// when untyped and is replaced by its bound value when there is one row.
Expr *type_param(Query *q, Expr *p, const Expr *other) {
  if (is_untyped_param(p)) {
    p->type = other->type;
    p->prec = -1;
  }
  if (p->type && p->type->type_id != TID_NULL && one_param_row()) return param2const(q, p);
  return p;
}

}  // namespace

Expr *parse_oper(Query *q, Node *node) {
  auto *n = (A_Expr *)node;
  if (n->outer_join) return parse_ora_join(q, n);
  const char *op = n->op_name;
  bool cmp = is_comparison(op);
  // This has to happen before parse_expr, so that the literal is analysed together with its sign.
  if (!n->lexpr && !strcmp(op, "-") && is_a(n->rexpr, T_ConstExpr)) {
    int vt = ((ConstExpr *)n->rexpr)->val.tag;
    if (vt == T_Integer || vt == T_Numeric) return parse_neg_const(q, n->rexpr);
  }
  Expr *l = n->lexpr ? parse_expr(q, n->lexpr) : nullptr;
  Expr *r = parse_expr(q, n->rexpr);
  if (!r || (n->lexpr && !l)) zm_raise(ERROR, 625);
  if (cmp) {
    if (is_param(r))
      r = type_param(q, r, l);
    else if (is_param(l))
      l = type_param(q, l, r);
  }
  Expr *third = n->escape ? parse_expr(q, n->escape) : nullptr;
  bool unified = false;
  // A constant compared with a column is cast to the column's type first, which leaves the column
  // itself uncast. Only if the types still differ are both sides brought to a common type.
  if (cmp && l && l->type != r->type) {
    if (is_const(r) && l->tag == T_ExprAttr)
      r = cast_const_to_col(q, r, l, -1);
    else if (is_const(l) && r->tag == T_ExprAttr)
      l = cast_const_to_col(q, l, r, -1);
    if (l->type != r->type) {
      unify_operand_dtype(q, l, r);
      if (l->type != r->type) no_operator(l, op, r);
    }
    unified = true;
  }
  // Both sides are NUM here but differ in prec, such as scales 2 and 4, and are brought to one
  // scale.
  if (!unified && cmp && l && tid_of(l) == TID_NUM && tid_of(r) == TID_NUM && l->prec != r->prec &&
      !is_const(l) && !is_const(r) && !is_param(l) && !is_param(r)) {
    unify_operand_dtype(q, l, r);
    unified = true;
  }
  if (!unified && l) {
    bool text_op = !strcmp(op, "||") || !strcmp(op, "LIKE") || !strcmp(op, "ILIKE");
    if (text_op && (l->type == SysTypeChar || r->type == SysTypeChar)) {
      l = cast_expr(q, l, SysTypeChar, -1);
      r = cast_expr(q, r, SysTypeChar, -1);
    } else if (!strcmp(op, "+") && ((l->type == SysTypeChar) != (r->type == SysTypeChar))) {
      // chr refers to l or r itself, so each cast below replaces the operand. With CHAR + I4 the
      // CHAR side becomes I8.
      Expr *&chr = l->type == SysTypeChar ? l : r;
      int other = tid_of(l->type == SysTypeChar ? r : l);
      if (other >= TID_I1 && other <= TID_I8)
        chr = cast_expr(q, chr, SysTypeI8, -1);
      else if (other == TID_R4 || other == TID_R8)
        chr = cast_expr(q, chr, SysTypeR8, -1);
      else if (other == TID_NUM)
        chr = cast_expr(q, chr, SysTypeNum, -1);
    }
  }
  if (is_const(r) && (!l || is_const(l)) && (!third || is_const(third))) return compute_const_op(op, l, r, third);
  if (!cmp && l && one_param_row()) {
    if (is_const(l) && is_param(r) && tid_of(r) != TID_NULL)
      return compute_const_op(op, l, param2const(q, r));
    if (is_const(r) && is_param(l) && tid_of(l) != TID_NULL)
      return compute_const_op(op, param2const(q, l), r);
  }
  // The first character covers <, <=, <>, > and >=, but not =. Folded comparisons have returned
  // before this point.
  if (op[0] == '<' || op[0] == '>') set_no_reuse(q);
  return find_make_expr_op(q, op, l, r, third);
}
