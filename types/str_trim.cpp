// TRIM, LTRIM and RTRIM: removing spaces, a set of characters or one
// character from either side of a text.
//
// The set trim worker removes whole characters of the session set only:
// from the right it walks back over the text's own character boundaries,
// so a set letter never strips the trail byte of a GBK character.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "types/str_func_int.h"
#include "types/str_type.h"

namespace {

// A set character of this many bytes or more never matches.
constexpr uint32_t TRIM_CHAR_MAX = 6;

// A character of the set: byte offset and length.
struct SetChar {
  uint32_t off;
  uint32_t len;
};

}  // namespace

uint32_t str_trim(const char *text, uint32_t len, const char *set, uint32_t setlen, bool left) {
  const CharSet *cs = sf_cs();
  const char *e = text + len, *se = set + setlen;
  size_t nset = sf_numchars(cs, set, se);
  if (nset == 0 || len == 0) return left ? 0 : len;
  MemCtx *mem = curr_mem();
  SetChar *chars = (SetChar *)mc_alloc(mem, (uint32_t)(nset * sizeof(SetChar)));
  size_t i = 0;
  for (const char *p = set; p < se; ++i) {
    chars[i] = {(uint32_t)(p - set), sf_step(cs, p, se)};
    p += chars[i].len;
  }

  uint32_t pos;
  if (left) {
    pos = 0;
    for (size_t c = 0; c < nset;) {
      const SetChar &sc = chars[c];
      uint32_t from = pos;
      while (sc.len < TRIM_CHAR_MAX && len - pos >= sc.len &&
             sf_step(cs, text + pos, e) == sc.len && memcmp(text + pos, set + sc.off, sc.len) == 0)
        pos += sc.len;
      c = pos != from ? 0 : c + 1;
    }
  } else {
    // The text's character boundaries; index k is the end.
    uint32_t *offs = nullptr;
    size_t k = len;
    if (sf_multibyte(cs)) {
      offs = (uint32_t *)mc_alloc(mem, (len + 1) * (uint32_t)sizeof(uint32_t));
      k = 0;
      for (const char *p = text; p < e; p += sf_step(cs, p, e)) offs[k++] = (uint32_t)(p - text);
      offs[k] = len;
    }
    auto at = [&](size_t j) { return offs ? offs[j] : (uint32_t)j; };
    for (size_t c = 0; c < nset;) {
      const SetChar &sc = chars[c];
      size_t from = k;
      while (k > 0 && sc.len < TRIM_CHAR_MAX && at(k) - at(k - 1) == sc.len &&
             memcmp(text + at(k - 1), set + sc.off, sc.len) == 0)
        --k;
      c = k != from ? 0 : c + 1;
    }
    pos = at(k);
    if (offs) mc_free(mem, offs);
  }
  mc_free(mem, chars);
  return pos;
}

namespace {

void trim_side(ZMVar *a, ZMVar *r, const char *set, uint32_t setlen, bool left) {
  const char *t = var_ptr(a);
  uint32_t len = var_len(a);
  uint32_t pos = str_trim(t, len, set, setlen, left);
  if (left)
    SetStr(r, t + pos, len - pos);
  else
    SetStr(r, t, pos);
}

}  // namespace

void str_trim(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  const char *b = var_ptr(a), *e = b + var_len(a);
  // A space byte is never part of a multi-byte character of any set.
  while (e > b && e[-1] == ' ') --e;
  while (b < e && *b == ' ') ++b;
  SetStr(r, b, (uint32_t)(e - b));
}

void str_ltrim(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || (var_len(a) == 0 && empty_str_as_null)) return var_set_null(r);
  trim_side(a, r, " ", 1, true);
}

void str_rtrim(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || (var_len(a) == 0 && empty_str_as_null)) return var_set_null(r);
  trim_side(a, r, " ", 1, false);
}

void str_ltrim2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  if ((var_len(a) == 0 || var_len(a + 1) == 0) && empty_str_as_null) return var_set_null(r);
  trim_side(a, r, var_ptr(a + 1), var_len(a + 1), true);
}

void str_rtrim2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  if ((var_len(a) == 0 || var_len(a + 1) == 0) && empty_str_as_null) return var_set_null(r);
  trim_side(a, r, var_ptr(a + 1), var_len(a + 1), false);
}

void str_trim2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  const char *c = var_ptr(a + 1);
  uint32_t clen = var_len(a + 1);
  // Error 978: the second operand must be exactly one character.
  if (clen > 0 && sf_step(sf_cs(), c, c + clen) != clen) zm_raise(ERROR, 978);
  const char *t = var_ptr(a);
  uint32_t len = var_len(a);
  uint32_t end = str_trim(t, len, c, clen, false);
  uint32_t start = str_trim(t, end, c, clen, true);
  SetStr(r, t + start, end - start);
}
