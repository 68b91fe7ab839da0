// Named operators: prefix + and -, concatenation, arithmetic and
// comparisons with a direct opcode when both operands share a type that
// has one, and every other operator through the built-in operator table
// (SYS_CALL).
//
// Both operands are compiled first (a constant only typed); the common
// type's conversions follow: the right one appended, the left one compiled
// at the end and rotated back to L, the point right after the left
// operand's code. A constant operand is emitted there directly in the
// converted type.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

bool is_const(const Node *n) { return is_a(n, T_ConstExpr); }

const char *oper_type_name(const TType *t) { return t && t->name ? t->name : ""; }

// 4-byte intervals (15-23) and 8-byte ones (24-27).
bool short_interval(int32_t id) { return id >= TID_Y && id <= TID_MI; }
bool long_interval(int32_t id) { return id >= TID_D2S && id <= TID_S; }

int32_t neg_opcode(int32_t id) {
  switch (id) {
    case TID_I1: return OP_NEG_I1;
    case TID_I2: return OP_NEG_I2;
    case TID_I4: return OP_NEG_I;
    case TID_I8: return OP_NEG_L;
    case TID_NUM: return OP_NEG_N;
    case TID_R4: return OP_NEG_F;
    case TID_R8: return OP_NEG_D;
    default:
      if (short_interval(id)) return OP_NEG_I;
      if (long_interval(id)) return OP_NEG_L;
      return 0;
  }
}

// Columns of the direct-opcode table.
enum Col { C_INT, C_BIG, C_NUM, C_FLT, C_DBL, C_STR, C_NONE };

// Arithmetic groups leave DATE, TIME and DATETIME out; comparisons take
// them. "*", "/" and "%" take INTEGER and BIGINT only.
Col column(int32_t id, bool compare, bool strict) {
  switch (id) {
    case TID_I4: return C_INT;
    case TID_I8: return C_BIG;
    case TID_NUM: return C_NUM;
    case TID_R4: return C_FLT;
    case TID_R8: return C_DBL;
    case TID_CHAR: return C_STR;
    default: break;
  }
  if (strict) return C_NONE;
  if (short_interval(id) || (compare && (id == TID_DATE || id == TID_TIME))) return C_INT;
  if (long_interval(id) || (compare && id == TID_DT)) return C_BIG;
  return C_NONE;
}

struct FastRow {
  const char *text;
  bool compare;
  bool strict;  // INTEGER and BIGINT only in the two integer columns
  int32_t ops[6];
};

constexpr FastRow kFast[] = {
    {"+", false, false, {OP_ADD_I, OP_ADD_L, OP_ADD_N, OP_ADD_F, OP_ADD_D, OP_ADD_STR}},
    {"-", false, false, {OP_SUB_I, OP_SUB_L, OP_SUB_N, OP_SUB_F, OP_SUB_D, 0}},
    {"*", false, true, {OP_MUL_I, OP_MUL_L, OP_MUL_N, OP_MUL_F, OP_MUL_D, 0}},
    {"/", false, true, {OP_DIV_I, OP_DIV_L, OP_DIV_N, OP_DIV_F, OP_DIV_D, 0}},
    {"%", false, true, {OP_MOD_I, OP_MOD_L, 0, 0, 0, 0}},
    {">", true, false, {OP_CMPGI, OP_CMPGL, OP_CMPGN, OP_CMPGF, OP_CMPGD, OP_CMPGS}},
    {"<", true, false, {OP_CMPLI, OP_CMPLL, OP_CMPLN, OP_CMPLF, OP_CMPLD, OP_CMPLS}},
    {"=", true, false, {OP_CMPEI, OP_CMPEL, OP_CMPEN, OP_CMPEF, OP_CMPED, OP_CMPES}},
    {"<>", true, false, {OP_CMPNEI, OP_CMPNEL, OP_CMPNEN, OP_CMPNEF, OP_CMPNED, OP_CMPNES}},
    {">=", true, false, {OP_CMPGEI, OP_CMPGEL, OP_CMPGEN, OP_CMPGEF, OP_CMPGED, OP_CMPGES}},
    {"<=", true, false, {OP_CMPLEI, OP_CMPLEL, OP_CMPLEN, OP_CMPLEF, OP_CMPLED, OP_CMPLES}},
};

// The direct opcode, 0 when none; *compare tells a comparison.
int32_t fast_opcode(const char *text, int32_t id, bool *compare) {
  for (const FastRow &r : kFast) {
    if (strcmp(r.text, text) != 0) continue;
    Col col = column(id, r.compare, r.strict);
    *compare = r.compare;
    return col == C_NONE ? 0 : r.ops[col];
  }
  return 0;
}

// One operand in the first pass: a constant only typed, else compiled.
PlDType first_pass(Compiler *c, Node *n) { return is_const(n) ? get_expr_dtype(c, n) : compile_expr(c, n); }

// The operand (already compiled unless a constant) converted to `to`, at
// the end of the code; false when it cannot be.
bool convert_operand(Compiler *c, Node *n, const PlDType &from, const PlDType &to) {
  try {
    if (is_const(n)) return compile_const_as(c, n, to);
    return compile_type_convert(c, from, to);
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    return false;
  }
}

// Converts both operands: the right at the end, the left rotated to `at`.
// On failure the code and the data area are as before and 75 is recorded.
bool convert_both(Compiler *c, Node *l, const PlDType &lt, const PlDType &lto, Node *r, const PlDType &rt,
                  const PlDType &rto, int32_t at) {
  int32_t code0 = c->code_count, data0 = c->data_len;
  bool ok = convert_operand(c, r, rt, rto);
  const PlDType *bad = ok ? nullptr : &rt;
  const PlDType *bad_to = &rto;
  if (ok) {
    int32_t mid = c->code_count;
    ok = convert_operand(c, l, lt, lto);
    if (ok)
      std::rotate(c->code + at, c->code + mid, c->code + c->code_count);
    else
      bad = &lt, bad_to = &lto;
  }
  if (ok) return true;
  c->code_count = code0;
  c->data_len = data0;
  add_parse_error(ERR_TYPE_CONVER, oper_type_name(bad->type), oper_type_name(bad_to->type));
  return false;
}

PlDType prefix_oper(Compiler *c, A_Expr *a) {
  const char *op = a->op_name ? a->op_name : "";
  if (strcmp(op, "+") == 0) return compile_expr(c, a->rexpr);
  if (strcmp(op, "-") != 0) {
    add_parse_error(CE_EXPR_USE);
    return PlDType{};
  }
  if (is_const(a->rexpr)) {
    Node *neg = negate_literal(a);
    if (!neg) {
      add_parse_error(CE_EXPR_USE);
      return PlDType{};
    }
    return compile_const(c, neg);
  }
  PlDType d = compile_expr(c, a->rexpr);
  if (!d.type) return d;
  int32_t op_code = neg_opcode(d.type->type_id);
  if (op_code == 0) {
    add_parse_error(CE_EXPR_USE);
    return PlDType{};
  }
  emit_op(c, op_code);
  return d;
}

PlDType concat_oper(Compiler *c, A_Expr *a) {
  PlDType chr{0, SysTypeChar, -1, false};
  for (Node *n : {a->lexpr, a->rexpr}) {
    if (is_const(n)) {
      if (!compile_const_as(c, n, chr)) return PlDType{};
      continue;
    }
    PlDType d = compile_expr(c, n);
    if (!d.type) return d;
    if (!compile_type_convert(c, d, chr)) {
      add_parse_error(ERR_TYPE_CONVER, oper_type_name(d.type), "CHAR");
      return PlDType{};
    }
  }
  emit_op(c, OP_ADD_STR);
  return chr;
}

PlDType table_oper(Compiler *c, A_Expr *a, const PlDType &lt, const PlDType &rt, int32_t at) {
  Operator *op = get_operator(a->op_name, lt.type, rt.type);
  if (!op) {
    add_parse_error(EXPR_ERR, node_text(a));
    return PlDType{};
  }
  PlDType lto{0, op->left, -1, false}, rto{0, op->right, -1, false};
  if (!convert_both(c, a->lexpr, lt, lto, a->rexpr, rt, rto, at)) return PlDType{};
  int32_t pn = 2;
  if (strcasecmp(a->op_name, "LIKE") == 0) {
    pn = 3;
    if (a->escape) {
      PlDType e = compile_expr(c, a->escape);
      if (!e.type) return e;
    } else {
      emit_op(c, OP_CONST_NULL);
    }
  }
  emit_word(c, OP_SYS_CALL);
  emit_ptr(c, reinterpret_cast<const void *>(op->func));
  emit_word(c, pn);
  emit_word(c, op->result ? op->result->type_id : 0);
  return PlDType{0, op->result, -1, false};
}

}  // namespace

PlDType compile_oper(Compiler *c, Node *expr) {
  auto *a = (A_Expr *)expr;
  if (!a->lexpr) return prefix_oper(c, a);
  if (!a->rexpr) {
    add_parse_error(EXPR_ERR, node_text(a));
    return PlDType{};
  }
  const char *text = a->op_name ? a->op_name : "";
  if (strcmp(text, "||") == 0) return concat_oper(c, a);
  PlDType lt = first_pass(c, a->lexpr);
  if (!lt.type) return lt;
  int32_t at = c->code_count;
  PlDType rt = first_pass(c, a->rexpr);
  if (!rt.type) return rt;
  int32_t code1 = c->code_count, data1 = c->data_len;
  // The right operand's code, to put back where it was when the common
  // type's conversions are taken out again.
  std::vector<int32_t> right_code(c->code + at, c->code + code1);
  DType common = get_common_dtype(DType{lt.type, lt.prec}, DType{rt.type, rt.prec});
  if (common.type) {
    if (strcmp(text, "/") == 0 && common.type->type_id != TID_NUM) common = DType{SysTypeR8, -1};
    PlDType to{0, common.type, common.word, false};
    if (!convert_both(c, a->lexpr, lt, to, a->rexpr, rt, to, at)) return PlDType{};
    bool compare = false;
    if (int32_t op = fast_opcode(text, common.type->type_id, &compare)) {
      emit_op(c, op);
      return compare ? PlDType{0, SysTypeBool, -1, false} : to;
    }
    // No direct opcode: the operator table works on the operands' own types.
    std::copy(right_code.begin(), right_code.end(), c->code + at);
    c->code_count = code1;
    c->data_len = data1;
  }
  return table_oper(c, a, lt, rt, at);
}
