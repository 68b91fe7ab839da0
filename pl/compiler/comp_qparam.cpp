// A bind value of the client's request read in an anonymous block: the
// value the request carries, compiled in as a constant of its own type
// (the block is compiled for this one request).
//
// A value no constant instruction holds (NUMERIC, LOBs, binaries, the
// zoned times and the rest) is compile error 303 at the marker: it would
// otherwise leave nothing on the stack with no error recorded. DATE keeps
// its type, as a DATE literal does.
#include <cstring>

#include "base/err.h"
#include "exec/exec_thd.h"
#include "pl/compiler/comp_int.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

bool four_byte_tid(int32_t t) { return t == TID_I4 || t == TID_DATE || t == TID_TIME || (t >= TID_Y && t <= TID_MI); }
bool eight_byte_tid(int32_t t) { return t == TID_I8 || t == TID_DT || (t >= TID_D2S && t <= TID_S); }

bool has_constant(int32_t t) {
  return t == TID_BOOL || t == TID_I1 || t == TID_I2 || four_byte_tid(t) || eight_byte_tid(t) || t == TID_R4 ||
         t == TID_R8 || t == TID_CHAR;
}

void emit_param_wide(Compiler *c, int32_t op, uint64_t v) {
  code_reserve(c);
  c->code[c->code_count++] = op;
  put_word64(c->code, c->code_count, v);
  c->code_count += 2;
}

}  // namespace

PlDType compile_qry_param(Compiler *c, const ParamEntry *p) {
  const int32_t t = p->type_id;
  TType *type = has_constant(t) ? get_type_by_id(t) : nullptr;
  if (type == nullptr) {
    add_parse_error(CONST_ERR);
    return PlDType{};
  }
  const ZMVar *v = &p->val;
  if (var_is_null(v)) {
    emit_op(c, OP_CONST_NULL);
  } else if (t == TID_BOOL) {
    emit_op(c, OP_CONST_BOOL, {var_get<int8_t>(v)});  // unknown reads -1
  } else if (t == TID_I1) {
    emit_op(c, OP_CONST_I1, {var_get<int8_t>(v)});
  } else if (t == TID_I2) {
    emit_op(c, OP_CONST_I2, {var_get<int16_t>(v)});
  } else if (four_byte_tid(t)) {
    emit_op(c, OP_CONST_I, {var_get<int32_t>(v)});
  } else if (eight_byte_tid(t)) {
    emit_param_wide(c, OP_CONST_L, var_get<uint64_t>(v));
  } else if (t == TID_R4) {
    emit_op(c, OP_CONST_F, {var_get<int32_t>(v)});
  } else if (t == TID_R8) {
    emit_param_wide(c, OP_CONST_D, var_get<uint64_t>(v));
  } else {
    emit_op(c, OP_CONST_STR, {make_const_str(c, var_ptr(v), (int32_t)var_len(v))});
  }
  return PlDType{0, type, -1, false};
}
