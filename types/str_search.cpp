// Finding text in text: INSTR / POSITION by characters (str_str_p), INSTRB
// by bytes (strb_str_p) and FIND_IN_SET over a comma-separated list.
//
// Matches are of whole characters of the session set: a match starts at a
// character boundary and ends at one, so a search for an ASCII letter
// never finds a GBK or Big5 trail byte of the same value.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "types/str_func_int.h"
#include "types/str_type.h"

namespace {

// Byte offsets of the characters of [b, e), with one more entry for e.
// Returns the number of characters; *offs is a block of the current
// context that the caller frees.
size_t split_chars(const CharSet *cs, const char *b, const char *e, uint32_t **offs) {
  size_t len = (size_t)(e - b);
  uint32_t *o = (uint32_t *)mc_alloc(curr_mem(), (uint32_t)((len + 1) * sizeof(uint32_t)));
  size_t k = 0;
  for (const char *p = b; p < e; p += sf_step(cs, p, e)) o[k++] = (uint32_t)(p - b);
  o[k] = (uint32_t)len;
  *offs = o;
  return k;
}

}  // namespace

int64_t str_str_p(const char *text, uint32_t tlen, const char *pat, uint32_t plen, int64_t start,
                  int64_t occurrence) {
  if (plen == 0 || tlen == 0) {
    if (empty_str_as_null) return -1;
    return plen == 0 ? 1 : 0;
  }
  if (start == 0) return 0;
  const CharSet *cs = sf_cs();
  const char *e = text + tlen;
  size_t k = sf_numchars(cs, text, e);
  uint64_t mag = start < 0 ? (uint64_t)(-(start + 1)) + 1 : (uint64_t)start;
  if (k < mag) return 0;

  MemCtx *mem = curr_mem();
  uint32_t *poff;
  size_t m = split_chars(cs, pat, pat + plen, &poff);
  int64_t found = 0;

  if (start > 0) {
    size_t skipped = (size_t)start - 1;
    const char *t = text + sf_charpos(cs, text, e, skipped);
    if ((size_t)(e - t) < plen) {
      mc_free(mem, poff);
      return 0;
    }
    // Knuth-Morris-Pratt over characters; a character equals another when
    // their bytes are equal.
    uint32_t *pi = (uint32_t *)mc_alloc(mem, (uint32_t)(m * sizeof(uint32_t)));
    auto peq = [&](size_t i, size_t j) {
      uint32_t li = poff[i + 1] - poff[i], lj = poff[j + 1] - poff[j];
      return li == lj && memcmp(pat + poff[i], pat + poff[j], li) == 0;
    };
    pi[0] = 0;
    for (size_t i = 1, q = 0; i < m; ++i) {
      while (q > 0 && !peq(i, q)) q = pi[q - 1];
      if (peq(i, q)) ++q;
      pi[i] = (uint32_t)q;
    }
    size_t q = 0, idx = 0;
    int64_t count = 0;
    for (; t < e; ++idx) {
      uint32_t l = sf_step(cs, t, e);
      for (;;) {
        uint32_t pl = poff[q + 1] - poff[q];
        if (pl == l && memcmp(t, pat + poff[q], l) == 0) {
          ++q;
          break;
        }
        if (q == 0) break;
        q = pi[q - 1];
      }
      t += l;
      if (q == m) {
        if (++count == occurrence) {
          found = (int64_t)(idx + 2 - m + skipped);
          break;
        }
        q = pi[q - 1];
      }
    }
    mc_free(mem, pi);
  } else {
    // Backward: matches starting at the character -start places from the
    // end or before it, latest first; a match may run into the characters
    // left out. Knuth-Morris-Pratt over the characters of text and pattern
    // both read from their ends, so a long pattern costs what it costs
    // forward.
    uint32_t *toff;
    size_t n = split_chars(cs, text, e, &toff);
    size_t last = (size_t)((int64_t)n + start);  // the latest start allowed, 0-based
    if (m <= n) {
      // Character k of the reversed pattern, and character k of the
      // reversed text.
      auto pchar = [&](size_t k, uint32_t *len) {
        size_t c = m - 1 - k;
        *len = poff[c + 1] - poff[c];
        return pat + poff[c];
      };
      auto tchar = [&](size_t k, uint32_t *len) {
        size_t c = n - 1 - k;
        *len = toff[c + 1] - toff[c];
        return text + toff[c];
      };
      auto peq = [&](size_t i, size_t j) {
        uint32_t li, lj;
        const char *a = pchar(i, &li), *b = pchar(j, &lj);
        return li == lj && memcmp(a, b, li) == 0;
      };
      uint32_t *pi = (uint32_t *)mc_alloc(mem, (uint32_t)(m * sizeof(uint32_t)));
      pi[0] = 0;
      for (size_t i = 1, q = 0; i < m; ++i) {
        while (q > 0 && !peq(i, q)) q = pi[q - 1];
        if (peq(i, q)) ++q;
        pi[i] = (uint32_t)q;
      }
      // A match ending at reversed character j starts at text character
      // n - 1 - j; starts after `last` end before reversed character
      // n - 1 - last + m - 1, so the scan begins where they cannot end.
      size_t j0 = m + last < n ? n - m - last : 0;
      int64_t count = 0;
      for (size_t j = j0, q = 0; j < n; ++j) {
        uint32_t tl;
        const char *tc = tchar(j, &tl);
        for (;;) {
          uint32_t pl;
          const char *pc = pchar(q, &pl);
          if (pl == tl && memcmp(tc, pc, tl) == 0) {
            ++q;
            break;
          }
          if (q == 0) break;
          q = pi[q - 1];
        }
        if (q == m) {
          if (++count == occurrence) {
            found = (int64_t)(n - 1 - j) + 1;
            break;
          }
          q = pi[q - 1];
        }
      }
      mc_free(mem, pi);
    }
    mc_free(mem, toff);
  }
  mc_free(mem, poff);
  return found;
}

namespace {

void instr(ZMVar *a, ZMVar *r, int64_t start, int64_t occurrence) {
  int64_t pos = str_str_p(var_ptr(a), var_len(a), var_ptr(a + 1), var_len(a + 1), start,
                          occurrence);
  if (pos < 0) return var_set_null(r);
  sf_set_int(r, pos);
}

// Does the pattern's bytes match at byte `off` (a character boundary) and
// end on a character boundary of the text?
bool bytes_match_at(const CharSet *cs, const char *t, const char *e, size_t off, const char *pat,
                    size_t plen) {
  if (memcmp(t + off, pat, plen) != 0) return false;
  const char *p = t + off, *end = p + plen;
  while (p < end) p += sf_step(cs, p, e);
  return p == end;
}

}  // namespace

int64_t strb_str_p(const char *text, uint32_t tlen, const char *pat, uint32_t plen, int64_t start,
                   int64_t occurrence) {
  const CharSet *cs = sf_cs();
  const char *e = text + tlen;
  size_t off = start > 1 ? sf_charpos(cs, text, e, (size_t)(start - 1)) : 0;
  for (;;) {
    if (plen > tlen || off > tlen - plen) return 0;
    // An empty pattern matches at `off` however often it is asked for.
    if (plen == 0) return (int64_t)off + 1;
    if (bytes_match_at(cs, text, e, off, pat, plen)) {
      if (occurrence <= 1) return (int64_t)off + 1;
      --occurrence;
      off += plen;
      continue;
    }
    off += sf_step(cs, text + off, e);
  }
}

void str_str_p2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  instr(a, r, 1, 1);
}

void str_str_p3(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) return var_set_null(r);
  instr(a, r, sf_int(a + 2), 1);
}

void str_str_p4(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2) || var_is_null(a + 3))
    return var_set_null(r);
  int64_t occ = sf_int(a + 3);
  if (occ < 1 || occ > 2147483646) zm_raise(ERROR, 578);
  instr(a, r, sf_int(a + 2), occ);
}

void strb_str_p2(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  sf_set_int(r, strb_str_p(var_ptr(a), var_len(a), var_ptr(a + 1), var_len(a + 1), 1, 1));
}

void strb_str_p3(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2)) return var_set_null(r);
  sf_set_int(r, strb_str_p(var_ptr(a), var_len(a), var_ptr(a + 1), var_len(a + 1),
                           sf_int(a + 2), 1));
}

void strb_str_p4(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1) || var_is_null(a + 2) || var_is_null(a + 3))
    return var_set_null(r);
  sf_set_int(r, strb_str_p(var_ptr(a), var_len(a), var_ptr(a + 1), var_len(a + 1),
                           sf_int(a + 2), sf_int(a + 3)));
}

namespace {

// The operand up to its first zero byte, in UTF-8 (a block of the current
// context, or the operand itself when the session set is UTF-8: *owned
// tells). UTF-8 never uses an ASCII byte inside a multi-byte character, so
// commas and ASCII letters are whole characters there.
const char *to_utf8(const CharSet *cs, const ZMVar *v, int *len, bool *owned) {
  const char *p = var_ptr(v);
  uint32_t n = var_len(v);
  if (const void *z = memchr(p, 0, n)) n = (uint32_t)((const char *)z - p);
  *owned = false;
  *len = (int)n;
  if (n == 0) return "";
  if (cs->charset_handler == zm_charset_utf8_general_ci.charset_handler) return p;
  *owned = true;
  return strconv(curr_mem(), cs, &zm_charset_utf8_general_ci, p, (int)n, len);
}

bool ascii_ieq(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (sf_ascii_up((uint8_t)a[i]) != sf_ascii_up((uint8_t)b[i])) return false;
  return true;
}

}  // namespace

void find_in_set(ZMVar *a, ZMVar *r) {
  if (var_is_null(a) || var_is_null(a + 1)) return var_set_null(r);
  const CharSet *cs = sf_cs();
  int tlen, llen;
  bool town, lown;
  const char *t = to_utf8(cs, a, &tlen, &town);
  const char *l = to_utf8(cs, a + 1, &llen, &lown);
  int64_t found = 0, no = 1;
  for (const char *p = l, *e = l + llen;; ++no) {
    const char *c = (const char *)memchr(p, ',', (size_t)(e - p));
    const char *end = c ? c : e;
    if (end - p == tlen && ascii_ieq(p, t, (size_t)tlen)) {
      found = no;
      break;
    }
    if (!c) break;
    p = c + 1;
  }
  if (town) mc_free(curr_mem(), (void *)t);
  if (lown) mc_free(curr_mem(), (void *)l);
  sf_set_int(r, found);
}
