// Internal to text/: the functions the character-set families share and
// the handler tables the records point to. Other folders include only
// text/charset.h and call through the handlers.
#pragma once

#include <cstring>

#include "text/charset.h"
#include "text/charset_map.h"

using uchar = unsigned char;

// ---- handler tables ----
extern const CharsetHandler zm_charset_bin_handler, zm_charset_latin1_handler,
    zm_charset_8bit_handler, zm_charset_gbk_handler, zm_charset_gb2312_handler,
    zm_charset_gb18030_handler, zm_charset_big5_handler, zm_charset_utf8_handler;
extern const CollationHandler zm_collation_binary_handler, zm_collation_8bit_bin_handler,
    zm_collation_8bit_simple_ci_handler, zm_collation_german2_ci_handler,
    zm_collation_mb_bin_handler, zm_collation_gbk_chinese_ci_handler,
    zm_collation_gb2312_chinese_ci_handler, zm_collation_gb18030_chinese_ci_handler,
    zm_collation_big5_chinese_ci_handler, zm_collation_utf8_general_ci_handler,
    zm_collation_latin2_czech_ci_handler, zm_collation_czech_ci_handler;

// Byte length of a valid multi-byte character at p, 0 otherwise (also for a
// single-byte set).
inline uint32_t cs_mbcharlen(const CharSet *cs, const char *p, const char *e) {
  return cs->charset_handler->ismbchar ? cs->charset_handler->ismbchar(cs, p, e) : 0;
}

// The trailing-space rule of every strnncollsp: the rest of the longer text
// decides; all spaces: 0; else at its first other byte, a byte below 0x20
// makes the longer text smaller. `swap` is -1 when the rest belongs to a.
int cmp_rest_space(const uchar *p, const uchar *e, int longer_sign);
// Ends a comparison whose common part compared equal: the shorter text
// sorts first, unless b is wanted as a prefix of a.
int coll_len_order(size_t alen, size_t blen, bool b_is_prefix);
// Ends a comparison under the trailing-space rule after `common` equal
// bytes of each text: the longer text's rest is compared with blanks.
int coll_space_order(const uchar *a, size_t alen, const uchar *b, size_t blen, size_t common);
// The length of the longest common prefix of a and b (n bytes each at
// least) made of bytes below 0x80. In the multi-byte sets such a byte is a
// character of its own, so those prefixes cut into the same characters
// with the same weights and a collation's walk may start after them.
// Eight bytes at a time: a word goes when it is equal and has no high bit.
inline size_t ascii_common_prefix(const uchar *a, const uchar *b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (((x ^ y) | (x & 0x8080808080808080ull)) != 0) break;
  }
  while (i < n && a[i] == b[i] && a[i] < 0x80) ++i;
  return i;
}
// The hash fold: nr1 ^= (((nr1 & 63) + nr2) * byte) + (nr1 << 8), nr2 += 3.
inline void hash_fold(uint64_t *nr1, uint64_t *nr2, uint32_t byte) {
  nr1[0] ^= (((nr1[0] & 63) + nr2[0]) * byte) + (nr1[0] << 8);
  nr2[0] += 3;
}

// ---- 8-bit character functions (ctype_8bit.cpp) ----
size_t zm_numchars_8bit(const CharSet *, const char *b, const char *e);
size_t zm_charpos_8bit(const CharSet *, const char *b, const char *e, size_t n);
size_t zm_well_formed_len_8bit(const CharSet *, const char *b, const char *e, size_t n, int *err);
size_t zm_numcells_8bit(const CharSet *, const char *b, const char *e);
size_t zm_lengthsp_8bit(const CharSet *, const char *p, size_t len);
size_t zm_lengthsp_binary(const CharSet *, const char *p, size_t len);
void zm_fill_8bit(const CharSet *, char *to, size_t len, int fill);
size_t zm_caseup_8bit(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t zm_casedn_8bit(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t zm_caseup_str_8bit(const CharSet *cs, char *s);
size_t zm_casedn_str_8bit(const CharSet *cs, char *s);
size_t zm_case_str_bin(const CharSet *, char *s);
size_t zm_case_bin(const CharSet *, char *src, size_t srclen, char *dst, size_t dstlen);
int zm_mb_wc_bin(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e);
int zm_wc_mb_bin(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e);
int zm_mb_wc_latin1(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e);
int zm_wc_mb_latin1(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e);
int zm_mb_wc_8bit(const CharSet *cs, zm_wc_t *wc, const uint8_t *p, const uint8_t *e);
int zm_wc_mb_8bit(const CharSet *cs, zm_wc_t wc, uint8_t *p, uint8_t *e);
bool zm_cset_init_8bit(CharSet *cs);
size_t zm_snprintf_8bit(const CharSet *, char *to, size_t n, const char *fmt, ...);
size_t zm_long10_to_str_8bit(const CharSet *, char *dst, size_t len, int radix, long val);
size_t zm_longlong10_to_str_8bit(const CharSet *, char *dst, size_t len, int radix,
                                 long long val);

// The printing and number slots every character handler shares, in slot
// order from `snprintf` to `scan`.
#define ZM_8BIT_NUMBER_SLOTS                                                       \
  zm_snprintf_8bit, zm_long10_to_str_8bit, zm_longlong10_to_str_8bit, zm_fill_8bit, \
      zm_strntol_8bit, zm_strntoul_8bit, zm_strntoll_8bit, zm_strntoull_8bit,       \
      zm_strntod_8bit, zm_strtoll10_8bit, zm_scan_8bit

// ---- number slots (ctype_num.cpp) ----
long zm_strntol_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e, int *err);
unsigned long zm_strntoul_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                               int *err);
long long zm_strntoll_8bit(const CharSet *cs, const char *s, size_t l, int base, char **e,
                           int *err);
unsigned long long zm_strntoull_8bit(const CharSet *cs, const char *s, size_t l, int base,
                                     char **e, int *err);
double zm_strntod_8bit(const CharSet *, char *s, size_t l, char **e, int *err);
long long zm_strtoll10_8bit(const CharSet *, const char *s, char **e, int *err);
size_t zm_scan_8bit(const CharSet *cs, const char *b, const char *e, int kind);

// ---- single-byte collations (coll_simple.cpp) ----
int zm_strnncoll_simple(const CharSet *cs, const char *a, size_t alen, const char *b,
                        size_t blen, bool b_is_prefix);
int zm_strnncollsp_simple(const CharSet *cs, const char *a, size_t alen, const char *b,
                          size_t blen);
size_t zm_strnxfrm_simple(const CharSet *cs, uint8_t *dst, size_t dstlen, const char *src,
                          size_t srclen);
size_t zm_strnxfrmlen_simple(const CharSet *cs, size_t len);
int zm_strcasecmp_8bit(const CharSet *cs, const char *a, const char *b);
int zm_strcasecmp_bin(const CharSet *, const char *a, const char *b);
uint32_t zm_instr_simple(const CharSet *cs, const char *b, size_t blen, const char *s,
                         size_t slen, ZmMatch *match, uint32_t nmatch);
uint32_t zm_instr_bin(const CharSet *cs, const char *b, size_t blen, const char *s, size_t slen,
                      ZmMatch *match, uint32_t nmatch);
void zm_hash_sort_simple(const CharSet *cs, const char *key, size_t len, uint64_t *nr1,
                         uint64_t *nr2);
void zm_hash_sort_bin(const CharSet *, const char *key, size_t len, uint64_t *nr1,
                      uint64_t *nr2);
bool zm_propagate_simple(const CharSet *, const char *, size_t);
bool zm_propagate_complex(const CharSet *, const char *, size_t);
bool zm_coll_init_simple(CharSet *cs);
bool zm_coll_init_8bit_bin(CharSet *cs);

// ---- shared multi-byte functions (ctype_mb.cpp) ----
size_t zm_numchars_mb(const CharSet *cs, const char *b, const char *e);
size_t zm_charpos_mb(const CharSet *cs, const char *b, const char *e, size_t n);
size_t zm_well_formed_len_mb(const CharSet *cs, const char *b, const char *e, size_t n,
                             int *err);
size_t zm_caseup_mb(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t zm_casedn_mb(const CharSet *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t zm_caseup_str_mb(const CharSet *cs, char *s);
size_t zm_casedn_str_mb(const CharSet *cs, char *s);
size_t zm_numcells_mb(const CharSet *cs, const char *b, const char *e);
uint32_t zm_instr_mb(const CharSet *cs, const char *b, size_t blen, const char *s, size_t slen,
                     ZmMatch *match, uint32_t nmatch);
int zm_strcasecmp_mb(const CharSet *cs, const char *a, const char *b);

// ---- multi-byte binary collation (coll_mb_bin.cpp) ----
int zm_strnncoll_mb_bin(const CharSet *, const char *a, size_t alen, const char *b, size_t blen,
                        bool b_is_prefix);
int zm_strnncollsp_mb_bin(const CharSet *, const char *a, size_t alen, const char *b,
                          size_t blen);

// ---- the multi-byte sets ----
// The well-formed length of a Chinese set: at most n characters; ASCII is
// one byte; a byte >= 0x80 must start a complete character by `ismb`,
// else the walk stops with *err = 1.
inline size_t wfl_by_ismbchar(uint32_t (*ismb)(const CharSet *, const char *, const char *),
                              const CharSet *cs, const char *b, const char *e, size_t n,
                              int *err) {
  const char *p = b;
  *err = 0;
  for (; n && p < e; --n) {
    if ((uchar)*p < 0x80) {
      ++p;
      continue;
    }
    uint32_t len = ismb(cs, p, e);
    if (!len) {
      *err = 1;
      break;
    }
    p += len;
  }
  return p - b;
}
uint32_t ismbchar_gbk(const CharSet *, const char *p, const char *e);
uint32_t ismbchar_gb2312(const CharSet *, const char *p, const char *e);
uint32_t ismbchar_gb18030(const CharSet *, const char *p, const char *e);
uint32_t ismbchar_big5(const CharSet *, const char *p, const char *e);
uint32_t zm_ismbchar_utf8(const CharSet *, const char *p, const char *e);
int zm_utf8_uni(const CharSet *, zm_wc_t *wc, const uint8_t *p, const uint8_t *e);
int zm_uni_utf8(const CharSet *, zm_wc_t wc, uint8_t *p, uint8_t *e);
// Sort weight of a code point through the record's case pages.
inline uint32_t unicase_weight(const CharSet *cs, zm_wc_t wc) {
  if (wc > 0xFFFF) return wc;
  const UnicaseEntry *page = cs->unicase[wc >> 8];
  return page ? page[wc & 0xFF].sort : wc;
}

// ---- LIKE (like_wild.cpp, like_range.cpp) ----
int zm_wildcmp_bin(const CharSet *, const char *str, const char *str_end, const char *wild,
                   const char *wild_end, int escape, int w_one, int w_many);
int zm_wildcmp_8bit(const CharSet *, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many);
int zm_wildcmp_mb(const CharSet *, const char *str, const char *str_end, const char *wild,
                  const char *wild_end, int escape, int w_one, int w_many);
int zm_wildcmp_mb_bin(const CharSet *, const char *str, const char *str_end, const char *wild,
                      const char *wild_end, int escape, int w_one, int w_many);
int zm_wildcmp_utf8(const CharSet *, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many);
int zm_like_range_simple(const CharSet *, const char *ptr, size_t ptr_len, char escape,
                         char w_one, char w_many, size_t res_length, char *min_str,
                         char *max_str, size_t *min_length, size_t *max_length);
int zm_like_range_mb(const CharSet *, const char *ptr, size_t ptr_len, char escape, char w_one,
                     char w_many, size_t res_length, char *min_str, char *max_str,
                     size_t *min_length, size_t *max_length);
int zm_like_range_gbk(const CharSet *, const char *ptr, size_t ptr_len, char escape, char w_one,
                      char w_many, size_t res_length, char *min_str, char *max_str,
                      size_t *min_length, size_t *max_length);
int zm_like_range_gb18030(const CharSet *, const char *ptr, size_t ptr_len, char escape,
                          char w_one, char w_many, size_t res_length, char *min_str,
                          char *max_str, size_t *min_length, size_t *max_length);
int zm_like_range_big5(const CharSet *, const char *ptr, size_t ptr_len, char escape,
                       char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                       size_t *min_length, size_t *max_length);
