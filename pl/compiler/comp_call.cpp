// EXECUTE and call statements, and the calls a name can denote: built-in
// functions (SYS_CALL), nested routines of the compilation (LCALL) and
// stored routines (CALL, PACK_CALL).
//
// A call's name is settled in a fixed order: a built-in function of that
// name and those argument types, a member of the package being compiled,
// a member of the object type being compiled, a nested routine, a stored
// routine of the current schema, a constructor the type declares, a type's
// default construction.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "pl/compiler/comp_pack.h"
#include "pl/objects/pack_match.h"
#include "pl/objects/udt_obj.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/cata_door.h"
#include "sql/analyze/prog_door.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kCallArgs = 5;
constexpr int32_t kCallBindParam = 6;
constexpr int32_t kDependProcedure = 7;
constexpr int32_t kErrBldinArg = 702;
constexpr int32_t kMemberConstructor = 1, kMemberStatic = 2;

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

// The argument list a name's next part carries, or null.
List *call_args(const Ident *id) {
  auto *next = (const Ident *)id->next;
  return next && next->kind == kCallArgs ? next->args : nullptr;
}

bool has_call_part(const Ident *id) {
  auto *next = (const Ident *)id->next;
  return next && next->kind == kCallArgs;
}

// The catalog's record behind an open stored routine.
const Procedure *stored_record(const ProgProc *p) { return (const Procedure *)p->handle; }

}  // namespace

PlDType compile_local_proc_call(Compiler *c, Node *name, List *args, bool &found) {
  found = false;
  auto *id = (Ident *)name;
  ProcDef *cur = nearest_routine(c);
  if (!cur || !id->name) return PlDType{};
  ProcDef *parent = proc_state(cur)->parent;
  ProcDef *callee = nullptr, *declarer = nullptr;
  if (has_name(cur, id->name)) {
    callee = cur;
  } else if (has_name(parent, id->name)) {
    callee = parent;
  } else if ((callee = find_nested(cur, id->name))) {
    declarer = cur;
  } else if ((callee = find_nested(parent, id->name))) {
    declarer = parent;
  } else {
    return PlDType{};
  }
  found = true;
  if (!args && call_args(id)) args = precompile_rparams(c, call_args(id));
  bool ok = !call_args(id) || args;
  if (ok) ok = compile_rparams(c, callee->name, compile_func_args(c, callee->args), args);
  // Emitted also after a failed argument: the compilation has failed then.
  emit_lcall(c, callee, declarer);
  if (!ok) return PlDType{};
  auto *ret = (Typenam *)callee->ret_type;
  if (!ret) return PlDType{0, SysTypeI4, -1, false};
  if (!compile_typenam(c, ret)) return PlDType{};
  return PlDType{0, typenam_type(ret), typenam_prec(ret), false};
}

PlDType compile_proc_call(Compiler *c, ProgProc *proc, List *args, bool pack_member) {
  if (!compile_rparams(c, proc->name, proc->fparams, args)) return PlDType{};
  emit_word(c, pack_member ? OP_PACK_CALL : OP_CALL);
  emit_ptr(c, proc->handle);
  if (proc->result) return PlDType{0, proc->result, -1, false};
  const Procedure *rec = stored_record(proc);
  if (rec && rec->is_tsql) return PlDType{0, SysTypeI4, -1, false};
  return PlDType{};
}

PlDType compile_bldin_func(Compiler *c, Method *m, List *args) {
  TType *result = get_type(m->result_name);
  int32_t i = 1;
  MethodParam *p = m->params;
  for (List *l = args; l; l = l->next, ++i, p = p ? p->next : nullptr) {
    TType *to = p ? get_type(p->type_name) : nullptr;
    Node *v = is_a(lfirst(l), T_RParam) ? ((RParam *)lfirst(l))->expr : (Node *)lfirst(l);
    PlDType d = to ? compile_expr(c, v) : PlDType{};
    if (!to || !d.type) {
      if (to) return PlDType{};
      add_parse_error(kErrBldinArg, i);
      return PlDType{};
    }
    if (!try_type_convert(c, d, PlDType{0, to, -1, false})) {
      add_parse_error(ERR_TYPE_CONVER, d.type->name ? d.type->name : "", to->name ? to->name : "");
      return PlDType{};
    }
  }
  emit_word(c, OP_SYS_CALL);
  emit_ptr(c, reinterpret_cast<const void *>(m->func));
  emit_word(c, m->param_num);
  emit_word(c, result ? result->type_id : 0);
  return PlDType{0, result, -1, false};
}

PlDType compile_routine_call(Compiler *c, Ident *id, bool &found) {
  found = false;
  List *raw = call_args(id);
  List *args = raw ? precompile_rparams(c, raw) : nullptr;
  if (raw && !args) {
    found = true;  // the arguments' errors are recorded
    return PlDType{};
  }
  // Argument types pick the built-in; an untyped argument skips them.
  std::vector<TType *> types;
  for (List *l = args; l; l = l->next) types.push_back((TType *)(intptr_t)((RParam *)lfirst(l))->x_word);
  if (Method *m = get_method(id->name, types.data(), (int)types.size(), true)) {
    found = true;
    return compile_bldin_func(c, m, args);
  }
  if (c->package)
    if (Procedure *m = get_pack_member_proc(c->package, id->name, args)) {
      found = true;
      return compile_proc_call(c, &pack_member_of(m)->prog, args, true);
    }
  // Inside an object type body, a member routine of the type: a member
  // takes SELF, a constructor a new instance, a static one nothing.
  if (c->udt)
    if (Procedure *m = get_member_func(c->udt, id->name, 0xffff, args)) {
      found = true;
      if (m->member_kind == kMemberConstructor)
        emit_op(c, OP_NEW_OBJ, {c->udt->n_attrs});
      else if (m->member_kind != kMemberStatic)
        emit_op(c, OP_LOAD_OBJ, {0});
      return compile_proc_call(c, &pack_member_of(m)->prog, args, true);
    }
  PlDType d = compile_local_proc_call(c, (Node *)id, args, found);
  if (found) return d;
  if (ProgProc *p = g_prog_door.open_procedure(curr_thd->db_id, -1, id->name, LK_S)) {
    found = true;
    if (const Procedure *rec = stored_record(p))
      add_depend_item(c, rec->schema_id, rec->proc_id, rec->db_id, kDependProcedure, 0);
    return compile_proc_call(c, p, args, false);
  }
  // A constructor the type declares, then its default construction.
  if (Procedure *k = get_constructor(curr_thd->db_id, curr_thd->schema_id, id->name, args)) {
    if (auto *o = reinterpret_cast<TObject *>(k->package)) {
      found = true;
      if (c->udt != o) add_udt_depend_item(c, o->type, 0);
      emit_op(c, OP_NEW_OBJ, {o->n_attrs});
      PlDType r = compile_proc_call(c, &pack_member_of(k)->prog, args, true);
      return r.type ? PlDType{0, o->type, -1, false} : r;
    }
  }
  // A type's name with an argument list: its default construction.
  if (has_call_part(id)) {
    TType *t = get_compiled_udt(c, id->name);
    if (!t) t = g_prog_door.get_udt(curr_thd->db_id, curr_thd->schema_id, id->name, LK_S);
    if (t) {
      found = true;
      return compile_default_construct(c, t, raw, (Node *)id);
    }
  }
  return PlDType{};
}

namespace {

// EXECUTE's name is one word of the grammar, dots included ("s.pk.p"):
// a name of one or two parts (the second its argument list) whose first
// part holds dots is split there into parts of their own.
Ident *split_dotted_name(Ident *id) {
  if (!is_a(id, T_Ident) || id->kind != 0 || !id->name || !strchr(id->name, '.')) return id;
  if (id->next && ((Ident *)id->next)->next) return id;
  Ident *head = nullptr, *tail = nullptr;
  for (const char *p = id->name;;) {
    const char *dot = strchr(p, '.');
    size_t n = dot ? (size_t)(dot - p) : strlen(p);
    auto *part = make_node<Ident>();
    *(ParseNode *)part = *(ParseNode *)id;
    char *name = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(name, p, n);
    name[n] = 0;
    part->name = name;
    if (tail)
      tail->next = (Node *)part;
    else
      head = part;
    tail = part;
    if (!dot) break;
    p = dot + 1;
  }
  tail->next = id->next;
  return head;
}

}  // namespace

void compile_execute(Compiler *c, ExecuteStmt *stmt) {
  if (stmt->sql_expr) {
    compile_immediate_execute(c, stmt);
    return;
  }
  stmt->target = (Node *)split_dotted_name((Ident *)stmt->target);
  auto *id = (Ident *)stmt->target;
  auto *next = is_a(id, T_Ident) ? (Ident *)id->next : nullptr;
  // A variable's member path: a collection method such as t.EXTEND(2).
  if (!stmt->sql_expr && next && id->kind != kCallBindParam && id->name && get_var_dtype(c, id->name).type) {
    int32_t at = c->code_count;
    compile_ident(c, (Node *)id);
    // A method (EXTEND, DELETE, TRIM) and a member procedure leave a NULL
    // in the collection's or object's cell, a value its value: either is
    // dropped, or a loop of them fills the run stack (after an error the
    // compilation has failed anyway).
    if (c->code_count != at) emit_op(c, OP_POP);
    return;
  }
  bool plain_call = next == nullptr || (next->kind == kCallArgs && next->next == nullptr);
  // pkg.member(...), schema.routine(...): the qualified-name compiler.
  if (!stmt->sql_expr && is_a(id, T_Ident) && !plain_call && next->kind != kCallArgs && id->kind != kCallBindParam &&
      id->name && !get_var_node(c, id->name)) {
    int32_t at = c->code_count;
    compile_qualified(c, id);
    if (c->code_count != at) emit_op(c, OP_POP);
    return;
  }
  if (stmt->sql_expr || !is_a(id, T_Ident) || !plain_call || id->kind == kCallBindParam || !id->name) {
    add_parse_error(ERR_NO_SUPPORT);
    return;
  }
  if (get_var_node(c, id->name)) {
    add_parse_error(ERR_NO_SUPPORT);
    return;
  }
  bool found = false;
  int32_t before = c->code_count;
  PlDType d = compile_routine_call(c, id, found);
  if (!found) {
    add_parse_error(EXPR_ERR, node_text(id));
    return;
  }
  // A function's value, or the NULL a procedure leaves, is not wanted.
  (void)d;
  if (c->code_count != before) emit_op(c, OP_POP);
}
