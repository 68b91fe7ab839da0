// Names to declarations and their compile-time types: the scope walk of
// variables, parameters of the routine, variables of enclosing routines
// (by plain name or routine.name), package variables, record fields and the
// TSQL status names.
//
// Order of get_var_dtype, first match wins:
//   1. each scope's declarations, innermost first, up to the nearest
//      routine (a declaration without a type ends the search, typeless);
//   2. that routine's parameters;
//   3. for a nested routine, its parents' top-level declarations and
//      parameters (PL_PARENT_VAR | routine number << 12 | slot);
//   4. the package-level declarations while a package is compiled.
// Names compare by the catalog rule (pl_name_eq).
#include <strings.h>

#include "pl/compiler/comp_int.h"
#include "pl/runtime/procedure.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kParamOut = 2;  // mode bit of OUT and IN OUT

const char *decl_name_of(const Node *n) {
  if (is_a(n, T_VarDef)) return ((const VarDef *)n)->var_name;
  if (is_a(n, T_CursorDef)) return ((const CursorDef *)n)->cursor_name;
  return nullptr;
}

// The declaration `name` of a scope list, or null.
Node *scope_decl(List *decls, const char *name) {
  for (List *l = decls; l; l = l->next) {
    const char *n = decl_name_of((Node *)lfirst(l));
    if (n && pl_name_eq(n, name)) return (Node *)lfirst(l);
  }
  return nullptr;
}

FuncArg *routine_param(const ProcDef *def, const char *name) {
  for (List *l = def ? def->args : nullptr; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    if (a->name && pl_name_eq(a->name, name)) return a;
  }
  return nullptr;
}

// A variable declaration's type, typeless for a cursor or an unresolved type.
PlDType var_dtype(const Node *decl, int32_t pos) {
  if (!is_a(decl, T_VarDef)) return PlDType{};
  auto *v = (const VarDef *)decl;
  TType *t = typenam_type(v->type);
  if (!t) return PlDType{};
  return PlDType{pos, t, typenam_prec(v->type), v->is_constant};
}

PlDType param_dtype(const FuncArg *a, int32_t pos) {
  TType *t = typenam_type(a->type);
  if (!t) return PlDType{};
  return PlDType{pos, t, typenam_prec(a->type), (a->mode & kParamOut) == 0};
}

int32_t routine_number(const ProcDef *def) {
  const ProcState *st = proc_state(def);
  return st ? st->routine_no : 0;
}

// The position word of a slot of an enclosing routine's frame.
int32_t parent_pos(const ProcDef *def, int32_t slot) {
  return (int32_t)(PL_PARENT_VAR | (uint32_t)routine_number(def) << 12 | ((uint32_t)slot & PL_SLOT_MASK));
}

// A variable or parameter of the routine at scope entry `i`, addressed in
// its frame from a routine nested in it.
PlDType routine_var_from_nested(Compiler *c, int32_t i, const char *name) {
  auto *def = (ProcDef *)c->scopes[i];
  if (Node *d = scope_decl(c->scope_vars[i], name)) {
    if (!is_a(d, T_VarDef)) return PlDType{};
    return var_dtype(d, parent_pos(def, ((VarDef *)d)->x_int));
  }
  if (FuncArg *a = routine_param(def, name)) return param_dtype(a, parent_pos(def, a->x_int));
  return PlDType{};
}

}  // namespace

bool routine_is_tsql(Compiler *c) {
  ProcDef *r = nearest_routine(c);
  return r && r->language && strcasecmp(r->language, "TSQL") == 0;
}

bool is_defined_var(Compiler *c, const char *name) {
  if (c->scope_depth == 0) return false;
  int32_t top = c->scope_depth - 1;
  if (scope_decl(c->scope_vars[top], name)) return true;
  Node *scope = c->scopes[top];
  return is_a(scope, T_ProcDef) && routine_param((ProcDef *)scope, name);
}

PlDType get_var_dtype(Compiler *c, const char *name) {
  if (!c || !name) return PlDType{};
  for (int32_t i = c->scope_depth - 1; i >= 0; --i) {
    if (Node *d = scope_decl(c->scope_vars[i], name)) return var_dtype(d, is_a(d, T_VarDef) ? ((VarDef *)d)->x_int : 0);
    if (!is_a(c->scopes[i], T_ProcDef)) continue;
    auto *def = (ProcDef *)c->scopes[i];
    if (FuncArg *a = routine_param(def, name)) return param_dtype(a, a->x_int);
    const ProcState *st = proc_state(def);
    if (st && st->parent && c->scope_depth >= 2) {
      PlDType d = get_var_dtype_parent(c, name, i);
      if (d.type) return d;
    }
    break;
  }
  if (Node *d = scope_decl(c->pack_decls, name)) return var_dtype(d, is_a(d, T_VarDef) ? ((VarDef *)d)->x_int : 0);
  return PlDType{};
}

PlDType get_var_dtype_parent(Compiler *c, const char *name, int32_t depth) {
  // Nested routines are compiled after the whole parent, so what is seen
  // here are the parents' top-level declarations and parameters.
  for (int32_t i = depth - 1; i >= 0 && is_a(c->scopes[i], T_ProcDef); --i) {
    PlDType d = routine_var_from_nested(c, i, name);
    if (d.type) return d;
    if (scope_decl(c->scope_vars[i], name) || routine_param((ProcDef *)c->scopes[i], name)) return PlDType{};
  }
  return PlDType{};
}

PlDType get_pproc_var_dtype(Compiler *c, Ident *id) {
  auto *next = (Ident *)id->next;
  if (!id->name || !next || !next->name) return PlDType{};
  for (int32_t i = c->scope_depth - 1; i >= 0; --i) {
    if (!is_a(c->scopes[i], T_ProcDef)) continue;
    auto *def = (ProcDef *)c->scopes[i];
    if (def->name && pl_name_eq(def->name, id->name)) return routine_var_from_nested(c, i, next->name);
  }
  return PlDType{};
}

FuncArg *get_func_arg(Compiler *c, const char *name) { return routine_param(nearest_routine(c), name); }

PlDType get_fparam_dtype(Compiler *c, const char *name) {
  FuncArg *a = get_func_arg(c, name);
  if (!a || !typenam_type(a->type)) return PlDType{};
  return PlDType{a->x_int, typenam_type(a->type), 0, (a->mode & kParamOut) == 0};
}

PlDType get_pack_var_dt(Compiler *, PLPackage *pack, const char *name) {
  // A name declared twice: the last declaration is the one the package's
  // initialiser left in place.
  PlDType found{};
  for (List *l = pack ? pack->vars : nullptr; l; l = l->next) {
    auto *n = (Node *)lfirst(l);
    if (!is_a(n, T_VarDef) || !((VarDef *)n)->var_name || !pl_name_eq(((VarDef *)n)->var_name, name)) continue;
    auto *v = (VarDef *)n;
    found = PlDType{v->x_int, typenam_type(v->type), typenam_prec(v->type), v->is_constant};
  }
  return found;
}

PlDType get_gvar_dtype(const char *name) {
  struct GVar {
    const char *name;
    int32_t pos;
    bool big;
  };
  static constexpr GVar kGVars[] = {
      {"ERROR", 1, false}, {"ROWCOUNT", 2, false}, {"FETCH_STATUS", 3, false}, {"IDENTITY", 4, true}, {"TRANCOUNT", 5, true},
  };
  for (const GVar &g : kGVars)
    if (name && strcasecmp(name, g.name) == 0) return PlDType{g.pos, g.big ? SysTypeI8 : SysTypeI4, -1, false};
  return PlDType{};
}
