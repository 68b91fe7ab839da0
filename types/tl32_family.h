// The routines the nine 32-bit INTERVAL types share, stamped out per type
// by TL32_FAMILY(prefix, print) in each type's file: arithmetic, compares,
// BETWEEN, text conversion, MIN/MAX/SUM/AVG and client output. Internal to
// tly.cpp .. tlmi.cpp.
//
// Aggregate states (zero-filled by the caller; ini and, except AVG, final
// do nothing):
//   MIN, MAX, SUM  off 0 i32 value, off 4 u8 has_value    (5 bytes)
//   AVG            off 0 i64 sum,   off 8 i64 count       (16 bytes)
#pragma once

#include <cstring>
#include <string>

#include "types/decimal.h"
#include "types/key_ops.h"
#include "types/numeric_int.h"
#include "types/tl_type.h"

namespace tl32 {

inline int32_t key(const ZMVar *v) { return tl_get4(v); }

inline void add(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set4(r, tl_add(key(a), key(a + 1)));
}
inline void sub(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set4(r, tl_sub(key(a), key(a + 1)));
}
inline void mul_int(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set4(r, tl_mul(key(a), var_get<int32_t>(a + 1)));
}
inline void mul_double(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set4(r, tl_from_double<int32_t>((double)key(a) * var_get<double>(a + 1)));
}
// The one quotient that leaves 32 bits is INT32_MIN / -1: tl_narrow catches it.
inline void div_int(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  int32_t d = var_get<int32_t>(a + 1);
  if (d == 0) tl_raise(TL_ERR_DIV0);
  tl_set4(r, tl_narrow<int32_t>((int64_t)key(a) / d));
}
inline void div_double(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  double d = var_get<double>(a + 1);
  if (d == 0.0) tl_raise(TL_ERR_DIV0);
  tl_set4(r, tl_from_double<int32_t>((double)key(a) / d));
}
// Two intervals of one type: the INTEGER quotient of the counts.
inline void div_same(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  int32_t d = key(a + 1);
  if (d == 0) tl_raise(TL_ERR_DIV0);
  tl_set4(r, tl_narrow<int32_t>((int64_t)key(a) / d));
}

template <int (*Print)(int32_t, char *)>
inline void to_char(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  char buf[64];
  tl_set_text(r, buf, Print(key(a), buf));
}

// ---- aggregates ----

inline int32_t st_value(const void *st) {
  int32_t v;
  memcpy(&v, st, 4);
  return v;
}
inline bool st_has(const void *st) { return ((const unsigned char *)st)[4] != 0; }
inline void st_put(void *st, int32_t v) {
  memcpy(st, &v, 4);
  ((unsigned char *)st)[4] = 1;
}

template <bool Max>
inline void fold(void *st, int32_t x) {
  if (!st_has(st) || (Max ? x > st_value(st) : x < st_value(st))) st_put(st, x);
}
template <bool Max>
inline void ext_step(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) fold<Max>(st, key(v));
}
template <bool Max>
inline void ext_merge(void *st, void *o) {
  if (st_has(o)) fold<Max>(st, st_value(o));
}
inline void val_result(void *st, ZMVar *r) {
  if (!st_has(st)) return var_set_null(r);
  tl_set4(r, st_value(st));
}

inline void sum_step(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) st_put(st, tl_add(st_value(st), key(v)));
}
inline void sum_merge(void *st, void *o) {
  if (st_has(o)) st_put(st, tl_add(st_value(st), st_value(o)));
}

struct AvgState {
  int64_t sum;
  int64_t count;
};
inline AvgState avg_get(const void *st) {
  AvgState s;
  memcpy(&s, st, sizeof s);
  return s;
}
inline void avg_put(void *st, const AvgState &s) { memcpy(st, &s, sizeof s); }
inline void avg_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  AvgState s = avg_get(st);
  s.sum = tl_add<int64_t>(s.sum, key(v));
  s.count += 1;
  avg_put(st, s);
}
inline void avg_final(void *st) {
  AvgState s = avg_get(st);
  if (s.count != 0) s.sum /= s.count;
  avg_put(st, s);
}
inline void avg_merge(void *st, void *o) {
  AvgState s = avg_get(st), x = avg_get(o);
  if (x.count == 0) return;
  s.sum = tl_add<int64_t>(s.sum, x.sum);
  s.count += x.count;
  avg_put(st, s);
}
inline void avg_result(void *st, ZMVar *r) {
  AvgState s = avg_get(st);
  if (s.count == 0) return var_set_null(r);
  tl_set4(r, (int32_t)s.sum);  // the mean of 32-bit counts fits
}

}  // namespace tl32

#define TL32_FAMILY(p, PRINT)                                                                  \
  void p##_add(ZMVar *a, ZMVar *r) { tl32::add(a, r); }                                        \
  void p##_sub(ZMVar *a, ZMVar *r) { tl32::sub(a, r); }                                        \
  void p##_e_cmp(ZMVar *a, ZMVar *r) { key_cmp(a, r, tl32::key, [](int32_t x, int32_t y) { return x == y; }); } \
  void p##_ne_cmp(ZMVar *a, ZMVar *r) { key_cmp(a, r, tl32::key, [](int32_t x, int32_t y) { return x != y; }); } \
  void p##_l_cmp(ZMVar *a, ZMVar *r) { key_cmp(a, r, tl32::key, [](int32_t x, int32_t y) { return x < y; }); }  \
  void p##_le_cmp(ZMVar *a, ZMVar *r) { key_cmp(a, r, tl32::key, [](int32_t x, int32_t y) { return x <= y; }); } \
  void p##_g_cmp(ZMVar *a, ZMVar *r) { key_cmp(a, r, tl32::key, [](int32_t x, int32_t y) { return x > y; }); }  \
  void p##_ge_cmp(ZMVar *a, ZMVar *r) { key_cmp(a, r, tl32::key, [](int32_t x, int32_t y) { return x >= y; }); } \
  void p##_mul_int(ZMVar *a, ZMVar *r) { tl32::mul_int(a, r); }                                \
  void p##_mul_double(ZMVar *a, ZMVar *r) { tl32::mul_double(a, r); }                          \
  void p##_div_int(ZMVar *a, ZMVar *r) { tl32::div_int(a, r); }                                \
  void p##_div_double(ZMVar *a, ZMVar *r) { tl32::div_double(a, r); }                          \
  void p##_div_##p(ZMVar *a, ZMVar *r) { tl32::div_same(a, r); }                               \
  void p##_between00(ZMVar *a, ZMVar *r) { key_between<false, false>(a, r, tl32::key); }       \
  void p##_between01(ZMVar *a, ZMVar *r) { key_between<false, true>(a, r, tl32::key); }        \
  void p##_between10(ZMVar *a, ZMVar *r) { key_between<true, false>(a, r, tl32::key); }        \
  void p##_between11(ZMVar *a, ZMVar *r) { key_between<true, true>(a, r, tl32::key); }         \
  void p##_to_str(ZMVar *s, int32_t, ZMVar *r) { tl32::to_char<PRINT>(s, r); }                 \
  void p##_min_ini(void *) {}                                                                  \
  void p##_min(void *st, ZMVar *v) { tl32::ext_step<false>(st, v); }                           \
  void p##_min_final(void *) {}                                                                \
  void p##_min_merge(void *st, void *o) { tl32::ext_merge<false>(st, o); }                     \
  void p##_min_result(void *st, ZMVar *r) { tl32::val_result(st, r); }                         \
  void p##_max_ini(void *) {}                                                                  \
  void p##_max(void *st, ZMVar *v) { tl32::ext_step<true>(st, v); }                            \
  void p##_max_final(void *) {}                                                                \
  void p##_max_merge(void *st, void *o) { tl32::ext_merge<true>(st, o); }                      \
  void p##_max_result(void *st, ZMVar *r) { tl32::val_result(st, r); }                         \
  void p##_sum_ini(void *) {}                                                                  \
  void p##_sum(void *st, ZMVar *v) { tl32::sum_step(st, v); }                                  \
  void p##_sum_final(void *) {}                                                                \
  void p##_sum_merge(void *st, void *o) { tl32::sum_merge(st, o); }                            \
  void p##_sum_result(void *st, ZMVar *r) { tl32::val_result(st, r); }                         \
  void p##_avg_ini(void *) {}                                                                  \
  void p##_avg(void *st, ZMVar *v) { tl32::avg_step(st, v); }                                  \
  void p##_avg_final(void *st) { tl32::avg_final(st); }                                        \
  void p##_avg_merge(void *st, void *o) { tl32::avg_merge(st, o); }                            \
  void p##_avg_result(void *st, ZMVar *r) { tl32::avg_result(st, r); }                         \
  int p##_output(ZMVar *v, DBC *sess) { return tl_output4(v, sess, PRINT); }

// Helpers of the per-type files.
namespace tl32 {

// The count of an EXTRACT as a 4-byte INTEGER; NULL stays NULL.
template <int32_t (*Part)(int32_t)>
inline void extract(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  tl_set4(r, Part(key(a)));
}

// The text of a CHAR cell up to its length, NUL-terminated, for a parser.
// Short texts use the stack; longer ones the heap.
template <int (*Parse)(const char *, int)>
inline void from_text(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  uint32_t n = var_len(s);
  char small[128];
  if (n < sizeof small) {
    memcpy(small, var_ptr(s), n);
    small[n] = 0;
    return tl_set4(r, Parse(small, prec));
  }
  std::string big(var_ptr(s), n);
  tl_set4(r, Parse(big.c_str(), prec));
}

// An interval converter: the source count scaled by `mul` (or divided by
// `div`), then the target's precision test on its leading field
// (count / lead_unit) with the converter's default lead.
inline void convert(ZMVar *s, int32_t prec, ZMVar *r, int32_t mul, int32_t div, int32_t lead_unit,
                    int def) {
  if (var_is_null(s)) return var_set_null(r);
  int32_t n = tl_mul(key(s), mul) / div;
  tl_check_lead(n / lead_unit, prec, def);
  tl_set4(r, n);
}

// From TINYINT .. BIGINT: the number is the count; BIGINT beyond 32 bits
// raises 380, then the precision test (default 9).
template <class T>
inline void from_int(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  int32_t n = tl_narrow<int32_t>((int64_t)var_get<T>(s));
  tl_check_lead(n, prec, 9);
  tl_set4(r, n);
}

}  // namespace tl32

#define TL32_INT_CONVS(p)                                                                          \
  void i1_to_##p(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_int<int8_t>(s, prec, r); }        \
  void i2_to_##p(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_int<int16_t>(s, prec, r); }       \
  void i4_to_##p(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_int<int32_t>(s, prec, r); }       \
  void i8_to_##p(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_int<int64_t>(s, prec, r); }

namespace tl32 {

// The five single-field forms: [blanks][sign][blanks]digits[blanks].
inline int parse_single(const char *p, int prec, int def) {
  bool neg = tl_read_sign(p);
  int64_t v = tl_read_digits(p, tl_lead(prec, def));
  tl_skip_spaces(p);
  if (*p) tl_text_error(*p);
  return tl_narrow<int32_t>(neg ? -v : v);
}

// Single-field text: the count in decimal.
inline int print_single(int32_t n, char *buf) { return tl_print_count(n, buf); }

// |n| of a count, exact also for INT32_MIN.
inline int64_t mag(int32_t n) { return n < 0 ? -(int64_t)n : n; }

}  // namespace tl32


namespace tl32 {

// From NUMERIC: the fraction dropped toward zero, the precision test on the
// 32-bit result (380), then 73 when the integer part did not fit 32 bits.
inline void from_numeric(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  NumImg x(s);
  int st = DEC_OK;
  int32_t n = numeric2i4(x.p(), x.len(), &st);
  tl_check_lead(n, prec, 9);
  if (st != DEC_OK) tl_raise(TL_ERR_NUM);
  tl_set4(r, n);
}

}  // namespace tl32
