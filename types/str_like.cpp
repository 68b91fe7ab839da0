// LIKE and NOT LIKE over CHAR (str_type.h): the session collation's
// wildcard match with "_" (one character) and "%" (any sequence).
//
// Operands: subject, pattern, and the cell after them holding the ESCAPE
// text (NULL when the statement has none). The escape must be one byte
// (else error 962), and in the pattern it may only precede "_", "%" or
// itself (else error 973). The pattern is checked character by character:
// a trail byte of a multi-byte character that happens to equal the escape
// byte (0x5C inside many GBK characters) is no escape.
#include "base/err.h"
#include "text/charset.h"
#include "types/str_type.h"
#include "types/zm_var.h"

namespace {

// Length of the character at p: 1 for single-byte sets and bytes that do
// not start a multi-byte character.
uint32_t char_len(const CharSet *cs, const char *p, const char *e) {
  uint32_t n = cs->charset_handler->ismbchar ? cs->charset_handler->ismbchar(cs, p, e) : 0;
  return n ? n : 1;
}

void check_escapes(const CharSet *cs, const char *p, const char *e, char esc, ZMVar *r) {
  while (p < e) {
    uint32_t n = char_len(cs, p, e);
    if (n == 1 && *p == esc) {
      if (p + 1 >= e || (p[1] != '_' && p[1] != '%' && p[1] != esc)) {
        var_set_unknown(r);
        zm_raise(ERROR, 973);
      }
      p += 2;
      continue;
    }
    p += n;
  }
}

void like(ZMVar *a, ZMVar *r, bool negate) {
  if (var_is_null(&a[0]) || var_is_null(&a[1])) {
    var_set_unknown(r);
    return;
  }
  const CharSet *cs = str_sess_cs();
  const char *pat = var_ptr(&a[1]);
  const char *pat_end = pat + var_len(&a[1]);
  int esc = 0;
  if (!var_is_null(&a[2])) {
    if (var_len(&a[2]) != 1) {
      var_set_unknown(r);
      zm_raise(ERROR, 962);
    }
    esc = (unsigned char)var_ptr(&a[2])[0];
    check_escapes(cs, pat, pat_end, (char)esc, r);
  }
  const char *s = var_ptr(&a[0]);
  int m = cs->collation_handler->wildcmp(cs, s, s + var_len(&a[0]), pat, pat_end, esc, '_', '%');
  var_set_bool(r, (m == 0) != negate);
}

}  // namespace

void str_like(ZMVar *a, ZMVar *r) { like(a, r, false); }
void str_notlike(ZMVar *a, ZMVar *r) { like(a, r, true); }
