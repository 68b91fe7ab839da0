// LIKE key ranges (`like_range`): the fixed prefix of a pattern becomes a
// lower and an upper key bound, each exactly res_length bytes, so that an
// index scan covers every text the pattern can match.
//
// At a wildcard the lower bound is filled with the lowest and the upper
// with the highest sort character; without one both bounds are the prefix
// padded with spaces. A prefix cut short by the bound size or by the
// position limit (res_length / max_bytes_per_char) is closed like a
// wildcard, so the range still covers the longer pattern.
#include <cstring>

#include "text/charset_int.h"

namespace {

// Lengths and fills for a range that is open after the written prefix.
void close_open(const CharSet *cs, char *min_str, char *mn, char *max_str, char *mx,
                size_t res_length, int low, int high, size_t *min_length, size_t *max_length) {
  char *min_end = min_str + res_length, *max_end = max_str + res_length;
  *min_length = cs->flags & CS_BINSORT ? (size_t)(mn - min_str) : res_length;
  *max_length = res_length;
  memset(mn, low, min_end - mn);
  memset(mx, high, max_end - mx);
}

void close_exact(char *min_str, char *mn, char *max_str, char *mx, size_t res_length,
                 size_t *min_length, size_t *max_length) {
  *min_length = *max_length = mn - min_str;
  memset(mn, ' ', min_str + res_length - mn);
  memset(mx, ' ', max_str + res_length - mx);
}

// The prefix walk shared by every byte-wise range. `mb` copies the set's
// multi-byte characters whole; a one-character wildcard closes the range
// when `one_closes`, else it becomes 0x00 below and `high` above. Returns
// true when the range stays open (a wildcard or the limit), false at the
// end of the pattern.
bool walk_prefix(const CharSet *cs, bool mb, bool one_closes, char high, const char *ptr,
                 size_t ptr_len, char escape, char w_one, char w_many, size_t res_length,
                 char *&mn, char *&mx) {
  const char *p = ptr, *end = ptr + ptr_len;
  char *min_end = mn + res_length;
  for (size_t positions = res_length / cs->max_bytes_per_char; p < end; --positions) {
    if (!positions || mn >= min_end) return true;
    if (*p == escape && p + 1 < end) {
      ++p;
    } else if (*p == w_one) {
      if (one_closes) return true;
      *mn++ = '\0';
      *mx++ = high;
      ++p;
      continue;
    } else if (*p == w_many) {
      return true;
    }
    size_t n = mb ? cs_mbcharlen(cs, p, end) : 0;
    if (!n) n = 1;
    if ((size_t)(min_end - mn) < n) return true;
    memcpy(mn, p, n);
    memcpy(mx, p, n);
    mn += n;
    mx += n;
    p += n;
  }
  return false;
}

int range_8bit(const CharSet *cs, bool mb, char high, const char *ptr, size_t ptr_len,
               char escape, char w_one, char w_many, size_t res_length, char *min_str,
               char *max_str, size_t *min_length, size_t *max_length) {
  char *mn = min_str, *mx = max_str;
  if (walk_prefix(cs, mb, false, high, ptr, ptr_len, escape, w_one, w_many, res_length, mn, mx))
    close_open(cs, min_str, mn, max_str, mx, res_length, 0, (uchar)high, min_length, max_length);
  else
    close_exact(min_str, mn, max_str, mx, res_length, min_length, max_length);
  return 0;
}

}  // namespace

// A one-character wildcard becomes 0x00 below and max_sort_char above and
// the walk goes on; an any-string wildcard closes the range.
int zm_like_range_simple(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                         char w_one, char w_many, size_t res_length, char *min_str,
                         char *max_str, size_t *min_length, size_t *max_length) {
  return range_8bit(cs, false, (char)cs->max_sort_char, ptr, ptr_len, escape, w_one, w_many,
                    res_length, min_str, max_str, min_length, max_length);
}

// utf8_general_ci: both wildcards close the range; the lower bound is cut
// back to res_length / max_bytes_per_char characters; the upper bound is
// filled with the encoding of max_sort_char while a whole copy fits
// before its end, then spaces.
int zm_like_range_mb(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                     char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                     size_t *min_length, size_t *max_length) {
  char *mn = min_str, *mx = max_str;
  if (!walk_prefix(cs, false, true, 0, ptr, ptr_len, escape, w_one, w_many, res_length, mn,
                   mx)) {
    close_exact(min_str, mn, max_str, mx, res_length, min_length, max_length);
    return 0;
  }
  size_t chars = res_length / cs->max_bytes_per_char;
  size_t cut = cs->charset_handler->charpos(cs, min_str, mn, chars);
  if (cut < (size_t)(mn - min_str)) mn = min_str + cut;
  *min_length = cs->flags & CS_BINSORT ? (size_t)(mn - min_str) : res_length;
  *max_length = res_length;
  memset(mn, cs->min_sort_char & 0xFF, min_str + res_length - mn);
  uint8_t enc[8];
  int n = cs->charset_handler->wc_mb(cs, cs->max_sort_char, enc, enc + sizeof enc);
  char *max_end = max_str + res_length;
  if (n > 0)
    while (mx + n < max_end) {
      memcpy(mx, enc, n);
      mx += n;
    }
  memset(mx, ' ', max_end - mx);
  return 0;
}

int zm_like_range_gbk(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                      char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                      size_t *min_length, size_t *max_length) {
  return range_8bit(cs, true, (char)0xFF, ptr, ptr_len, escape, w_one, w_many, res_length, min_str,
                    max_str, min_length, max_length);
}

int zm_like_range_gb18030(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                          char w_one, char w_many, size_t res_length, char *min_str,
                          char *max_str, size_t *min_length, size_t *max_length) {
  return range_8bit(cs, true, (char)0xFF, ptr, ptr_len, escape, w_one, w_many, res_length, min_str,
                    max_str, min_length, max_length);
}

int zm_like_range_big5(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                       char w_one, char w_many, size_t res_length, char *min_str, char *max_str,
                       size_t *min_length, size_t *max_length) {
  return range_8bit(cs, true, (char)0xFF, ptr, ptr_len, escape, w_one, w_many, res_length, min_str,
                    max_str, min_length, max_length);
}
