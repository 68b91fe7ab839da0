// Actual arguments against formal parameters: typing them, matching them
// by position or by name (defaults for the rest), and compiling each by
// value or, for OUT and IN OUT, by reference. Also the formal parameters
// made from a routine's declared ones.
//
// An argument node (RParam) carries its type in x_word and its precision
// word in x_int1 once typed here.
#include <cstdint>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kErrArgCount = 532;
constexpr int32_t kErrParamType = 623;
constexpr int32_t kErrOutType = 734;
constexpr int32_t kErrMixedNotation = 1076;
constexpr int32_t kErrNoValue = 1077;
constexpr int32_t kErrArgType = 1079;
constexpr int32_t kModeOut = 2;
constexpr int32_t kArgBindParam = 6;

bool is_named(const Node *n) { return is_a(n, T_RParam) && ((const RParam *)n)->name; }

TType *arg_type(const RParam *r) { return (TType *)(intptr_t)r->x_word; }

void set_arg_type(RParam *r, const PlDType &d) {
  r->x_word = (int64_t)(intptr_t)d.type;
  r->x_int1 = d.prec;
}

Node *arg_value(Node *arg) { return is_a(arg, T_RParam) ? ((RParam *)arg)->expr : arg; }

// The argument named like the parameter (first match), or null.
Node *named_arg(List *args, const char *name) {
  for (List *l = args; l; l = l->next)
    if (pl_name_eq(((RParam *)lfirst(l))->name, name)) return (Node *)lfirst(l);
  return nullptr;
}

bool names_a_param(List *fparams, const char *name) {
  for (List *l = fparams; l; l = l->next)
    if (pl_name_eq(((FParam *)lfirst(l))->name, name)) return true;
  return false;
}

// A variable that may be written, as an OUT argument: its reference.
// -1: not such a variable (pass by value); 0 failed; 1 done.
int by_reference(Compiler *c, const char *routine, const FParam *fp, Node *value) {
  if (!is_a(value, T_Ident)) return -1;
  auto *id = (Ident *)value;
  if (id->kind != kArgBindParam) {
    if (!id->name) return -1;
    PlDType v = get_var_dtype(c, id->name);
    if (!v.type || v.read_only) return -1;
  }
  int32_t kind = LV_VAR;
  PlDType d = compile_lvar(c, id, &kind);
  if (!d.type) return 0;
  // The callee writes through the reference: no conversion is possible.
  if (!is_same_type(d.type, fp->type)) {
    add_parse_error(kErrOutType, routine);
    return 0;
  }
  make_lvar_addr(c, d.pos, kind);
  return 1;
}

}  // namespace

List *precompile_rparams(Compiler *c, List *args) {
  if (!args) return nullptr;
  bool named = is_named((Node *)lfirst(args));
  List *out = nullptr;
  for (List *l = args; l; l = l->next) {
    auto *a = (Node *)lfirst(l);
    if (is_named(a) != named) {
      add_parse_error(kErrMixedNotation, "");
      return nullptr;
    }
    if (named) {
      auto *r = (RParam *)a;
      if (!arg_type(r)) {
        PlDType d = get_expr_dtype(c, r->expr);
        if (!d.type) {
          add_parse_error(kErrArgType, r->name);
          return nullptr;
        }
        set_arg_type(r, d);
      }
      continue;
    }
    Node *v = arg_value(a);
    PlDType d = get_expr_dtype(c, v);
    if (!d.type) return nullptr;
    auto *r = make_node<RParam>();
    r->expr = v;
    set_arg_type(r, d);
    out = lappend(out, r);
  }
  return named ? args : out;
}

bool compile_rparam(Compiler *c, const char *routine, FParam *fp, Node *arg) {
  Node *value = arg_value(arg);
  if (fp->mode & kModeOut) {
    int done = by_reference(c, routine, fp, value);
    if (done >= 0) return done == 1;
  }
  PlDType to{0, fp->type, fp->prec, false};
  if (Node *k = const_value(value)) return compile_const_as(c, k, to);
  PlDType d = compile_expr(c, value);
  if (!d.type) return false;
  bool ok = try_type_convert(c, d, to);
  if (!ok) add_parse_error(kErrOutType, routine);
  return ok;
}

bool compile_rparams(Compiler *c, const char *routine, List *fparams, List *args) {
  if (length(args) > length(fparams)) {
    add_parse_error(kErrArgCount, routine);
    return false;
  }
  bool named = args && is_named((Node *)lfirst(args));
  if (named) {
    // A misspelt name would otherwise leave its parameter to the default.
    for (List *l = args; l; l = l->next)
      if (!names_a_param(fparams, ((RParam *)lfirst(l))->name)) {
        add_parse_error(CE_PARAM_UNDEFINED, ((RParam *)lfirst(l))->name);
        return false;
      }
  }
  List *next = args;
  for (List *l = fparams; l; l = l->next) {
    auto *fp = (FParam *)lfirst(l);
    Node *arg = nullptr;
    if (named) {
      arg = named_arg(args, fp->name);
    } else if (next) {
      arg = (Node *)lfirst(next);
      next = next->next;
    }
    if (!arg) arg = fp->def_val;
    if (!arg) {
      add_parse_error(kErrNoValue, routine, fp->name);
      return false;
    }
    if (!compile_rparam(c, routine, fp, arg)) return false;
  }
  return true;
}

List *compile_func_args(Compiler *c, List *func_args) {
  List *out = nullptr;
  for (List *l = func_args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    // The compilation's own types (TYPE declarations) resolve here too.
    Typenam *t = a->type ? compile_typenam(c, (Typenam *)a->type) : nullptr;
    if (!t) zm_raise(ERROR, kErrParamType, a->name ? a->name : "");
    auto *fp = (FParam *)mc_alloc0(curr_mem(), sizeof(FParam));
    fp->name = a->name;
    fp->type = typenam_type(t);
    fp->def_val = a->default_expr;
    fp->prec = typenam_prec(t);
    fp->mode = a->mode;
    out = lappend(out, fp);
  }
  return out;
}

List *compile_args_list(MemCtx *mem, List *func_args) {
  if (!mem) mem = curr_mem();
  List *out = nullptr;
  for (List *l = func_args; l; l = l->next) {
    auto *a = (FuncArg *)lfirst(l);
    FParam *fp = parse_fparam(mem, a);
    if (!fp || !fp->type) zm_raise(ERROR, kErrParamType, a->name ? a->name : "");
    out = mc_lappend(mem, out, fp);
  }
  return out;
}
