// The rounded fast division and the square root (decimal.h), for the
// variance and standard-deviation aggregates, and the base-10000 working
// form behind the division (numeric_var.h).
//
// numeric_div_fast is long division in base-10000 digits whose quotient
// digits are estimated with doubles from the leading digits; estimates may
// be off by a little, so the work digits are allowed to leave 0..9999 and
// are normalised only when the accumulated size of the quotient digits
// could overflow an int (the bound below). Enough guard digits are computed
// for the final rounding (half away from zero) to the requested places.
//
// numeric_sqrt is Newton's iteration at 28 places, truncated to 24 between
// steps, then rounded to 20.
//
// Memory: the digit buffers and the work array come from the current
// memory context and are given back before returning, also when an error
// unwinds through here.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/mem_ctx.h"
#include "types/decimal_int.h"
#include "types/numeric_var.h"

using namespace dec;

namespace {

constexpr int NBASE = NUMERIC_NBASE;
constexpr int HALF_NBASE = NBASE / 2;
// Work digits may grow up to this many times 9999 before an int overflows.
constexpr int MAX_BOUND = 214748;
// Newton steps are few (about log2 of the operand's size plus a handful);
// the cap only guards against two guesses taking turns forever.
constexpr int MAX_NEWTON = 1000;

int floor_div4(int x) { return x >= 0 ? x / 4 : -((-x + 3) / 4); }

// Frees on every exit, error unwinding included.
struct VarGuard {
  NumericVar *v;
  ~VarGuard() { free_var(v); }
};
struct BlockGuard {
  void *p;
  ~BlockGuard() {
    if (p) mc_free(mc_owner(p), p);
  }
};

// Carries the work digits div[lo .. hi] into 0..9999, from the end;
// returns the carry out of div[lo].
int carry_digits(int *div, int lo, int hi) {
  int carry = 0;
  for (int i = hi; i >= lo; --i) {
    int d = div[i] + carry;
    if (d < 0) {
      carry = -((-d - 1) / NBASE) - 1;
      d -= carry * NBASE;
    } else if (d >= NBASE) {
      carry = d / NBASE;
      d -= carry * NBASE;
    } else {
      carry = 0;
    }
    div[i] = d;
  }
  return carry;
}

// Rounds var to rscale decimal digits after the point, half away from zero
// (the sign is kept apart), then strips leading and trailing zero digits.
void round_var(NumericVar *var, int rscale) {
  int16_t *digits = var->digits;
  int di = (var->weight + 1) * 4 + rscale;
  if (di < 0) {
    var->ndigits = 0;
    var->weight = 0;
    var->sign = NUMERIC_POS;
    return;
  }
  int nd = (di + 3) / 4;
  di %= 4;
  if (nd < var->ndigits || (nd == var->ndigits && di > 0)) {
    var->ndigits = nd;
    int carry;
    if (di == 0) {
      carry = digits[nd] >= HALF_NBASE ? 1 : 0;
    } else {
      --nd;
      int p = round_powers[di];
      int extra = digits[nd] % p;
      digits[nd] = (int16_t)(digits[nd] - extra);
      carry = 0;
      if (extra >= p / 2) {
        int d = digits[nd] + p;
        if (d >= NBASE) {
          d -= NBASE;
          carry = 1;
        }
        digits[nd] = (int16_t)d;
      }
    }
    while (carry) {
      if (--nd < 0) {  // into the spare leading digit
        --var->digits;
        digits = var->digits;
        ++var->ndigits;
        ++var->weight;
        nd = 0;
      }
      int d = digits[nd] + 1;
      carry = d >= NBASE;
      digits[nd] = (int16_t)(carry ? d - NBASE : d);
    }
  }
  while (var->ndigits > 0 && var->digits[0] == 0) {
    ++var->digits;
    --var->weight;
    --var->ndigits;
  }
  while (var->ndigits > 0 && var->digits[var->ndigits - 1] == 0) --var->ndigits;
  if (var->ndigits == 0) {
    var->weight = 0;
    var->sign = NUMERIC_POS;
  }
}

// Writes var as text with r digits after the point, no more digits than
// str2numeric keeps (38 counted from the first non-zero integer digit, or
// from the point), and reads it back.
int var_to_decimal(const NumericVar *var, int r, Decimal *out) {
  if (var->weight > 40) {  // more than 38 integer digits
    store(out, 0, DEC_OVERFLOW);
    return DEC_RANGE;
  }
  char ip[4 * 42 + 8];
  int ni = 0;
  for (int w = var->weight, i = 0; w >= 0; --w, ++i) {
    int d = i < var->ndigits ? var->digits[i] : 0;
    ni += snprintf(ip + ni, 5, ni ? "%04d" : "%d", d);
  }
  if (ni > DEC_MAX_PREC) {
    store(out, 0, DEC_OVERFLOW);
    return DEC_RANGE;
  }
  int nf = r;
  if (nf > DEC_MAX_PREC - ni) nf = DEC_MAX_PREC - ni;
  char text[4 * 42 + DEC_MAX_PREC + 8];
  int n = 0;
  if (var->sign == NUMERIC_NEG) text[n++] = '-';
  if (ni == 0) text[n++] = '0';
  memcpy(text + n, ip, (size_t)ni);
  n += ni;
  if (nf > 0) {
    text[n++] = '.';
    for (int k = 0; k < nf; ++k) {
      int g = -1 - k / 4;                // weight of the group holding it
      int idx = var->weight - g;         // its index in digits
      int d = idx >= 0 && idx < var->ndigits ? var->digits[idx] : 0;
      static const int div10[4] = {1000, 100, 10, 1};
      text[n++] = (char)('0' + d / div10[k % 4] % 10);
    }
  }
  return str2numeric(text, n, out, DEC_UNCONSTRAINED);
}

}  // namespace

void alloc_var(NumericVar *var, int ndigits) {
  free_var(var);
  var->buf = (int16_t *)mc_alloc(curr_mem(), (uint32_t)(2 * ndigits + 2));
  var->buf[0] = 0;
  var->digits = var->buf + 1;
  var->ndigits = ndigits;
}

void free_var(NumericVar *var) {
  if (var->buf) mc_free(mc_owner(var->buf), var->buf);
  var->buf = nullptr;
  var->digits = nullptr;
  var->ndigits = 0;
}

const char *set_var_from_str(const char *str, const char *cp, NumericVar *dest) {
  (void)str;
  bool neg = false;
  if (*cp == '+' || *cp == '-') neg = *cp++ == '-';
  // Decimal digits, their decimal weight (exponent of the first) and scale.
  const char *first = cp;
  int ndec = 0, dweight = -1, dscale = 0;
  bool point = false;
  for (; (*cp >= '0' && *cp <= '9') || (*cp == '.' && !point); ++cp) {
    if (*cp == '.') {
      point = true;
      continue;
    }
    ++ndec;
    if (point)
      ++dscale;
    else
      ++dweight;
  }
  if (*cp == 'e' || *cp == 'E') {
    const char *ep = cp + 1;
    bool eneg = false;
    if (*ep == '+' || *ep == '-') eneg = *ep++ == '-';
    if (*ep >= '0' && *ep <= '9') {
      int e = 0;
      for (; *ep >= '0' && *ep <= '9'; ++ep)
        if (e < 100000) e = e * 10 + (*ep - '0');
      if (eneg) e = -e;
      dweight += e;
      dscale -= e;
      if (dscale < 0) dscale = 0;
      cp = ep;
    }
  }
  // Group by four around the point: pad in front so the first decimal
  // digit lands at its place inside its base-10000 digit.
  int weight = floor_div4(dweight);
  int pad = 3 - (dweight - 4 * weight);
  int total = (pad + ndec + 3) / 4;
  alloc_var(dest, total);
  memset(dest->digits, 0, (size_t)total * 2);
  int pos = pad;
  for (const char *p = first; p < cp && ndec > 0; ++p) {
    if (*p < '0' || *p > '9') continue;
    static const int mul[4] = {1000, 100, 10, 1};
    dest->digits[pos / 4] = (int16_t)(dest->digits[pos / 4] + (*p - '0') * mul[pos % 4]);
    ++pos;
    --ndec;
  }
  dest->weight = weight;
  dest->sign = neg ? NUMERIC_NEG : NUMERIC_POS;
  dest->dscale = dscale;
  while (dest->ndigits > 0 && dest->digits[0] == 0) {
    ++dest->digits;
    --dest->weight;
    --dest->ndigits;
  }
  while (dest->ndigits > 0 && dest->digits[dest->ndigits - 1] == 0) --dest->ndigits;
  if (dest->ndigits == 0) {
    dest->weight = 0;
    dest->sign = NUMERIC_POS;
  }
  return cp;
}

int numeric_div_fast(const void *a, const void *b, Decimal *out, int r) {
  if (r < 0) r = 0;
  int zscale = r > MAX_SCALE ? MAX_SCALE : r;
  char ta[DEC_TEXT_MAX], tb[DEC_TEXT_MAX];
  numeric2str(a, DEC_LEN, ta);
  numeric2str(b, DEC_LEN, tb);
  NumericVar v1{}, v2{}, res{};
  VarGuard g1{&v1}, g2{&v2}, g3{&res};
  set_var_from_str(ta, ta, &v1);
  set_var_from_str(tb, tb, &v2);
  if (v1.ndigits == 0) {
    store(out, 0, (uint8_t)zscale);
    return DEC_OK;
  }
  if (v2.ndigits == 0) {  // callers never divide a non-zero value by zero
    store(out, 0, DEC_OVERFLOW);
    return DEC_DIV_ZERO;
  }
  int n1 = v1.ndigits, n2 = v2.ndigits;
  const int16_t *d1 = v1.digits, *d2 = v2.digits;
  int res_weight = v1.weight - v2.weight + 1;
  int nq = res_weight + (r + 3) / 4 + 5;
  if (nq < 4) nq = 4;
  if (nq < n1) nq = n1;

  int *div = (int *)mc_alloc0(curr_mem(), (uint32_t)((nq + 1) * sizeof(int)));
  BlockGuard gd{div};
  for (int i = 0; i < n1; ++i) div[i + 1] = d1[i];

  double fdivisor = d2[0];
  for (int i = 1; i < 4; ++i) fdivisor = fdivisor * NBASE + (i < n2 ? d2[i] : 0);
  double inv = 1.0 / fdivisor;

  auto estimate = [&](int qi) {
    double f = 0;
    for (int i = 0; i < 4; ++i) f = f * NBASE + (qi + i <= nq ? div[qi + i] : 0);
    return (int)std::floor(f * inv);
  };

  int bound = 1;
  for (int qi = 0; qi < nq; ++qi) {
    int q = estimate(qi);
    if (q != 0) {
      bound += q < 0 ? -q : q;
      if (bound > MAX_BOUND) {
        div[qi] += carry_digits(div, qi + 1, nq);
        q = estimate(qi);
        bound = (q < 0 ? -q : q) + 1;
      }
      if (q != 0) {
        int stop = n2 < nq + 1 - qi ? n2 : nq + 1 - qi;
        for (int i = 0; i < stop; ++i) div[qi + i] -= q * d2[i];
      }
    }
    div[qi + 1] += div[qi] * NBASE;
    div[qi] = q;
  }
  div[nq] = (int)std::floor((double)div[nq] * NBASE * NBASE * NBASE * inv);

  // Digits into 0..9999; the quotient is below NBASE^(res_weight + 1), so
  // nothing carries out of div[0].
  carry_digits(div, 0, nq);
  alloc_var(&res, nq + 1);
  for (int i = 0; i <= nq; ++i) res.digits[i] = (int16_t)div[i];
  res.weight = res_weight;
  res.sign = v1.sign != v2.sign ? NUMERIC_NEG : NUMERIC_POS;
  res.dscale = r;
  round_var(&res, r);
  return var_to_decimal(&res, r, out);
}

int numeric_sqrt(const void *a, int la, Decimal *out) {
  Num x = load(a, la);
  if (x.mag == 0) {
    store(out, 0, 0);
    return DEC_OK;
  }
  Decimal xv, g, p, q, sum;
  store(&xv, x.mag, x.flags);
  Decimal half, two;
  store(&half, 5, 1);
  store(&two, 20, 1);
  numeric_mul(&xv, DEC_LEN, &half, DEC_LEN, &g);
  if (load(&g, DEC_LEN).mag == 0) g = xv;  // half of the smallest step: start at x
  for (int i = 0; i < MAX_NEWTON; ++i) {
    p = g;
    int st = numeric_div_fast(&xv, &p, &q, 28);
    if (st == DEC_OK) st = numeric_add(&p, DEC_LEN, &q, DEC_LEN, &sum);
    if (st == DEC_OK) st = numeric_div_fast(&sum, &two, &g, 28);
    if (st != DEC_OK) {
      store(out, 0, DEC_OVERFLOW);
      return st;
    }
    numeric_trunc(&g, DEC_LEN, 24, &g);
    if (numeric_cmp(&g, DEC_LEN, &p, DEC_LEN) == 0) break;
  }
  numeric_round(&g, DEC_LEN, 20, &g);
  g.flags &= (uint8_t)~DEC_SIGN;
  *out = g;
  return DEC_OK;
}
