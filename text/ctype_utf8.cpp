// UTF-8: the decoder and encoder of well-formed UTF-8 only (1 to 4 bytes,
// code points up to U+10FFFF; overlong forms, surrogates and the old 5- and
// 6-byte forms refused), case mapping through the Unicode case pages and
// the character handler.
#include <cstring>

#include "text/charset_int.h"

int zm_utf8_uni(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  uint8_t c = p[0];
  if (c < 0x80) {
    *wc = c;
    return 1;
  }
  if (c < 0xC2 || c > 0xF4) return ZM_CS_ILSEQ;
  int n = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (e - p < n) return ZM_CS_TOOSMALLN(n);
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return ZM_CS_ILSEQ;
  // Overlong forms (E0 below A0, F0 below 90), surrogates (ED from A0 on)
  // and code points past U+10FFFF (F4 from 90 on).
  if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0) || (c == 0xF0 && p[1] < 0x90) ||
      (c == 0xF4 && p[1] >= 0x90))
    return ZM_CS_ILSEQ;
  zm_wc_t v = c & (0x7F >> n);
  for (int i = 1; i < n; ++i) v = v << 6 | (p[i] & 0x3F);
  *wc = v;
  return n;
}

int zm_uni_utf8(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  int n = wc < 0x80 ? 1 : wc < 0x800 ? 2 : wc < 0x10000 ? 3 : wc <= 0x10FFFF ? 4 : 0;
  if (!n || (wc >= 0xD800 && wc <= 0xDFFF)) return ZM_CS_ILSEQ;
  if (p >= e) return ZM_CS_TOOSMALL;
  if (e - p < n) return ZM_CS_TOOSMALLN(n);
  if (n == 1) {
    *p = (uint8_t)wc;
    return 1;
  }
  for (int i = n - 1; i > 0; --i) {
    p[i] = (uint8_t)(0x80 | (wc & 0x3F));
    wc >>= 6;
  }
  p[0] = (uint8_t)((0xFF00 >> n) | wc);
  return n;
}

uint32_t zm_ismbchar_utf8(const CharSet *cs, const char *p, const char *e) {
  zm_wc_t wc;
  int r = zm_utf8_uni(cs, &wc, (const uint8_t *)p, (const uint8_t *)e);
  return r >= 2 ? (uint32_t)r : 0;
}

static inline zm_wc_t to_case(const CharSet *cs, zm_wc_t wc, bool upper) {
  if (wc > 0xFFFF) return wc;
  const UnicaseEntry *page = cs->unicase[wc >> 8];
  if (!page) return wc;
  return upper ? page[wc & 0xFF].upper : page[wc & 0xFF].lower;
}

// Decodes, maps and encodes character by character; stops at the first
// character that does not decode or does not fit.
static size_t case_utf8(const CharSet *cs, const char *src, size_t srclen, char *dst,
                        size_t dstlen, bool upper) {
  const uint8_t *p = (const uint8_t *)src, *e = p + srclen;
  uint8_t *d = (uint8_t *)dst, *de = d + dstlen;
  while (p < e) {
    zm_wc_t wc;
    int r = zm_utf8_uni(cs, &wc, p, e);
    if (r <= 0) break;
    int w = zm_uni_utf8(cs, to_case(cs, wc, upper), d, de);
    if (w <= 0) break;
    p += r;
    d += w;
  }
  return (char *)d - dst;
}

static size_t zm_caseup_utf8(const CharSet *cs, char *src, size_t srclen, char *dst,
                             size_t dstlen) {
  return case_utf8(cs, src, srclen, dst, dstlen, true);
}

static size_t zm_casedn_utf8(const CharSet *cs, char *src, size_t srclen, char *dst,
                             size_t dstlen) {
  return case_utf8(cs, src, srclen, dst, dstlen, false);
}

// In place: no case pair changes the byte length of a character.
static size_t case_str_utf8(const CharSet *cs, char *s, bool upper) {
  size_t len = strlen(s);
  size_t n = case_utf8(cs, s, len, s, len, upper);
  s[n] = 0;
  return n;
}

static size_t zm_caseup_str_utf8(const CharSet *cs, char *s) { return case_str_utf8(cs, s, true); }
static size_t zm_casedn_str_utf8(const CharSet *cs, char *s) { return case_str_utf8(cs, s, false); }

const CharsetHandler zm_charset_utf8_handler = {
    nullptr, zm_ismbchar_utf8, zm_numchars_mb, zm_charpos_mb, zm_well_formed_len_mb,
    zm_lengthsp_8bit, zm_numcells_mb, zm_utf8_uni, zm_uni_utf8, zm_caseup_str_utf8,
    zm_casedn_str_utf8, zm_caseup_utf8, zm_casedn_utf8, ZM_8BIT_NUMBER_SLOTS};
