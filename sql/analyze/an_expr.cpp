// The expression dispatcher (parse_expr) with the kinds it analyses itself:
// IS [NOT] NULL, PRIOR, qualified columns, BETWEEN, AND / OR / NOT with
// folding and NOT pushed down, CASE and NVL. Composite nodes are shared
// through the query's shared-expression list.
#include <vector>

#include "sql/analyze/an_int.h"
#include "sql/parser/parse_actions.h"
#include "sql/nodes/print.h"
#include "types/conv_matrix.h"
#include "types/registry.h"

namespace {

[[noreturn]] void must_bool() {
  zm_raise(ERROR, ERR_MUST_BOOL);
  __builtin_unreachable();
}
// Works on the analysed type, so it holds for constants, columns and operators alike.
bool is_bool(const Expr *e) { return tid_of(e) == TID_BOOL; }
bool is_const(const Expr *e) { return e && e->tag == T_ExprConst; }

// The truth byte of a BOOLEAN constant: 1, 0 or -1 (UNKNOWN, also NULL).
int truth(const Expr *e) {
  // The null flag is tested first because only a non-null value has a byte to read. The cast to
  // int8_t makes the byte 0xFF read as -1, which counts as UNKNOWN.
  auto *c = (const ExprConst *)e;
  if (var_is_null(&c->val)) return -1;
  int8_t b = (int8_t)var_ptr(&c->val)[0];
  return b > 0 ? 1 : b == 0 ? 0 : -1;
}

// Returns the shared node for these two operands in either order, so A AND B and B AND A give the
// same pointer. Operands are matched by address, which works because composite operands come from
// the same shared list. The `l == r` test in parse_bool_expr and the condition match in
// parse_case_when depend on it.
Expr *find_bool(Query *q, NodeTag tag, Expr *a, Expr *b) {
  for (List *c = q->shared; c; c = c->next) {
    auto *e = (ExprBool *)c->data.ptr;
    // The shared list mixes node kinds, so the tag must match before the AND/OR fields are read
    // through the cast pointer.
    if (e->tag == tag && ((e->left == a && e->right == b) || (e->left == b && e->right == a))) return e;
  }
  auto *n = new_expr<ExprBool>(tag);
  n->name = const_cast<char *>(tag == T_ExprAnd ? "AND" : "OR");
  n->type = SysTypeBool;
  n->prec = -1;
  n->left = a;
  n->right = b;
  add_shared(q, n);
  return n;
}

// The NOT counterpart of find_bool: one node per operand address, so a NOT written twice over the
// same expression stays comparable by pointer.
Expr *find_not(Query *q, Expr *a) {
  for (List *c = q->shared; c; c = c->next) {
    auto *e = (ExprNot *)c->data.ptr;
    if (e->tag == T_ExprNot && e->arg == a) return e;
  }
  auto *n = new_expr<ExprNot>(T_ExprNot);
  n->name = const_cast<char *>("NOT");
  n->type = SysTypeBool;
  n->prec = -1;
  n->arg = a;
  add_shared(q, n);
  return n;
}

// Makes a new node on each call and does not add it to the shared list. A caller that wants it
// found again, as IS NULL does, must add it itself.
Expr *unary(NodeTag tag, Expr *arg, TType *t, int32_t prec) {
  auto *u = new_expr<ExprUnary>(tag);
  u->arg = arg;
  u->type = t;
  u->prec = prec;
  return u;
}

// Splits a relation text t, s.t or x.s.t; the schema id of s (0 none).
int32_t split_rel_name(const char *text, const char **table) {
  // Parts are the dots plus one. For "x.s.t" that is 3: the table is "t", `end` stops at the dot
  // before it, `start` walks back to "s", and "s" is looked up. The leading "x" takes no part in
  // the lookup, which uses the session's database.
  int parts = 1;
  for (const char *p = text; *p; ++p) parts += *p == '.';
  if (parts > 3) {
    // The text is const, so it is copied before being cut at its first dot for the message.
    char *first = mc_strdup(curr_mem(), text);
    *strchr(first, '.') = 0;
    zm_raise(ERROR, OBJ_NAME_ERR, first);
  }
  *table = last_part(text);
  if (parts == 1) return 0;
  // The schema is the part before the table.
  const char *end = *table - 1;
  const char *start = end;
  while (start > text && start[-1] != '.') --start;
  size_t n = (size_t)(end - start);
  char *schema = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
  memcpy(schema, start, n);
  schema[n] = 0;
  // An id of 0 or less means the schema is unknown and raises, so a returned 0 can only mean that
  // none was written.
  int32_t id = g_cata_door.get_schema_id(curr_thd->db_id, schema);
  if (id <= 0) zm_raise(ERROR, SCHEMA_NOT_EXIST, schema);
  return id;
}

// Tries the query's own relations first and the enclosing queries second, so an inner column hides
// an outer one of the same name. A column found outside is then walked with pick_above_qry on
// behalf of this query.
Expr *qualified_column(Query *q, AliasClause *n) {
  const char *table;
  int32_t schema = split_rel_name(n->alias_name, &table);
  const char *col = n->col_names ? (const char *)n->col_names->data.ptr : "";
  Expr *e = parse_attr(q, curr_thd->db_id, schema, table, col);
  if (!e) {
    e = pqry_parse_attr(outer_for_names(q), curr_thd->db_id, schema, table, col);
    if (e) traver_expr(e, pick_above_qry, q, nullptr);
  }
  if (!e) {
    // An error the lookups left pending says more than the plain not-found error, so it goes
    // first.
    if (has_pending()) zm_raise0();
    zm_raise(ERROR, ERR_FIELD_NO_EXIST, col);
  }
  return e;
}

// Counts how deeply parse_expr is nested in this query and gives the level back on return or on a
// thrown error, which bounds the recursion.
struct DepthGuard {
  Query *q;
  explicit DepthGuard(Query *qq) : q(qq) {
    if (++q->depth > MAX_EXPR_DEPTH) {
      // The destructor does not run when the constructor throws, so the count must be taken back
      // by hand here.
      --q->depth;
      zm_raise(ERROR, 1215, MAX_EXPR_DEPTH);
    }
  }
  ~DepthGuard() { --q->depth; }
};

}  // namespace

// A null node gives a null expression, so callers can pass optional operands untested. Child nodes
// come back through this function, which is how depth and error position are kept for the whole
// tree.
Expr *parse_expr(Query *q, Node *n) {
  if (!n) return nullptr;
  PosGuard pos;
  if (n->tag != T_ExprConstructor) PosGuard::set(n);
  DepthGuard depth(q);
  // AND and OR pass the condition mark to their operands; a sub-link reads it.
  bool keeps = n->tag == T_SubqueryExpr ||
               (n->tag == T_A_Expr && (((A_Expr *)n)->kind == 1 || ((A_Expr *)n)->kind == 2));
  // Other nodes, NOT and comparisons included, switch the mark off for what lies beneath them.
  CondPos at(CondPos::on() && keeps);
  switch ((int)n->tag) {
    case T_A_Expr: {
      auto *a = (A_Expr *)n;
      // Kind 0 is an operator, 1 AND, 2 OR, 3 NOT, 4 IS NULL and 5 IS NOT NULL. parse_case_when
      // builds kinds 0 and 4 itself, so the numbers must stay in step.
      switch (a->kind) {
        case 0: return parse_oper(q, n);
        case 1:
        case 2:
        case 3: return parse_bool_expr(q, n);
        case 4:
        case 5: {
          // The operand may be on either side, so whichever is set is taken.
          Expr *arg = parse_expr(q, a->lexpr ? a->lexpr : a->rexpr);
          auto tag = a->kind == 4 ? (NodeTag)T_ExprIsNull : (NodeTag)T_ExprIsNotNull;
          // Shared like the other composites: a CASE or COALESCE written
          // twice (select item and group key) must be one node.
          for (List *c = q->shared; c; c = c->next) {
            auto *u = (ExprUnary *)c->data.ptr;
            if (u->tag == tag && u->arg == arg) return u;
          }
          Expr *u = unary(tag, arg, SysTypeBool, -1);
          add_shared(q, u);
          return u;
        }
        default: zm_raise(ERROR, 625);
      }
      return nullptr;
    }
    case T_PriorExpr: {
      Expr *arg = parse_expr(q, ((PriorExpr *)n)->arg);
      // PRIOR takes over its operand's type and precision. The node is new each time and is not
      // shared.
      return unary((NodeTag)T_ExprPrior, arg, arg->type, arg->prec);
    }
    case T_AliasClause: return qualified_column(q, (AliasClause *)n);
    case T_ConstExpr: return parse_const(q, n);
    case T_Ident: {
      Expr *e = parse_ident(q, n);
      if (!e) {
        if (has_pending()) zm_raise0();
        zm_raise(ERROR, 624, strof(n));
      }
      // The name was found, so an error left pending during the search must not surface later.
      clear_pending();
      return e;
    }
    case T_InList: return parse_expr_in(q, n);
    case T_VectorInList: return parse_expr_vin(q, n);
    case T_LeastExpr: return parse_least(q, n);
    case T_GreatestExpr: return parse_greatest(q, n);
    case T_WindowCall: return parse_window_func(q, n);
    case T_CastExpr: return parse_typecast(q, n);
    case T_SubqueryExpr: return parse_sublink(q, n);
    case T_CaseNode: return parse_case_when(q, n);
    case T_NvlExpr: return parse_nvl(q, n);
    case T_ParamExpr: return parse_qry_param(q, n);
    case T_BetweenExpr: return parse_expr_between(q, n);
    case T_ExprConstructor: return (Expr *)n;
    default: zm_raise(ERROR, 631);
  }
  return nullptr;
}

// Apart from the branch where neither x nor the bounds give a type, the test is rewritten as two
// comparisons on the same x node: x BETWEEN 1 AND 5 becomes x >= 1 AND x <= 5, and NOT BETWEEN
// becomes x < 1 OR x > 5. Types are settled first, since both comparisons need x and its bound to
// agree.
Expr *parse_expr_between(Query *q, Node *node) {
  auto *n = (BetweenExpr *)node;
  Expr *x = parse_expr(q, n->expr);
  Expr *lo = parse_expr(q, n->low);
  Expr *hi = parse_expr(q, n->high);
  if (is_untyped_param(x)) {
    TType *t = get_common_type(lo->type, hi->type);
    if (!t && lo->type != hi->type) zm_raise(ERROR, ERR_TYPE_CONVER, type_name_of(lo), type_name_of(hi));
    // The bounds give x no type to take, so the test is bound to the BETWEEN11 method with
    // NULL-typed arguments instead of being split into comparisons.
    if (!t || t->type_id == TID_NULL) {
      TType *args[3] = {SysTypeNull, SysTypeNull, SysTypeNull};
      auto *b = new_expr<ExprBetween>(T_ExprBetween);
      b->type = SysTypeBool;
      b->prec = -1;
      b->mode = 3;
      b->low = lo;
      b->x = x;
      b->high = hi;
      b->func = get_method("BETWEEN11", args, 3, true);
      set_no_reuse(q);
      return b;
    }
    unify_operand_dtype(q, lo, hi);
    if (lo->type != hi->type) zm_raise(ERROR, ERR_TYPE_CONVER, type_name_of(lo), type_name_of(hi));
    // The untyped parameter takes the type the bounds agreed on, with precision left open (-1).
    x->type = lo->type;
    x->prec = -1;
  } else {
    // Here x has the type, so an untyped bound takes it from x. The loop goes over the addresses
    // of lo and hi so that a replacement node reaches the comparisons built below.
    for (Expr **b : {&lo, &hi}) {
      if ((*b)->tag != T_ExprParam) continue;
      if (is_untyped_param(*b)) {
        (*b)->type = x->type;
        (*b)->prec = -1;
      } else if (one_param_row()) {
        *b = param2const(q, *b);
      }
    }
  }
  for (Expr **b : {&lo, &hi}) {
    // Precision counts only for NUMBER: two operands of another shared type pass even when their
    // precisions differ.
    if ((*b)->type == x->type && ((*b)->prec == x->prec || tid_of(x) != TID_NUM)) continue;
    if (x->tag == T_ExprAttr && is_const(*b) && (*b)->type != x->type) {
      // Unconstrained, as in a plain comparison: cast to the column's own
      // precision, a bound of 2.5 would become 2 or 3 and take in rows it
      // does not bound.
      *b = cast_const_to_col(q, *b, x, -1);
      if ((*b)->type == x->type) continue;
    }
    if ((*b)->type != x->type || (tid_of(x) == TID_NUM && (*b)->prec != x->prec)) {
      unify_operand_dtype(q, x, *b);
      if ((*b)->type != x->type) zm_raise(ERROR, ERR_TYPE_CONVER, type_name_of(x), type_name_of(*b));
    }
  }
  Expr *c1 = find_make_expr_op(q, n->negated ? "<" : ">=", x, lo, nullptr);
  Expr *c2 = find_make_expr_op(q, n->negated ? ">" : "<=", x, hi, nullptr);
  if (!is_bool(c1) || !is_bool(c2)) must_bool();
  Expr *r = find_bool(q, n->negated ? (NodeTag)T_ExprOr : (NodeTag)T_ExprAnd, c1, c2);
  set_no_reuse(q);
  return r;
}

// Folds constants by three-valued logic into a new, unshared constant; `r` is not read for NOT.
// The deciding value is tested before UNKNOWN: FALSE AND UNKNOWN is 0 and TRUE OR UNKNOWN is 1,
// while TRUE AND UNKNOWN stays -1.
Expr *compute_const_bool(NodeTag tag, Expr *l, Expr *r) {
  int a = truth(l);
  int res;
  if (tag == T_ExprNot) {
    res = a < 0 ? -1 : !a;
  } else {
    int b = truth(r);
    if (tag == T_ExprAnd)
      res = (a == 0 || b == 0) ? 0 : (a < 0 || b < 0) ? -1 : 1;
    else
      res = (a == 1 || b == 1) ? 1 : (a == 0 && b == 0) ? 0 : -1;
  }
  auto *c = (ExprConst *)make_const_bool(false);
  if (res < 0)
    var_set_unknown(&c->val);
  else
    var_set_bool(&c->val, res);
  return c;
}

// Returns the negation of an analysed condition, with NOT moved as far down as it goes: NOT (a = 1
// AND b < 2) becomes a <> 1 OR b >= 2 when the operators name those negations. The input nodes may
// be shared with other parts of the query, so they are left unchanged and new or already shared
// ones are returned.
Expr *push_not(Query *q, Expr *e) {
  switch ((int)e->tag) {
    case T_ExprAnd:
    case T_ExprOr: {
      auto *b = (ExprBool *)e;
      Expr *l = push_not(q, b->left), *r = push_not(q, b->right);
      return find_bool(q, e->tag == T_ExprAnd ? (NodeTag)T_ExprOr : (NodeTag)T_ExprAnd, l, r);
    }
    // Two negations cancel: the operand under the existing NOT is the answer.
    case T_ExprNot: return ((ExprNot *)e)->arg;
    case T_ExprOp: {
      auto *o = (ExprOp *)e;
      if (o->oper && o->oper->negated) {
        Operator *neg = o->oper->negated;
        // The opposite comparison may already stand elsewhere in the query, and one node must
        // serve both places.
        if (Expr *f = find_parsed_op(q->shared, neg->text, o->left, o->right, o->third)) return f;
        auto *n = new_expr<ExprOp>(T_ExprOp);
        n->op = neg->text;
        n->left = o->left;
        n->right = o->right;
        n->third = o->third;
        n->oper = neg;
        n->type = SysTypeBool;
        n->prec = 0;
        add_shared(q, n);
        return n;
      }
      break;
    }
    case T_ExprSubLink: {
      auto *s = (ExprSubLink *)e;
      if (s->link_kind == 0) {
        auto *c = (ExprSubLink *)dup_expr(curr_mem(), s);
        c->link_kind = 2;
        // The query's sub-link list must hold the node that now stands in the condition, so the
        // copy takes the original's slot.
        for (List *l = q->sublinks; l; l = l->next)
          if (l->data.ptr == s) l->data.ptr = c;
        return c;
      }
      break;
    }
    default: break;
  }
  // What has no direct opposite, such as IS NULL, a BOOLEAN column or an operator without
  // `negated`, is wrapped in a NOT node.
  return find_not(q, e);
}

// Both operands are analysed before anything folds, so an unknown name is still an error in an
// operand that would fold away.
Expr *parse_bool_expr(Query *q, Node *node) {
  auto *n = (A_Expr *)node;
  if (n->kind == 3) {
    Expr *a = parse_expr(q, n->rexpr ? n->rexpr : n->lexpr);
    if (!a) return nullptr;
    if (!is_bool(a)) must_bool();
    if (is_const(a)) return compute_const_bool((NodeTag)T_ExprNot, a, nullptr);
    return push_not(q, a);
  }
  NodeTag tag = n->kind == 1 ? (NodeTag)T_ExprAnd : (NodeTag)T_ExprOr;
  Expr *l = parse_expr(q, n->lexpr);
  Expr *r = parse_expr(q, n->rexpr);
  // An operand that analyses to nothing drops out and the other stands alone; if both do, the
  // result is null.
  if (!l || !r) {
    Expr *one = l ? l : r;
    if (one && !is_bool(one)) must_bool();
    return one;
  }
  if (!is_bool(l) || !is_bool(r)) must_bool();
  if (is_const(l) && is_const(r)) return compute_const_bool(tag, l, r);
  if (is_const(l) || is_const(r)) {
    Expr *v = is_const(l) ? l : r, *e = is_const(l) ? r : l;
    // Only TRUE and FALSE fold here. With UNKNOWN (-1) no case applies and the node is built,
    // because x AND UNKNOWN still depends on x: it is FALSE when x is.
    int t = truth(v);
    if (tag == T_ExprAnd) {
      if (t == 1) return e;
      if (t == 0) return make_const_bool(false);
    } else {
      if (t == 0) return e;
      if (t == 1) return make_const_bool(true);
    }
  }
  if (l == r) return l;
  return find_bool(q, tag, l, r);
}

namespace {

// A constant gets a new node each time it is written, so constants are compared by value and other
// expressions by address.
bool same_or_value_equal(const Expr *a, const Expr *b) { return a == b || const_equals(a, b); }

}  // namespace

// A simple CASE is turned into a searched one: CASE x WHEN 1 THEN ... gets the condition x = 1.
// The parse node of x is analysed again for each WHEN.
Expr *parse_case_when(Query *q, Node *node) {
  auto *n = (CaseNode *)node;
  List *whens = nullptr;
  std::vector<TType *> types;
  for (List *c = n->whens; c; c = c->next) {
    auto *w = (WhenClause *)c->data.ptr;
    Node *cond = w->cond;
    if (n->arg) {
      // A bare WHEN NULL becomes x IS NULL. A NULL written with a type name goes through "=" like
      // other values.
      bool is_null = is_a(cond, T_ConstExpr) && ((ConstExpr *)cond)->val.tag == T_Null &&
                     !((ConstExpr *)cond)->type_name;
      A_Expr *t = is_null ? makeA_Expr(4, nullptr, n->arg, nullptr) : makeA_Expr(0, "=", n->arg, cond);
      auto *pn = (ParseNode *)t;
      auto *src = (ParseNode *)cond;
      // The made-up condition takes the position of the WHEN value, so an error in it points at
      // text the user wrote.
      pn->start_pos = src->start_pos;
      pn->end_pos = src->end_pos;
      pn->start_loc = src->start_loc;
      pn->end_loc = src->end_loc;
      cond = (Node *)t;
    }
    auto *we = new_expr<ExprWhen>(T_WhenNode);
    we->cond = parse_cond(q, cond);
    we->result = parse_expr(q, w->result);
    we->type = we->result ? we->result->type : SysTypeNull;
    we->prec = -1;
    types.push_back(we->type);
    whens = lappend(whens, we);
  }
  Expr *els = n->default_result ? parse_expr(q, n->default_result) : nullptr;
  if (els) types.push_back(els->type);
  // Results and ELSE must share one type. An absent ELSE adds nothing to the choice, while a
  // result without an expression counts as NULL.
  TType *t = get_common_type(types.data(), (int)types.size());
  if (!t) zm_raise(ERROR, ERR_CASE_WHEN_TYPE);
  for (List *c = whens; c; c = c->next) {
    auto *we = (ExprWhen *)c->data.ptr;
    if (we->result) we->result = cast_expr(we->result, t, -1);
  }
  if (els) els = cast_expr(els, t, -1);
  int nw = length(whens);
  for (List *c = q->shared; c; c = c->next) {
    auto *e = (ExprCase *)c->data.ptr;
    // ELSE by the results' rule too: a constant ELSE is a new node each time,
    // and a GROUP BY CASE must find the select list's CASE.
    if (e->tag != T_ExprCase || length(e->whens) != nw || !same_or_value_equal(e->else_expr, els)) continue;
    bool same = true;
    // Arms are compared pairwise in written order. The equal lengths checked above keep `b` from
    // running out before `a`.
    for (List *a = e->whens, *b = whens; a && same; a = a->next, b = b->next) {
      auto *x = (ExprWhen *)a->data.ptr, *y = (ExprWhen *)b->data.ptr;
      same = x->cond == y->cond && same_or_value_equal(x->result, y->result);
    }
    if (same) return e;
  }
  auto *ce = new_expr<ExprCase>(T_ExprCase);
  ce->whens = whens;
  ce->else_expr = els;
  ce->type = t;
  ce->prec = -1;
  add_shared(q, ce);
  return ce;
}

// With two arguments the first sets type and precision and the second is cast to it, except that
// NVL(NULL, 5) takes those of 5. An equal NVL already in the query is reused.
Expr *parse_nvl(Query *q, Node *node) {
  auto *n = (NvlExpr *)node;
  Expr *a1 = parse_expr(q, n->arg);
  Expr *a2 = parse_expr(q, n->if_null);
  Expr *a3 = n->if_not_null ? parse_expr(q, n->if_not_null) : nullptr;
  TType *t;
  int32_t prec;
  // Casts only when the type differs or two NUMBERs differ in precision, so a fitting argument
  // keeps its node and can still be matched by address.
  auto fit = [&](Expr *e) {
    if (e->type != a1->type || (tid_of(e) == TID_NUM && tid_of(a1) == TID_NUM && e->prec != a1->prec))
      return cast_expr(e, a1->type, a1->prec);
    return e;
  };
  if (!a3) {
    if (tid_of(a1) == TID_NULL) {
      t = a2->type;
      prec = a2->prec;
    } else {
      t = a1->type;
      prec = a1->prec;
      a2 = fit(a2);
    }
  } else {
    // NVL2 yields its second or third argument, never the first: those
    // two give the type (NVL2(SYSDATE, 1, 0) is a number).
    t = get_common_type(a2->type, a3->type);
    if (!t) zm_raise(ERROR, ERR_CASE_WHEN_TYPE);
    // The precision survives only if both results agree on type and precision. Otherwise it is -1,
    // and a branch that has another type or precision is cast.
    prec = a2->type == a3->type && a2->prec == a3->prec ? a2->prec : -1;
    if (a2->type != t || a2->prec != prec) a2 = cast_expr(a2, t, -1);
    if (a3->type != t || a3->prec != prec) a3 = cast_expr(a3, t, -1);
  }
  for (List *c = q->shared; c; c = c->next) {
    auto *e = (ExprNvl *)c->data.ptr;
    if (e->tag != T_ExprNvl || !same_or_value_equal(e->arg, a1) || !same_or_value_equal(e->repl, a2))
      continue;
    // The third argument must be equal on both sides or absent on both, so a two-argument NVL does
    // not match an NVL2 with the same first two.
    if (a3 ? same_or_value_equal(e->third, a3) : !e->third) return e;
  }
  auto *nv = new_expr<ExprNvl>(T_ExprNvl);
  nv->arg = a1;
  nv->repl = a2;
  nv->third = a3;
  nv->type = t;
  nv->prec = prec;
  add_shared(q, nv);
  return nv;
}
