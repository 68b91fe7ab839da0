// INTERVAL DAY TO HOUR (type id 19): a count of hours (tl_type.h). Text
// "[-]d hh", lead 7. Converters into it: from DAY, DAY TO HOUR and HOUR.
#include <cstdio>

#include "types/tl32_family.h"

// [blanks][sign][blanks]days[(':' | one blank)[hours]][blanks]; hours
// 0..23. A digit past the lead raises 380, anything else wrong 609.
int str2tldh(const char *p, int prec) {
  bool neg = tl_read_sign(p);
  int64_t d = tl_read_digits(p, tl_lead(prec, 7)), h = 0;
  if (tl_is_digit(*p)) tl_raise(TL_ERR_RANGE);
  if (*p == ':' || *p == ' ') {
    ++p;
    h = tl_read_digits(p, 2);
  }
  tl_skip_spaces(p);
  if (*p || h > 23) tl_raise(TL_ERR_CONST);
  int64_t n = tl_mul<int64_t>(d, 24) + h;
  return tl_narrow<int32_t>(neg ? -n : n);
}

int tldh2str(int n, char *buf, int) {
  int64_t m = tl32::mag(n);
  return snprintf(buf, 64, n < 0 ? "-%lld %02lld" : "%lld %02lld", (long long)(m / 24),
                  (long long)(m % 24));
}

namespace {
int print(int32_t n, char *buf) { return tldh2str(n, buf, 3); }
int32_t days(int32_t n) { return n / 24; }
int32_t hours(int32_t n) { return n % 24; }
}  // namespace

TL32_FAMILY(tldh, print)
void tldh_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<print>(a, r); }
void extract_day_tldh(ZMVar *a, ZMVar *r) { tl32::extract<days>(a, r); }
void extract_hour_tldh(ZMVar *a, ZMVar *r) { tl32::extract<hours>(a, r); }

void str_to_tldh(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tldh>(s, prec, r); }
void tld_to_tldh(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 24, 1, 24, 7); }
void tlh_to_tldh(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 24, 7); }
