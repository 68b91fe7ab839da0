// Big5: byte structure, decoding and encoding through the generated tables
// (U+32A3 is written as 0xA1C0 outside the encode ranges), the character
// handler and the big5_chinese_ci collation (single bytes through
// sort_order, two-byte characters by their code).
//
// Character: ASCII, or lead 0xA1-0xF9 with second 0x40-0x7E / 0xA1-0xFE.
#include <algorithm>
#include <cstring>

#include "text/charset_int.h"

uint32_t ismbchar_big5(const CharSet *, const char *p, const char *e) {
  if (e - p < 2) return 0;
  uchar a = (uchar)p[0], b = (uchar)p[1];
  return a >= 0xA1 && a <= 0xF9 && ((b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE)) ? 2 : 0;
}

static size_t zm_well_formed_len_big5(const CharSet *cs, const char *b, const char *e, size_t n,
                                      int *err) {
  return wfl_by_ismbchar(ismbchar_big5, cs, b, e, n, err);
}

static int zm_mb_wc_big5(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (p[0] < 0x80) {
    *wc = p[0];
    return 1;
  }
  if (e - p < 2) return ZM_CS_TOOSMALLN(2);
  *wc = map_lookup(tab_big5_uni, 2, (uint32_t)p[0] << 8 | p[1]);
  return *wc ? 2 : ZM_CS_ILSEQ2;
}

static int zm_wc_mb_big5(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  if (wc < 0x80) {
    *p = (uint8_t)wc;
    return 1;
  }
  uint16_t code = wc == 0x32A3 ? 0xA1C0 : wc <= 0xFFFF ? map_lookup(tab_uni_big5, 10, wc) : 0;
  if (!code) return ZM_CS_ILSEQ;
  if (e - p < 2) return ZM_CS_TOOSMALLN(2);
  p[0] = (uint8_t)(code >> 8);
  p[1] = (uint8_t)code;
  return 2;
}

static int big5_walk(const CharSet *cs, const uchar *a, size_t alen, const uchar *b, size_t blen,
                     size_t *walked) {
  const uchar *ea = a + alen, *eb = b + blen, *pa = a, *pb = b;
  size_t len = std::min(alen, blen);
  while (len) {
    // Each text is cut into characters on its own, so the walk compares
    // two weight sequences and the order is total also over bytes that do
    // not decode: a two-byte character outweighs any single byte.
    bool ma = ismbchar_big5(cs, (const char *)pa, (const char *)ea) != 0;
    bool mb = ismbchar_big5(cs, (const char *)pb, (const char *)eb) != 0;
    if (ma && mb) {
      int ca = pa[0] << 8 | pa[1], cb = pb[0] << 8 | pb[1];
      if (ca != cb) return ca - cb;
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

static int zm_strnncoll_big5(const CharSet *cs, const char *a, size_t alen, const char *b,
                             size_t blen, bool b_is_prefix) {
  size_t walked;
  int r = big5_walk(cs, (const uchar *)a, alen, (const uchar *)b, blen, &walked);
  if (r) return r;
  return coll_len_order(alen, blen, b_is_prefix);
}

static int zm_strnncollsp_big5(const CharSet *cs, const char *a, size_t alen, const char *b,
                               size_t blen) {
  size_t walked;
  int r = big5_walk(cs, (const uchar *)a, alen, (const uchar *)b, blen, &walked);
  if (r) return r;
  return coll_space_order((const uchar *)a, alen, (const uchar *)b, blen, walked);
}

// Sort key: single bytes through sort_order, two-byte characters as their
// code, which is the order big5_walk compares them in.
static size_t zm_strnxfrm_big5(const CharSet *cs, uint8_t *dst, size_t dstlen, const char *src,
                               size_t srclen) {
  const char *p = src, *e = src + srclen;
  size_t n = 0;
  while (p < e && n < dstlen) {
    if (ismbchar_big5(cs, p, e)) {
      dst[n++] = (uint8_t)p[0];
      if (n < dstlen) dst[n++] = (uint8_t)p[1];
      p += 2;
    } else {
      dst[n++] = cs->sort_order[(uchar)*p++];
    }
  }
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

const CharsetHandler zm_charset_big5_handler = {
    nullptr, ismbchar_big5, zm_numchars_mb, zm_charpos_mb, zm_well_formed_len_big5,
    zm_lengthsp_8bit, zm_numcells_8bit, zm_mb_wc_big5, zm_wc_mb_big5, zm_caseup_str_mb,
    zm_casedn_str_mb, zm_caseup_mb, zm_casedn_mb, ZM_8BIT_NUMBER_SLOTS};

const CollationHandler zm_collation_big5_chinese_ci_handler = {
    nullptr,          zm_strnncoll_big5,   zm_strnncollsp_big5, zm_strnxfrm_big5,
    zm_strnxfrmlen_simple, zm_like_range_big5, zm_wildcmp_mb,   zm_strcasecmp_mb,
    zm_instr_mb,      zm_hash_sort_simple, zm_propagate_simple};
