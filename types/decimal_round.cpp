// Rounding, truncation, ceiling and floor to a digit position, rescaling,
// the precision check, comparison and the integer test (decimal.h).
//
// The rounding family keeps the operand's scale: dropped digits become
// zeros. It reads the whole operand before writing, so it may run in place.
// A result that needs a power of ten beyond 128 bits (ceiling or rounding
// up near the top of the range, or past the 39th digit) sets the overflow
// mark and returns DEC_RANGE rather than wrapping.
#include "types/decimal_int.h"

using namespace dec;

namespace {

enum class Mode { trunc, round, ceil, floor };

int round_to(const void *a, int la, int digits, Decimal *out, Mode mode) {
  Num x = load(a, la);
  int64_t k = (int64_t)x.scale() - digits;
  if (k <= 0) {
    store(out, x.mag, x.flags);
    return DEC_OK;
  }
  bool up;  // whether 10^k is added to the truncated magnitude
  u128 rem, kept;
  if (k > 38) {  // 10^k exceeds every magnitude
    rem = x.mag;
    kept = 0;
    up = rem != 0 && ((mode == Mode::ceil && !x.neg()) || (mode == Mode::floor && x.neg()));
  } else {
    rem = x.mag % e10n[k];
    kept = x.mag - rem;
    switch (mode) {
      case Mode::trunc: up = false; break;
      case Mode::round: up = rem >= e5n[k]; break;
      case Mode::ceil: up = rem != 0 && !x.neg(); break;
      default: up = rem != 0 && x.neg(); break;
    }
  }
  if (up) {
    if (k > 38 || kept > ~(u128)0 - e10n[k]) {
      store(out, kept, (uint8_t)(x.flags | DEC_OVERFLOW));
      return DEC_RANGE;
    }
    kept += e10n[k];
  }
  store(out, kept, x.flags);
  return DEC_OK;
}

// Whether a magnitude exceeds the precision half of a word (1..38; none
// for 0 or above 38).
bool beyond_precision(u128 mag, int prec) {
  return prec > 0 && prec <= 38 && mag >= e10n[prec];
}

}  // namespace

int numeric_trunc(const void *a, int la, int digits, Decimal *out) {
  return round_to(a, la, digits, out, Mode::trunc);
}
int numeric_round(const void *a, int la, int digits, Decimal *out) {
  return round_to(a, la, digits, out, Mode::round);
}
int numeric_ceil(const void *a, int la, int digits, Decimal *out) {
  return round_to(a, la, digits, out, Mode::ceil);
}
int numeric_floor(const void *a, int la, int digits, Decimal *out) {
  return round_to(a, la, digits, out, Mode::floor);
}

int numeric_adj_scale(const void *a, int la, int32_t word, Decimal *out) {
  Num x = load(a, la);
  uint8_t keep = x.flags & (DEC_SIGN | DEC_OVERFLOW);
  int s = x.scale(), t = word & 0xffff;
  if (t == 0xffff) t = s;
  if (t > MAX_SCALE && t != s) {  // no image carries such a scale
    store(out, x.mag, (uint8_t)(x.flags | DEC_OVERFLOW));
    return DEC_RANGE;
  }
  u128 m = x.mag;
  if (t > s) {
    int j = fit_pow10(m, t - s);
    if (j < t - s) {
      store(out, m, (uint8_t)(keep | DEC_OVERFLOW | t));
      return DEC_RANGE;
    }
    if (m) m *= e10n[j];
  } else if (t < s) {
    m = div_pow10(m, s - t);
  }
  store(out, m, (uint8_t)(keep | t));
  if (word > 0xffff && beyond_precision(m, word >> 16)) return DEC_RANGE;
  return DEC_OK;
}

int check_numeric(const void *a, int la, int32_t word) {
  if (word < 0) return DEC_OK;
  return beyond_precision(load(a, la).mag, word >> 16) ? DEC_RANGE : DEC_OK;
}

int numeric_cmp(const void *a, int la, const void *b, int lb) {
  if (!a) return b ? 1 : 0;
  if (!b) return -1;
  Num x = load(a, la), y = load(b, lb);
  if (x.neg() != y.neg()) {
    if (x.mag == 0 && y.mag == 0) return 0;
    return x.neg() ? -1 : 1;
  }
  u128 ma = x.mag, mb = y.mag;
  int sa = x.scale(), sb = y.scale();
  int c;
  if (sa != sb) {
    u128 &up = sa < sb ? ma : mb;
    int d = sa < sb ? sb - sa : sa - sb;
    if (fit_pow10(up, d) < d) {  // the aligned one exceeds 128 bits
      c = sa < sb ? 1 : -1;
      return x.neg() ? -c : c;
    }
    if (up) up *= e10n[d];
  }
  c = ma < mb ? -1 : ma > mb ? 1 : 0;
  return x.neg() ? -c : c;
}

bool numeric_is_integer(const void *a, int la) {
  Num x = load(a, la);
  int s = x.scale();
  if (s == 0) return true;
  if (s > 38) return x.mag == 0;
  return x.mag % e10n[s] == 0;
}
