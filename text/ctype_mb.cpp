// Functions shared by every multi-byte character set (GBK, GB2312,
// GB18030, Big5 and UTF-8 where its handler lists them): counting
// characters, locating a character, the well-formed prefix, in-place case
// mapping of the single-byte characters, display width and substring
// search. Each asks the record's own `ismbchar` or `mb_wc`.
#include <cstring>

#include "text/charset_int.h"

// Bytes of the character at p: a valid multi-byte character, else 1.
static inline size_t step(const CharSet *cs, const char *p, const char *e) {
  uint32_t n = cs->charset_handler->ismbchar(cs, p, e);
  return n ? n : 1;
}

size_t zm_numchars_mb(const CharSet *cs, const char *b, const char *e) {
  size_t count = 0;
  while (b < e) {
    b += step(cs, b, e);
    ++count;
  }
  return count;
}

size_t zm_charpos_mb(const CharSet *cs, const char *b, const char *e, size_t n) {
  const char *p = b;
  for (; n && p < e; --n) p += step(cs, p, e);
  return n ? (size_t)(e - b) + 2 : (size_t)(p - b);
}

size_t zm_well_formed_len_mb(const CharSet *cs, const char *b, const char *e, size_t n,
                             int *err) {
  const uint8_t *p = (const uint8_t *)b, *end = (const uint8_t *)e;
  *err = 0;
  for (; n && p < end; --n) {
    zm_wc_t wc;
    int r = cs->charset_handler->mb_wc(cs, &wc, p, end);
    if (r <= 0) {
      *err = 1;
      break;
    }
    p += r;
  }
  return (const char *)p - b;
}

static size_t case_mb(const CharSet *cs, const uint8_t *map, char *s, size_t len) {
  char *p = s, *e = s + len;
  while (p < e) {
    uint32_t n = cs->charset_handler->ismbchar(cs, p, e);
    if (n) {
      p += n;
    } else {
      *p = (char)map[(uchar)*p];
      ++p;
    }
  }
  return len;
}

size_t zm_caseup_mb(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  return case_mb(cs, cs->to_upper, src, srclen);
}

size_t zm_casedn_mb(const CharSet *cs, char *src, size_t srclen, char *, size_t) {
  return case_mb(cs, cs->to_lower, src, srclen);
}

size_t zm_caseup_str_mb(const CharSet *cs, char *s) {
  return case_mb(cs, cs->to_upper, s, strlen(s));
}

size_t zm_casedn_str_mb(const CharSet *cs, char *s) {
  return case_mb(cs, cs->to_lower, s, strlen(s));
}

// Display width of a code point: 2 for East Asian wide and full-width
// characters, else 1.
static int cells_of(zm_wc_t wc) {
  int lo = 0, hi = wide_range_num - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (wc < wide_ranges[2 * mid])
      hi = mid - 1;
    else if (wc > wide_ranges[2 * mid + 1])
      lo = mid + 1;
    else
      return 2;
  }
  return 1;
}

size_t zm_numcells_mb(const CharSet *cs, const char *b, const char *e) {
  const uint8_t *p = (const uint8_t *)b, *end = (const uint8_t *)e;
  size_t cells = 0;
  while (p < end) {
    zm_wc_t wc;
    int r = cs->charset_handler->mb_wc(cs, &wc, p, end);
    if (r <= 0) {
      ++p;
      continue;
    }
    cells += cells_of(wc);
    p += r;
  }
  return cells;
}

uint32_t zm_instr_mb(const CharSet *cs, const char *b, size_t blen, const char *s, size_t slen,
                     ZmMatch *match, uint32_t nmatch) {
  if (slen > blen) return 0;
  if (!slen) {
    if (nmatch) match[0] = {0, 0, 0};
    return 1;
  }
  const char *p = b, *end = b + blen - slen;
  for (uint32_t pos = 0; p <= end; ++pos) {
    if (!cs->collation_handler->strnncoll(cs, p, slen, s, slen, false)) {
      if (nmatch > 0) match[0] = {0, (uint32_t)(p - b), pos};
      if (nmatch > 1)
        match[1] = {(uint32_t)(p - b), (uint32_t)(p - b + slen),
                    (uint32_t)cs->charset_handler->numchars(cs, s, s + slen)};
      return 2;
    }
    p += step(cs, p, b + blen);
  }
  return 0;
}

// Multi-byte characters byte for byte, other bytes through sort_order; 0
// only when both texts end together.
int zm_strcasecmp_mb(const CharSet *cs, const char *a, const char *b) {
  const char *ea = a + strlen(a);
  while (*a && *b) {
    uint32_t n = cs->charset_handler->ismbchar(cs, a, ea);
    if (n) {
      for (uint32_t k = 0; k < n; ++k)   // stops at b's NUL
        if (a[k] != b[k]) return 1;
      a += n;
      b += n;
    } else if (cs->sort_order[(uchar)*a++] != cs->sort_order[(uchar)*b++]) {
      return 1;
    }
  }
  return *a || *b ? 1 : 0;
}
