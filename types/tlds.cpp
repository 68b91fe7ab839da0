// INTERVAL DAY TO SECOND (tl_sec.h): text both ways, the shared routines,
// extraction and UNIX_TIMESTAMP, the casts into the type (from text, the
// day-time intervals and numbers as days) and out of it (DOUBLE and
// NUMERIC days). It is also the type of every date and time difference.
//
// Text input: [sign] days, then ':' or spaces, then hh[:mm[:ss[.f]]]; the
// first number is always the days ('10:20:30' is 10 days 20:30), fields
// not given are 0, and only the space is blank.
#include <cstdio>

#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/tl_sec_family.h"

using namespace tlsec;

namespace {

constexpr int LEAD = 6;

int print(int64_t n, char *buf) { return tlds2str(n, buf, 3); }

}  // namespace

int64_t str2tlds(const char *s, int prec) {
  const char *p = s;
  bool neg = tl_read_sign(p);
  int64_t days = read_lead(p, tl_lead(prec, LEAD));
  int64_t h = 0, mi = 0, sec = 0, frac = 0;
  if (*p == ':' || *p == ' ') {
    if (*p == ':')
      ++p;
    else
      tl_skip_spaces(p);
    h = tl_read_digits(p, 2);
    if (*p == ':') {
      ++p;
      mi = tl_read_digits(p, 2);
      if (*p == ':') {
        ++p;
        sec = tl_read_digits(p, 2);
        if (*p == '.') {
          ++p;
          frac = read_fraction(p, frac_digits(prec));
        }
      }
    }
  } else if (*p) {
    tl_raise(TL_ERR_CONST);
  }
  tl_skip_spaces(p);
  if (*p || h > 23 || mi > 59 || sec > 59) tl_raise(TL_ERR_CONST);
  return compose(neg, days, US_DAY, h * US_HOUR + mi * US_MIN + sec * US_SEC + frac);
}

int tlds2str(int64_t n, char *buf, int) {
  uint64_t m = magnitude(n);
  int len = snprintf(buf, 64, "%s%llu %02d:%02d:%02d.%06d", n < 0 ? "-" : "",
                     (unsigned long long)(m / US_DAY), (int)(m / US_HOUR % 24),
                     (int)(m / US_MIN % 60), (int)(m / US_SEC % 60), (int)(m % US_SEC));
  return trim_fraction(buf, len, len - 7);
}

TLSEC_FAMILY(tlds, print)

// ---- extraction ----------------------------------------------------------------

void extract_day_tlds(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  tl_set4(r, (int32_t)(get(a) / US_DAY));  // at most 106,751,991
}
void extract_hour_tlds(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  tl_set4(r, (int32_t)(get(a) / US_HOUR % 24));
}
void extract_minute_tlds(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  tl_set4(r, (int32_t)(get(a) / US_MIN % 60));
}
void extract_second_tlds(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<double>(r, (double)(get(a) % US_MIN) / 1000000.0);
}
void unix_timestamp_tlds(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<int64_t>(r, get(a) / 1000);
}

// ---- casts into the type ----------------------------------------------------------

void str_to_tlds(ZMVar *s, int32_t prec, ZMVar *r) { from_text(s, prec, r, str2tlds); }

void tld_to_tlds(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_DAY, US_DAY, LEAD); }
void tlh_to_tlds(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_HOUR, US_DAY, LEAD); }
void tlmi_to_tlds(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_MIN, US_DAY, LEAD); }
void tls_to_tlds(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  tl_set8(r, fit(get(s), prec, US_DAY, LEAD, false));
}

// Numbers are days; no precision test.
void i4_to_tlds(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  tl_set8(r, tl_mul<int64_t>(var_get<int32_t>(s), US_DAY));
}
void i8_to_tlds(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  tl_set8(r, tl_mul<int64_t>(var_get<int64_t>(s), US_DAY));
}
void r4_to_tlds(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  float us = var_get<float>(s) * 8.64e10f;  // single precision, as the source
  tl_set8(r, tl_from_double<int64_t>(us));
}
void r8_to_tlds(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  tl_set8(r, tl_from_double<int64_t>(var_get<double>(s) * 8.64e10));
}
// The exact product of the days and the day's microseconds, cut toward
// zero; 73 when it leaves 64 bits.
void num_to_tlds(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  NumImg img(s);
  Decimal d;
  numeric_raise(numeric_mul_int64(img.p(), img.len(), US_DAY, &d));
  int status = 0;
  int64_t us = numeric2i8(&d, DEC_LEN, &status);
  if (status) tl_raise(TL_ERR_NUM);
  tl_set8(r, us);
}

// ---- casts out of the type ------------------------------------------------------------

void tlds_to_double(ZMVar *s, int32_t, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  var_set_scalar<double>(r, (double)get(s) / 8.64e10);
}
// The days as a double, at the target's scale (9 without a word); a word
// with a precision is checked as every cast to NUMERIC is (73).
void tlds_to_num(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  Decimal d;
  int st = r82numeric((double)get(s) / 8.64e10, &d, prec);
  if (st == DEC_OK && prec > 0xffff && (prec & 0xffff) != 0xffff) st = check_numeric(&d, DEC_LEN, prec);
  numeric_raise(st);
  var_set_decimal(r, &d);
}
