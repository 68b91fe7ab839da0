// GBK: byte structure, decoding and encoding through the generated tables,
// the character handler and the gbk_chinese_ci collation (single bytes
// through sort_order, two-byte characters by their gbk_order rank).
//
// Character: ASCII, or lead 0x81-0xFE with second 0x40-0x7E / 0x80-0xFE.
#include <algorithm>
#include <cstring>

#include "text/charset_int.h"

static inline bool gbk_head(uchar c) { return c >= 0x81 && c <= 0xFE; }
static inline bool gbk_tail(uchar c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}

uint32_t ismbchar_gbk(const CharSet *, const char *p, const char *e) {
  return e - p >= 2 && gbk_head((uchar)p[0]) && gbk_tail((uchar)p[1]) ? 2 : 0;
}

static size_t zm_well_formed_len_gbk(const CharSet *cs, const char *b, const char *e, size_t n,
                                     int *err) {
  return wfl_by_ismbchar(ismbchar_gbk, cs, b, e, n, err);
}

static int zm_mb_wc_gbk(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (p[0] < 0x80) {
    *wc = p[0];
    return 1;
  }
  if (e - p < 2) return ZM_CS_TOOSMALLN(2);
  uint32_t code = (uint32_t)p[0] << 8 | p[1];
  *wc = code >= 0x8140 && code <= 0xFE4F ? tab_gbk_uni[code - 0x8140] : 0;
  return *wc ? 2 : ZM_CS_ILSEQ2;
}

static int zm_wc_mb_gbk(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (wc < 0x80) {
    *p = (uint8_t)wc;
    return 1;
  }
  uint16_t code = wc <= 0xFFFF ? map_lookup(tab_uni_gbk, 9, wc) : 0;
  if (!code) return ZM_CS_ILSEQ;
  if (e - p < 2) return ZM_CS_TOOSMALLN(2);
  p[0] = (uint8_t)(code >> 8);
  p[1] = (uint8_t)code;
  return 2;
}

// Weight of a two-byte character: its rank + 0x8100, above every byte.
static inline int gbk_weight(const uchar *p) {
  int idx = (p[0] - 0x81) * 190 + (p[1] - 0x40) - (p[1] >= 0x80 ? 1 : 0);
  return gbk_order[idx] + 0x8100;
}

// Walks both texts over the shorter length; the first different weights
// decide. *walked gets the bytes walked when nothing decided.
static int gbk_walk(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                    size_t *walked) {
  size_t len = std::min(alen, blen);
  const size_t same = ascii_common_prefix(a, b, len);
  const uchar *ea = a + alen, *eb = b + blen, *pa = a + same, *pb = b + same;
  len -= same;
  while (len) {
    // Each text is cut into characters on its own, so the walk compares
    // two weight sequences and the order is total also over bytes that do
    // not decode: a two-byte character outweighs any single byte.
    bool ma = ismbchar_gbk(cs, (const char *)pa, (const char *)ea) != 0;
    bool mb = ismbchar_gbk(cs, (const char *)pb, (const char *)eb) != 0;
    if (ma && mb) {
      int wa = gbk_weight(pa), wb = gbk_weight(pb);
      if (wa != wb) return wa - wb;
      pa += 2;
      pb += 2;
      len -= 2;
    } else if (ma || mb) {
      return ma ? 1 : -1;
    } else {
      int wa = cs->sort_order[*pa++], wb = cs->sort_order[*pb++];
      if (wa != wb) return wa - wb;
      --len;
    }
  }
  *walked = pa - a;
  return 0;
}

static int zm_strnncoll_gbk(const CharSet *cs, const char *a, size_t alen, const char *b,
                            size_t blen, bool b_is_prefix) {
  size_t walked;
  int r = gbk_walk(cs, (const uchar *)a, alen, (const uchar *)b, blen, &walked);
  if (r) return r;
  return coll_len_order(alen, blen, b_is_prefix);
}

static int zm_strnncollsp_gbk(const CharSet *cs, const char *a, size_t alen, const char *b,
                              size_t blen) {
  size_t walked;
  int r = gbk_walk(cs, (const uchar *)a, alen, (const uchar *)b, blen, &walked);
  if (r) return r;
  return coll_space_order((const uchar *)a, alen, (const uchar *)b, blen, walked);
}

static size_t zm_strnxfrm_gbk(const CharSet *cs, uint8_t *dst, size_t dstlen, const char *src,
                              size_t srclen) {
  const char *p = src, *e = src + srclen;
  size_t n = 0;
  while (p < e && n < dstlen) {
    if (ismbchar_gbk(cs, p, e)) {
      int w = gbk_weight((const uchar *)p);
      dst[n++] = (uint8_t)(w >> 8);
      if (n < dstlen) dst[n++] = (uint8_t)w;
      p += 2;
    } else {
      dst[n++] = cs->sort_order[(uchar)*p++];
    }
  }
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

const CharsetHandler zm_charset_gbk_handler = {
    nullptr, ismbchar_gbk, zm_numchars_mb, zm_charpos_mb, zm_well_formed_len_gbk,
    zm_lengthsp_8bit, zm_numcells_8bit, zm_mb_wc_gbk, zm_wc_mb_gbk, zm_caseup_str_mb,
    zm_casedn_str_mb, zm_caseup_mb, zm_casedn_mb, ZM_8BIT_NUMBER_SLOTS};

const CollationHandler zm_collation_gbk_chinese_ci_handler = {
    nullptr,         zm_strnncoll_gbk,    zm_strnncollsp_gbk, zm_strnxfrm_gbk,
    zm_strnxfrmlen_simple, zm_like_range_gbk, zm_wildcmp_mb,   zm_strcasecmp_mb,
    zm_instr_mb,     zm_hash_sort_simple, zm_propagate_simple};
