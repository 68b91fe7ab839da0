// LIKE key ranges (`like_range`): the fixed prefix of a pattern becomes a
// lower and an upper key bound, each exactly res_length bytes, so that an
// index scan covers every text the pattern can match. The bounds are
// compared with the collation's strnncollsp, trailing-space rule included.
//
// At a wildcard the lower bound is filled with the lowest and the upper
// with the highest sort character; without one both bounds are the prefix
// padded with spaces. A prefix cut short by the bound size or by the
// position limit (res_length / max_bytes_per_char) is closed like a
// wildcard, so the range still covers the longer pattern; the walk keeps
// room for at least one whole fill character in an open range.
//
// The lower bound of an open range spans res_length bytes (prefix, then
// 0x00) whenever the collation has the trailing-space rule: a bare prefix
// would sort above the matching texts whose next byte is below a space
// ("ab\t" < "ab"). Only the `binary` collation (no padding) keeps the bare
// prefix for a binary-sorted record.
#include <cstring>

#include "text/charset_int.h"

namespace {

// The largest characters of the Chinese collations: every multi-byte
// character weighs more than any single byte under gbk_chinese_ci,
// big5_chinese_ci and gb18030_chinese_ci, so 0xFF alone cannot bound a
// range there. GB18030: U+10FFFF; GBK: the top gbk_order rank; Big5: the
// top code.
const uint8_t k_gb18030_max[4] = {0xE3, 0x32, 0x9A, 0x35};
const uint8_t k_gbk_max[2] = {0xFE, 0xFE};
const uint8_t k_big5_max[2] = {0xF9, 0xFE};

// The bare prefix is the smallest text of an open range only without the
// trailing-space rule (the `binary` record, pad character 0).
size_t open_min_length(const CharSet *cs, size_t prefix, size_t res_length) {
  return (cs->flags & CS_BINSORT) && !cs->pad_char ? prefix : res_length;
}

// Fills [p, end) with copies of `chr` while a whole copy fits, then `rest`.
void fill_with(char *p, char *end, const uint8_t *chr, size_t chr_len, int rest) {
  for (; chr_len && (size_t)(end - p) >= chr_len; p += chr_len) memcpy(p, chr, chr_len);
  memset(p, rest, end - p);
}

void close_exact(char *min_str, char *mn, char *max_str, char *mx, size_t res_length,
                 size_t *min_length, size_t *max_length) {
  *min_length = *max_length = mn - min_str;
  memset(mn, ' ', min_str + res_length - mn);
  memset(mx, ' ', max_str + res_length - mx);
}

// The prefix walk shared by every byte-wise range. `mb` copies the set's
// multi-byte characters whole; a one-character wildcard closes the range
// when `one_closes`, else it becomes 0x00 below and `high` above. A unit
// that would leave fewer than `reserve` bytes for the fill while the
// pattern goes on is not written. Returns true when the range stays open
// (a wildcard or the limit), false at the end of the pattern.
bool walk_prefix(const CharSet *cs, bool mb, bool one_closes, char high, size_t reserve,
                 const char *ptr, size_t ptr_len, char escape, char w_one, char w_many,
                 size_t res_length, char *&mn, char *&mx) {
  const char *p = ptr, *end = ptr + ptr_len;
  char *min_end = mn + res_length;
  for (size_t positions = res_length / cs->max_bytes_per_char; p < end; --positions) {
    if (!positions || mn >= min_end) return true;
    size_t n = 1;
    bool escaped = *p == escape && p + 1 < end;
    if (!escaped && *p == w_one) {
      if (one_closes) return true;
      *mn = '\0';
      *mx = high;
      ++p;
    } else if (!escaped && *p == w_many) {
      return true;
    } else {
      if (escaped) ++p;
      if (mb && (n = cs_mbcharlen(cs, p, end)) == 0) n = 1;
      if ((size_t)(min_end - mn) < n) return true;
      memcpy(mn, p, n);
      memcpy(mx, p, n);
      p += n;
    }
    // A unit that leaves no room for the fill of the open range that must
    // follow is not kept.
    if (p < end && (size_t)(min_end - mn) - n < reserve) return true;
    mn += n;
    mx += n;
  }
  return false;
}

// `high` fills the upper bound of an open range after as many copies of
// `high_chr` as fit (none when it is null).
int range_8bit(const CharSet *cs, bool mb, bool one_closes, char high, const uint8_t *high_chr,
               size_t high_len, const char *ptr, size_t ptr_len, char escape, char w_one,
               char w_many, size_t res_length, char *min_str, char *max_str, size_t *min_length,
               size_t *max_length) {
  char *mn = min_str, *mx = max_str;
  size_t reserve = high_chr ? high_len : 1;
  if (!walk_prefix(cs, mb, one_closes, high, reserve, ptr, ptr_len, escape, w_one, w_many,
                   res_length, mn, mx)) {
    close_exact(min_str, mn, max_str, mx, res_length, min_length, max_length);
    return 0;
  }
  *min_length = open_min_length(cs, (size_t)(mn - min_str), res_length);
  *max_length = res_length;
  memset(mn, 0, min_str + res_length - mn);
  fill_with(mx, max_str + res_length, high_chr, high_chr ? high_len : 0, (uchar)high);
  return 0;
}

}  // namespace

// A one-character wildcard becomes 0x00 below and max_sort_char above and
// the walk goes on; an any-string wildcard closes the range. The `_bin`
// records of the multi-byte sets copy their characters whole: a GBK or
// Big5 second byte can be a backslash or '_' (Big5 A5 5C), which must not
// be read as an escape or a wildcard.
int zm_like_range_simple(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                         char w_one, char w_many, size_t res_length, char *min_str,
                         char *max_str, size_t *min_length, size_t *max_length) {
  bool mb = cs->charset_handler->ismbchar != nullptr;
  return range_8bit(cs, mb, false, (char)cs->max_sort_char, nullptr, 0, ptr, ptr_len, escape,
                    w_one, w_many, res_length, min_str, max_str, min_length, max_length);
}

// utf8_general_ci: both wildcards close the range; the lower bound is cut
// back to res_length / max_bytes_per_char characters; the upper bound is
// filled with the encoding of the largest character while a copy ends
// strictly before its end, then spaces. The largest character is the top
// code point the decoder accepts, not max_sort_char (U+FFFF): code points
// above U+FFFF weigh themselves and would sort above a U+FFFF fill.
int zm_like_range_mb(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                     char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                     size_t *min_length, size_t *max_length) {
  uint8_t enc[8];
  int n = cs->charset_handler->wc_mb(cs, 0x10FFFF, enc, enc + sizeof enc);
  if (n <= 0) n = cs->charset_handler->wc_mb(cs, cs->max_sort_char, enc, enc + sizeof enc);
  char *mn = min_str, *mx = max_str;
  if (!walk_prefix(cs, false, true, 0, n > 0 ? (size_t)n + 1 : 1, ptr, ptr_len, escape, w_one,
                   w_many, res_length, mn, mx)) {
    close_exact(min_str, mn, max_str, mx, res_length, min_length, max_length);
    return 0;
  }
  size_t chars = res_length / cs->max_bytes_per_char;
  size_t cut = cs->charset_handler->charpos(cs, min_str, mn, chars);
  if (cut < (size_t)(mn - min_str)) mn = min_str + cut;
  *min_length = open_min_length(cs, (size_t)(mn - min_str), res_length);
  *max_length = res_length;
  memset(mn, cs->min_sort_char & 0xFF, min_str + res_length - mn);
  char *max_end = max_str + res_length;
  if (n > 0)
    while (mx + n < max_end) {
      memcpy(mx, enc, n);
      mx += n;
    }
  memset(mx, ' ', max_end - mx);
  return 0;
}

// The Chinese collations sort every multi-byte character above every
// single byte, so a one-character wildcard closes the range (one 0xFF byte
// could not stand for a multi-byte character) and the upper bound is
// filled with the set's largest character, 0xFF only where no whole copy
// fits.
int zm_like_range_gbk(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                      char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                      size_t *min_length, size_t *max_length) {
  return range_8bit(cs, true, true, (char)0xFF, k_gbk_max, sizeof k_gbk_max, ptr, ptr_len,
                    escape, w_one, w_many, res_length, min_str, max_str, min_length, max_length);
}

int zm_like_range_gb18030(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                          char w_one, char w_many, size_t res_length, char *min_str,
                          char *max_str, size_t *min_length, size_t *max_length) {
  return range_8bit(cs, true, true, (char)0xFF, k_gb18030_max, sizeof k_gb18030_max, ptr,
                    ptr_len, escape, w_one, w_many, res_length, min_str, max_str, min_length,
                    max_length);
}

int zm_like_range_big5(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                       char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                       size_t *min_length, size_t *max_length) {
  return range_8bit(cs, true, true, (char)0xFF, k_big5_max, sizeof k_big5_max, ptr, ptr_len,
                    escape, w_one, w_many, res_length, min_str, max_str, min_length, max_length);
}
