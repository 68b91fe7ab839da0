// INTERVAL HOUR TO MINUTE (type id 22): a count of minutes (tl_type.h).
// Text "[-]h:m" (minutes without a leading zero), lead 7. Converters into
// it: from every 32-bit day-time type.
#include <cstdio>

#include "types/tl32_family.h"

// [blanks][sign][blanks]hours[':'[minutes]][blanks]; minutes 0..59, no
// blank before the ':'. Text going on raises 380 at a digit, else 609.
int str2tlhm(const char *p, int prec) {
  bool neg = tl_read_sign(p);
  int64_t h = tl_read_digits(p, tl_lead(prec, 7)), m = 0;
  if (*p == ':') {
    ++p;
    m = tl_read_digits(p, 2);
  }
  tl_skip_spaces(p);
  if (*p || m > 59) tl_text_error(*p);
  int64_t n = tl_mul<int64_t>(h, 60) + m;
  return tl_narrow<int32_t>(neg ? -n : n);
}

int tlhm2str(int n, char *buf, int) {
  int64_t m = tl32::mag(n);
  return snprintf(buf, 64, n < 0 ? "-%lld:%lld" : "%lld:%lld", (long long)(m / 60),
                  (long long)(m % 60));
}

namespace {
int print(int32_t n, char *buf) { return tlhm2str(n, buf, 3); }
int32_t hours(int32_t n) { return n / 60; }
int32_t minutes(int32_t n) { return n % 60; }
}  // namespace

TL32_FAMILY(tlhm, print)
void tlhm_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<print>(a, r); }
void extract_hour_tlhm(ZMVar *a, ZMVar *r) { tl32::extract<hours>(a, r); }
void extract_minute_tlhm(ZMVar *a, ZMVar *r) { tl32::extract<minutes>(a, r); }

void str_to_tlhm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tlhm>(s, prec, r); }
void tld_to_tlhm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1440, 1, 60, 7); }
void tlh_to_tlhm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 60, 1, 60, 7); }
void tlm_to_tlhm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 60, 7); }
