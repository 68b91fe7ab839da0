// SUM, AVG, MIN, MAX, VAR and VARP over FLOAT and DOUBLE (float_type.h).
// FLOAT aggregates stay in single precision and give a FLOAT.
//
// State layouts (zero-filled by the caller before ini):
//   SUM       0: sum (4 or 8 bytes)   then u8 has-value
//   AVG       0: sum                  8: i64 count
//   MIN, MAX  0: value                then u8 has-value
//   VAR, VARP 0: sum                  8: i64 count   16: VarNode* list
// VAR and VARP keep every value of the group on a list from the current
// memory context so that final can sum the squared deviations from the
// exact mean; final frees the list.
#include <cstdint>
#include <cstring>

#include "base/mem_ctx.h"
#include "types/float_type.h"
#include "types/zm_var.h"

namespace {

template <class T>
T load(const void *p) {
  T x;
  memcpy(&x, p, sizeof x);
  return x;
}
template <class T>
void store(void *p, T x) {
  memcpy(p, &x, sizeof x);
}

// ---- SUM ----
template <class T>
void sum_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  char *s = (char *)st;
  store<T>(s, (T)(load<T>(s) + var_get<T>(v)));
  s[sizeof(T)] = 1;
}
template <class T>
void sum_merge(void *st, void *other) {
  char *s = (char *)st, *o = (char *)other;
  if (!o[sizeof(T)]) return;
  store<T>(s, (T)(load<T>(s) + load<T>(o)));
  s[sizeof(T)] = 1;
}
template <class T>
void sum_result(void *st, ZMVar *r) {
  char *s = (char *)st;
  if (!s[sizeof(T)])
    var_set_null(r);
  else
    var_set_scalar<T>(r, load<T>(s));
}

// ---- AVG ----
template <class T>
void avg_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  char *s = (char *)st;
  store<int64_t>(s + 8, load<int64_t>(s + 8) + 1);
  store<T>(s, (T)(load<T>(s) + var_get<T>(v)));
}
template <class T>
void avg_merge(void *st, void *other) {
  char *s = (char *)st, *o = (char *)other;
  int64_t n = load<int64_t>(o + 8);
  if (n == 0) return;
  store<int64_t>(s + 8, load<int64_t>(s + 8) + n);
  store<T>(s, (T)(load<T>(s) + load<T>(o)));
}
template <class T>
void avg_final(void *st) {
  char *s = (char *)st;
  int64_t n = load<int64_t>(s + 8);
  if (n != 0) store<T>(s, (T)(load<T>(s) / (T)n));
}
template <class T>
void avg_result(void *st, ZMVar *r) {
  char *s = (char *)st;
  if (load<int64_t>(s + 8) == 0)
    var_set_null(r);
  else
    var_set_scalar<T>(r, load<T>(s));
}

// ---- MIN, MAX: a stored value is replaced only by one that compares
// smaller (larger), so a NaN never replaces a value and one stored first
// stays.
template <class T, bool Max>
bool better(T x, T cur) {
  return Max ? x > cur : x < cur;
}
template <class T, bool Max>
void mm_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  char *s = (char *)st;
  T x = var_get<T>(v);
  if (!s[sizeof(T)] || better<T, Max>(x, load<T>(s))) {
    store<T>(s, x);
    s[sizeof(T)] = 1;
  }
}
template <class T, bool Max>
void mm_merge(void *st, void *other) {
  char *s = (char *)st, *o = (char *)other;
  if (!o[sizeof(T)]) return;
  T x = load<T>(o);
  if (!s[sizeof(T)] || better<T, Max>(x, load<T>(s))) {
    store<T>(s, x);
    s[sizeof(T)] = 1;
  }
}

// ---- VAR, VARP ----
template <class T>
struct VarNode {
  T value;
  VarNode *next;
};

template <class T>
void var_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  char *s = (char *)st;
  T x = var_get<T>(v);
  store<int64_t>(s + 8, load<int64_t>(s + 8) + 1);
  store<T>(s, (T)(load<T>(s) + x));
  auto *node = (VarNode<T> *)mc_alloc(curr_mem(), sizeof(VarNode<T>));
  node->value = x;
  node->next = load<VarNode<T> *>(s + 16);
  store<VarNode<T> *>(s + 16, node);
}

// The other state's list is taken over whole; the other state is left
// without one, so each node is freed once.
template <class T>
void var_merge(void *st, void *other) {
  char *s = (char *)st, *o = (char *)other;
  int64_t n = load<int64_t>(o + 8);
  store<int64_t>(s + 8, load<int64_t>(s + 8) + n);
  store<T>(s, (T)(load<T>(s) + load<T>(o)));
  auto *head = load<VarNode<T> *>(o + 16);
  if (n > 0 && head) {
    auto *last = head;
    while (last->next) last = last->next;
    last->next = load<VarNode<T> *>(s + 16);
    store<VarNode<T> *>(s + 16, head);
  }
  store<VarNode<T> *>(o + 16, nullptr);
}

template <class T>
void free_list(char *s) {
  auto *p = load<VarNode<T> *>(s + 16);
  while (p) {
    auto *next = p->next;
    mc_free(mc_owner(p), p);
    p = next;
  }
  store<VarNode<T> *>(s + 16, nullptr);
}

// Sum of squared deviations from the mean. DOUBLE works in double
// precision. FLOAT works in single precision; for VARP each squared
// deviation is formed in double precision and the running sum rounded to
// single precision after each addition.
template <class T, bool Pop>
T squares(char *s, int64_t n) {
  T mean = (T)(load<T>(s) / (T)n);
  T acc = 0;
  for (auto *p = load<VarNode<T> *>(s + 16); p; p = p->next) {
    T d = (T)(p->value - mean);
    if (Pop)
      acc = (T)((double)acc + (double)d * (double)d);
    else
      acc = (T)(acc + d * d);
  }
  return acc;
}

template <class T>
void var_final(void *st) {
  char *s = (char *)st;
  int64_t n = load<int64_t>(s + 8);
  if (n >= 2) store<T>(s, (T)(squares<T, false>(s, n) / (T)(n - 1)));
  free_list<T>(s);
}
template <class T>
void varp_final(void *st) {
  char *s = (char *)st;
  int64_t n = load<int64_t>(s + 8);
  if (n != 0) store<T>(s, (T)(squares<T, true>(s, n) / (T)n));
  free_list<T>(s);
}
template <class T>
void var_result(void *st, ZMVar *r) {
  char *s = (char *)st;
  int64_t n = load<int64_t>(s + 8);
  if (n == 0)
    var_set_null(r);
  else
    var_set_scalar<T>(r, n == 1 ? T(0) : load<T>(s));
}
template <class T>
void varp_result(void *st, ZMVar *r) {
  char *s = (char *)st;
  if (load<int64_t>(s + 8) == 0)
    var_set_null(r);
  else
    var_set_scalar<T>(r, load<T>(s));
}

template <class T>
void mm_result(void *st, ZMVar *r) {
  sum_result<T>(st, r);
}

}  // namespace

#define ZM_REAL_AGG(T, p, STEP, FINAL, MERGE, RESULT)                  \
  void p##_ini(void *) {}                                              \
  void p(void *st, ZMVar *v) { STEP(st, v); }                          \
  void p##_final(void *st) { FINAL(st); }                              \
  void p##_merge(void *st, void *other) { MERGE(st, other); }          \
  void p##_result(void *st, ZMVar *r) { RESULT(st, r); }

namespace {
inline void nothing(void *) {}
}  // namespace

ZM_REAL_AGG(float, float_sum, sum_step<float>, nothing, sum_merge<float>, sum_result<float>)
ZM_REAL_AGG(double, double_sum, sum_step<double>, nothing, sum_merge<double>, sum_result<double>)
ZM_REAL_AGG(float, float_avg, avg_step<float>, avg_final<float>, avg_merge<float>, avg_result<float>)
ZM_REAL_AGG(double, double_avg, avg_step<double>, avg_final<double>, avg_merge<double>,
            avg_result<double>)
#define ZM_MM(T, Max) mm_step<T, Max>
ZM_REAL_AGG(float, float_min, (ZM_MM(float, false)), nothing, (mm_merge<float, false>),
            mm_result<float>)
ZM_REAL_AGG(float, float_max, (ZM_MM(float, true)), nothing, (mm_merge<float, true>),
            mm_result<float>)
ZM_REAL_AGG(double, double_min, (ZM_MM(double, false)), nothing, (mm_merge<double, false>),
            mm_result<double>)
ZM_REAL_AGG(double, double_max, (ZM_MM(double, true)), nothing, (mm_merge<double, true>),
            mm_result<double>)
#undef ZM_MM
ZM_REAL_AGG(float, float_var, var_step<float>, var_final<float>, var_merge<float>, var_result<float>)
ZM_REAL_AGG(double, double_var, var_step<double>, var_final<double>, var_merge<double>,
            var_result<double>)
ZM_REAL_AGG(float, float_varp, var_step<float>, varp_final<float>, var_merge<float>,
            varp_result<float>)
ZM_REAL_AGG(double, double_varp, var_step<double>, varp_final<double>, var_merge<double>,
            varp_result<double>)
#undef ZM_REAL_AGG
