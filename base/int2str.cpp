// Integer-to-text conversion of 64-bit values in radix 2 to 36.
//
// A positive radix writes the value as unsigned, a negative one as signed
// (with a leading '-'). Entry points: longlong2str, int2str (choice of digit
// case), longlong10_to_str / int10_to_str (decimal only), llstr.
// Destinations must hold the longest result: 64 binary digits, a '-' and the
// terminator (66 bytes); 21 bytes suffice for decimal.
#include "base/str_format.h"

#include <cstring>

namespace {

const char k_upper_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char k_lower_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Writes the digits of `u` in `radix` (2..36) and the terminator.
char *put_digits(uint64_t u, char *dst, unsigned radix, const char *digits) {
  char tmp[64];
  char *p = tmp + sizeof tmp;
  do {
    *--p = digits[u % radix];
    u /= radix;
  } while (u != 0);
  size_t n = (size_t)(tmp + sizeof tmp - p);
  memcpy(dst, p, n);
  dst[n] = '\0';
  return dst + n;
}

char *radix_to_str(int64_t val, char *dst, int radix, const char *digits) {
  uint64_t u = (uint64_t)val;
  if (radix < 0) {
    if (radix < -36 || radix > -2) return nullptr;
    radix = -radix;
    if (val < 0) {
      *dst++ = '-';
      u = 0 - u;  // also right for INT64_MIN
    }
  } else if (radix < 2 || radix > 36) {
    return nullptr;
  }
  return put_digits(u, dst, (unsigned)radix, digits);
}

char *decimal_to_str(int64_t val, char *dst, int radix) {
  uint64_t u = (uint64_t)val;
  if (radix < 0 && val < 0) {
    *dst++ = '-';
    u = 0 - u;
  }
  return put_digits(u, dst, 10, k_upper_digits);
}

}  // namespace

char *longlong2str(int64_t val, char *dst, int radix) {
  return radix_to_str(val, dst, radix, k_upper_digits);
}

char *int2str(int64_t val, char *dst, int radix, int upcase) {
  return radix_to_str(val, dst, radix, upcase ? k_upper_digits : k_lower_digits);
}

char *longlong10_to_str(int64_t val, char *dst, int radix) {
  return decimal_to_str(val, dst, radix);
}

char *int10_to_str(int64_t val, char *dst, int radix) {
  return decimal_to_str(val, dst, radix);
}

char *llstr(int64_t val, char *buf) {
  decimal_to_str(val, buf, -10);
  return buf;
}
