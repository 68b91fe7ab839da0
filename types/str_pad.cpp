// Filling and repeating: LPAD, RPAD, SPACE and REPLICATE.
//
// Results are sized exactly (whole pad copies, then the bytes of the pad's
// first characters) in 64-bit arithmetic; a result that would not fit a
// cell raises error 963 before anything is allocated.
#include "base/err.h"
#include "base/setup.h"
#include "types/str_func_int.h"
#include "types/str_type.h"

namespace {

// The largest SPACE; above it the result is NULL.
constexpr int64_t SPACE_MAX = 60000;

void pad(ZMVar *a, ZMVar *r, bool left, bool with_pad) {
  if (var_is_null(a) || var_is_null(a + 1) || (with_pad && var_is_null(a + 2)))
    return var_set_null(r);
  const char *t = var_ptr(a);
  uint32_t tlen = var_len(a);
  const char *p = with_pad ? var_ptr(a + 2) : " ";
  uint32_t plen = with_pad ? var_len(a + 2) : 1;
  if (empty_str_as_null && (tlen == 0 || plen == 0)) return var_set_null(r);

  const CharSet *cs = sf_cs();
  int64_t given = sf_int(a + 1);
  int64_t w = given < 0 ? 0 : given;
  int64_t k = (int64_t)sf_numchars(cs, t, t + tlen);
  if (w == k || plen == 0) return SetStr(r, t, tlen);
  if (k > w) {
    size_t n = given > 0 ? sf_charpos(cs, t, t + tlen, (size_t)w) : 0;
    if (n == 0) return empty_str_as_null ? var_set_null(r) : sf_set_empty(r);
    return SetStr(r, t, (uint32_t)n);
  }

  uint64_t add = (uint64_t)(w - k);
  uint64_t pchars = sf_numchars(cs, p, p + plen);
  uint64_t copies = add / pchars;
  size_t rest = sf_charpos(cs, p, p + plen, (size_t)(add % pchars));
  uint64_t fill = copies * plen + rest;   // at most 2^31 copies of < 2^28 bytes
  char *out = sf_reserve(r, fill + tlen);
  char *f = left ? out : out + tlen;
  if (plen == 1) {
    memset(f, *p, fill);
  } else {
    char *q = f;
    for (uint64_t i = 0; i < copies; ++i, q += plen) memcpy(q, p, plen);
    memcpy(q, p, rest);
  }
  memcpy(left ? out + fill : out, t, tlen);
  sf_done(r, (uint32_t)(fill + tlen));
}

}  // namespace

void str_lpad2(ZMVar *a, ZMVar *r) { pad(a, r, true, false); }
void str_rpad2(ZMVar *a, ZMVar *r) { pad(a, r, false, false); }
void str_lpad3(ZMVar *a, ZMVar *r) { pad(a, r, true, true); }
void str_rpad3(ZMVar *a, ZMVar *r) { pad(a, r, false, true); }

void str_space(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) zm_raise(ERROR, 578);
  int64_t n = sf_int(a);
  if (n > SPACE_MAX) return var_set_null(r);
  if (n <= 0) return sf_set_empty(r);
  char *out = sf_reserve(r, (uint64_t)n);
  memset(out, ' ', (size_t)n);
  sf_done(r, (uint32_t)n);
}

void str_replicate(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  int64_t count = sf_int(a + 1);
  if (count <= 0) return var_set_null(r);
  const char *t = var_ptr(a);
  uint64_t len = var_len(a);
  if (len == 0) return sf_set_empty(r);
  // count < 2^63 and len < 2^28: test before multiplying.
  if ((uint64_t)count > VAR_MAX_LEN / len) zm_raise(ERROR, 963);
  uint64_t total = len * (uint64_t)count;
  char *out = sf_reserve(r, total);
  for (uint64_t i = 0; i < (uint64_t)count; ++i) memcpy(out + i * len, t, len);
  sf_done(r, (uint32_t)total);
}
