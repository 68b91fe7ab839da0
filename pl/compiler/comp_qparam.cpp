// A bind value of the client's request, read by an anonymous block as
// :name or :n, compiled as a constant of the value's type. Kinds no
// constant instruction carries (NUMERIC among them) compile to nothing and
// have no type; a DATE pushes its day number but gives no type either.
#include <cstring>

#include "exec/exec_thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

void emit_wide_word(Compiler *c, int32_t op, uint64_t v) {
  code_reserve(c);
  c->code[c->code_count++] = op;
  put_word64(c->code, c->code_count, v);
  c->code_count += 2;
}

bool four_byte(int32_t id) { return id == TID_I4 || id == TID_TIME || (id >= TID_Y && id <= TID_MI); }
bool eight_byte(int32_t id) { return id == TID_I8 || id == TID_DT || (id >= TID_D2S && id <= TID_S); }

}  // namespace

PlDType compile_qry_param(Compiler *c, const void *param) {
  auto *p = (const ParamEntry *)param;
  int32_t id = p->type_id;
  const ZMVar *v = &p->val;
  bool known = id == TID_BOOL || id == TID_I1 || id == TID_I2 || four_byte(id) || eight_byte(id) || id == TID_R4 ||
               id == TID_R8 || id == TID_DATE || id == TID_CHAR;
  if (!known) return PlDType{};
  TType *type = id == TID_DATE ? nullptr : get_type_by_id(id);
  if (var_is_null(v)) {
    emit_op(c, OP_CONST_NULL);
    return PlDType{0, type, -1, false};
  }
  if (id == TID_BOOL) {
    emit_op(c, OP_CONST_BOOL, {var_get<int8_t>(v)});
  } else if (id == TID_I1) {
    emit_op(c, OP_CONST_I1, {var_get<int8_t>(v)});
  } else if (id == TID_I2) {
    emit_op(c, OP_CONST_I2, {var_get<int16_t>(v)});
  } else if (four_byte(id) || id == TID_DATE) {
    emit_op(c, OP_CONST_I, {var_get<int32_t>(v)});
  } else if (eight_byte(id)) {
    emit_wide_word(c, OP_CONST_L, (uint64_t)var_get<int64_t>(v));
  } else if (id == TID_R4) {
    float f = var_get<float>(v);
    int32_t bits;
    memcpy(&bits, &f, sizeof bits);
    emit_op(c, OP_CONST_F, {bits});
  } else if (id == TID_R8) {
    double d = var_get<double>(v);
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    emit_wide_word(c, OP_CONST_D, bits);
  } else {
    emit_op(c, OP_CONST_STR, {make_const_str(c, var_ptr(v), (int32_t)var_len(v))});
  }
  return PlDType{0, type, -1, false};
}
