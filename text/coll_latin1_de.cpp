// The latin1_german2_ci collation: each byte weighs its primary weight
// (combo1map) followed by a second weight (combo2map) where German spells
// it with two letters: Ä = AE, Ö = OE, Ü = UE, ß = SS.
#include <cstring>

#include "text/charset_int.h"

namespace {

// The weight sequence of a text, drawn one element at a time.
struct DeSeq {
  // Both pointers walk the source bytes. pending holds a second weight still owed by the byte just
  // read; 0 means none is owed, so a zero in combo2map marks a byte with a single weight.
  const uchar *p, *e;
  uchar pending = 0;
  bool more() const { return p < e || pending; }
  int next() {
    if (pending) {
      int w = pending;
      pending = 0;
      return w;
    }
    // Callers test more() first, because nothing here checks p against e. A byte such as Ä yields
    // its combo1map weight now and its combo2map weight on the following call.
    uchar c = *p++;
    pending = combo2map[c];
    return combo1map[c];
  }
};

}  // namespace

static int zm_strnncoll_latin1_de(const CharSet *, const char *a, size_t alen, const char *b,
                                  size_t blen, bool b_is_prefix) {
  DeSeq sa{(const uchar *)a, (const uchar *)a + alen};
  DeSeq sb{(const uchar *)b, (const uchar *)b + blen};
  for (;;) {
    bool ha = sa.more(), hb = sb.more();
    if (!ha && !hb) return 0;
    // With b_is_prefix the walk may stop between the two weights of one byte: "Ä" matches the
    // prefix "A", since b runs out after the first equal weight.
    if (!hb) return b_is_prefix ? 0 : 1;
    if (!ha) return -1;
    int wa = sa.next(), wb = sb.next();
    if (wa != wb) return wa - wb;
  }
}

static int zm_strnncollsp_latin1_de(const CharSet *, const char *a, size_t alen, const char *b,
                                    size_t blen) {
  DeSeq sa{(const uchar *)a, (const uchar *)a + alen};
  DeSeq sb{(const uchar *)b, (const uchar *)b + blen};
  while (sa.more() && sb.more()) {
    int wa = sa.next(), wb = sb.next();
    if (wa != wb) return wa - wb;
  }
  // At least one sequence is used up here. A pending weight stands for a letter, not a blank, so
  // its text is the greater: "Ä" against "A" gives 1. It has to be tested first, as cmp_rest_space
  // reads source bytes only and would miss it.
  if (sa.pending) return 1;
  if (sb.pending) return -1;
  if (sa.p < sa.e) return cmp_rest_space(sa.p, sa.e, 1);
  return cmp_rest_space(sb.p, sb.e, -1);
}

static size_t zm_strnxfrm_latin1_de(const CharSet *, uint8_t *dst, size_t dstlen,
                                    const char *src, size_t srclen) {
  DeSeq s{(const uchar *)src, (const uchar *)src + srclen};
  // A source byte can fill two key bytes, and a short dst may cut between them, keeping just the
  // first weight.
  size_t n = 0;
  while (n < dstlen && s.more()) dst[n++] = (uint8_t)s.next();
  memset(dst + n, ' ', dstlen - n);
  return dstlen;
}

static void zm_hash_sort_latin1_de(const CharSet *, const char *key, size_t len, uint64_t *nr1,
                                   uint64_t *nr2) {
  while (len && key[len - 1] == ' ') --len;
  // Hashing weights instead of bytes gives "Ä" and "AE" one hash, in step with the comparison.
  DeSeq s{(const uchar *)key, (const uchar *)key + len};
  while (s.more()) hash_fold(nr1, nr2, (uint32_t)s.next());
}

const CollationHandler zm_collation_german2_ci_handler = {
    nullptr,              zm_strnncoll_latin1_de, zm_strnncollsp_latin1_de, zm_strnxfrm_latin1_de,
    zm_strnxfrmlen_simple, zm_like_range_simple,  zm_wildcmp_8bit,          zm_strcasecmp_8bit,
    zm_instr_simple,      zm_hash_sort_latin1_de, zm_propagate_complex};
