// Conditional, list and conversion expressions: IN lists and BETWEEN as
// values, LEAST and GREATEST, CAST, CASE, NVL and NVL2. Each leaves one
// value on the stack; the ones with branches back-patch their jumps.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kErrLeastArg = 610, kErrLeastCommon = 611, kErrLeastType = 612;
constexpr int32_t kErrGreatestArg = 613, kErrGreatestCommon = 614, kErrGreatestType = 615;
constexpr int32_t kIsNullKind = 4;
// TYPE_CONVERT and GOTO: the room each CASE branch keeps for its exit.
constexpr int32_t kCaseExitRoom = 5 + 3;

const char *cexpr_tname(const TType *t) { return t && t->name ? t->name : ""; }

// A value compiled and converted to `to`; 75 when it cannot be. `no_type`
// is recorded when the value has no type (0: the value's own error only).
bool value_as(Compiler *c, Node *n, const PlDType &to, int32_t no_type) {
  PlDType d = compile_expr(c, n);
  if (!d.type) {
    if (no_type) add_parse_error(no_type);
    return false;
  }
  if (try_type_convert(c, d, to)) return true;
  add_parse_error(ERR_TYPE_CONVER, cexpr_tname(d.type), cexpr_tname(to.type));
  return false;
}

// IN and BETWEEN: the tested value, then each value in its type, then the
// test with the type id and the value count. A type without a compare
// routine is 117 and the result is still BOOLEAN.
PlDType test_values(Compiler *c, Node *tested, const std::vector<Node *> &values, int32_t op) {
  PlDType d = compile_expr(c, tested);
  if (!d.type) return d;
  if (!d.type->cmp_func) add_parse_error(ERR_EXPR);
  PlDType to{0, d.type, d.prec, false};
  int32_t n = 0;
  for (Node *v : values) {
    if (!v) continue;
    if (!value_as(c, v, to, ERR_EXPR)) return PlDType{};
    ++n;
  }
  emit_op(c, op, {d.type->type_id, n});
  return PlDType{0, SysTypeBool, -1, false};
}

PlDType in_list(Compiler *c, InList *in) {
  std::vector<Node *> values;
  for (List *l = in->values; l; l = l->next) values.push_back((Node *)lfirst(l));
  return test_values(c, in->expr, values, in->negated ? OP_TEST_NOT_IN : OP_TEST_IN);
}

PlDType between(Compiler *c, BetweenExpr *b) {
  return test_values(c, b->expr, {b->low, b->high}, b->negated ? OP_TEST_NOT_BETWEEN : OP_TEST_BETWEEN);
}

// MIN_* or MAX_* of the common type id, 0 when it has none.
int32_t min_max_op(int32_t id, bool max) {
  if (id == TID_I4 || id == TID_DATE || id == TID_TIME || (id >= TID_Y && id <= TID_MI)) return max ? OP_MAX_I : OP_MIN_I;
  if (id == TID_I8 || id == TID_DT || (id >= TID_D2S && id <= TID_S)) return max ? OP_MAX_L : OP_MIN_L;
  switch (id) {
    case TID_I1: return max ? OP_MAX_I1 : OP_MIN_I1;
    case TID_I2: return max ? OP_MAX_I2 : OP_MIN_I2;
    case TID_NUM: return max ? OP_MAX_NUM : OP_MIN_NUM;
    case TID_R4: return max ? OP_MAX_F : OP_MIN_F;
    case TID_R8: return max ? OP_MAX_D : OP_MIN_D;
    case TID_CHAR: return max ? OP_MAX_STR : OP_MIN_STR;
    default: return 0;
  }
}

PlDType least_greatest(Compiler *c, List *args, bool max) {
  int32_t e_arg = max ? kErrGreatestArg : kErrLeastArg;
  int32_t e_common = max ? kErrGreatestCommon : kErrLeastCommon;
  int32_t e_type = max ? kErrGreatestType : kErrLeastType;
  if (!args) {
    add_parse_error(e_common);
    return PlDType{};
  }
  TType *common = nullptr;
  for (List *l = args; l; l = l->next) {
    PlDType d = get_expr_dtype(c, (Node *)lfirst(l));
    if (!d.type) {
      add_parse_error(e_arg);
      return PlDType{};
    }
    common = l == args ? d.type : get_common_type(common, d.type);
    if (!common) {
      add_parse_error(e_common);
      return PlDType{};
    }
  }
  int32_t op = min_max_op(common->type_id, max);
  if (op == 0) {
    add_parse_error(e_type, cexpr_tname(common));
    return PlDType{};
  }
  PlDType to{0, common, -1, false};
  for (List *l = args; l; l = l->next) {
    if (!value_as(c, (Node *)lfirst(l), to, 0)) return PlDType{};
    if (l != args) emit_op(c, op);
  }
  return to;
}

PlDType cast(Compiler *c, CastExpr *k) {
  auto *tn = (Typenam *)k->type;
  Typenam *t = nullptr;
  {
    // A bad type name's own errors give way to 70 at the cast.
    SrcPosSave saved;
    set_src_pos(k);
    ParseErr *before = curr_thd->parse_errors;
    t = tn ? compile_typenam(c, tn) : nullptr;
    if (!t) {
      curr_thd->parse_errors = before;
      add_parse_error(ERR_TYPE_NO_EXIST, tn && tn->name ? tn->name : node_text(tn));
      return PlDType{};
    }
  }
  PlDType to{0, typenam_type(t), typenam_prec(t), false};
  if (!value_as(c, k->arg, to, 0)) return PlDType{};
  return to;
}

// WHEN v of a simple CASE: the operand compared with v, or tested by
// IS NULL when v is the NULL literal. Made afresh each time, so a CASE
// typed first and compiled after compares its operand once per WHEN.
Node *simple_when_cond(Node *arg, Node *value) {
  auto *a = make_node<A_Expr>();
  if (is_a(value, T_ConstExpr) && ((ConstExpr *)value)->val.tag == T_Null) {
    a->kind = kIsNullKind;
    a->lexpr = arg;
    return (Node *)a;
  }
  a->kind = 0;
  a->op_name = (char *)"=";
  a->lexpr = arg;
  a->rexpr = value;
  return (Node *)a;
}

PlDType case_expr(Compiler *c, CaseNode *k) {
  std::vector<TType *> types;
  std::vector<PlDType> results;
  for (List *l = k->whens; l; l = l->next) {
    auto *w = (WhenClause *)lfirst(l);
    Node *cond = k->arg ? simple_when_cond(k->arg, w->cond) : w->cond;
    List *wb = compile_cond(c, cond);
    if (!wb) return PlDType{};
    write_back_true(c, wb, c->code_count);
    PlDType r = compile_expr(c, w->result);
    if (!r.type) {
      add_parse_error(ERR_CASE_WHEN_TYPE);
      return PlDType{};
    }
    w->x_int = c->code_count;
    for (int i = 0; i < kCaseExitRoom; ++i) emit_word(c, OP_NULLOP);
    write_back_false(c, wb, c->code_count);
    types.push_back(r.type);
    results.push_back(r);
  }
  PlDType e{0, SysTypeNull, -1, false};
  if (k->default_result) {
    e = compile_expr(c, k->default_result);
    if (!e.type) {
      add_parse_error(ERR_CASE_WHEN_TYPE);
      return PlDType{};
    }
  } else {
    emit_op(c, OP_CONST_NULL);
  }
  types.push_back(e.type);
  TType *common = get_common_type(types.data(), (int)types.size());
  if (!common) {
    add_parse_error(ERR_CASE_WHEN_TYPE);
    return PlDType{};
  }
  PlDType to{0, common, -1, false};
  if (!try_type_convert(c, e, to)) {
    add_parse_error(ERR_CASE_WHEN_TYPE);
    return PlDType{};
  }
  int32_t end = c->code_count;
  size_t i = 0;
  for (List *l = k->whens; l; l = l->next, ++i) {
    auto *w = (WhenClause *)lfirst(l);
    c->code_count = w->x_int;
    if (!try_type_convert(c, results[i], to)) {
      c->code_count = end;
      add_parse_error(ERR_CASE_WHEN_TYPE);
      return PlDType{};
    }
    emit_op(c, OP_GOTO, {end, 0});
  }
  c->code_count = end;
  return to;
}

PlDType nvl(Compiler *c, NvlExpr *n) {
  if (!n->if_not_null) {
    PlDType a = get_expr_dtype(c, n->arg), b = get_expr_dtype(c, n->if_null);
    if (!a.type || !b.type) return PlDType{};
    DType common = get_common_dtype(DType{a.type, a.prec}, DType{b.type, b.prec});
    if (!common.type) return PlDType{};
    PlDType to{0, common.type, common.word, false};
    if (!value_as(c, n->arg, to, 0)) return PlDType{};
    int32_t at = c->code_count;
    emit_op(c, OP_IF_NULL_NOPOP, {at + 3, 0});
    emit_op(c, OP_POP);
    if (!value_as(c, n->if_null, to, 0)) return PlDType{};
    patch_word(c, at + 2, c->code_count);
    return to;
  }
  // NVL2(x, y, z): y when x is not NULL, z when it is.
  PlDType y = get_expr_dtype(c, n->if_not_null), z = get_expr_dtype(c, n->if_null);
  if (!y.type || !z.type) return PlDType{};
  DType common = get_common_dtype(DType{y.type, y.prec}, DType{z.type, z.prec});
  if (!common.type) return PlDType{};
  PlDType to{0, common.type, common.word, false};
  if (!compile_expr(c, n->arg).type) return PlDType{};
  int32_t at = c->code_count;
  emit_op(c, OP_IF_NULL, {at + 3, 0});
  if (!value_as(c, n->if_null, to, 0)) return PlDType{};
  int32_t jump = c->code_count;
  emit_op(c, OP_GOTO, {0, 0});
  patch_word(c, at + 2, c->code_count);
  if (!value_as(c, n->if_not_null, to, 0)) return PlDType{};
  patch_word(c, jump + 1, c->code_count);
  return to;
}

}  // namespace

PlDType compile_greatest(Compiler *c, Node *node) { return least_greatest(c, ((GreatestExpr *)node)->args, true); }

PlDType compile_cond_expr(Compiler *c, Node *node) {
  switch (node_tag(node)) {
    case T_InList: return in_list(c, (InList *)node);
    case T_BetweenExpr: return between(c, (BetweenExpr *)node);
    case T_LeastExpr: return least_greatest(c, ((LeastExpr *)node)->args, false);
    case T_GreatestExpr: return compile_greatest(c, node);
    case T_CastExpr: return cast(c, (CastExpr *)node);
    case T_CaseNode: return case_expr(c, (CaseNode *)node);
    case T_NvlExpr: return nvl(c, (NvlExpr *)node);
    default: add_parse_error(CE_EXPR_USE); return PlDType{};
  }
}
