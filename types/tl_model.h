// The model every INTERVAL type shares: qualifier codes and the precision
// word, the leading-field precision rule, the text scanner steps of the
// parsers, the result-cell conventions, checked count arithmetic and the
// client output of a count.
//
// Stored form: one signed count of a single unit, inline in the cell
//   years, months, days, hours, minutes   i32 (length 4)
//   microseconds (the four types with seconds)  i64 (length 8)
// No normalisation: DAY TO MINUTE holds 1,505 minutes, and the fields of
// the text are derived from the count.
//
// Precision word (columns, cast targets, literals): lead << 16 | fraction,
// the low 28 bits of the grammar's qualifier word code << 28 | lead << 16 |
// fraction. -1 means none: parsers use their default lead, converters make
// no precision test. A lead of 0 also means the default.
//
// Overflow: "+", "-", "*", SUM and the scaling of the converters raise
// error 380 (TL_ERR_RANGE) when a count leaves its width instead of
// wrapping; a double that does not truncate into the count does the same.
//
// Files: tl_model.cpp (names, text cells, output), tl_type.h (the nine
// 32-bit types), tly.cpp .. tlmi.cpp (one per type), tl32_family.h (the
// routines the nine share).
#pragma once

#include <cstdint>

#include "types/zm_var.h"

struct DBC;

// ---- errors -------------------------------------------------------------------

inline constexpr int TL_ERR_RANGE = 380;  // more leading digits than allowed; count overflow
inline constexpr int TL_ERR_CONST = 609;  // a character the text form does not allow
inline constexpr int TL_ERR_DIV0 = 5;     // "/" by 0, 0.0 or a zero interval
inline constexpr int TL_ERR_NUM = 73;     // NUMERIC integer part beyond 32 bits

[[noreturn]] void tl_raise(int no);

// ---- qualifier and precision word ---------------------------------------------

// Qualifier codes: the top four bits of the grammar's qualifier word and the
// 1-based index into interval_names.
enum TlQual : int {
  TLQ_YEAR = 1,
  TLQ_MONTH = 2,
  TLQ_Y2M = 3,
  TLQ_DAY = 4,
  TLQ_HOUR = 5,
  TLQ_MINUTE = 6,
  TLQ_SECOND = 7,
  TLQ_D2H = 8,
  TLQ_D2M = 9,
  TLQ_D2S = 10,
  TLQ_H2M = 11,
  TLQ_H2S = 12,
  TLQ_M2S = 13,
};

// The thirteen SQL type names, index qualifier code - 1.
extern const char *const interval_names[13];

inline int tl_qual_code(int32_t qual) { return (int)((uint32_t)qual >> 28); }
inline int32_t tl_qual_prec(int32_t qual) { return qual & 0x0FFFFFFF; }
inline int32_t tl_make_prec(int lead, int frac) { return (int32_t)((uint32_t)lead << 16 | (uint32_t)frac); }

// Leading precision of a precision word: `def` for -1 or a zero high half,
// else the high 16 bits as a signed number.
inline int tl_lead(int32_t prec, int def) {
  if (prec == -1) return def;
  int l = (int16_t)((uint32_t)prec >> 16);
  return l == 0 ? def : l;
}
// Fraction digits of a precision word (the low 16 bits); -1 gives `def`.
inline int tl_frac(int32_t prec, int def) { return prec == -1 ? def : (int)(prec & 0xFFFF); }

// Decimal digits of |v|; 0 has none and the sign does not count.
inline int tl_digits(int64_t v) {
  uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  int n = 0;
  for (; m; m /= 10) ++n;
  return n;
}

// The converters' precision test: error 380 when the target's leading
// field has more digits than the word's lead (`def` when it gives none).
// The word -1 makes no test.
inline void tl_check_lead(int64_t field, int32_t prec, int def) {
  if (prec != -1 && tl_digits(field) > tl_lead(prec, def)) tl_raise(TL_ERR_RANGE);
}

// ---- text scanner steps of the parsers ------------------------------------------

// Only the space character is blank.
inline void tl_skip_spaces(const char *&p) {
  while (*p == ' ') ++p;
}
inline bool tl_is_digit(char c) { return c >= '0' && c <= '9'; }

// Blanks, an optional sign, blanks; true when the sign was '-'.
inline bool tl_read_sign(const char *&p) {
  tl_skip_spaces(p);
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  tl_skip_spaces(p);
  return neg;
}

// Up to `max` digits (leading zeros count) as value * 10 + digit; `*n` gets
// how many were read.
// More than 18 are never read, so the value cannot overflow; the caller
// meets the 19th digit and raises 380.
inline int64_t tl_read_digits(const char *&p, int max, int *n = nullptr) {
  if (max > 18) max = 18;
  int64_t v = 0;
  int k = 0;
  while (k < max && tl_is_digit(*p)) {
    v = v * 10 + (*p - '0');
    ++p;
    ++k;
  }
  if (n) *n = k;
  return v;
}

// The error for a text that goes on where it should end: 380 when the
// character is a digit (more digits than allowed), else 609.
[[noreturn]] inline void tl_text_error(char c) { tl_raise(tl_is_digit(c) ? TL_ERR_RANGE : TL_ERR_CONST); }

// ---- result cells ---------------------------------------------------------------

// A count: length 4 (or 8), not NULL, inline; other flag bits kept.
inline int32_t tl_get4(const ZMVar *v) { return var_get<int32_t>(v); }
inline int64_t tl_get8(const ZMVar *v) { return var_get<int64_t>(v); }
inline void tl_set4(ZMVar *r, int32_t n) { var_set_scalar<int32_t>(r, n); }
inline void tl_set8(ZMVar *r, int64_t n) { var_set_scalar<int64_t>(r, n); }

// A CHAR result holding `len` bytes of text (inline up to 8 bytes, else in
// the cell's own buffer from curr_mem).
void tl_set_text(ZMVar *r, const char *text, int len);

// ---- checked count arithmetic ---------------------------------------------------

template <class T>
inline T tl_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) tl_raise(TL_ERR_RANGE);
  return r;
}
template <class T>
inline T tl_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) tl_raise(TL_ERR_RANGE);
  return r;
}
template <class T>
inline T tl_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) tl_raise(TL_ERR_RANGE);
  return r;
}
// A wider value narrowed to a count of type T.
template <class T>
inline T tl_narrow(int64_t v) {
  T r;
  if (__builtin_add_overflow(v, (int64_t)0, &r)) tl_raise(TL_ERR_RANGE);
  return r;
}
// A double truncated toward zero into a count of type T; NaN or a value
// beyond T raises 380 (the conversion itself would be undefined).
template <class T>
inline T tl_from_double(double d) {
  // 2^(bits-1) is exact as a double; the open bound keeps T's largest value.
  constexpr double lim = (double)((uint64_t)1 << (sizeof(T) * 8 - 1));
  if (!(d > -lim - 1.0 && d < lim)) tl_raise(TL_ERR_RANGE);
  return (T)d;
}

// ---- client output ----------------------------------------------------------------

// Text results: the canonical text written by `print` (buffer of 64 bytes,
// returns the length). Binary: 4 (or 8) bytes of the count, big-endian.
// NULL: the length 0 alone.
int tl_output4(ZMVar *v, DBC *sess, int (*print)(int32_t n, char *buf));
int tl_output8(ZMVar *v, DBC *sess, int (*print)(int64_t n, char *buf));

// The decimal text of a count, "-" first when negative; returns the length.
int tl_print_count(int64_t n, char *buf);

// The routines every interval type has under its prefix: arithmetic,
// comparisons, BETWEEN forms, the cast to CHAR, MIN/MAX/SUM/AVG, output.
#define TL_FAMILY_DECL(p)                           \
  void p##_add(ZMVar *a, ZMVar *r);                 \
  void p##_sub(ZMVar *a, ZMVar *r);                 \
  void p##_e_cmp(ZMVar *a, ZMVar *r);               \
  void p##_ne_cmp(ZMVar *a, ZMVar *r);              \
  void p##_l_cmp(ZMVar *a, ZMVar *r);               \
  void p##_le_cmp(ZMVar *a, ZMVar *r);              \
  void p##_g_cmp(ZMVar *a, ZMVar *r);               \
  void p##_ge_cmp(ZMVar *a, ZMVar *r);              \
  void p##_mul_int(ZMVar *a, ZMVar *r);             \
  void p##_mul_double(ZMVar *a, ZMVar *r);          \
  void p##_div_int(ZMVar *a, ZMVar *r);             \
  void p##_div_double(ZMVar *a, ZMVar *r);          \
  void p##_div_##p(ZMVar *a, ZMVar *r);             \
  void p##_between00(ZMVar *a, ZMVar *r);           \
  void p##_between01(ZMVar *a, ZMVar *r);           \
  void p##_between10(ZMVar *a, ZMVar *r);           \
  void p##_between11(ZMVar *a, ZMVar *r);           \
  void p##_to_str(ZMVar *s, int32_t prec, ZMVar *r);\
  void p##_min_ini(void *st);                       \
  void p##_min(void *st, ZMVar *v);                 \
  void p##_min_final(void *st);                     \
  void p##_min_merge(void *st, void *o);            \
  void p##_min_result(void *st, ZMVar *r);          \
  void p##_max_ini(void *st);                       \
  void p##_max(void *st, ZMVar *v);                 \
  void p##_max_final(void *st);                     \
  void p##_max_merge(void *st, void *o);            \
  void p##_max_result(void *st, ZMVar *r);          \
  void p##_sum_ini(void *st);                       \
  void p##_sum(void *st, ZMVar *v);                 \
  void p##_sum_final(void *st);                     \
  void p##_sum_merge(void *st, void *o);            \
  void p##_sum_result(void *st, ZMVar *r);          \
  void p##_avg_ini(void *st);                       \
  void p##_avg(void *st, ZMVar *v);                 \
  void p##_avg_final(void *st);                     \
  void p##_avg_merge(void *st, void *o);            \
  void p##_avg_result(void *st, ZMVar *r);          \
  int p##_output(ZMVar *v, DBC *sess);
