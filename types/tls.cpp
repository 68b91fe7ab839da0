// INTERVAL SECOND (tl_sec.h): text both ways, the shared routines,
// EXTRACT_SECOND and the casts into the type (from text, the day-time
// intervals and numbers as seconds).
//
// Text input: [sign] seconds[.f]. Text output: "s.ffffff" with the
// trailing fraction zeros dropped, or the whole seconds alone (1.5, 3).
//
// Casts into INTERVAL SECOND round the fraction to the target's digits
// (above half a step up, exactly half and negative values cut), where the
// other three types cut it.
#include <cstdio>

#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/tl_sec_family.h"

using namespace tlsec;

namespace {

constexpr int LEAD = 9;

int print(int64_t n, char *buf) { return tls2str(n, buf); }

// A count of seconds given by a number: the precision test on the
// seconds and the rounding of the fraction.
void set_seconds(ZMVar *r, int64_t us, int32_t prec) { tl_set8(r, fit(us, prec, US_SEC, LEAD, true)); }

template <class T>
void from_int(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  set_seconds(r, tl_mul<int64_t>(var_get<T>(s), US_SEC), prec);
}

}  // namespace

int64_t str2tls(const char *s, int prec) {
  const char *p = s;
  bool neg = tl_read_sign(p);
  int64_t secs = read_lead(p, tl_lead(prec, LEAD));
  int64_t frac = 0;
  if (*p == '.') {
    ++p;
    frac = read_fraction(p, frac_digits(prec));
  }
  tl_skip_spaces(p);
  if (*p) tl_text_error(*p);
  return compose(neg, secs, US_SEC, frac);
}

int tls2str(int64_t n, char *buf) {
  uint64_t m = magnitude(n);
  const char *sign = n < 0 ? "-" : "";
  if (m % US_SEC == 0) return snprintf(buf, 64, "%s%llu", sign, (unsigned long long)(m / US_SEC));
  int len = snprintf(buf, 64, "%s%llu.%06d", sign, (unsigned long long)(m / US_SEC),
                     (int)(m % US_SEC));
  return trim_fraction(buf, len, len - 7);
}

TLSEC_FAMILY(tls, print)

void extract_sec_tls(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<double>(r, (double)get(a) / 1000000.0);
}

// ---- casts into the type ----------------------------------------------------------

void str_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { from_text(s, prec, r, str2tls); }

void tld_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_DAY, US_SEC, LEAD); }
void tlh_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_HOUR, US_SEC, LEAD); }
void tlmi_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_MIN, US_SEC, LEAD); }
void tls_to_tls(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  set_seconds(r, get(s), prec);
}

void i1_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { from_int<int8_t>(s, prec, r); }
void i2_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { from_int<int16_t>(s, prec, r); }
void i4_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { from_int<int32_t>(s, prec, r); }
void i8_to_tls(ZMVar *s, int32_t prec, ZMVar *r) { from_int<int64_t>(s, prec, r); }

void r4_to_tls(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  float us = var_get<float>(s) * 1e6f;  // single precision, as the source
  set_seconds(r, tl_from_double<int64_t>(us), prec);
}
void r8_to_tls(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  set_seconds(r, tl_from_double<int64_t>(var_get<double>(s) * 1e6), prec);
}
// Tenths of a microsecond, exact, then the last digit rounds half up (a
// negative value is cut toward zero); 73 beyond 64 bits.
void num_to_tls(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  NumImg img(s);
  Decimal d;
  numeric_raise(numeric_mul_int32(img.p(), img.len(), 10000000, &d));
  int status = 0;
  int64_t t = numeric2i8(&d, DEC_LEN, &status);
  if (status) tl_raise(TL_ERR_NUM);
  int64_t us = t / 10 + (t > 0 && t % 10 >= 5 ? 1 : 0);
  set_seconds(r, us, prec);
}
