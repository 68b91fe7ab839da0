// Editing text: REPLACE, TRANSLATE, REVERSE / REVERSE_STR and STUFF.
//
// REPLACE compares ASCII letters without regard to case and matches whole
// characters of the session set only: a match starts and ends at character
// boundaries of the text, and only one-byte characters are case-folded, so
// GBK characters whose trail bytes are ASCII letters are never split.
#include "base/mem_ctx.h"
#include "types/str_func_int.h"
#include "types/str_type.h"

namespace {

// Length of the match of `s` at byte `pos` of the text, 0 for none.
uint32_t replace_match(const CharSet *cs, const char *t, const char *e, const char *s,
                       uint32_t slen) {
  if ((size_t)(e - t) < slen) return 0;
  const char *se = s + slen, *p = t;
  for (const char *q = s; q < se;) {
    uint32_t lt = sf_step(cs, p, e), ls = sf_step(cs, q, se);
    if (lt != ls) return 0;
    if (ls == 1) {
      if (sf_ascii_up((uint8_t)*p) != sf_ascii_up((uint8_t)*q)) return 0;
    } else if (memcmp(p, q, ls) != 0) {
      return 0;
    }
    p += ls;
    q += ls;
  }
  return slen;
}

void replace(ZMVar *a, ZMVar *r, const char *rep, uint32_t rlen) {
  const char *t = var_ptr(a);
  uint32_t tlen = var_len(a);
  if (var_is_null(a + 1) || tlen == 0 || var_len(a + 1) == 0) return SetStr(r, t, tlen);
  const char *s = var_ptr(a + 1);
  uint32_t slen = var_len(a + 1);
  const CharSet *cs = sf_cs();
  const char *e = t + tlen;

  // First pass sizes the result exactly, the second writes it.
  uint64_t hits = 0;
  for (const char *p = t; p < e;) {
    uint32_t m = replace_match(cs, p, e, s, slen);
    if (m) {
      ++hits;
      p += m;
    } else {
      p += sf_step(cs, p, e);
    }
  }
  if (hits == 0) return SetStr(r, t, tlen);
  uint64_t total = tlen - hits * slen + hits * rlen;
  char *out = sf_reserve(r, total), *o = out;
  for (const char *p = t; p < e;) {
    uint32_t m = replace_match(cs, p, e, s, slen);
    if (m) {
      memcpy(o, rep, rlen);
      o += rlen;
      p += m;
    } else {
      uint32_t l = sf_step(cs, p, e);
      memcpy(o, p, l);
      o += l;
      p += l;
    }
  }
  sf_done(r, (uint32_t)total);
}

}  // namespace

void str_replace(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  if (var_is_null(a + 2)) return replace(a, r, "", 0);
  replace(a, r, var_ptr(a + 2), var_len(a + 2));
}

void str_replace2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  replace(a, r, "", 0);
}

void str_translate(ZMVar *a, ZMVar *r) {
  for (int i = 0; i < 3; ++i)
    if (var_is_null(a + i) || var_len(a + i) == 0) return var_set_null(r);
  const CharSet *cs = sf_cs();
  const char *t = var_ptr(a), *te = t + var_len(a);
  const char *f = var_ptr(a + 1), *fe = f + var_len(a + 1);
  const char *to = var_ptr(a + 2), *toe = to + var_len(a + 2);

  // Byte offsets of the to-characters (one more entry for the end), and
  // for one-byte characters the first from-index in a table.
  MemCtx *mem = curr_mem();
  size_t nto = sf_numchars(cs, to, toe);
  uint32_t *toff = (uint32_t *)mc_alloc(mem, (uint32_t)((nto + 1) * sizeof(uint32_t)));
  size_t j = 0;
  for (const char *p = to; p < toe; p += sf_step(cs, p, toe)) toff[j++] = (uint32_t)(p - to);
  toff[nto] = (uint32_t)(toe - to);
  int32_t first1[256];
  for (int32_t &x : first1) x = -1;
  j = 0;
  for (const char *p = f; p < fe; ++j) {
    uint32_t l = sf_step(cs, p, fe);
    if (l == 1 && first1[(uint8_t)*p] < 0) first1[(uint8_t)*p] = (int32_t)j;
    p += l;
  }
  // The from-index of the character at p (length l), -1 when absent.
  auto lookup = [&](const char *p, uint32_t l) -> int64_t {
    if (l == 1) return first1[(uint8_t)*p];
    size_t k = 0;
    for (const char *q = f; q < fe; ++k) {
      uint32_t lq = sf_step(cs, q, fe);
      if (lq == l && memcmp(q, p, l) == 0) return (int64_t)k;
      q += lq;
    }
    return -1;
  };
  // Bytes written for the character at p: kept, replaced or dropped.
  auto out_of = [&](const char *p, uint32_t l, const char **src) -> uint32_t {
    int64_t k = lookup(p, l);
    if (k < 0) {
      *src = p;
      return l;
    }
    if ((size_t)k >= nto) return 0;
    *src = to + toff[k];
    return toff[k + 1] - toff[k];
  };

  uint64_t total = 0;
  const char *src = nullptr;
  for (const char *p = t; p < te;) {
    uint32_t l = sf_step(cs, p, te);
    total += out_of(p, l, &src);
    p += l;
  }
  char *out = sf_reserve(r, total), *o = out;
  for (const char *p = t; p < te;) {
    uint32_t l = sf_step(cs, p, te);
    uint32_t n = out_of(p, l, &src);
    memcpy(o, src, n);
    o += n;
    p += l;
  }
  mc_free(mem, toff);
  sf_done(r, (uint32_t)total);
}

void str_reverse(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) return var_set_null(r);
  const CharSet *cs = sf_cs();
  const char *t = var_ptr(a);
  uint32_t len = var_len(a);
  if (len == 0) return sf_set_empty(r);
  char *out = sf_reserve(r, len);
  const char *e = t + len;
  if (sf_multibyte(cs)) {
    char *o = out + len;
    for (const char *p = t; p < e;) {
      uint32_t l = sf_step(cs, p, e);
      o -= l;
      memcpy(o, p, l);
      p += l;
    }
  } else {
    for (uint32_t i = 0; i < len; ++i) out[i] = t[len - 1 - i];
  }
  sf_done(r, len);
}

void str_stuff(ZMVar *a, ZMVar *r) {
  for (int i = 0; i < 4; ++i)
    if (var_is_null(a + i)) return var_set_null(r);
  const CharSet *cs = sf_cs();
  const char *t = var_ptr(a), *e = t + var_len(a);
  int64_t len = var_len(a), start = sf_int(a + 1), dlen = sf_int(a + 2);
  int64_t o = start - 1, d = dlen;
  if (sf_multibyte(cs)) {
    if (o > 0) o = (int64_t)sf_charpos(cs, t, e, (size_t)o);
    if (o >= 0 && o < len && d > 0) d = (int64_t)sf_charpos(cs, t + o, e, (size_t)d);
  }
  if (d <= 0 || o < 0 || o >= len) return SetStr(r, t, (uint32_t)len);
  const char *ins = var_ptr(a + 3);
  uint32_t ilen = var_len(a + 3);
  int64_t tail = d >= len - o ? 0 : len - o - d;
  uint64_t total = (uint64_t)o + ilen + (uint64_t)tail;
  char *out = sf_reserve(r, total);
  memcpy(out, t, (size_t)o);
  memcpy(out + o, ins, ilen);
  memcpy(out + o + ilen, e - tail, (size_t)tail);
  sf_done(r, (uint32_t)total);
}
