// INTERVAL YEAR TO MONTH (type id 16): a count of months (tl_type.h).
// Text "[-]y-mm"; the parser's default lead is 8, the converters' 9.
// Converters into it: from INTERVAL YEAR and the month-counting types.
#include <cstdio>

#include "types/tl32_family.h"

// [blanks][sign][blanks]years['-'[months]][blanks]; no blank before the
// '-', months 0..11.
int str2tlym(const char *p, int prec) {
  bool neg = tl_read_sign(p);
  int64_t y = tl_read_digits(p, tl_lead(prec, 8)), m = 0;
  if (*p == '-') {
    ++p;
    m = tl_read_digits(p, 2);
  }
  tl_skip_spaces(p);
  if (*p || m > 11) tl_text_error(*p);
  int64_t n = tl_mul<int64_t>(y, 12) + m;
  return tl_narrow<int32_t>(neg ? -n : n);
}

int tlym2str(int n, char *buf) {
  int64_t m = tl32::mag(n);
  return snprintf(buf, 64, n < 0 ? "-%lld-%02lld" : "%lld-%02lld", (long long)(m / 12),
                  (long long)(m % 12));
}

TL32_FAMILY(tlym, tlym2str)
void tlym_to_char(ZMVar *a, ZMVar *r) { tl32::to_char<tlym2str>(a, r); }

namespace {
int32_t years(int32_t n) { return n / 12; }
int32_t months(int32_t n) { return n % 12; }
}  // namespace
void extract_year_tlym(ZMVar *a, ZMVar *r) { tl32::extract<years>(a, r); }
void extract_mon_tlym(ZMVar *a, ZMVar *r) { tl32::extract<months>(a, r); }

void str_to_tlym(ZMVar *s, int32_t prec, ZMVar *r) { tl32::from_text<str2tlym>(s, prec, r); }
void tly_to_tlym(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 12, 1, 12, 9); }
void tlmonum_to_tlym(ZMVar *s, int32_t prec, ZMVar *r) { tl32::convert(s, prec, r, 1, 1, 12, 9); }
