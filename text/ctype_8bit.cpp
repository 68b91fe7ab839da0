// Character functions of the single-byte sets (binary, Latin-1, the
// table-driven latin2 and cp1250) and their character handlers. Every
// multi-byte handler reuses the length, padding, printing and number slots
// defined here and in ctype_num.cpp.
//
// Entry points: the handler tables zm_charset_bin_handler,
// zm_charset_latin1_handler, zm_charset_8bit_handler; the zm_*_8bit,
// zm_*_bin and zm_*_latin1 slot functions (charset_int.h).
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "base/mem_ctx.h"
#include "base/str_format.h"
#include "text/charset_int.h"

size_t zm_numchars_8bit(const CharSet *, const char *b, const char *e) { return e - b; }

// n is returned as it is, even past the end of the text, so the caller has to check it against the
// length.
size_t zm_charpos_8bit(const CharSet *, const char *, const char *, size_t n) { return n; }

size_t zm_well_formed_len_8bit(const CharSet *, const char *b, const char *e, size_t n,
                               int *err) {
  *err = 0;
  // Any byte sequence is well formed in a single-byte set, so only the character limit n or the
  // end of the text shortens the result.
  return std::min(n, (size_t)(e - b));
}

size_t zm_numcells_8bit(const CharSet *, const char *b, const char *e) { return e - b; }

size_t zm_lengthsp_8bit(const CharSet *, const char *p, size_t len) {
  while (len && p[len - 1] == ' ') --len;
  // Only the blank 0x20 is dropped, not tabs; a text of blanks alone gives 0.
  return len;
}

// Trailing blanks are data in the binary set, in line with zm_strnncollsp_binary.
size_t zm_lengthsp_binary(const CharSet *, const char *, size_t len) { return len; }

void zm_fill_8bit(const CharSet *, char *to, size_t len, int fill) { memset(to, fill, len); }

size_t zm_caseup_8bit(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  // Case changes in place and one byte stays one byte, so the destination arguments are ignored
  // and the length is unchanged.
  for (size_t i = 0; i < srclen; ++i) src[i] = (char)cs->to_upper[(uchar)src[i]];
  return srclen;
}

size_t zm_casedn_8bit(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  for (size_t i = 0; i < srclen; ++i) src[i] = (char)cs->to_lower[(uchar)src[i]];
  return srclen;
}

size_t zm_caseup_str_8bit(const CharSet *cs, char *s) {
  char *p = s;
  for (; *p; ++p) *p = (char)cs->to_upper[(uchar)*p];
  return p - s;
}

size_t zm_casedn_str_8bit(const CharSet *cs, char *s) {
  char *p = s;
  for (; *p; ++p) *p = (char)cs->to_lower[(uchar)*p];
  return p - s;
}

size_t zm_case_str_bin(const CharSet *, char *s) { return strlen(s); }

size_t zm_case_bin(const CharSet *, char *, size_t srclen, char *, size_t) { return srclen; }

int zm_mb_wc_bin(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  // The decoders return the number of bytes used; ZM_CS_TOOSMALL means there was no byte to read,
  // and *wc is left untouched.
  if (p >= e) return ZM_CS_TOOSMALL;
  *wc = *p;
  return 1;
}

int zm_wc_mb_bin(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  // Code points map straight to bytes, so nothing above 0xFF can be written.
  if (wc > 0xFF) return ZM_CS_ILSEQ;
  *p = (uint8_t)wc;
  return 1;
}

int zm_mb_wc_latin1(const CharSet *cs, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  *wc = cs->to_unicode[*p];
  // A zero in to_unicode marks an unassigned byte, except for byte 0, which really is U+0000. An
  // unassigned byte gives -1 with *wc already set to 0.
  return *wc || !*p ? 1 : -1;
}

int zm_wc_mb_latin1(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  // This also bounds the page index below: wc >> 8 is at most 255.
  if (wc > 0xFFFF) return ZM_CS_ILSEQ;
  const uint8_t *page = uni_to_cs[wc >> 8];
  uint8_t b = page ? page[wc & 0xFF] : 0;
  // A missing page and a zero entry both mean that the set lacks the character; U+0000 alone may
  // yield byte 0.
  if (!b && wc) return ZM_CS_ILSEQ;
  *p = b;
  return 1;
}

int zm_mb_wc_8bit(const CharSet *cs, zm_wc_t *wc, const uint8_t *p, const uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  *wc = cs->to_unicode[*p];
  return *wc || !*p ? 1 : -1;
}

int zm_wc_mb_8bit(const CharSet *cs, zm_wc_t wc, uint8_t *p, uint8_t *e) {
  if (p >= e) return ZM_CS_TOOSMALL;
  // The list ends at the entry whose tab is null. A null from_unicode gives ZM_CS_ILSEQ for every
  // code point, so zm_cset_init_8bit has to run first for records without their own ranges.
  for (const UniRange *r = cs->from_unicode; r && r->tab; ++r) {
    if (wc < r->first || wc > r->last) continue;
    uint8_t b = r->tab[wc - r->first];
    // A gap inside a range ends the search; later ranges are not tried. That suits the built
    // ranges, which cannot overlap because each covers a different high byte.
    if (!b && wc) return ZM_CS_ILSEQ;
    *p = b;
    return 1;
  }
  return ZM_CS_ILSEQ;
}

// Builds `from_unicode` from `to_unicode` when the record has none: code
// points grouped by their high byte, the largest groups first (then by
// first code point), each a range with its own byte table. The blocks come
// from g_mem and live as long as the process.
bool zm_cset_init_8bit(CharSet *cs) {
  cs->caseup_multiply = 1;
  cs->casedn_multiply = 1;
  cs->pad_char = 0x20;
  // An existing table is kept, so a second call does not build or allocate again.
  if (cs->from_unicode || !cs->to_unicode) return false;
  struct Group {
    // The starting values are reversed so that the first min and max set both ends.
    uint32_t first = 0xFFFF, last = 0, count = 0;
  };
  std::vector<Group> groups(256);
  for (int b = 0; b < 256; ++b) {
    uint32_t cp = cs->to_unicode[b];
    if (!cp && b) continue;
    // Code points must not exceed 0xFFFF, or the index would leave the 256 groups. 0x0041 and
    // 0x00E1 fall in group 0, 0x010D in group 1.
    Group &g = groups[cp >> 8];
    g.first = std::min(g.first, cp);
    g.last = std::max(g.last, cp);
    g.count++;
  }
  std::vector<Group> used;
  for (const Group &g : groups)
    if (g.count) used.push_back(g);
  // zm_wc_mb_8bit scans the ranges in order, so the fullest come first to shorten the usual
  // search; the tie rule makes the order fixed.
  std::sort(used.begin(), used.end(), [](const Group &a, const Group &b) {
    return a.count != b.count ? a.count > b.count : a.first < b.first;
  });
  // The extra zeroed entry is the terminator that the scan stops at.
  auto *ranges = (UniRange *)mc_alloc0(g_mem, (uint32_t)((used.size() + 1) * sizeof(UniRange)));
  for (size_t i = 0; i < used.size(); ++i) {
    // Tables cover just the span in use: first 0x0102 and last 0x0119 need 24 bytes. Unfilled
    // places stay 0, which reads as no mapping.
    uint32_t n = used[i].last - used[i].first + 1;
    auto *tab = (uint8_t *)mc_alloc0(g_mem, n);
    for (int b = 0; b < 256; ++b) {
      uint32_t cp = cs->to_unicode[b];
      // When two bytes share a code point, the higher byte is stored last and wins.
      if ((cp || !b) && cp >= used[i].first && cp <= used[i].last)
        tab[cp - used[i].first] = (uint8_t)b;
    }
    ranges[i] = {(uint16_t)used[i].first, (uint16_t)used[i].last, tab};
  }
  cs->from_unicode = ranges;
  return false;
}

size_t zm_snprintf_8bit(const CharSet *, char *to, size_t n, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  size_t r = zm_vsnprintf(to, n, fmt, ap);
  va_end(ap);
  return r;
}

// Decimal text of val, signed when radix < 0, at most len bytes (one less
// for the digits after a '-'), no terminator.
static size_t to_str_8bit(char *dst, size_t len, int radix, long long val) {
  // Digits are written backwards from the end; a 64-bit value has at most 20, so 32 bytes suffice.
  char buf[32];
  char *e = buf + sizeof buf;
  char *p = e;
  size_t sign = 0;
  unsigned long long uval = (unsigned long long)val;
  if (radix < 0 && val < 0) {
    // Negating as unsigned avoids overflow for the smallest long long, whose magnitude does not
    // fit the signed type. With radix >= 0 this is skipped, and -1 prints as 18446744073709551615.
    uval = 0ULL - uval;
    if (len) {
      *dst++ = '-';
      --len;
      sign = 1;
    }
  }
  // The body runs at least once, so 0 gives "0".
  do {
    *--p = (char)('0' + uval % 10);
    uval /= 10;
  } while (uval);
  // Too little room keeps the leading digits: -1234 with len 3 writes "-12" and returns 3.
  size_t n = std::min(len, (size_t)(e - p));
  memcpy(dst, p, n);
  return n + sign;
}

size_t zm_long10_to_str_8bit(const CharSet *, char *dst, size_t len, int radix, long val) {
  return to_str_8bit(dst, len, radix, val);
}

size_t zm_longlong10_to_str_8bit(const CharSet *, char *dst, size_t len, int radix,
                                 long long val) {
  return to_str_8bit(dst, len, radix, val);
}

const CharsetHandler zm_charset_bin_handler = {
    nullptr, nullptr, zm_numchars_8bit, zm_charpos_8bit, zm_well_formed_len_8bit,
    zm_lengthsp_binary, zm_numcells_8bit, zm_mb_wc_bin, zm_wc_mb_bin, zm_case_str_bin,
    zm_case_str_bin, zm_case_bin, zm_case_bin, ZM_8BIT_NUMBER_SLOTS};

// Encoding goes through the fixed uni_to_cs pages, so unlike zm_charset_8bit_handler this one
// needs no init slot to build ranges.
const CharsetHandler zm_charset_latin1_handler = {
    nullptr, nullptr, zm_numchars_8bit, zm_charpos_8bit, zm_well_formed_len_8bit,
    zm_lengthsp_8bit, zm_numcells_8bit, zm_mb_wc_latin1, zm_wc_mb_latin1, zm_caseup_str_8bit,
    zm_casedn_str_8bit, zm_caseup_8bit, zm_casedn_8bit, ZM_8BIT_NUMBER_SLOTS};

const CharsetHandler zm_charset_8bit_handler = {
    zm_cset_init_8bit, nullptr, zm_numchars_8bit, zm_charpos_8bit, zm_well_formed_len_8bit,
    zm_lengthsp_8bit, zm_numcells_8bit, zm_mb_wc_8bit, zm_wc_mb_8bit, zm_caseup_str_8bit,
    zm_casedn_str_8bit, zm_caseup_8bit, zm_casedn_8bit, ZM_8BIT_NUMBER_SLOTS};
