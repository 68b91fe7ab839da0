// EXECUTE and call statements, and calls of the compilation's own nested
// routines (LCALL).
//
// A name is settled in a fixed order: a variable or parameter, a member of
// the object or package being compiled, a built-in function, a nested
// routine, then stored routines and constructors. Only the nested routine
// without arguments compiles here; each of the others (and argument
// matching) records 245 until its compiler lands, so that no call is ever
// bound to the wrong routine.
#include "base/err.h"
#include "pl/compiler/comp_int.h"
#include "types/registry.h"

namespace {

constexpr int32_t kIdentBindParam = 6;

// An LCALL of `callee`; one not compiled yet gets its entry when it is,
// through the declaring routine's fixups.
void emit_lcall(Compiler *c, ProcDef *callee, ProcDef *declarer) {
  ProcState *st = proc_state(callee);
  int32_t at = c->code_count + 1;
  emit_op(c, OP_LCALL, {st->entry, st->routine_no});
  if (st->entry == 0 && declarer) {
    ProcState *ds = proc_state(declarer);
    ds->fixups = add_write_back(ds->fixups, callee, WB_JUMP, at);
  }
}

ProcDef *find_nested(const ProcDef *owner, const char *name) {
  if (!owner) return nullptr;
  for (List *l = proc_state(owner)->nested; l; l = l->next) {
    auto *n = (ProcDef *)lfirst(l);
    if (n->name && pl_name_eq(n->name, name)) return n;
  }
  return nullptr;
}

bool has_name(const ProcDef *def, const char *name) { return def && def->name && pl_name_eq(def->name, name); }

}  // namespace

bool compile_local_proc_call(Compiler *c, const char *name, List *args) {
  ProcDef *cur = nearest_routine(c);
  if (!cur) return false;
  ProcDef *parent = proc_state(cur)->parent;
  ProcDef *callee = nullptr, *declarer = nullptr;
  if (has_name(cur, name)) {
    callee = cur;
  } else if (has_name(parent, name)) {
    callee = parent;
  } else if ((callee = find_nested(cur, name))) {
    declarer = cur;
  } else if ((callee = find_nested(parent, name))) {
    declarer = parent;
  } else {
    return false;
  }
  // Matching arguments to parameters lands with the call compiler.
  if (args || callee->args) {
    add_parse_error(ERR_NO_SUPPORT);
    return true;
  }
  emit_lcall(c, callee, declarer);
  return true;
}

void compile_execute(Compiler *c, ExecuteStmt *stmt) {
  // EXECUTE IMMEDIATE and calls with arguments, of dotted names or of
  // bind parameters land with dynamic SQL and the identifier compiler.
  auto *id = (Ident *)stmt->target;
  if (stmt->sql_expr || !is_a(id, T_Ident) || id->next || id->kind == kIdentBindParam || !id->name) {
    add_parse_error(ERR_NO_SUPPORT);
    return;
  }
  const char *name = id->name;
  bool earlier = get_var_node(c, name) || c->udt || c->package || get_method(name, nullptr, 0, true);
  int32_t before = c->code_count;
  if (earlier || !compile_local_proc_call(c, name, nullptr)) {
    add_parse_error(ERR_NO_SUPPORT);
    return;
  }
  // The call's value (NULL for a procedure) is not wanted.
  if (c->code_count != before) emit_op(c, OP_POP);
}
