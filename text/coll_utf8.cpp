// The utf8_general_ci collation: characters compare by the sort weights of
// the Unicode case pages (case- and accent-insensitive); a byte that does
// not decode sorts after every character.
#include <algorithm>
#include <cstring>

#include "text/charset_int.h"

static inline int sign_of(ptrdiff_t d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

// A byte that does not decode is a unit of its own, weighing more than
// every character (weights stay within 0x10FFFF). Each text is cut into
// units on its own, so the walk compares two weight sequences and the
// order is total also over such bytes.
static inline uint32_t bad_weight(uint8_t byte) { return 0x110000u + byte; }

// Walks both texts while both have characters. Returns true with *res set
// when the walk decided (a weight or a byte difference).
static bool utf8_walk(const CharSet *cs, const uint8_t *&pa, const uint8_t *ea,
                      const uint8_t *&pb, const uint8_t *eb, int *res) {
  const UnicaseEntry *page0 = cs->unicase[0];
  const size_t same = ascii_common_prefix(pa, pb, (size_t)std::min(ea - pa, eb - pb));
  pa += same;
  pb += same;
  while (pa < ea && pb < eb) {
    if (*pa < 0x80 && *pb < 0x80) {   // ASCII: one byte, weight from page 0
      if (page0[*pa].sort != page0[*pb].sort) {
        *res = page0[*pa].sort > page0[*pb].sort ? 1 : -1;
        return true;
      }
      ++pa;
      ++pb;
      continue;
    }
    zm_wc_t wa, wb;
    int ra = zm_utf8_uni(cs, &wa, pa, ea), rb = zm_utf8_uni(cs, &wb, pb, eb);
    uint32_t xa = ra > 0 ? unicase_weight(cs, wa) : bad_weight(*pa);
    uint32_t xb = rb > 0 ? unicase_weight(cs, wb) : bad_weight(*pb);
    if (ra <= 0) ra = 1;
    if (rb <= 0) rb = 1;
    if (xa != xb) {
      *res = xa > xb ? 1 : -1;
      return true;
    }
    pa += ra;
    pb += rb;
  }
  return false;
}

static int zm_strnncoll_utf8(const CharSet *cs, const char *a, size_t alen, const char *b,
                             size_t blen, bool b_is_prefix) {
  const uint8_t *pa = (const uint8_t *)a, *ea = pa + alen, *pb = (const uint8_t *)b,
                *eb = pb + blen;
  int res;
  if (utf8_walk(cs, pa, ea, pb, eb, &res)) return res;
  if (b_is_prefix) return pb < eb ? -1 : 0;
  return sign_of((ea - pa) - (eb - pb));
}

static int zm_strnncollsp_utf8(const CharSet *cs, const char *a, size_t alen, const char *b,
                               size_t blen) {
  const uint8_t *pa = (const uint8_t *)a, *ea = pa + alen, *pb = (const uint8_t *)b,
                *eb = pb + blen;
  int res;
  if (utf8_walk(cs, pa, ea, pb, eb, &res)) return res;
  if (pa < ea) return cmp_rest_space(pa, ea, 1);
  return cmp_rest_space(pb, eb, -1);
}

static size_t zm_strnxfrm_utf8(const CharSet *cs, uint8_t *dst, size_t dstlen, const char *src,
                               size_t srclen) {
  const uint8_t *p = (const uint8_t *)src, *e = p + srclen;
  uint8_t *d = dst, *de = dst + dstlen;
  while (p < e && de - d >= 2) {
    zm_wc_t wc;
    int r = zm_utf8_uni(cs, &wc, p, e);
    if (r <= 0) break;
    uint32_t w = unicase_weight(cs, wc);
    if (w > 0xFFFF) w = 0xFFFD;
    *d++ = (uint8_t)(w >> 8);
    *d++ = (uint8_t)w;
    p += r;
  }
  while (de - d >= 2) {
    *d++ = 0x00;
    *d++ = 0x20;
  }
  if (d < de) *d++ = 0;
  return dstlen;
}

static size_t zm_strnxfrmlen_utf8(const CharSet *, size_t len) { return (len * 2 + 2) / 3; }

static void zm_hash_sort_utf8(const CharSet *cs, const char *key, size_t len, uint64_t *nr1,
                              uint64_t *nr2) {
  while (len && key[len - 1] == ' ') --len;
  const uint8_t *p = (const uint8_t *)key, *e = p + len;
  while (p < e) {
    zm_wc_t wc;
    int r = zm_utf8_uni(cs, &wc, p, e);
    if (r <= 0) break;
    uint32_t w = unicase_weight(cs, wc);
    hash_fold(nr1, nr2, w & 0xFF);
    hash_fold(nr1, nr2, (w >> 8) & 0xFF);
    p += r;
  }
}

static zm_wc_t lower_of(const CharSet *cs, zm_wc_t wc) {
  if (wc > 0xFFFF) return wc;
  const UnicaseEntry *page = cs->unicase[wc >> 8];
  return page ? page[wc & 0xFF].lower : wc;
}

// Lower-case code points of NUL-terminated texts, at most 3 bytes a
// character; from the first one that does not decode on, plain bytes.
static int zm_strcasecmp_utf8(const CharSet *cs, const char *a, const char *b) {
  const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
  while (*pa && *pb) {
    zm_wc_t wa, wb;
    int ra = zm_utf8_uni(cs, &wa, pa, pa + 3), rb = zm_utf8_uni(cs, &wb, pb, pb + 3);
    if (ra <= 0 || rb <= 0) return strcmp((const char *)pa, (const char *)pb);
    wa = lower_of(cs, wa);
    wb = lower_of(cs, wb);
    if (wa != wb) return wa > wb ? 1 : -1;
    pa += ra;
    pb += rb;
  }
  return (int)*pa - (int)*pb;
}

const CollationHandler zm_collation_utf8_general_ci_handler = {
    nullptr,            zm_strnncoll_utf8, zm_strnncollsp_utf8, zm_strnxfrm_utf8,
    zm_strnxfrmlen_utf8, zm_like_range_mb, zm_wildcmp_utf8,     zm_strcasecmp_utf8,
    zm_instr_mb,        zm_hash_sort_utf8, zm_propagate_complex};
