// Internal to tlds.cpp, tlhs.cpp, tlms.cpp and tls.cpp: the routines the
// four microsecond interval types share (tl_sec.h) and the macro that
// defines them under a type's prefix. Other files include tl_sec.h.
//
// Aggregate states lie at any alignment and are read with memcpy:
//   MIN, MAX (9 bytes)  i64 value, u8 has_value
//   SUM (16 bytes)      i64 value, u8 has_value
//   AVG (16 bytes)      i64 sum, i64 count
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "types/key_ops.h"
#include "types/tl_model.h"
#include "types/tl_sec.h"
#include "types/zm_var.h"

namespace tlsec {

inline constexpr int64_t US_SEC = 1000000;
inline constexpr int64_t US_MIN = 60 * US_SEC;
inline constexpr int64_t US_HOUR = 60 * US_MIN;
inline constexpr int64_t US_DAY = 24 * US_HOUR;

inline constexpr int64_t pow10_tab[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

inline int64_t get(const ZMVar *v) { return var_get<int64_t>(v); }

// Fraction digits kept by a precision word: 0..6, 6 for the word -1.
inline int frac_digits(int32_t prec) {
  int f = tl_frac(prec, 6);
  return f > 6 ? 6 : f;
}

// ---- parsing -------------------------------------------------------------------

// The leading field: up to `lead` digits (leading zeros count). A further
// digit raises 380. At most 18 digits are read, so the field fits 64 bits
// whatever the word says.
inline int64_t read_lead(const char *&p, int lead) {
  int cap = lead < 0 ? 0 : (lead > 18 ? 18 : lead);
  int64_t v = tl_read_digits(p, cap);
  if (tl_is_digit(*p)) tl_raise(TL_ERR_RANGE);
  return v;
}

// The digits after a '.': the first `f` are kept, the rest skipped (the
// fraction is cut, never rounded); microseconds.
inline int64_t read_fraction(const char *&p, int f) {
  int n = 0;
  int64_t v = tl_read_digits(p, f, &n);
  while (tl_is_digit(*p)) ++p;
  return n ? v * pow10_tab[6 - n] : 0;
}

// lead * unit + rest, negated for a '-' text; 380 beyond 64 bits.
inline int64_t compose(bool neg, int64_t lead, int64_t unit, int64_t rest) {
  int64_t c = tl_add<int64_t>(tl_mul<int64_t>(lead, unit), rest);
  return neg ? -c : c;
}

// ---- formatting --------------------------------------------------------------------

inline uint64_t magnitude(int64_t n) { return n < 0 ? 0 - (uint64_t)n : (uint64_t)n; }

// Drops trailing zeros of a fraction that starts at `dot`, and the '.' when
// nothing is left; returns the new length.
inline int trim_fraction(char *buf, int len, int dot) {
  while (len > dot + 1 && buf[len - 1] == '0') --len;
  if (len == dot + 1) --len;
  buf[len] = 0;
  return len;
}

// The seconds of a count (below 60) with their fraction, as HOUR TO SECOND
// and MINUTE TO SECOND print them: what "%.9g" prints of the seconds as a
// double, except that a fraction below 0.0001 keeps the plain form
// (0.00005, where "%.9g" gives 5e-05, which no interval parser reads
// back). Appends at `out` and returns the new end.
inline char *put_seconds(char *out, uint64_t m) {
  out += snprintf(out, 16, "%d", (int)(m / US_SEC % 60));
  if (m % US_SEC == 0) return out;
  int len = snprintf(out, 16, ".%06d", (int)(m % US_SEC));
  return out + trim_fraction(out, len, 0);
}

// ---- conversions -------------------------------------------------------------------

// The fraction of a count cut toward zero to f digits.
inline int64_t cut_fraction(int64_t c, int f) { return c - (c % US_SEC) % pow10_tab[6 - f]; }

// The fraction rounded to f digits: a remainder above half a step rounds
// up; exactly half is cut, and a negative count is always cut toward zero.
inline int64_t round_fraction(int64_t c, int f) {
  int64_t s = pow10_tab[6 - f];
  int64_t r = (c % US_SEC) % s;
  c -= r;
  return r > s / 2 ? tl_add<int64_t>(c, s) : c;
}

// A count converted into a type whose leading field has `unit` and default
// lead `def`. With a precision word the fraction is cut (or rounded, for
// INTERVAL SECOND targets) to the word's digits and the leading field must
// fit the word's lead (380). The test is made on the final count, so a
// rounding that carries into a further digit is refused too. The word -1
// leaves the count as it is.
inline int64_t fit(int64_t c, int32_t prec, int64_t unit, int def, bool round) {
  if (prec == -1) return c;
  int f = frac_digits(prec);
  c = round ? round_fraction(c, f) : cut_fraction(c, f);
  tl_check_lead(c / unit, prec, def);
  return c;
}

// A cast from a 32-bit interval counting `src_unit` microseconds into a
// type led by `unit` with default leading precision `def`.
inline void cast_from32(ZMVar *s, int32_t prec, ZMVar *r, int64_t src_unit, int64_t unit, int def) {
  if (var_is_null(s)) return var_set_null(r);
  tl_set8(r, fit(tl_mul<int64_t>(tl_get4(s), src_unit), prec, unit, def, false));
}

// ---- arithmetic ----------------------------------------------------------------------

inline void add(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set8(r, tl_add<int64_t>(get(a), get(a + 1)));
}
inline void sub(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set8(r, tl_sub<int64_t>(get(a), get(a + 1)));
}
inline void mul_int(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set8(r, tl_mul<int64_t>(get(a), (int64_t)var_get<int32_t>(a + 1)));
}
inline void mul_double(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set8(r, tl_from_double<int64_t>((double)get(a) * var_get<double>(a + 1)));
}
// -2^63 / -1 is the one quotient that leaves 64 bits.
inline int64_t quotient(int64_t x, int64_t d) {
  if (d == 0) tl_raise(TL_ERR_DIV0);
  if (d == -1) return tl_sub<int64_t>(0, x);
  return x / d;
}
inline void div_int(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  tl_set8(r, quotient(get(a), var_get<int32_t>(a + 1)));
}
inline void div_double(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  double d = var_get<double>(a + 1);
  if (d == 0.0) tl_raise(TL_ERR_DIV0);
  tl_set8(r, tl_from_double<int64_t>((double)get(a) / d));
}
// The whole quotient of two counts, a BIGINT.
inline void div_same(ZMVar *a, ZMVar *r) {
  if (null_result2(a, r)) return;
  var_set_scalar<int64_t>(r, quotient(get(a), get(a + 1)));
}

// ---- comparisons ----------------------------------------------------------------------

template <class Pred>
inline void cmp(ZMVar *a, ZMVar *r, Pred pred) {
  key_cmp(a, r, get, pred);
}
template <bool Lo, bool Hi>
inline void between(ZMVar *a, ZMVar *r) {
  key_between<Lo, Hi>(a, r, get);
}

// ---- text results --------------------------------------------------------------------

using PrintFn = int (*)(int64_t n, char *buf);

inline void to_text(ZMVar *s, ZMVar *r, PrintFn print) {
  if (var_is_null(s)) return var_set_null(r);
  char buf[64];
  int len = print(get(s), buf);
  tl_set_text(r, buf, len);
}

// The text of a CHAR cell, NUL-terminated, for a parser: in `small` when it
// fits, else in `big`.
class CellText {
 public:
  explicit CellText(const ZMVar *s) {
    uint32_t n = var_len(s);
    char *p = n < sizeof small_ ? small_ : (big_ = new char[n + 1]);
    memcpy(p, var_ptr(s), n);
    p[n] = 0;
    text_ = p;
  }
  ~CellText() { delete[] big_; }
  CellText(const CellText &) = delete;
  CellText &operator=(const CellText &) = delete;
  const char *get() const { return text_; }

 private:
  char small_[128];
  char *big_ = nullptr;
  const char *text_;
};

inline void from_text(ZMVar *s, int32_t prec, ZMVar *r, int64_t (*parse)(const char *, int)) {
  if (var_is_null(s)) return var_set_null(r);
  CellText t(s);
  tl_set8(r, parse(t.get(), prec));
}

// ---- aggregates ------------------------------------------------------------------------

inline int64_t st_i64(const void *st, int off) {
  int64_t v;
  memcpy(&v, (const char *)st + off, 8);
  return v;
}
inline void st_put(void *st, int off, int64_t v) { memcpy((char *)st + off, &v, 8); }
inline bool st_has(const void *st) { return ((const char *)st)[8] != 0; }
inline void st_mark(void *st) { ((char *)st)[8] = 1; }

inline void nothing(void *) {}

template <bool Max>
inline void mm_take(void *st, int64_t x) {
  if (!st_has(st) || (Max ? x > st_i64(st, 0) : x < st_i64(st, 0))) {
    st_put(st, 0, x);
    st_mark(st);
  }
}
template <bool Max>
inline void mm_step(void *st, ZMVar *v) {
  if (v && !var_is_null(v)) mm_take<Max>(st, get(v));
}
template <bool Max>
inline void mm_merge(void *st, void *o) {
  if (st_has(o)) mm_take<Max>(st, st_i64(o, 0));
}
// MIN, MAX and SUM: the value, or NULL when none was seen.
inline void value_result(void *st, ZMVar *r) {
  if (!st_has(st)) return var_set_null(r);
  tl_set8(r, st_i64(st, 0));
}

inline void sum_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  st_put(st, 0, tl_add<int64_t>(st_i64(st, 0), get(v)));
  st_mark(st);
}
inline void sum_merge(void *st, void *o) {
  if (!st_has(o)) return;
  st_put(st, 0, tl_add<int64_t>(st_i64(st, 0), st_i64(o, 0)));
  st_mark(st);
}

inline void avg_step(void *st, ZMVar *v) {
  if (!v || var_is_null(v)) return;
  st_put(st, 0, tl_add<int64_t>(st_i64(st, 0), get(v)));
  st_put(st, 8, st_i64(st, 8) + 1);
}
inline void avg_final(void *st) {
  int64_t n = st_i64(st, 8);
  if (n != 0) st_put(st, 0, st_i64(st, 0) / n);
}
inline void avg_merge(void *st, void *o) {
  int64_t n = st_i64(o, 8);
  if (n == 0) return;
  st_put(st, 0, tl_add<int64_t>(st_i64(st, 0), st_i64(o, 0)));
  st_put(st, 8, st_i64(st, 8) + n);
}
inline void avg_result(void *st, ZMVar *r) {
  if (st_i64(st, 8) == 0) return var_set_null(r);
  tl_set8(r, st_i64(st, 0));
}

}  // namespace tlsec

// Defines the shared routines of one type under its prefix; `print` is the
// type's canonical text as a PrintFn.
#define TLSEC_FAMILY(p, print)                                                              \
  void p##_add(ZMVar *a, ZMVar *r) { tlsec::add(a, r); }                                    \
  void p##_sub(ZMVar *a, ZMVar *r) { tlsec::sub(a, r); }                                    \
  void p##_e_cmp(ZMVar *a, ZMVar *r) { tlsec::cmp(a, r, [](int64_t x, int64_t y) { return x == y; }); } \
  void p##_ne_cmp(ZMVar *a, ZMVar *r) { tlsec::cmp(a, r, [](int64_t x, int64_t y) { return x != y; }); } \
  void p##_l_cmp(ZMVar *a, ZMVar *r) { tlsec::cmp(a, r, [](int64_t x, int64_t y) { return x < y; }); } \
  void p##_le_cmp(ZMVar *a, ZMVar *r) { tlsec::cmp(a, r, [](int64_t x, int64_t y) { return x <= y; }); } \
  void p##_g_cmp(ZMVar *a, ZMVar *r) { tlsec::cmp(a, r, [](int64_t x, int64_t y) { return x > y; }); } \
  void p##_ge_cmp(ZMVar *a, ZMVar *r) { tlsec::cmp(a, r, [](int64_t x, int64_t y) { return x >= y; }); } \
  void p##_mul_int(ZMVar *a, ZMVar *r) { tlsec::mul_int(a, r); }                            \
  void p##_mul_double(ZMVar *a, ZMVar *r) { tlsec::mul_double(a, r); }                      \
  void p##_div_int(ZMVar *a, ZMVar *r) { tlsec::div_int(a, r); }                            \
  void p##_div_double(ZMVar *a, ZMVar *r) { tlsec::div_double(a, r); }                      \
  void p##_div_##p(ZMVar *a, ZMVar *r) { tlsec::div_same(a, r); }                           \
  void p##_between00(ZMVar *a, ZMVar *r) { tlsec::between<false, false>(a, r); }            \
  void p##_between01(ZMVar *a, ZMVar *r) { tlsec::between<false, true>(a, r); }             \
  void p##_between10(ZMVar *a, ZMVar *r) { tlsec::between<true, false>(a, r); }             \
  void p##_between11(ZMVar *a, ZMVar *r) { tlsec::between<true, true>(a, r); }              \
  void p##_to_char(ZMVar *a, ZMVar *r) { tlsec::to_text(a, r, print); }                     \
  void p##_to_str(ZMVar *s, int32_t, ZMVar *r) { tlsec::to_text(s, r, print); }             \
  void p##_min_ini(void *st) { tlsec::nothing(st); }                                        \
  void p##_min(void *st, ZMVar *v) { tlsec::mm_step<false>(st, v); }                        \
  void p##_min_final(void *st) { tlsec::nothing(st); }                                      \
  void p##_min_merge(void *st, void *o) { tlsec::mm_merge<false>(st, o); }                  \
  void p##_min_result(void *st, ZMVar *r) { tlsec::value_result(st, r); }                   \
  void p##_max_ini(void *st) { tlsec::nothing(st); }                                        \
  void p##_max(void *st, ZMVar *v) { tlsec::mm_step<true>(st, v); }                         \
  void p##_max_final(void *st) { tlsec::nothing(st); }                                      \
  void p##_max_merge(void *st, void *o) { tlsec::mm_merge<true>(st, o); }                   \
  void p##_max_result(void *st, ZMVar *r) { tlsec::value_result(st, r); }                   \
  void p##_sum_ini(void *st) { tlsec::nothing(st); }                                        \
  void p##_sum(void *st, ZMVar *v) { tlsec::sum_step(st, v); }                              \
  void p##_sum_final(void *st) { tlsec::nothing(st); }                                      \
  void p##_sum_merge(void *st, void *o) { tlsec::sum_merge(st, o); }                        \
  void p##_sum_result(void *st, ZMVar *r) { tlsec::value_result(st, r); }                   \
  void p##_avg_ini(void *st) { tlsec::nothing(st); }                                        \
  void p##_avg(void *st, ZMVar *v) { tlsec::avg_step(st, v); }                              \
  void p##_avg_final(void *st) { tlsec::avg_final(st); }                                   \
  void p##_avg_merge(void *st, void *o) { tlsec::avg_merge(st, o); }                        \
  void p##_avg_result(void *st, ZMVar *r) { tlsec::avg_result(st, r); }                     \
  int p##_output(ZMVar *v, DBC *sess) { return tl_output8(v, sess, print); }
