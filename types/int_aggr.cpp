// MIN and MAX over the integer types and the COUNT of the whole system
// (int_type.h).
//
// State layouts (zero-filled by the caller before ini):
//   MIN, MAX  offset 0: the value (type width); offset width: u8 has-value
//   COUNT     offset 0: u64 counter
// merge folds a state built over other rows (another worker or node) so
// that parallel and distributed aggregation give the result of one pass.
#include <cstdint>
#include <cstring>

#include "types/int_type.h"
#include "types/zm_var.h"

namespace {

template <class T, bool Max>
inline bool better(T x, T cur) {
  return Max ? x > cur : x < cur;
}

template <class T, bool Max>
void mm_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  char *s = (char *)st;
  T x = var_get<T>(v), cur;
  memcpy(&cur, s, sizeof cur);
  if (!s[sizeof(T)] || better<T, Max>(x, cur)) {
    memcpy(s, &x, sizeof x);
    s[sizeof(T)] = 1;
  }
}

template <class T, bool Max>
void mm_merge(void *st, void *other) {
  char *s = (char *)st, *o = (char *)other;
  if (!o[sizeof(T)]) return;
  T x, cur;
  memcpy(&x, o, sizeof x);
  memcpy(&cur, s, sizeof cur);
  if (!s[sizeof(T)] || better<T, Max>(x, cur)) {
    memcpy(s, &x, sizeof x);
    s[sizeof(T)] = 1;
  }
}

template <class T>
void mm_result(void *st, ZMVar *r) {
  char *s = (char *)st;
  if (!s[sizeof(T)]) {
    var_set_null(r);
    return;
  }
  T x;
  memcpy(&x, s, sizeof x);
  var_set_scalar<T>(r, x);
}

}  // namespace

#define ZM_INT_MINMAX(T, p, Max)                                         \
  void p##_ini(void *) {}                                                \
  void p(void *st, ZMVar *v) { mm_step<T, Max>(st, v); }                 \
  void p##_final(void *) {}                                              \
  void p##_merge(void *st, void *other) { mm_merge<T, Max>(st, other); } \
  void p##_result(void *st, ZMVar *r) { mm_result<T>(st, r); }
ZM_INT_MINMAX(int8_t, tiny_min, false)
ZM_INT_MINMAX(int8_t, tiny_max, true)
ZM_INT_MINMAX(int16_t, short_min, false)
ZM_INT_MINMAX(int16_t, short_max, true)
ZM_INT_MINMAX(int32_t, int_min, false)
ZM_INT_MINMAX(int32_t, int_max, true)
ZM_INT_MINMAX(int64_t, long_min, false)
ZM_INT_MINMAX(int64_t, long_max, true)
#undef ZM_INT_MINMAX

void tiny_count_ini(void *st) { memset(st, 0, sizeof(uint64_t)); }

// An absent cell or a NULL value adds nothing.
void tiny_count(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  uint64_t n;
  memcpy(&n, st, sizeof n);
  ++n;
  memcpy(st, &n, sizeof n);
}

void tiny_count_final(void *) {}

void tiny_count_merge(void *st, void *other) {
  uint64_t a, b;
  memcpy(&a, st, sizeof a);
  memcpy(&b, other, sizeof b);
  a += b;
  memcpy(st, &a, sizeof a);
}

void tiny_count_result(void *st, ZMVar *r) {
  uint64_t n;
  memcpy(&n, st, sizeof n);
  var_set_scalar<int64_t>(r, (int64_t)n);
}
