// Collations of the single-byte sets: the simple table-driven one
// (latin1_swedish_ci; gb2312_chinese_ci uses its comparison), the binary
// collation (no trailing-space rule) and the 8-bit binary one, with their
// search, hash and sort-key slots, and the trailing-space rule shared by
// every `strnncollsp`.
#include <algorithm>
#include <cstring>

#include "text/charset_int.h"

// The shorter text counts as padded with blanks. longer_sign is 1 when the rest belongs to the
// first text and -1 when it belongs to the second. The rest "\t" of "a\t" against "a" is below the
// blank and gives -1, so the longer text sorts first. Bytes are judged raw, not by their weights.
int cmp_rest_space(const uchar *p, const uchar *e, int longer_sign) {
  for (; p < e; ++p)
    if (*p != ' ') return *p < ' ' ? -longer_sign : longer_sign;
  return 0;
}

int coll_len_order(size_t alen, size_t blen, bool b_is_prefix) {
  // A prefix b accepts any a that is at least as long: "abcd" against "abc" gives 0. A shorter a,
  // such as "ab", still sorts before b.
  if (b_is_prefix && alen >= blen) return 0;
  return alen > blen ? 1 : alen < blen ? -1 : 0;
}

// The caller has found the first common bytes equal, and common is the smaller length. With equal
// lengths the second call gets an empty rest and returns 0.
int coll_space_order(const uchar *a, size_t alen, const uchar *b, size_t blen, size_t common) {
  if (alen > blen) return cmp_rest_space(a + common, a + alen, 1);
  return cmp_rest_space(b + common, b + blen, -1);
}

int zm_strnncoll_simple(const CharSet *cs, const char *a, size_t alen, const char *b,
                        size_t blen, bool b_is_prefix) {
  // sort_order is indexed by unsigned byte, so it needs 256 entries, and the casts keep high bytes
  // from becoming negative indexes.
  const uchar *map = cs->sort_order, *pa = (const uchar *)a, *pb = (const uchar *)b;
  size_t n = std::min(alen, blen);
  for (size_t i = 0; i < n; ++i)
    if (map[pa[i]] != map[pb[i]]) return (int)map[pa[i]] - (int)map[pb[i]];
  return coll_len_order(alen, blen, b_is_prefix);
}

int zm_strnncollsp_simple(const CharSet *cs, const char *a, size_t alen, const char *b,
                          size_t blen) {
  const uchar *map = cs->sort_order, *pa = (const uchar *)a, *pb = (const uchar *)b;
  size_t n = std::min(alen, blen);
  for (size_t i = 0; i < n; ++i)
    if (map[pa[i]] != map[pb[i]]) return (int)map[pa[i]] - (int)map[pb[i]];
  // Equal weights over the common part do not mean equal bytes; only the rest is compared with the
  // blank as plain bytes.
  return coll_space_order(pa, alen, pb, blen, n);
}

// Bytes compare as unsigned values, as in the multi-byte binary collation.
static int zm_strnncoll_binary(const CharSet *cs, const char *a, size_t alen, const char *b,
                               size_t blen, bool b_is_prefix) {
  return zm_strnncoll_mb_bin(cs, a, alen, b, blen, b_is_prefix);
}

// The binary collation has no trailing-space rule: "a" and "a " differ.
static int zm_strnncollsp_binary(const CharSet *cs, const char *a, size_t alen, const char *b,
                                 size_t blen) {
  // false keeps the length tie-break on, so "a" sorts before "a ".
  return zm_strnncoll_mb_bin(cs, a, alen, b, blen, false);
}

size_t zm_strnxfrm_simple(const CharSet *cs, uint8_t *dst, size_t dstlen, const char *src,
                          size_t srclen) {
  size_t n = std::min(dstlen, srclen);
  // One weight per byte, cut at dstlen: texts whose weights first differ beyond that point get the
  // same key.
  for (size_t i = 0; i < n; ++i) dst[i] = cs->sort_order[(uchar)src[i]];
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

static size_t zm_strnxfrm_bin(const CharSet *, uint8_t *dst, size_t dstlen, const char *src,
                              size_t srclen) {
  size_t n = std::min(dstlen, srclen);
  memmove(dst, src, n);
  // The fill is 0 and not a blank, because this collation tells "a" from "a ": their two-byte keys
  // are 61 00 and 61 20.
  memset(dst + n, 0, dstlen - n);
  return dstlen;
}

static size_t zm_strnxfrm_8bit_bin(const CharSet *, uint8_t *dst, size_t dstlen,
                                   const char *src, size_t srclen) {
  size_t n = std::min(dstlen, srclen);
  memmove(dst, src, n);
  // Blank fill here, unlike zm_strnxfrm_bin, since the 8-bit binary collation compares with the
  // trailing-space rule.
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

size_t zm_strnxfrmlen_simple(const CharSet *cs, size_t len) {
  // A multiplier of 0 in the record counts as 1, so the length never collapses to 0 for a
  // non-empty text.
  return len * (cs->sort_key_multiply ? cs->sort_key_multiply : 1);
}

int zm_strcasecmp_8bit(const CharSet *cs, const char *a, const char *b) {
  const uchar *map = cs->to_upper;
  for (;; ++a, ++b) {
    int ca = map[(uchar)*a], cb = map[(uchar)*b];
    // A text that ends first meets its NUL against a letter of the other and leaves here, provided
    // to_upper maps no other byte to the value of NUL.
    if (ca != cb) return ca - cb;
    if (!*a) return 0;
  }
}

int zm_strcasecmp_bin(const CharSet *, const char *a, const char *b) { return strcmp(a, b); }

// Substring search; `map` null compares bytes. Results as zm_instr_mb.
static uint32_t instr_8bit(const uchar *map, const char *b, size_t blen, const char *s,
                           size_t slen, ZmMatch *match, uint32_t nmatch) {
  // Tested before the empty case and the loop; a needle longer than the text cannot occur in it.
  if (slen > blen) return 0;
  if (!slen) {
    // An empty needle is found at offset 0 and fills one entry, hence the result 1 instead of 2.
    if (nmatch) match[0] = {0, 0, 0};
    return 1;
  }
  const uchar *pb = (const uchar *)b, *ps = (const uchar *)s;
  // The bound keeps i + k inside the text, and the leftmost hit wins.
  for (size_t i = 0; i + slen <= blen; ++i) {
    size_t k = 0;
    if (map)
      while (k < slen && map[pb[i + k]] == map[ps[k]]) ++k;
    else
      while (k < slen && pb[i + k] == ps[k]) ++k;
    if (k < slen) continue;
    // Entry 0 describes the text before the hit and entry 1 the hit itself. Finding "bc" in "abcd"
    // gives {0, 1, 1} and {1, 3, 2}. The result is 2 even when nmatch leaves room for fewer
    // entries.
    if (nmatch > 0) match[0] = {0, (uint32_t)i, (uint32_t)i};
    if (nmatch > 1) match[1] = {(uint32_t)i, (uint32_t)(i + slen), (uint32_t)slen};
    return 2;
  }
  return 0;
}

uint32_t zm_instr_simple(const CharSet *cs, const char *b, size_t blen, const char *s,
                         size_t slen, ZmMatch *match, uint32_t nmatch) {
  // Searching by sort_order makes characters of equal weight match, as they do in
  // zm_strnncoll_simple.
  return instr_8bit(cs->sort_order, b, blen, s, slen, match, nmatch);
}

uint32_t zm_instr_bin(const CharSet *, const char *b, size_t blen, const char *s, size_t slen,
                      ZmMatch *match, uint32_t nmatch) {
  return instr_8bit(nullptr, b, blen, s, slen, match, nmatch);
}

void zm_hash_sort_simple(const CharSet *cs, const char *key, size_t len, uint64_t *nr1,
                         uint64_t *nr2) {
  while (len && key[len - 1] == ' ') --len;
  // Weights are hashed after trailing blanks are dropped, so texts that zm_strnncollsp_simple
  // finds equal by those two rules get equal hashes.
  for (size_t i = 0; i < len; ++i) hash_fold(nr1, nr2, cs->sort_order[(uchar)key[i]]);
}

void zm_hash_sort_bin(const CharSet *, const char *key, size_t len, uint64_t *nr1,
                      uint64_t *nr2) {
  for (size_t i = 0; i < len; ++i) hash_fold(nr1, nr2, (uchar)key[i]);
}

bool zm_propagate_simple(const CharSet *, const char *, size_t) { return true; }
// Taken by the german2 and utf8_general_ci handlers, whose weights are not a plain byte-to-weight
// table.
bool zm_propagate_complex(const CharSet *, const char *, size_t) { return false; }

// max_sort_char: the first byte with the highest weight.
bool zm_coll_init_simple(CharSet *cs) {
  int best = 0;
  for (int c = 1; c < 256; ++c)
    if (cs->sort_order[c] > cs->sort_order[best]) best = c;
  cs->max_sort_char = (uint16_t)best;
  return false;
}

bool zm_coll_init_8bit_bin(CharSet *cs) {
  // Bytes are their own weights here, so the highest byte is also the highest weight and no table
  // is searched.
  cs->max_sort_char = 255;
  return false;
}

const CollationHandler zm_collation_8bit_simple_ci_handler = {
    zm_coll_init_simple, zm_strnncoll_simple,  zm_strnncollsp_simple, zm_strnxfrm_simple,
    zm_strnxfrmlen_simple, zm_like_range_simple, zm_wildcmp_8bit,     zm_strcasecmp_8bit,
    zm_instr_simple,     zm_hash_sort_simple,  zm_propagate_simple};

// The comparison without the space rule and the zero-filled key belong together; changing one slot
// alone would make key order and comparison disagree on trailing blanks.
const CollationHandler zm_collation_binary_handler = {
    nullptr,          zm_strnncoll_binary, zm_strnncollsp_binary, zm_strnxfrm_bin,
    zm_strnxfrmlen_simple, zm_like_range_simple, zm_wildcmp_bin,  zm_strcasecmp_bin,
    zm_instr_bin,     zm_hash_sort_bin,    zm_propagate_simple};

// Comparison comes from the multi-byte binary collation, while searching works on single bytes.
// coll_ascii_weights does not list this handler and returns false for it.
const CollationHandler zm_collation_8bit_bin_handler = {
    zm_coll_init_8bit_bin, zm_strnncoll_mb_bin, zm_strnncollsp_mb_bin, zm_strnxfrm_8bit_bin,
    zm_strnxfrmlen_simple, zm_like_range_simple, zm_wildcmp_bin,      zm_strcasecmp_bin,
    zm_instr_bin,          zm_hash_sort_bin,    zm_propagate_simple};
