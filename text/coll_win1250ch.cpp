// The cp1250_czech_cs collation: the level-1 weights of a text followed by
// its level-2 weights (case and accents), "ch" one letter after h; c and C
// (weight 255) go through the contraction list.
#include <cstring>

#include "text/charset_int.h"

namespace {

struct Double {
  const char *text;
  uint8_t w1, w2;
};

// Searched in this order; the first whose text starts at the byte wins.
const Double doubles[] = {
    {"ch", 173, 3}, {"c", 166, 2}, {"Ch", 173, 2}, {"CH", 173, 1}, {"C", 166, 1}, {nullptr, 0, 0},
};

struct WinStream {
  const uchar *b, *e, *p;
  int pass = 1;

  WinStream(const char *s, size_t len) : b((const uchar *)s), e(b + len), p(b) {}

  int next() {
    if (p >= e) {
      if (pass == 2) return 0;
      pass = 2;
      p = b;
      if (p >= e) return 0;
    }
    const uint8_t *tab = pass == 1 ? _sort_order_win1250ch1 : _sort_order_win1250ch2;
    int w = tab[*p];
    if (w != 255) {
      ++p;
      return w;
    }
    for (const Double *d = doubles; d->text; ++d) {
      size_t n = strlen(d->text);
      if ((size_t)(e - p) >= n && !memcmp(p, d->text, n)) {
        p += n;
        return pass == 1 ? d->w1 : d->w2;
      }
    }
    ++p;
    return w;
  }
};

int cmp_streams(const char *a, size_t alen, const char *b, size_t blen) {
  WinStream sa(a, alen), sb(b, blen);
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

static int zm_strnncoll_win1250ch(const CharSet *, const char *a, size_t alen, const char *b,
                                  size_t blen, bool b_is_prefix) {
  if (b_is_prefix && alen > blen) alen = blen;
  return cmp_streams(a, alen, b, blen);
}

static int zm_strnncollsp_win1250ch(const CharSet *, const char *a, size_t alen, const char *b,
                                    size_t blen) {
  return cmp_streams(a, strip_spaces(a, alen), b, strip_spaces(b, blen));
}

static size_t zm_strnxfrm_win1250ch(const CharSet *, uint8_t *dst, size_t dstlen,
                                    const char *src, size_t srclen) {
  WinStream s(src, srclen);
  size_t n = 0;
  while (n < dstlen) {
    int w = s.next();
    dst[n++] = (uint8_t)w;
    if (!w) break;
  }
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

// Each prefix byte goes through the min and max maps (c may begin "ch",
// which sorts after h: its upper bound is i). Returns 1 when the lower
// bound holds only spaces.
static int zm_like_range_win1250ch(const CharSet *cs, const char *ptr, size_t ptr_len,
                                   char escape, char w_one, char w_many, size_t res_length,
                                   char *min_str, char *max_str, size_t *min_length,
                                   size_t *max_length) {
  const char *p = ptr, *end = ptr + ptr_len;
  size_t n = 0;
  bool only_spaces = true;
  for (; p < end && n < res_length; ++p, ++n) {
    if (*p == w_one || *p == w_many) break;
    if (*p == escape && p + 1 < end) ++p;
    if (n + 1 == res_length && p + 1 < end) break;   // keep a byte for the fill
    min_str[n] = (char)like_range_prefix_min_win1250ch[(uchar)*p];
    max_str[n] = (char)like_range_prefix_max_win1250ch[(uchar)*p];
    if (min_str[n] != ' ') only_spaces = false;
  }
  *min_length = cs->flags & CS_BINSORT ? n : res_length;
  *max_length = res_length;
  memset(min_str + n, ' ', res_length - n);
  memset(max_str + n, 0xFF, res_length - n);
  return only_spaces ? 1 : 0;
}

const CollationHandler zm_collation_czech_ci_handler = {
    nullptr,               zm_strnncoll_win1250ch,  zm_strnncollsp_win1250ch,
    zm_strnxfrm_win1250ch, zm_strnxfrmlen_simple,   zm_like_range_win1250ch,
    zm_wildcmp_8bit,       zm_strcasecmp_8bit,      zm_instr_simple,
    zm_hash_sort_simple,   zm_propagate_simple};
