// The latin2_czech_cs collation: text weighs in four levels (letters,
// accents, case, then everything including punctuation), "ch" is one
// letter after h, and at levels 0 and 1 the text is weighed word by word:
// each word at level 0 and then at level 1 before the next word.
//
// Weight stream of a text (zm_strnncoll_czech compares two streams value
// by value): level weights from CZ_SORT_TABLE; 0 ignored at that level,
// 1 ends a level, 2 a space (run), 255 a contraction from `doubles`, and a
// final 0 after level 3.
#include <algorithm>
#include <cstring>

#include "text/charset_int.h"

namespace {

struct Double {
  const char *text;
  uint8_t w[4];
};

// Searched in order; the first whose text starts at the byte wins.
const Double doubles[] = {
    {"ch", {12, 25, 47, 47}}, {"Ch", {12, 25, 48, 48}}, {"CH", {12, 25, 49, 49}},
    {"c", {5, 10, 17, 17}},   {"C", {5, 10, 18, 18}},   {nullptr, {0, 0, 0, 0}},
};

struct CzStream {
  const uchar *b, *e, *p, *saved;
  int level = 0;

  CzStream(const char *s, size_t len)
      : b((const uchar *)s), e((const uchar *)s + len), p(b), saved(b) {}

  int next() {
    for (;;) {
      if (p >= e) {
        if (level == 3) return 0;
        p = level == 0 ? saved : b;
        ++level;
        return 1;
      }
      int w = CZ_SORT_TABLE[level][*p];
      if (w == 0) {
        ++p;
        continue;
      }
      if (w == 2) {
        if (level == 3) {
          ++p;
          return 2;
        }
        const uchar *q = p;
        while (q < e && CZ_SORT_TABLE[level][*q] == 2) ++q;
        if (q >= e) {             // trailing spaces weigh nothing
          p = q;
          continue;
        }
        if (level <= 1) {         // next word: level 0, then level 1
          level = 1 - level;
          p = saved;
          saved = q;
        } else {
          p = q;
        }
        return 2;
      }
      if (w == 255) {
        for (const Double *d = doubles; d->text; ++d) {
          size_t n = strlen(d->text);
          if ((size_t)(e - p) >= n && !memcmp(p, d->text, n)) {
            p += n;
            return d->w[level];
          }
        }
        ++p;                      // not reached: "c" and "C" always match
        continue;
      }
      ++p;
      return w;
    }
  }
};

int cmp_streams(const char *a, size_t alen, const char *b, size_t blen) {
  CzStream sa(a, alen), sb(b, blen);
  for (;;) {
    int wa = sa.next(), wb = sb.next();
    if (wa != wb) return wa - wb;
    if (!wa) return 0;
  }
}

size_t strip_spaces(const char *s, size_t len) {
  while (len && s[len - 1] == ' ') --len;
  return len;
}

}  // namespace

static int zm_strnncoll_czech(const CharSet *, const char *a, size_t alen, const char *b,
                              size_t blen, bool b_is_prefix) {
  if (b_is_prefix && alen > blen) alen = blen;
  return cmp_streams(a, alen, b, blen);
}

static int zm_strnncollsp_czech(const CharSet *, const char *a, size_t alen, const char *b,
                                size_t blen) {
  return cmp_streams(a, strip_spaces(a, alen), b, strip_spaces(b, blen));
}

static size_t zm_strnxfrm_czech(const CharSet *, uint8_t *dst, size_t dstlen, const char *src,
                                size_t srclen) {
  CzStream s(src, srclen);
  size_t n = 0;
  while (n < dstlen) {
    int w = s.next();
    dst[n++] = (uint8_t)w;
    if (!w) break;
  }
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

// Copies the fixed prefix, skipping bytes level 0 ignores and stopping at a
// space, a tab or a c/C (a contraction may start there).
static int zm_like_range_czech(const CharSet *cs, const char *ptr, size_t ptr_len, char escape,
                               char w_one, char w_many, size_t res_length, char *min_str,
                               char *max_str, size_t *min_length, size_t *max_length) {
  const char *p = ptr, *end = ptr + ptr_len;
  size_t n = 0;
  for (; p < end && n < res_length; ++p) {
    if (*p == w_one || *p == w_many) break;
    if (*p == escape && p + 1 < end) ++p;
    int w = CZ_SORT_TABLE[0][(uchar)*p];
    if (w == 0) continue;
    if (w == 2 || w == 255) break;
    // The last byte of the bounds stays for the fill while the pattern
    // goes on: an upper bound that is all prefix would sort below the
    // longer texts it must cover.
    if (n + 1 == res_length && p + 1 < end) break;
    min_str[n] = max_str[n] = *p;
    ++n;
  }
  *min_length = cs->flags & CS_BINSORT ? n : res_length;
  *max_length = res_length;
  memset(min_str + n, ' ', res_length - n);
  memset(max_str + n, '9', res_length - n);
  return 0;
}

const CollationHandler zm_collation_latin2_czech_ci_handler = {
    nullptr,            zm_strnncoll_czech,  zm_strnncollsp_czech, zm_strnxfrm_czech,
    zm_strnxfrmlen_simple, zm_like_range_czech, zm_wildcmp_bin,    zm_strcasecmp_8bit,
    zm_instr_simple,    zm_hash_sort_simple, zm_propagate_simple};
