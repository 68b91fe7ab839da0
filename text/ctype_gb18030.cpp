// GB 18030 (also the gb13000 records): byte structure with two- and
// four-byte characters, decoding and encoding (tables for the BMP, the
// linear formula above it), the character handler and the
// gb18030_chinese_ci collation.
//
// Character: ASCII; lead 0x81-0xFE with second 0x40-0x7E / 0x80-0xFE; or
// lead 0x81-0xFE, 0x30-0x39, 0x81-0xFE, 0x30-0x39. The linear number of a
// four-byte sequence b1 b2 b3 b4 is
//   (b1 - 0x81) * 12600 + (b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
// from lead 0x90 on the code point is 0x10000 + that number less the
// number of 0x90 0x30 0x81 0x30. Sequences past U+10FFFF (after
// 0xE3 0x32 0x9A 0x35) are no characters: neither byte structure nor
// decoder accepts them.
#include <algorithm>
#include <cstring>

#include "text/charset_int.h"

static inline bool in(uchar c, uchar lo, uchar hi) { return c >= lo && c <= hi; }

// Offset from U+10000 of a four-byte sequence with lead 0x90 or above.
static inline uint32_t supp_offset(const uchar *p) {
  return (p[0] - 0x90) * 12600 + (p[1] - 0x30) * 1260 + (p[2] - 0x81) * 10 + (p[3] - 0x30);
}
inline constexpr uint32_t kSuppLast = 0x10FFFF - 0x10000;

uint32_t ismbchar_gb18030(const CharSet *, const char *p, const char *e) {
  const uchar *s = (const uchar *)p;
  if (e - p < 2 || !in(s[0], 0x81, 0xFE)) return 0;
  if (in(s[1], 0x40, 0x7E) || in(s[1], 0x80, 0xFE)) return 2;
  if (e - p >= 4 && in(s[1], 0x30, 0x39) && in(s[2], 0x81, 0xFE) && in(s[3], 0x30, 0x39) &&
      (s[0] < 0x90 || supp_offset(s) <= kSuppLast))
    return 4;
  return 0;
}

static size_t zm_well_formed_len_gb18030(const CharSet *cs, const char *b, const char *e,
                                         size_t n, int *err) {
  return wfl_by_ismbchar(ismbchar_gb18030, cs, b, e, n, err);
}

static inline uint32_t linear(const uint8_t *p) {
  return (p[0] - 0x81) * 12600 + (p[1] - 0x30) * 1260 + (p[2] - 0x81) * 10 + (p[3] - 0x30);
}

static int zm_mb_wc_gb18030(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (p[0] < 0x80) {
    *wc = p[0];
    return 1;
  }
  if (p[0] == 0x80 || p[0] == 0xFF) return ZM_CS_ILSEQ2;
  if (e - p < 2) return ZM_CS_TOOSMALLN(2);
  if (in(p[1], 0x30, 0x39)) {
    if (e - p < 4 || !in(p[2], 0x81, 0xFE) || !in(p[3], 0x30, 0x39)) return ZM_CS_TOOSMALLN(2);
    if (p[0] <= 0x8F) {
      uint32_t idx = 23940 + linear(p);
      if (idx >= 65536) return ZM_CS_ILSEQ2;
      *wc = tab_gb18030_uni[idx];
      return *wc ? 4 : ZM_CS_ILSEQ2;
    }
    uint32_t off = supp_offset(p);
    if (off > kSuppLast) return ZM_CS_ILSEQ2;
    *wc = 0x10000 + off;
    return 4;
  }
  uint32_t idx;
  if (in(p[1], 0x40, 0x7E))
    idx = (p[0] - 0x81) * 63 + (p[1] - 0x40);
  else if (in(p[1], 0x80, 0xFE))
    idx = 7938 + (p[0] - 0x81) * 127 + (p[1] - 0x80);
  else
    return ZM_CS_ILSEQ2;
  *wc = tab_gb18030_uni[idx];
  return *wc ? 2 : ZM_CS_ILSEQ2;
}

static int zm_wc_mb_gb18030(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (wc < 0x80) {
    *p = (uint8_t)wc;
    return 1;
  }
  if (wc < 0x10000) {
    uint32_t code = wc < 0xFFFF ? tab_uni_gb18030[wc] : 0;
    if (!code) return ZM_CS_ILSEQ;
    if (code <= 0xFFFF) {
      if (e - p < 2) return ZM_CS_TOOSMALLN(2);
      p[0] = (uint8_t)(code >> 8);
      p[1] = (uint8_t)code;
      return 2;
    }
    if (e - p < 4) return ZM_CS_TOOSMALLN(2);
    p[0] = (uint8_t)(code >> 24);
    p[1] = (uint8_t)(code >> 16);
    p[2] = (uint8_t)(code >> 8);
    p[3] = (uint8_t)code;
    return 4;
  }
  if (wc > 0x10FFFF) return ZM_CS_ILSEQ;
  uint32_t r = wc - 0x10000;
  if (e - p < 4) return ZM_CS_TOOSMALLN(2);
  p[0] = (uint8_t)(0x90 + r / 12600);
  p[1] = (uint8_t)(0x30 + r % 12600 / 1260);
  p[2] = (uint8_t)(0x81 + r % 1260 / 10);
  p[3] = (uint8_t)(0x30 + r % 10);
  return 4;
}

// Weight of a multi-byte character: its bytes as a big-endian number, so
// every four-byte character weighs more than every two-byte one.
static inline uint32_t gb18030_weight(const uchar *p, uint32_t len) {
  uint32_t w = 0;
  for (uint32_t i = 0; i < len; ++i) w = w << 8 | p[i];
  return w;
}

static int gb18030_walk(const CharSet *cs, const uchar *a, size_t alen, const uchar *b,
                        size_t blen, size_t *walked) {
  const uchar *ea = a + alen, *eb = b + blen, *pa = a, *pb = b;
  size_t len = std::min(alen, blen);
  while (len) {
    // Both multi-byte: equal weights mean equal bytes, so both have la
    // bytes left and len >= la.
    uint32_t la = ismbchar_gb18030(cs, (const char *)pa, (const char *)ea);
    uint32_t lb = ismbchar_gb18030(cs, (const char *)pb, (const char *)eb);
    if (la && lb) {
      uint32_t wa = gb18030_weight(pa, la), wb = gb18030_weight(pb, lb);
      if (wa != wb) return wa > wb ? 1 : -1;
      pa += la;
      pb += lb;
      len -= la;
    } else if (la || lb) {
      return la ? 1 : -1;
    } else {
      if (*pa != *pb && cs->sort_order[*pa] != cs->sort_order[*pb])
        return (int)cs->sort_order[*pa] - (int)cs->sort_order[*pb];
      ++pa;
      ++pb;
      --len;
    }
  }
  *walked = pa - a;
  return 0;
}

static int zm_strnncoll_gb18030(const CharSet *cs, const char *a, size_t alen, const char *b,
                                size_t blen, bool b_is_prefix) {
  size_t walked;
  int r = gb18030_walk(cs, (const uchar *)a, alen, (const uchar *)b, blen, &walked);
  if (r) return r;
  return coll_len_order(alen, blen, b_is_prefix);
}

static int zm_strnncollsp_gb18030(const CharSet *cs, const char *a, size_t alen, const char *b,
                                  size_t blen) {
  size_t walked;
  int r = gb18030_walk(cs, (const uchar *)a, alen, (const uchar *)b, blen, &walked);
  if (r) return r;
  return coll_space_order((const uchar *)a, alen, (const uchar *)b, blen, walked);
}

static size_t zm_strnxfrm_gb18030(const CharSet *cs, uint8_t *dst, size_t dstlen,
                                  const char *src, size_t srclen) {
  const char *p = src, *e = src + srclen;
  size_t n = 0;
  while (p < e && n < dstlen) {
    uint32_t len = ismbchar_gb18030(cs, p, e);
    if (len) {
      for (uint32_t i = 0; i < len && n < dstlen; ++i) dst[n++] = (uint8_t)p[i];
      p += len;
    } else {
      dst[n++] = cs->sort_order[(uchar)*p++];
    }
  }
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

const CharsetHandler zm_charset_gb18030_handler = {
    nullptr, ismbchar_gb18030, zm_numchars_mb, zm_charpos_mb, zm_well_formed_len_gb18030,
    zm_lengthsp_8bit, zm_numcells_8bit, zm_mb_wc_gb18030, zm_wc_mb_gb18030, zm_caseup_str_mb,
    zm_casedn_str_mb, zm_caseup_mb, zm_casedn_mb, ZM_8BIT_NUMBER_SLOTS};

const CollationHandler zm_collation_gb18030_chinese_ci_handler = {
    nullptr,             zm_strnncoll_gb18030,  zm_strnncollsp_gb18030, zm_strnxfrm_gb18030,
    zm_strnxfrmlen_simple, zm_like_range_gb18030, zm_wildcmp_mb,       zm_strcasecmp_mb,
    zm_instr_mb,         zm_hash_sort_simple,   zm_propagate_simple};
