// Type conversion at compile time: whether a value of one type can be used
// as another, the TYPE_CONVERT that changes it at run time, the type words
// of SQL parameters, and the type-only compilation of an expression.
#include <string>

#include "base/err.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

// What type-only compilation must put back.
struct DryState {
  int32_t code_count, scope_depth, data_len, next_slot;
  ProcState *st;
};

DryState dry_begin(Compiler *c) {
  ProcDef *r = nearest_routine(c);
  ProcState *st = r ? proc_state(r) : nullptr;
  DryState s{c->code_count, c->scope_depth, c->data_len, st ? st->next_slot : 0, st};
  c->dry_run = true;
  return s;
}

void dry_end(Compiler *c, const DryState &s, bool was_dry) {
  c->dry_run = was_dry;
  c->code_count = s.code_count;
  c->scope_depth = s.scope_depth;
  c->data_len = s.data_len;
  if (s.st) s.st->next_slot = s.next_slot;
}

}  // namespace

bool compile_type_convert(Compiler *c, const TType *from, const TType *to) {
  if (!from || !to) return false;
  int32_t f = from->type_id, t = to->type_id;
  if (f == TID_NULL || t == TID_NULL) return true;
  if (f > MAX_SYS_TID || t > MAX_SYS_TID) return is_same_type(from, to);
  if (f == t) return true;
  if (!can_convert(f, -1, t, -1)) return false;
  emit_op(c, OP_TYPE_CONVERT, {f, -1, t, -1});
  return true;
}

bool compile_type_convert(Compiler *c, const PlDType &from, const PlDType &to) {
  return compile_type_convert(c, from.type, to.type);
}

bool try_type_convert(Compiler *c, const PlDType &from, const PlDType &to) {
  try {
    return compile_type_convert(c, from, to);
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    return false;
  }
}

void compile_param_type(Compiler *c, const TType *type, int32_t index) {
  if (!type) {
    add_parse_error(CE_PARAM_NO_TYPE, index + 1);
    return;
  }
  int32_t id = type->type_id;
  if ((id == TID_OBJECT || id == TID_VARRAY || id == TID_NTABLE) && type->udt_id > 0) {
    emit_op(c, OP_CONST_I, {type->udt_id});
    return;
  }
  if (id > MAX_SYS_TID) {
    add_parse_error(ERR_FUNC_10118, type->name ? type->name : "");
    return;
  }
  emit_op(c, OP_CONST_I, {id});
}

PlDType get_expr_dtype0(Compiler *c, Node *expr) {
  Thd *thd = curr_thd;
  ParseErr *errors = thd->parse_errors;
  thd->parse_errors = nullptr;
  bool was_dry = c->dry_run;
  DryState s = dry_begin(c);
  PlDType d{};
  try {
    d = compile_expr(c, expr);
  } catch (ZMEx &x) {
    // Memory errors, aborts and the like are not the expression's.
    if (x.level > ERROR) {
      thd->parse_errors = errors;
      dry_end(c, s, was_dry);
      throw;
    }
    d = PlDType{};
  }
  // Errors found while typing are dropped with what was emitted.
  thd->parse_errors = errors;
  dry_end(c, s, was_dry);
  return d;
}

PlDType get_expr_dtype(Compiler *c, Node *expr) {
  bool was_dry = c->dry_run;
  DryState s = dry_begin(c);
  PlDType d{};
  try {
    d = compile_expr(c, expr);
  } catch (ZMEx &x) {
    dry_end(c, s, was_dry);
    if (x.level > ERROR) throw;
    add_caught_error(CE_ANALYSE);
    return PlDType{};
  }
  dry_end(c, s, was_dry);
  return d;
}
