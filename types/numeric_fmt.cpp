// NUMERIC format models: TO_CHAR(NUMERIC, model) and its inverse
// TO_NUMBER(CHAR, model) (numeric_type.h).
//
// A model is at most 47 characters (a longer one is cut) of these elements:
//   9 0     digit positions; unfilled 9s left of the number become blanks,
//           unfilled positions from the leftmost 0 to the number become 0
//   . D     the point (one, with a digit position on each side)
//   , G     a group separator, written ","; only left of the point
//   $       a dollar sign before the number (one)
//   S       the sign "+" or "-", first or last (one); FM may precede it
//   FM      fill mode: no blanks in the result
//   B       accepted and ignored
//   blank   a blank position
// Anything else raises error 387 naming the model. A NULL model counts as
// an empty one, which has no digit position: every number overflows it.
//
// TO_CHAR rounds the value half away from zero to the model's places and
// lays its canonical text out from the right; a number with more integer
// characters (its "-" included) than the model has digit positions comes
// out as "#"s. TO_NUMBER reads what TO_CHAR writes with the same model, so
// TO_NUMBER(TO_CHAR(x, m), m) is x rounded to m's places; it also takes the
// text without its padding (leading zeros, blanks, trailing fraction
// digits), but every group separator, sign and "$" must stand where the
// model puts them, else error 71.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/err.h"
#include "types/decimal.h"
#include "types/numeric_int.h"
#include "types/numeric_type.h"
#include "types/zm_var.h"

namespace {

// "错误的格式字符串%s": the model as argument.
constexpr int ERR_NUM_FORMAT_MODEL = 387;
constexpr int MODEL_MAX = 47;

// One char per element: '9', '0', '.', ',', '$', 'S', 'F' (FM), 'B', ' '.
struct Model {
  char el[MODEL_MAX];
  int n = 0;
  int point = -1;     // element index of the point
  int nint = 0;       // digit positions before the point (all without one)
  int nfrac = 0;      // digit positions after it
  bool dollar = false, sign = false, sign_end = false, fm = false;
};

bool is_pos(char e) { return e == '9' || e == '0'; }

// The result is left NULL, as for every failed call of the family.
void bad_model(const std::string &text, ZMVar *r) {
  var_set_null(r);
  zm_raise(ERROR, ERR_NUM_FORMAT_MODEL, text.c_str());
}

void read_model(const ZMVar *m, Model *f, ZMVar *r) {
  std::string text;
  if (m && !var_is_null(m))
    text.assign(var_ptr(m), var_len(m) < (uint32_t)MODEL_MAX ? var_len(m) : MODEL_MAX);
  int sign_at = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i], e = c;
    switch (c) {
      case '9':
      case '0':
        ++(f->point < 0 ? f->nint : f->nfrac);
        break;
      case '.':
      case 'D':
        if (f->point >= 0) bad_model(text, r);
        f->point = f->n;
        e = '.';
        break;
      case ',':
      case 'G':
        if (f->point >= 0) bad_model(text, r);
        e = ',';
        break;
      case '$':
        if (f->dollar) bad_model(text, r);
        f->dollar = true;
        break;
      case 'S':
        if (f->sign) bad_model(text, r);
        f->sign = true;
        sign_at = f->n;
        break;
      case 'F':
        if (i + 1 >= text.size() || text[i + 1] != 'M') bad_model(text, r);
        ++i;
        f->fm = true;
        break;
      case 'B':
      case ' ':
        break;
      default:
        bad_model(text, r);
    }
    f->el[f->n++] = e;
  }
  if (f->sign) {
    bool first = true;
    for (int j = 0; j < sign_at; ++j) first = first && f->el[j] == 'F';
    f->sign_end = sign_at == f->n - 1 && !first;
    if (!first && sign_at != f->n - 1) bad_model(text, r);
  }
  if (f->point >= 0 && (f->nint == 0 || f->nfrac == 0)) bad_model(text, r);
}

// The text of a CHAR cell up to its first zero byte.
uint32_t text_len(const ZMVar *s) {
  const void *nul = memchr(var_ptr(s), 0, var_len(s));
  return nul ? (uint32_t)((const char *)nul - var_ptr(s)) : var_len(s);
}

// TO_CHAR's layout of the canonical text t (already rounded to f.nfrac
// places) into out; returns the length.
int lay_out(const Model &f, const char *t, int tl, char *out) {
  bool neg = t[0] == '-';
  const char *dot = (const char *)memchr(t, '.', (size_t)tl);
  int k = dot ? (int)(dot - t) : tl;  // characters before the point, "-" too
  const char *idig = t + (neg ? 1 : 0);
  int ilen = k - (neg ? 1 : 0);
  const char *frac = dot ? dot + 1 : t + tl;
  int flen = (int)(t + tl - frac);

  if (k > f.nint) {
    int n = f.point >= 0 ? k + f.nfrac + 1 : k;
    memset(out, '#', (size_t)n);
    return n;
  }
  // Built from the right; every element adds at most one character, and
  // point, signs and "$" add four more.
  char buf[2 * MODEL_MAX + 8];
  int pos = (int)sizeof buf;
  if (f.sign_end) buf[--pos] = neg ? '-' : '+';
  if (f.point >= 0) {
    int fn = 0, fi = 0;
    for (int e = f.point + 1; e < f.n; ++e)
      if (is_pos(f.el[e]) || f.el[e] == ' ') ++fn;
    pos -= fn;
    for (int e = f.point + 1, w = pos; e < f.n; ++e) {
      if (is_pos(f.el[e]))
        buf[w++] = fi < flen ? frac[fi++] : '0';
      else if (f.el[e] == ' ')
        buf[w++] = ' ';
    }
    buf[--pos] = '.';
  }
  // The integer digits, right to left along the model.
  int e = (f.point >= 0 ? f.point : f.n) - 1;
  for (int di = ilen - 1; e >= 0 && di >= 0; --e) {
    char c = f.el[e];
    if (is_pos(c))
      buf[--pos] = idig[di--];
    else if (c == ',' || c == ' ')
      buf[--pos] = c;
  }
  // Unfilled positions: zeros down to the leftmost 0, blanks beyond it.
  int blanks = 0;
  if (f.nint > k && e >= 0) {
    int z = -1;
    for (int j = 0; j <= e && z < 0; ++j)
      if (f.el[j] == '0') z = j;
    if (z >= 0) {
      for (int j = e; j >= z; --j) {
        char c = f.el[j];
        if (is_pos(c))
          buf[--pos] = '0';
        else if (c == ',' || c == ' ')
          buf[--pos] = c;
      }
      e = z - 1;
    }
    for (int j = e; j >= 0; --j)
      if (f.el[j] == '9' || f.el[j] == ',' || f.el[j] == ' ') ++blanks;
  }
  if (f.dollar) buf[--pos] = '$';
  if (f.sign && !f.sign_end)
    buf[--pos] = neg ? '-' : '+';
  else if (!f.sign && neg)
    buf[--pos] = '-';
  while (blanks-- > 0) buf[--pos] = ' ';
  int n = (int)sizeof buf - pos;
  memcpy(out, buf + pos, (size_t)n);
  return n;
}

// Matches the text of a number against the model and writes it as plain
// decimal text ("-", integer digits, ".", fraction digits) into out;
// false when the text does not match. Blank positions of the model are
// optional in the text (FM drops them, and leading or trailing blanks are
// padding).
bool match_text(const Model &f, const char *s, int len, std::string *out) {
  int i = 0, end = len;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < end && blank(s[i])) ++i;
  while (end > i && blank(s[end - 1])) --end;
  bool neg = false;
  if (f.sign && !f.sign_end) {
    if (i >= end || (s[i] != '+' && s[i] != '-')) return false;
    neg = s[i++] == '-';
  } else if (!f.sign && i < end && s[i] == '-') {
    neg = true;
    ++i;
  }
  if (f.dollar) {
    if (i >= end || s[i] != '$') return false;
    ++i;
  }
  if (f.sign_end) {
    if (end <= i || (s[end - 1] != '+' && s[end - 1] != '-')) return false;
    neg = s[--end] == '-';
  }
  const char *dot = (const char *)memchr(s + i, '.', (size_t)(end - i));
  int iend = dot ? (int)(dot - s) : end;
  if (dot && f.point < 0) return false;

  // Integer part, right to left along the model's elements before its point.
  std::string idig;
  int j = iend - 1;
  for (int e = (f.point >= 0 ? f.point : f.n) - 1; e >= 0 && j >= i; --e) {
    char c = f.el[e];
    if (is_pos(c)) {
      if (s[j] < '0' || s[j] > '9') return false;
      idig.insert(idig.begin(), s[j--]);
    } else if (c == ',') {
      if (s[j--] != ',') return false;
    } else if (c == ' ') {
      if (s[j] == ' ') --j;
    }
  }
  if (j >= i) return false;  // more characters than the model places

  // Fraction, left to right along the elements after the point.
  std::string fdig;
  if (dot) {
    int p = iend + 1;
    for (int e = f.point + 1; e < f.n && p < end; ++e) {
      char c = f.el[e];
      if (is_pos(c)) {
        if (s[p] < '0' || s[p] > '9') return false;
        fdig += s[p++];
      } else if (c == ' ') {
        if (s[p] == ' ') ++p;
      }
    }
    if (p < end) return false;
  }
  if (idig.empty() && fdig.empty()) return false;
  *out = neg ? "-" : "";
  *out += idig.empty() ? "0" : idig;
  if (!fdig.empty()) *out += "." + fdig;
  return true;
}

}  // namespace

void numeric_to_str2(ZMVar *a, ZMVar *r) {
  if (var_is_null(&a[0])) {
    var_set_null(r);
    return;
  }
  Model f;
  read_model(&a[1], &f, r);
  NumImg x(&a[0]);
  Decimal d;
  numeric_round(x.p(), x.len(), f.nfrac, &d);
  char t[DEC_TEXT_MAX];
  int tl = numeric2str(&d, DEC_LEN, t);
  char out[DEC_TEXT_MAX + 2 * MODEL_MAX + 8];
  int n = lay_out(f, t, tl, out);
  if (f.fm) {
    int w = 0;
    for (int i = 0; i < n; ++i)
      if (out[i] != ' ') out[w++] = out[i];
    n = w;
  }
  SetData(r, out, (uint32_t)n);
}

// The model is read before the text, so a malformed model is reported
// whatever the text holds; a NULL or empty text gives NULL first, as a NULL
// value does for TO_CHAR.
void str_to_number2(ZMVar *a, ZMVar *r) {
  if (var_is_null(&a[0]) || var_len(&a[0]) == 0) {
    var_set_null(r);
    return;
  }
  Model f;
  read_model(&a[1], &f, r);
  std::string plain;
  Decimal d;
  int st = DEC_FORMAT;
  if (match_text(f, var_ptr(&a[0]), (int)text_len(&a[0]), &plain))
    st = str2numeric(plain.data(), (int)plain.size(), &d, DEC_UNCONSTRAINED);
  if (st != DEC_OK) {
    var_set_null(r);
    numeric_raise(st);
  }
  var_set_decimal(r, &d);
}
