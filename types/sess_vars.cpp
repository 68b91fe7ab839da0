// Session variables: SET_IVAR, SET_DVAR, SET_FVAR, SET_SVAR, the GET_
// forms and CLR_VARS over the current session's list of named values,
// which the session layer keeps and finds (late_hooks.h). A name matches a
// stored name that begins with it, ASCII case ignored; the kind is not
// part of the match.
//
// Values are copied both ways: a variable never points at the operand's
// bytes, and a result never points into the variable's buffer (a later
// SET of the same variable in the same row would free it). A variable
// of another kind than the GET asks for is converted: numbers by value
// (error 73 when an integer does not fit), numbers to their text for
// GET_SVAR; a string read as a number is error 71.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/err.h"
#include "base/thd.h"
#include "types/float_type.h"
#include "types/int_type.h"
#include "types/late_funcs.h"
#include "types/late_hooks.h"
#include "types/zm_var.h"

namespace {

// The variable named by the CHAR operand, or null (NULL name, not found).
SessVar *find_var(const ZMVar *name) {
  if (var_is_null(name)) return nullptr;
  const SessVarHooks *h = sess_var_hooks("session variables");
  return h->get(var_ptr(name), (int)var_len(name));
}

SessVar *make_var(const ZMVar *name, uint8_t kind) {
  const SessVarHooks *h = sess_var_hooks("session variables");
  SessVar *v = h->create(var_ptr(name), (int)var_len(name));
  v->kind = kind;
  return v;
}

template <class T>
void set_num(ZMVar *a, ZMVar *r, uint8_t kind) {
  if (var_is_null(a)) {
    var_set_bool(r, 0);
    return;
  }
  SessVar *v = make_var(a, kind);
  if (var_is_null(a + 1))
    var_set_null(&v->val);
  else
    var_set_scalar<T>(&v->val, var_get<T>(a + 1));
  var_set_bool(r, 1);
}

// The number held by a numeric variable as a double (I, R or F).
double num_of(const SessVar *v) {
  switch (v->kind) {
    case 'I': return var_get<int32_t>(&v->val);
    case 'F': return var_get<float>(&v->val);
    case 'R': return var_get<double>(&v->val);
    default: zm_raise(ERROR, ERR_DATA_FORMAT); return 0;
  }
}

template <class T>
void get_num(ZMVar *a, ZMVar *r, uint8_t kind) {
  SessVar *v = find_var(a);
  if (!v || var_is_null(&v->val)) {
    var_set_null(r);
    return;
  }
  if (v->kind == kind) {
    var_set_scalar<T>(r, var_get<T>(&v->val));
    return;
  }
  double x = num_of(v);
  if constexpr (sizeof(T) == 4 && !std::is_floating_point_v<T>) {
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) zm_raise(ERROR, ERR_DATA_LEN);
    var_set_scalar<T>(r, (T)std::trunc(x));
  } else {
    var_set_scalar<T>(r, (T)x);
  }
}

// Copies an object value with its clone made in the session's context.
void clone_in(MemCtx *mem, ZMVar *dst, const ZMVar *src) {
  Thd *thd = curr_thd;
  if (!thd) return var_copy(dst, src);
  struct Restore {
    Thd *t;
    MemCtx *m;
    ~Restore() { t->curr_mem = m; }
  } restore{thd, thd->curr_mem};
  thd->curr_mem = mem;
  var_copy(dst, src);
}

}  // namespace

void set_ivar(ZMVar *a, ZMVar *r) { set_num<int32_t>(a, r, 'I'); }
void set_dvar(ZMVar *a, ZMVar *r) { set_num<double>(a, r, 'R'); }
void set_fvar(ZMVar *a, ZMVar *r) { set_num<float>(a, r, 'F'); }

void set_svar(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    var_set_bool(r, 0);
    return;
  }
  SessVar *v = make_var(a, 'S');
  const ZMVar *src = a + 1;
  MemCtx *mem = sess_var_hooks("session variables")->mem();
  if (var_is_null(src)) {
    var_set_null(&v->val);
  } else if (src->len & VF_OBJECT) {
    clone_in(mem, &v->val, src);
  } else {
    mcSetData(mem, &v->val, var_ptr(src), var_len(src));
  }
  var_set_bool(r, 1);
}

void get_ivar(ZMVar *a, ZMVar *r) { get_num<int32_t>(a, r, 'I'); }
void get_dvar(ZMVar *a, ZMVar *r) { get_num<double>(a, r, 'R'); }
void get_fvar(ZMVar *a, ZMVar *r) { get_num<float>(a, r, 'F'); }

// No variable (or a NULL name): the empty string, not NULL.
void get_svar(ZMVar *a, ZMVar *r) {
  SessVar *v = find_var(a);
  if (!v) {
    ZMVar empty = {};
    empty.len = VF_NOT_NULL;
    var_copy(r, &empty);
    return;
  }
  if (var_is_null(&v->val) || v->kind == 'S') return var_copy(r, &v->val);
  switch (v->kind) {
    case 'I': return int_to_str(&v->val, r);
    case 'F': return float_to_str(&v->val, r);
    default: return double_to_str(&v->val, r);
  }
}

void clr_sess_vars(ZMVar *, ZMVar *r) {
  sess_var_hooks("session variables")->del_all();
  var_set_bool(r, 1);
}
