// Literals: in their own type (compile_const, for expressions) and
// converted at compile time to a known target type (compile_const_as, for
// assignments, initial values, typed operands), so that the interpreter
// never converts such a constant at run time.
//
// A number text and a typed string are read by the constant analyser
// (parse_const): NUMERIC, or DOUBLE when the text overflows a NUMERIC, or
// the type the literal names. Its errors (a bad number text, an unknown
// type name) are raised at the literal's position and end the compilation;
// the conversions' own errors (303, 71, 73, 723, 724) are compile errors,
// and the literal then pushes nothing unless its row keeps the instruction.
//
// The 4-byte intervals (YEAR .. MINUTE, YEAR TO MONTH among them) are
// CONST_I, the 8-byte ones CONST_L: the value cell's width decides.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/compiler/comp_int.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/print.h"
#include "types/decimal.h"
#include "types/float_type.h"
#include "types/guid_type.h"
#include "types/str_int.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr uint32_t kTimeTzLen = 6;   // TIME WITH TIME ZONE value bytes
constexpr uint32_t kDtTzLen = 10;    // DATETIME WITH TIME ZONE value bytes
constexpr int32_t kBoolUnknown = -1;
constexpr int32_t kGrammarBoolNull = 255;  // the boolean NULL of a comparison with NULL
constexpr int kStrRange = 2, kStrFormat = 4;  // str2iN statuses

void emit_wide(Compiler *c, int32_t op, uint64_t v) {
  code_reserve(c);
  c->code[c->code_count++] = op;
  put_word64(c->code, c->code_count, v);
  c->code_count += 2;
}

void emit_long(Compiler *c, int64_t v) { emit_wide(c, OP_CONST_L, (uint64_t)v); }

void emit_double(Compiler *c, double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  emit_wide(c, OP_CONST_D, bits);
}

void emit_float(Compiler *c, float f) {
  int32_t bits;
  memcpy(&bits, &f, sizeof bits);
  emit_op(c, OP_CONST_F, {bits});
}

void emit_item(Compiler *c, int32_t op, const void *bytes, uint32_t len) {
  emit_op(c, op, {make_const_str(c, (const char *)bytes, (int32_t)len)});
}

void emit_numeric(Compiler *c, const Decimal &d) { emit_op(c, OP_CONST_N, {make_const_num(c, &d, DEC_LEN)}); }

bool is_int_tid(int32_t t) { return t >= TID_I1 && t <= TID_I8; }
bool is_4byte_interval(int32_t t) { return t >= TID_Y && t <= TID_MI; }
bool is_8byte_interval(int32_t t) { return t >= TID_D2S && t <= TID_S; }

const char *lit_text(const ConstExpr *k) { return k->val.val.str; }

// The literal's value as the constant analyser reads it; its errors are
// raised at the literal's own position.
ExprConst *analyse_literal(Node *lit) {
  SrcPosSave saved;
  set_src_pos(lit);
  return (ExprConst *)parse_const(nullptr, lit);
}

int64_t int_value(const ZMVar *v, int32_t tid) {
  switch (tid) {
    case TID_I1: return var_get<int8_t>(v);
    case TID_I2: return var_get<int16_t>(v);
    case TID_I4: return var_get<int32_t>(v);
    default: return var_get<int64_t>(v);
  }
}

// A literal's value in its own (analysed) type.
bool emit_analysed(Compiler *c, const ExprConst *e) {
  const ZMVar *v = &e->val;
  int32_t tid = e->type->type_id;
  if (var_is_null(v)) {
    emit_op(c, OP_CONST_NULL);
    return true;
  }
  if (tid == TID_I1) {
    emit_op(c, OP_CONST_I1, {var_get<int8_t>(v)});
  } else if (tid == TID_I2) {
    emit_op(c, OP_CONST_I2, {var_get<int16_t>(v)});
  } else if (tid == TID_I4 || tid == TID_DATE || tid == TID_TIME || is_4byte_interval(tid)) {
    emit_op(c, OP_CONST_I, {var_get<int32_t>(v)});
  } else if (tid == TID_I8 || tid == TID_DT || is_8byte_interval(tid)) {
    emit_long(c, var_get<int64_t>(v));
  } else if (tid == TID_NUM) {
    emit_op(c, OP_CONST_N, {make_const_num(c, var_ptr(v), (int32_t)var_len(v))});
  } else if (tid == TID_R8) {
    emit_double(c, var_get<double>(v));
  } else if (tid == TID_TIMEZ || tid == TID_DTZ) {
    emit_item(c, OP_CONST_STR, var_ptr(v), var_len(v));
  } else {
    // No instruction pushes it: the literal fails here rather than leaving
    // an expression without a value.
    add_parse_error(CONST_ERR);
    return false;
  }
  return true;
}

// BOOLEAN from a literal's kind.
bool const_as_bool(Compiler *c, const ConstExpr *k) {
  int32_t v;
  switch (k->val.tag) {
    case T_Boolean: v = k->val.val.ival == kGrammarBoolNull ? kBoolUnknown : (k->val.val.ival ? 1 : 0); break;
    case T_Integer:
      v = k->val.val.ival;
      if (v != 1 && v != 0 && v != -1) {
        add_parse_error(CONST_ERR);
        return false;
      }
      break;
    case T_String: {
      const char *s = lit_text(k);
      if (!s) {
        emit_op(c, OP_CONST_NULL);
        return true;
      }
      if (!strcasecmp(s, "TRUE") || !strcasecmp(s, "T")) {
        v = 1;
      } else if (!strcasecmp(s, "FALSE") || !strcasecmp(s, "F")) {
        v = 0;
      } else if (!strcasecmp(s, "UNKNOW") || !strcasecmp(s, "U")) {
        v = kBoolUnknown;
      } else {
        add_parse_error(CONST_ERR);
        return false;
      }
      break;
    }
    default: add_parse_error(CONST_ERR); return false;
  }
  emit_op(c, OP_CONST_BOOL, {v});
  return true;
}

// TINYINT, SMALLINT, INTEGER from a literal's kind. A number text is read
// as a double and rounded down.
bool const_as_small_int(Compiler *c, const ConstExpr *k, int32_t tid) {
  int64_t lo = tid == TID_I1 ? INT8_MIN : tid == TID_I2 ? INT16_MIN : INT32_MIN;
  int64_t hi = tid == TID_I1 ? INT8_MAX : tid == TID_I2 ? INT16_MAX : INT32_MAX;
  int32_t op = tid == TID_I1 ? OP_CONST_I1 : tid == TID_I2 ? OP_CONST_I2 : OP_CONST_I;
  switch (k->val.tag) {
    case T_Integer: {
      int32_t v = k->val.val.ival;
      if (tid != TID_I4 && (v < lo || v > hi)) {
        add_parse_error(ERR_DATA_LEN);
        return false;
      }
      emit_op(c, op, {v});
      return true;
    }
    case T_Numeric: {
      const char *s = lit_text(k);
      double d = std::floor(atof_zm(s, (int)strlen(s)));
      if (!(d >= (double)lo && d <= (double)hi)) {
        add_parse_error(ERR_DATA_LEN);
        return false;
      }
      emit_op(c, OP_CONST_I, {(int32_t)d});
      return true;
    }
    case T_String: {
      const char *s = lit_text(k);
      if (!s) {
        emit_op(c, OP_CONST_NULL);
        return true;
      }
      int st = 0, len = (int)strlen(s);
      int32_t v = tid == TID_I1 ? str2i1(s, len, &st) : tid == TID_I2 ? str2i2(s, len, &st) : str2i4(s, len, &st);
      if (st == kStrFormat) {
        add_parse_error(ERR_DATA_FORMAT);
        return false;
      }
      if (st) {
        add_parse_error(ERR_DATA_LEN);
        return false;
      }
      emit_op(c, op, {v});
      return true;
    }
    default: add_parse_error(CONST_ERR); return false;
  }
}

bool const_as_bigint(Compiler *c, const ExprConst *e) {
  const ZMVar *v = &e->val;
  int32_t sid = e->type->type_id;
  if (is_int_tid(sid)) {
    emit_long(c, int_value(v, sid));
    return true;
  }
  if (sid == TID_NUM) {
    int st = DEC_OK;
    int64_t x = numeric2i8(var_ptr(v), (int)var_len(v), &st);
    emit_long(c, x);
    if (st == DEC_OK) return true;
    add_parse_error(ERR_DATA_LEN);
    return false;
  }
  if (sid == TID_R4 || sid == TID_R8) {
    double d = sid == TID_R4 ? var_get<float>(v) : var_get<double>(v);
    // 2^63 is exact as a double; NaN fails the test too.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) {
      add_parse_error(ERR_DATA_LEN);
      return false;
    }
    emit_long(c, (int64_t)std::trunc(d));
    return true;
  }
  if (sid == TID_CHAR) {
    int st = 0;
    int64_t x = str2i8(var_ptr(v), (int)var_len(v), &st);
    if (st) {
      add_parse_error(st == kStrFormat ? ERR_DATA_FORMAT : ERR_DATA_LEN);
      return false;
    }
    emit_long(c, x);
    return true;
  }
  add_parse_error(CONST_ERR);
  return false;
}

// NUMERIC in the target's precision and scale; a value that does not fit
// still leaves its instruction (the compilation fails all the same).
bool const_as_numeric(Compiler *c, const ExprConst *e, int32_t word) {
  const ZMVar *v = &e->val;
  int32_t sid = e->type->type_id;
  Decimal d;
  memset(&d, 0, sizeof d);
  int st = DEC_OK;
  if (is_int_tid(sid)) {
    st = i82numeric(int_value(v, sid), &d, word);
  } else if (sid == TID_NUM) {
    if (word < 1) {
      emit_op(c, OP_CONST_N, {make_const_num(c, var_ptr(v), (int32_t)var_len(v))});
      return true;
    }
    st = numeric_adj_scale(var_ptr(v), (int)var_len(v), word, &d);
  } else if (sid == TID_R4) {
    st = r42numeric(var_get<float>(v), &d, word);
  } else if (sid == TID_R8) {
    st = r82numeric(var_get<double>(v), &d, word);
  } else if (sid == TID_CHAR) {
    st = str2numeric(var_ptr(v), (int)var_len(v), &d, word);
  } else {
    add_parse_error(CONST_ERR);
    return false;
  }
  emit_numeric(c, d);
  if (st == DEC_OK) return true;
  add_parse_error(st == DEC_FORMAT ? ERR_DATA_FORMAT : ERR_DATA_LEN);
  return false;
}

bool const_as_floating(Compiler *c, const ExprConst *e, bool dbl) {
  const ZMVar *v = &e->val;
  int32_t sid = e->type->type_id;
  double d;
  if (is_int_tid(sid))
    d = (double)int_value(v, sid);
  else if (sid == TID_NUM)
    d = numeric2r8(var_ptr(v), (int)var_len(v));
  else if (sid == TID_R4)
    d = var_get<float>(v);
  else if (sid == TID_R8)
    d = var_get<double>(v);
  else {
    add_parse_error(CONST_ERR);
    return false;
  }
  if (dbl)
    emit_double(c, d);
  else if (sid == TID_NUM)
    emit_float(c, numeric2r4(var_ptr(v), (int)var_len(v)));
  else
    emit_float(c, (float)d);
  return true;
}

// Dates, times and intervals: the analysed value cast to the target.
bool const_as_temporal(Compiler *c, ExprConst *e, TType *t, int32_t word) {
  auto *r = (ExprConst *)cast_expr(e, t, word);
  if (!r || r->tag != T_ExprConst || var_is_null(&r->val)) {
    add_parse_error(CONST_ERR);
    return false;
  }
  const ZMVar *v = &r->val;
  int32_t tid = t->type_id;
  if (tid == TID_DATE || tid == TID_TIME || is_4byte_interval(tid))
    emit_op(c, OP_CONST_I, {var_get<int32_t>(v)});
  else if (tid == TID_DT || is_8byte_interval(tid))
    emit_long(c, var_get<int64_t>(v));
  else
    emit_item(c, OP_CONST_STR, var_ptr(v), tid == TID_TIMEZ ? kTimeTzLen : kDtTzLen);
  return true;
}

bool const_as_guid(Compiler *c, ExprConst *e) {
  if (e->type->type_id != TID_CHAR) {
    add_parse_error(CONST_ERR);
    return false;
  }
  ZMVar g = {};
  str2guid(&e->val, 0, &g);  // a text of another length raises 71
  emit_item(c, OP_CONST_GUID, var_ptr(&g), GUID_LEN);
  return true;
}

// CHAR and CLOB: the value's text. NUMERIC has no large-text form here.
bool const_as_text(Compiler *c, const ExprConst *e, bool clob) {
  const ZMVar *v = &e->val;
  int32_t sid = e->type->type_id;
  int32_t op = clob ? OP_CONST_CLOB : OP_CONST_STR;
  char buf[DEC_TEXT_MAX];
  int n;
  if (is_int_tid(sid)) {
    n = snprintf(buf, sizeof buf, "%lld", (long long)int_value(v, sid));
  } else if (sid == TID_NUM && !clob) {
    n = numeric2str(var_ptr(v), (int)var_len(v), buf);
  } else if (sid == TID_R4) {
    n = snprintf(buf, sizeof buf, "%.8g", (double)var_get<float>(v));
  } else if (sid == TID_R8) {
    n = snprintf(buf, sizeof buf, "%.16g", var_get<double>(v));
  } else if (sid == TID_CHAR) {
    emit_item(c, op, var_ptr(v), var_len(v));
    return true;
  } else {
    add_parse_error(CONST_ERR);
    return false;
  }
  emit_item(c, op, buf, (uint32_t)n);
  return true;
}

}  // namespace

const char *node_text(const void *n) { return n ? strof(n) : ""; }

Node *negate_literal(const A_Expr *a) {
  auto *k = (const ConstExpr *)a->rexpr;
  if (!is_a(k, T_ConstExpr) || (k->val.tag != T_Integer && k->val.tag != T_Numeric)) return nullptr;
  auto *n = make_node<ConstExpr>();
  *n = *k;
  // The negated literal stands where the minus does.
  *(ParseNode *)n = *(const ParseNode *)a;
  n->tag = T_ConstExpr;
  if (k->val.tag == T_Integer) {
    // The grammar's integers are not negative, so none overflows here.
    n->val.val.ival = (int32_t)(0u - (uint32_t)k->val.val.ival);
  } else {
    const char *s = k->val.val.str;
    size_t len = strlen(s);
    auto *t = (char *)mc_alloc(curr_mem(), (uint32_t)len + 2);
    if (s[0] == '-') {
      memcpy(t, s + 1, len);
    } else {
      t[0] = '-';
      memcpy(t + 1, s, len + 1);
    }
    n->val.val.str = t;
  }
  return (Node *)n;
}

Node *const_value(Node *value) {
  if (is_a(value, T_ConstExpr)) return value;
  if (!is_a(value, T_A_Expr)) return nullptr;
  auto *a = (A_Expr *)value;
  if (a->kind != 0 || a->lexpr || !a->op_name || strcmp(a->op_name, "-") != 0) return nullptr;
  return negate_literal(a);
}

PlDType compile_const(Compiler *c, Node *lit) {
  auto *k = (ConstExpr *)lit;
  switch (k->val.tag) {
    case T_Boolean:
      emit_op(c, OP_CONST_BOOL, {k->val.val.ival == kGrammarBoolNull ? kBoolUnknown : (k->val.val.ival ? 1 : 0)});
      return PlDType{0, SysTypeBool, -1, false};
    case T_Integer: emit_op(c, OP_CONST_I, {k->val.val.ival}); return PlDType{0, SysTypeI4, -1, false};
    case T_Null: emit_op(c, OP_CONST_NULL); return PlDType{0, SysTypeNull, -1, false};
    case T_String:
      if (!k->type_name) {
        if (lit_text(k))
          emit_op(c, OP_CONST_STR, {make_const_str(c, lit_text(k))});
        else
          emit_op(c, OP_CONST_NULL);
        return PlDType{0, SysTypeChar, -1, false};
      }
      [[fallthrough]];
    case T_Numeric: {
      ExprConst *e = analyse_literal(lit);
      if (!emit_analysed(c, e)) return PlDType{};
      return PlDType{0, e->type, -1, false};
    }
    default: add_parse_error(CONST_ERR); return PlDType{};
  }
}

bool compile_const_as(Compiler *c, Node *lit, const PlDType &target) {
  auto *k = (ConstExpr *)lit;
  TType *t = target.type;
  if (k->val.tag == T_Null || !t) {
    emit_op(c, OP_CONST_NULL);
    return true;
  }
  int32_t tid = t->type_id;
  if (tid > 47) {
    add_parse_error(CE_CONST_TYPE, t->name ? t->name : "");
    return false;
  }
  switch (tid) {
    case TID_BOOL: return const_as_bool(c, k);
    case TID_I1:
    case TID_I2:
    case TID_I4: return const_as_small_int(c, k, tid);
    case TID_I8:
    case TID_NUM:
    case TID_R4:
    case TID_R8:
    case TID_DATE:
    case TID_TIME:
    case TID_TIMEZ:
    case TID_DT:
    case TID_DTZ:
    case TID_GUID:
    case TID_CHAR:
    case TID_CLOB: break;
    default:
      if (is_4byte_interval(tid) || is_8byte_interval(tid)) break;
      add_parse_error(CE_CONST_USE, t->name ? t->name : "");
      return false;
  }
  ExprConst *e = analyse_literal(lit);
  if (var_is_null(&e->val)) {
    emit_op(c, OP_CONST_NULL);
    return true;
  }
  switch (tid) {
    case TID_I8: return const_as_bigint(c, e);
    case TID_NUM: return const_as_numeric(c, e, target.prec);
    case TID_R4: return const_as_floating(c, e, false);
    case TID_R8: return const_as_floating(c, e, true);
    case TID_GUID: return const_as_guid(c, e);
    case TID_CHAR: return const_as_text(c, e, false);
    case TID_CLOB: return const_as_text(c, e, true);
    default:
      // Intervals keep the target's precision word; dates and times take
      // the value as the cast makes it.
      return const_as_temporal(c, e, t, is_4byte_interval(tid) || is_8byte_interval(tid) ? target.prec : -1);
  }
}
