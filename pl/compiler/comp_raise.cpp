// RAISE: the exception's number and its message (NULL without one), then
// THROW. RAISE alone raises again the exception being handled (THROW 0).
#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "types/ttype.h"

void compile_throw(Compiler *c, ThrowStmt *s) {
  if (!s->exc_name) {
    emit_op(c, OP_CONST_NULL);
    emit_op(c, OP_THROW, {0});
    return;
  }
  int32_t id = get_except_id(c, s->exc_name);
  if (id == -1) {
    add_parse_error(CE_EXC_UNDEFINED, s->exc_name);
    return;
  }
  if (s->expr) {
    PlDType m = compile_expr(c, s->expr);
    if (!m.type) return;
    if (!compile_type_convert(c, m, PlDType{0, SysTypeChar, -1, false})) {
      add_parse_error(ERR_TYPE_CONVER, m.type->name ? m.type->name : "", "CHAR");
      return;
    }
  } else {
    emit_op(c, OP_CONST_NULL);
  }
  emit_op(c, OP_THROW, {id});
}
