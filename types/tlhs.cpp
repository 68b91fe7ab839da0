// INTERVAL HOUR TO SECOND (tl_sec.h): text both ways, the shared routines,
// extraction and the casts into the type (from text and the day-time
// intervals).
//
// Text input: [sign] hours[:mm[:ss[.f]]] with no blank between fields
// ('5 30' is refused with 380: a digit where the text should end).
// Text output: "h:m:s[.f]", no field zero-padded (26:3:4.5).
#include <cstdio>

#include "types/tl_sec_family.h"

using namespace tlsec;

namespace {

constexpr int LEAD = 7;

int print(int64_t n, char *buf) { return tlhs2str(n, buf, 3); }

}  // namespace

int64_t str2tlhs(const char *s, int prec) {
  const char *p = s;
  bool neg = tl_read_sign(p);
  int64_t hours = read_lead(p, tl_lead(prec, LEAD));
  int64_t mi = 0, sec = 0, frac = 0;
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
  tl_skip_spaces(p);
  if (*p) tl_text_error(*p);
  if (mi > 59 || sec > 59) tl_raise(TL_ERR_CONST);
  return compose(neg, hours, US_HOUR, mi * US_MIN + sec * US_SEC + frac);
}

int tlhs2str(int64_t n, char *buf, int) {
  uint64_t m = magnitude(n);
  int len = snprintf(buf, 64, "%s%llu:%d:", n < 0 ? "-" : "", (unsigned long long)(m / US_HOUR),
                     (int)(m / US_MIN % 60));
  return (int)(put_seconds(buf + len, m) - buf);
}

TLSEC_FAMILY(tlhs, print)

// ---- extraction ----------------------------------------------------------------

// The hours are not reduced to a day; a count beyond the INTEGER range
// (only reachable by arithmetic past the type's precision) raises 380.
void extract_hour_tlhs(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  tl_set4(r, tl_narrow<int32_t>(get(a) / US_HOUR));
}
void extract_minute_tlhs(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  tl_set4(r, (int32_t)(get(a) / US_MIN % 60));
}
void extract_second_tlhs(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  var_set_scalar<double>(r, (double)(get(a) % US_MIN) / 1000000.0);
}

// ---- casts into the type ----------------------------------------------------------

void str_to_tlhs(ZMVar *s, int32_t prec, ZMVar *r) { from_text(s, prec, r, str2tlhs); }

void tld_to_tlhs(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_DAY, US_HOUR, LEAD); }
void tlh_to_tlhs(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_HOUR, US_HOUR, LEAD); }
void tlmi_to_tlhs(ZMVar *s, int32_t prec, ZMVar *r) { cast_from32(s, prec, r, US_MIN, US_HOUR, LEAD); }
void tls_to_tlhs(ZMVar *s, int32_t prec, ZMVar *r) {
  if (var_is_null(s)) return var_set_null(r);
  tl_set8(r, fit(get(s), prec, US_HOUR, LEAD, false));
}
