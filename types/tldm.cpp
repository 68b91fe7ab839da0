// INTERVAL DAY TO MINUTE (type id 21): a count of minutes (tl_type.h).
// Text "[-]d hh:mm", lead 6. Converters into it: from every 32-bit
// day-time type.
#include <cstdio>

#include "types/tl32_family.h"

// [blanks][sign][blanks]days[(':' | blanks)[hours][':'[minutes]]][blanks];
// hours 0..23, minutes 0..59, no blank before the second ':'. A digit past
// the lead raises 380, anything else wrong 609.
int str2tldm(const char *p, int prec) {
  bool neg = tl_read_sign(p);
  int64_t d = tl_read_digits(p, tl_lead(prec, 6)), h = 0, m = 0;
  if (tl_is_digit(*p)) tl_raise(TL_ERR_RANGE);
  bool sep = false;
  if (*p == ':') {
    ++p;
    sep = true;
  } else if (*p == ' ') {
    tl_skip_spaces(p);
    sep = true;
  }
  if (sep) {
    h = tl_read_digits(p, 2);
    if (*p == ':') {
      ++p;
      m = tl_read_digits(p, 2);
    }
  }
  tl_skip_spaces(p);
  if (*p || h > 23 || m > 59) tl_raise(TL_ERR_CONST);
  int64_t n = tl_mul<int64_t>(d, 1440) + h * 60 + m;
  return tl_narrow<int32_t>(neg ? -n : n);
}

int tldm2str(int n, char *buf, int) {
  int64_t m = tl32::mag(n);
  return snprintf(buf, 64, n < 0 ? "-%lld %02lld:%02lld" : "%lld %02lld:%02lld",
                  (long long)(m / 1440), (long long)(m / 60 % 24), (long long)(m % 60));
}

namespace {
int print(int32_t n, char *buf) { return tldm2str(n, buf, 3); }
int32_t days(int32_t n) { return n / 1440; }
int32_t hours(int32_t n) { return n / 60 - (n / 1440) * 24; }
int32_t minutes(int32_t n) { return n % 60; }
}  // namespace

TL32_FAMILY(tldm, print)
void tldm_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<print>(a, r); }
void extract_day_tldm(ZMVar *a, ZMVar *r) { tl32::extract<days>(a, r); }
void extract_hour_tldm(ZMVar *a, ZMVar *r) { tl32::extract<hours>(a, r); }
void extract_minute_tldm(ZMVar *a, ZMVar *r) { tl32::extract<minutes>(a, r); }

void str_to_tldm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tldm>(s, prec, r); }
void tld_to_tldm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1440, 1, 1440, 6); }
void tldh_to_tldm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 60, 1, 1440, 6); }
void tlh_to_tldm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 60, 1, 1440, 6); }
void tldm_to_tldm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 1440, 6); }
void tlhm_to_tldm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 1440, 6); }
void tlmi_to_tldm(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 1440, 6); }
