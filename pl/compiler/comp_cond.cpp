// Conditions to jumps: a condition leaves no value but a write-back list
// of the true and false operands of its conditional jumps, which the
// statement patches when it knows both targets.
//
// AND and OR join their parts by patching the left part's true (AND) or
// false (OR) exits to the start of the right part. A plain NOT would only
// swap the targets, and a compare-and-jump takes the false target when an
// operand is NULL, so NOT (b = 2) would run its THEN for a NULL b. Under
// NOT the operand is therefore computed as a three-valued boolean (the
// comparisons that leave a value, AND, OR and NOT on booleans) and tested
// once with JTRUE, which takes the false target for FALSE and UNKNOWN.
// IS NULL and IS NOT NULL never answer UNKNOWN, so NOT only swaps theirs.
#include <cstring>

#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kNamedOp = 0, kAnd = 1, kOr = 2, kNot = 3, kIsNull = 4, kIsNotNull = 5;

// The six comparisons, in the column order of the opcode rows below.
constexpr const char *kCompareOps[6] = {"=", "<>", ">", ">=", "<", "<="};
// The error of a comparison the common type does not have, by column.
constexpr int32_t kCompareErr[6] = {718, 717, 713, 714, 715, 716};
constexpr int32_t kErrIncompatible = 710;
constexpr int32_t kErrNoCompare = 719;
constexpr int32_t kErrNotBoolean = 750;

int compare_index(const char *op) {
  for (int i = 0; i < 6; ++i)
    if (op && strcmp(op, kCompareOps[i]) == 0) return i;
  return -1;
}

bool is_comparison(const Node *n) {
  return is_a(n, T_A_Expr) && ((const A_Expr *)n)->kind == kNamedOp && ((const A_Expr *)n)->lexpr &&
         compare_index(((const A_Expr *)n)->op_name) >= 0;
}

struct JumpRow {
  int32_t ops[6];  // = <> > >= < <=; 0: the type has no such comparison
};

constexpr JumpRow kBoolRow{{OP_CMPJEB, OP_CMPJNEB, 0, 0, 0, 0}};
constexpr JumpRow kI1Row{{OP_CMPJEI1, OP_CMPJNEI1, OP_CMPJGI1, OP_CMPJGEI1, OP_CMPJLI1, OP_CMPJLEI1}};
constexpr JumpRow kI2Row{{OP_CMPJEI2, OP_CMPJNEI2, OP_CMPJGI2, OP_CMPJGEI2, OP_CMPJLI2, OP_CMPJLEI2}};
constexpr JumpRow kIRow{{OP_CMPJEI, OP_CMPJNEI, OP_CMPJGI, OP_CMPJGEI, OP_CMPJLI, OP_CMPJLEI}};
constexpr JumpRow kLRow{{OP_CMPJEL, OP_CMPJNEL, OP_CMPJGL, OP_CMPJGEL, OP_CMPJLL, OP_CMPJLEL}};
constexpr JumpRow kNRow{{OP_CMPJEN, OP_CMPJNEN, OP_CMPJGN, OP_CMPJGEN, OP_CMPJLN, OP_CMPJLEN}};
constexpr JumpRow kFRow{{OP_CMPJEF, OP_CMPJNEF, OP_CMPJGF, OP_CMPJGEF, OP_CMPJLF, OP_CMPJLEF}};
constexpr JumpRow kDRow{{OP_CMPJED, OP_CMPJNED, OP_CMPJGD, OP_CMPJGED, OP_CMPJLD, OP_CMPJLED}};
constexpr JumpRow kTzRow{{OP_CMPJETZ, OP_CMPJNETZ, OP_CMPJGTZ, OP_CMPJGETZ, OP_CMPJLTZ, OP_CMPJLETZ}};
constexpr JumpRow kDtzRow{{OP_CMPJEDTZ, OP_CMPJNEDTZ, OP_CMPJGDTZ, OP_CMPJGEDTZ, OP_CMPJLDTZ, OP_CMPJLEDTZ}};
constexpr JumpRow kGuidRow{{OP_CMPJEGUID, OP_CMPJNEGUID, 0, 0, 0, 0}};
constexpr JumpRow kStrRow{{OP_CMPJES, OP_CMPJNES, OP_CMPJGS, OP_CMPJGES, OP_CMPJLS, OP_CMPJLES}};
constexpr JumpRow kLobRow{{OP_CMPJELOB, OP_CMPJNELOB, 0, 0, 0, 0}};
constexpr JumpRow kUdtRow{{OP_CMPJEUDT, OP_CMPJNEUDT, 0, 0, 0, 0}};
constexpr JumpRow kNoRow{{0, 0, 0, 0, 0, 0}};

const JumpRow &jump_row(int32_t id) {
  if ((id >= TID_Y && id <= TID_MI) || id == TID_DATE || id == TID_TIME) return kIRow;
  if ((id >= TID_D2S && id <= TID_S) || id == TID_DT) return kLRow;
  switch (id) {
    case TID_BOOL: return kBoolRow;
    case TID_I1: return kI1Row;
    case TID_I2: return kI2Row;
    case TID_I4: return kIRow;
    case TID_I8: return kLRow;
    case TID_NUM: return kNRow;
    case TID_R4: return kFRow;
    case TID_R8: return kDRow;
    case TID_TIMEZ: return kTzRow;
    case TID_DTZ: return kDtzRow;
    case TID_GUID: return kGuidRow;
    case TID_CHAR: return kStrRow;
    case TID_CLOB:
    case TID_BLOB: return kLobRow;
    case TID_OBJECT:
    case TID_VARRAY:
    case TID_NTABLE: return kUdtRow;
    default: return kNoRow;
  }
}

const char *cond_tname(const TType *t) { return t && t->name ? t->name : ""; }

// The common type of a comparison's operands and its compare-and-jump, or
// a recorded error: 710 no common type, 719 not a comparison, 713-718 a
// comparison the type lacks. Nothing is emitted.
struct RopPlan {
  PlDType left, right, common;
  int32_t opcode;
};

bool plan_rop(Compiler *c, A_Expr *a, RopPlan *p) {
  p->left = get_expr_dtype(c, a->lexpr);
  if (!p->left.type) return false;
  p->right = get_expr_dtype(c, a->rexpr);
  if (!p->right.type) return false;
  const char *op = a->op_name ? a->op_name : "";
  DType common = get_common_dtype(DType{p->left.type, p->left.prec}, DType{p->right.type, p->right.prec});
  if (!common.type) {
    add_parse_error(kErrIncompatible, cond_tname(p->left.type), op, cond_tname(p->right.type));
    return false;
  }
  p->common = PlDType{0, common.type, common.word, false};
  int i = compare_index(op);
  if (i < 0) {
    add_parse_error(kErrNoCompare, cond_tname(p->left.type), op, cond_tname(p->right.type));
    return false;
  }
  p->opcode = jump_row(common.type->type_id).ops[i];
  if (p->opcode == 0) {
    add_parse_error(kCompareErr[i], cond_tname(p->left.type), cond_tname(p->right.type));
    return false;
  }
  return true;
}

// One operand in `to`: a literal converted at compile time, else compiled
// and converted.
bool operand_as(Compiler *c, Node *n, const PlDType &to) {
  if (Node *k = const_value(n)) return compile_const_as(c, k, to);
  PlDType d = compile_expr(c, n);
  if (!d.type) return false;
  bool ok = try_type_convert(c, d, to);
  if (!ok) add_parse_error(ERR_TYPE_CONVER, cond_tname(d.type), cond_tname(to.type));
  return ok;
}

bool is_null_test(const Node *n) {
  return is_a(n, T_A_Expr) && (((const A_Expr *)n)->kind == kIsNull || ((const A_Expr *)n)->kind == kIsNotNull);
}

// A value that must be BOOLEAN (750 otherwise), then JTRUE.
List *jump_on_value(Compiler *c, const PlDType &d) {
  if (!d.type) return nullptr;
  if (d.type->type_id != TID_BOOL) {
    add_parse_error(kErrNotBoolean);
    return nullptr;
  }
  emit_op(c, OP_JTRUE, {0, 0});
  return make_write_back_list(c->code_count);
}

PlDType boolean_value(Compiler *c, Node *n);

// x IS [NOT] NULL as a value: the test's jump around two constants.
PlDType null_test_value(Compiler *c, A_Expr *a) {
  PlDType d = compile_expr(c, a->lexpr);
  if (!d.type) return d;
  int32_t at = c->code_count;
  // at: IF .. at+3 ELSE at+8; at+3: CONST_BOOL 1; at+5: GOTO at+10 0;
  // at+8: CONST_BOOL 0; at+10.
  emit_op(c, a->kind == kIsNull ? OP_IF_NULL : OP_IF_NOTNULL, {at + 3, at + 8});
  emit_op(c, OP_CONST_BOOL, {1});
  emit_op(c, OP_GOTO, {at + 10, 0});
  emit_op(c, OP_CONST_BOOL, {0});
  return PlDType{0, SysTypeBool, -1, false};
}

PlDType require_bool(const PlDType &d) {
  if (!d.type) return d;
  if (d.type->type_id != TID_BOOL) {
    add_parse_error(kErrNotBoolean);
    return PlDType{};
  }
  return d;
}

// A condition as a three-valued BOOLEAN on the stack.
PlDType boolean_value(Compiler *c, Node *n) {
  if (!is_a(n, T_A_Expr)) return require_bool(compile_expr(c, n));
  auto *a = (A_Expr *)n;
  switch (a->kind) {
    case kAnd:
    case kOr: {
      if (!boolean_value(c, a->lexpr).type || !boolean_value(c, a->rexpr).type) return PlDType{};
      emit_op(c, a->kind == kAnd ? OP_AND : OP_OR);
      return PlDType{0, SysTypeBool, -1, false};
    }
    case kNot:
      if (!boolean_value(c, a->rexpr).type) return PlDType{};
      emit_op(c, OP_NOT);
      return PlDType{0, SysTypeBool, -1, false};
    case kIsNull:
    case kIsNotNull: return null_test_value(c, a);
    case kNamedOp: {
      // The same type rules, and errors, as the jump form.
      RopPlan plan;
      if (is_comparison(n) && !plan_rop(c, a, &plan)) return PlDType{};
      return require_bool(compile_oper(c, n));
    }
    default: add_parse_error(CE_EXPR_USE); return PlDType{};
  }
}

void toggle(List *list) {
  for (List *l = list; l; l = l->next) ((WriteBack *)lfirst(l))->negated = !((WriteBack *)lfirst(l))->negated;
}

}  // namespace

bool compile_rop(Compiler *c, Node *node) {
  auto *a = (A_Expr *)node;
  RopPlan p;
  if (!plan_rop(c, a, &p)) return false;
  if (!operand_as(c, a->lexpr, p.common) || !operand_as(c, a->rexpr, p.common)) return false;
  emit_op(c, p.opcode, {0, 0});
  return true;
}

List *compile_cond(Compiler *c, Node *cond) {
  switch (node_tag(cond)) {
    case T_Ident:
    case T_CursorAttr: {
      PlDType d = compile_expr(c, cond);
      if (!d.type) return nullptr;
      emit_op(c, OP_JTRUE, {0, 0});
      return make_write_back_list(c->code_count);
    }
    case T_A_Expr: break;
    default: return jump_on_value(c, compile_expr(c, cond));
  }
  auto *a = (A_Expr *)cond;
  switch (a->kind) {
    case kNamedOp:
      if (is_comparison(cond)) return compile_rop(c, cond) ? make_write_back_list(c->code_count) : nullptr;
      return jump_on_value(c, compile_oper(c, cond));
    case kAnd:
    case kOr: {
      List *left = compile_cond(c, a->lexpr);
      if (!left) return nullptr;
      if (a->kind == kAnd)
        write_back_true(c, left, c->code_count);
      else
        write_back_false(c, left, c->code_count);
      List *right = compile_cond(c, a->rexpr);
      if (!right) return nullptr;
      return lconc(left, right);
    }
    case kNot: {
      if (is_null_test(a->rexpr)) {
        List *inner = compile_cond(c, a->rexpr);
        toggle(inner);
        return inner;
      }
      if (!boolean_value(c, a->rexpr).type) return nullptr;
      emit_op(c, OP_NOT);
      emit_op(c, OP_JTRUE, {0, 0});
      return make_write_back_list(c->code_count);
    }
    case kIsNull:
    case kIsNotNull: {
      PlDType d = compile_expr(c, a->lexpr);
      if (!d.type) return nullptr;
      emit_op(c, a->kind == kIsNull ? OP_IF_NULL : OP_IF_NOTNULL, {0, 0});
      return make_write_back_list(c->code_count);
    }
    default: add_parse_error(CE_EXPR_USE); return nullptr;
  }
}
