// INTERVAL MINUTE TO SECOND (tl_sec.h): text both ways, the shared
// routines, extraction and the casts into the type (from text and the
// day-time intervals).
//
// Text input: [sign] minutes[:ss[.f]] with no blank between fields.
// Text output: "m:s[.f]" (5:30.25; one microsecond prints 0:0.000001).
#include <cstdio>

#include "types/tl_sec_family.h"

using namespace tlsec;

namespace {

constexpr int LEAD = 7;

int print(int64_t n, char *buf) { return tlms2str(n, buf, 3); }

}  // namespace

int64_t str2tlms(const char *s, int prec) {
  const char *p = s;
  bool neg = tl_read_sign(p);
  int64_t minutes = read_lead(p, tl_lead(prec, LEAD));
  int64_t sec = 0, frac = 0;
  if (*p == ':') {
    ++p;
    sec = tl_read_digits(p, 2);
    if (*p == '.') {
      ++p;
      frac = read_fraction(p, frac_digits(prec));
    }
  }
  tl_skip_spaces(p);
  if (*p) tl_text_error(*p);
  if (sec > 59) tl_raise(TL_ERR_CONST);
  return compose(neg, minutes, US_MIN, sec * US_SEC + frac);
}

int tlms2str(int64_t n, char *buf, int) {
  uint64_t m = magnitude(n);
  int len = snprintf(buf, 64, "%s%llu:", n < 0 ? "-" : "", (unsigned long long)(m / US_MIN));
  return (int)(put_seconds(buf + len, m) - buf);
}

TLSEC_FAMILY(tlms, print)

// ---- extraction ----------------------------------------------------------------

// The minutes are not reduced to an hour; a count beyond the INTEGER range
// (only reachable by arithmetic past the type's precision) raises 380.
void extract_minute_tlms(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  tl_set4(r, tl_narrow<int32_t>(get(a) / US_MIN));
}
void extract_second_tlms(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<double>(r, (double)(get(a) % US_MIN) / 1000000.0);
}

// ---- casts into the type ----------------------------------------------------------

void str_to_tlms(ZMVar *s, int32_t prec, ZMVar *r) { from_text(s, prec, r, str2tlms); }

void tld_to_tlms(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_DAY, US_MIN, LEAD); }
void tlh_to_tlms(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_HOUR, US_MIN, LEAD); }
void tlmi_to_tlms(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_MIN, US_MIN, LEAD); }
void tls_to_tlms(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  tl_set8(r, fit(get(s), prec, US_MIN, LEAD, false));
}
