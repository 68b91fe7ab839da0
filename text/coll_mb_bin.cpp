// The multi-byte binary collation shared by gbk_bin, gb18030_bin,
// gb13000_bin, gb2312_bin, big5_bin and utf8_bin (its comparisons also
// serve latin1_bin): bytes compare as unsigned values, with the
// trailing-space rule in `strnncollsp`.
#include <algorithm>
#include <cstring>

#include "text/charset_int.h"

int zm_strnncoll_mb_bin(const CharSet *, const char *a, size_t alen, const char *b, size_t blen,
                        bool b_is_prefix) {
  // memcmp promises only a sign, so the result is narrowed to -1 or 1. Length decides after equal
  // common bytes: "ab" against "abc" gives -1.
  int r = memcmp(a, b, std::min(alen, blen));
  if (r) return r < 0 ? -1 : 1;
  return coll_len_order(alen, blen, b_is_prefix);
}

int zm_strnncollsp_mb_bin(const CharSet *, const char *a, size_t alen, const char *b,
                          size_t blen) {
  // The casts matter where char is signed: byte 0x81 must rank above 'a', not below it.
  const uchar *pa = (const uchar *)a, *pb = (const uchar *)b;
  size_t n = std::min(alen, blen);
  for (size_t i = 0; i < n; ++i)
    if (pa[i] != pb[i]) return (int)pa[i] - (int)pb[i];
  // The first n bytes are equal by now, so only the longer text's rest is left to weigh against
  // blanks.
  return coll_space_order(pa, alen, pb, blen, n);
}

static size_t zm_strnxfrm_mb_bin(const CharSet *, uint8_t *dst, size_t dstlen, const char *src,
                                 size_t srclen) {
  size_t n = std::min(dstlen, srclen);
  // memmove allows src and dst to overlap. The blank fill gives "a" and "a " the same key, as
  // zm_strnncollsp_mb_bin holds them equal.
  memmove(dst, src, n);
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

static int zm_strcasecmp_mb_bin(const CharSet *, const char *a, const char *b) {
  // Both texts must end in NUL; no case is folded, so "A" and "a" differ.
  return strcmp(a, b);
}

static void zm_hash_sort_mb_bin(const CharSet *, const char *key, size_t len, uint64_t *nr1,
                                uint64_t *nr2) {
  for (size_t i = 0; i < len; ++i) hash_fold(nr1, nr2, (uchar)key[i]);
}

// coll_ascii_weights recognises this table by its address, so a copy with the same slots would not
// be accepted there.
const CollationHandler zm_collation_mb_bin_handler = {
    nullptr,           zm_strnncoll_mb_bin,   zm_strnncollsp_mb_bin, zm_strnxfrm_mb_bin,
    zm_strnxfrmlen_simple, zm_like_range_simple, zm_wildcmp_mb_bin, zm_strcasecmp_mb_bin,
    zm_instr_mb,       zm_hash_sort_mb_bin,   zm_propagate_simple};
