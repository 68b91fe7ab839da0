// LIKE matching (`wildcmp`) for every collation: one algorithm over five
// ways of reading and comparing characters.
//
// Result: 0 the whole text matches the whole pattern; 1 it does not; -1 it
// does not and no text starting later could (stops the search behind an
// any-string wildcard). The wildcards are recognised before the escape;
// escape 0 means none.
//
// The search behind each any-string wildcard recurses once per wildcard
// group of the pattern; past kMaxDepth groups the rest is matched by a
// loop with one backtracking point, so a pattern of many groups cannot
// exhaust the thread's stack.
#include <cstring>

#include "text/charset_int.h"

namespace {

constexpr int kMaxDepth = 1000;

// Reading policies: rd() gives the byte length of the character at p and
// its code (0 when it does not decode: the match fails); same() compares a
// text code with a pattern code after the collation's conversion.
struct BytePolicy {
  const uchar *map;   // null: exact bytes
  int rd(const char *p, const char *, uint32_t *code) const {
    *code = (uchar)*p;
    return 1;
  }
  bool same(uint32_t a, uint32_t b) const { return map ? map[a] == map[b] : a == b; }
};

// Chinese sets: a multi-byte character's code is its bytes packed high
// first (always above 0xFF); it equals only the same bytes.
struct MbPolicy {
  const CharSet *cs;
  const uchar *map;   // null: exact single bytes
  int rd(const char *p, const char *e, uint32_t *code) const {
    uint32_t n = cs->charset_handler->ismbchar(cs, p, e);
    if (!n) {
      *code = (uchar)*p;
      return 1;
    }
    uint32_t c = 0;
    for (uint32_t i = 0; i < n; ++i) c = c << 8 | (uchar)p[i];
    *code = c;
    return (int)n;
  }
  bool same(uint32_t a, uint32_t b) const {
    if (a > 0xFF || b > 0xFF) return a == b;
    return map ? map[a] == map[b] : a == b;
  }
};

struct Utf8Policy {
  const CharSet *cs;
  int rd(const char *p, const char *e, uint32_t *code) const {
    zm_wc_t wc;
    int r = zm_utf8_uni(cs, &wc, (const uint8_t *)p, (const uint8_t *)e);
    if (r <= 0) return 0;
    *code = wc;
    return r;
  }
  bool same(uint32_t a, uint32_t b) const {
    return unicase_weight(cs, a) == unicase_weight(cs, b);
  }
};

struct Args {
  const char *str_end, *wild_end;
  uint32_t escape, w_one, w_many;
};

// Matching with one backtracking point; 0 or 1.
template <class P>
int wild_loop(const P &pol, const Args &a, const char *s, const char *w) {
  const char *star_w = nullptr, *star_s = nullptr;
  uint32_t tc, wc;
  while (s < a.str_end) {
    int wl = w < a.wild_end ? pol.rd(w, a.wild_end, &wc) : -1;
    if (wl == 0) return 1;
    if (wl > 0 && wc == a.w_many) {
      star_w = w += wl;
      star_s = s;
      continue;
    }
    int tl = pol.rd(s, a.str_end, &tc);
    if (tl <= 0) return 1;
    if (wl > 0 && wc == a.w_one) {
      s += tl;
      w += wl;
      continue;
    }
    if (wl > 0) {
      const char *pc = w;
      if (a.escape && wc == a.escape && w + wl < a.wild_end) {
        pc = w + wl;
        wl = pol.rd(pc, a.wild_end, &wc);
        if (wl <= 0) return 1;
      }
      if (pol.same(tc, wc)) {
        s += tl;
        w = pc + wl;
        continue;
      }
    }
    if (!star_w) return 1;
    int sl = pol.rd(star_s, a.str_end, &tc);
    if (sl <= 0) return 1;
    s = star_s += sl;
    w = star_w;
  }
  while (w < a.wild_end) {
    int wl = pol.rd(w, a.wild_end, &wc);
    if (wl <= 0 || wc != a.w_many) return 1;
    w += wl;
  }
  return 0;
}

template <class P>
int wild_impl(const P &pol, const Args &a, const char *str, const char *wild, int depth) {
  uint32_t wc, tc;
  int wl, tl;
  if (wild == a.wild_end) return str == a.str_end ? 0 : 1;
  int result = -1;
  while (wild != a.wild_end) {
    // Literal run.
    for (;;) {
      if ((wl = pol.rd(wild, a.wild_end, &wc)) <= 0) return 1;
      if (wc == a.w_many || wc == a.w_one) break;
      if (a.escape && wc == a.escape && wild + wl != a.wild_end) {
        wild += wl;
        if ((wl = pol.rd(wild, a.wild_end, &wc)) <= 0) return 1;
      }
      if (str == a.str_end) return 1;
      if ((tl = pol.rd(str, a.str_end, &tc)) <= 0) return 1;
      if (!pol.same(tc, wc)) return 1;
      str += tl;
      wild += wl;
      if (wild == a.wild_end) return str != a.str_end ? 1 : 0;
      result = 1;
    }
    // One-character wildcards.
    if (wc == a.w_one) {
      do {
        if (str == a.str_end) return result;
        if ((tl = pol.rd(str, a.str_end, &tc)) <= 0) return 1;
        str += tl;
        wild += wl;
      } while (wild != a.wild_end && (wl = pol.rd(wild, a.wild_end, &wc)) > 0 && wc == a.w_one);
      if (wild == a.wild_end) return str != a.str_end ? 1 : 0;
      if (wl <= 0) return 1;
      if (wc != a.w_many) continue;
    }
    // Any-string wildcards, with the one-character ones among them.
    for (wild += wl; wild != a.wild_end; wild += wl) {
      if ((wl = pol.rd(wild, a.wild_end, &wc)) <= 0) return 1;
      if (wc == a.w_many) continue;
      if (wc == a.w_one) {
        if (str == a.str_end) return -1;
        if ((tl = pol.rd(str, a.str_end, &tc)) <= 0) return 1;
        str += tl;
        continue;
      }
      break;
    }
    if (wild == a.wild_end) return 0;
    if (str == a.str_end) return -1;
    if (depth >= kMaxDepth) return wild_loop(pol, a, str, wild);
    // The next pattern character, then every text position holding it.
    if (a.escape && wc == a.escape && wild + wl != a.wild_end) {
      wild += wl;
      if ((wl = pol.rd(wild, a.wild_end, &wc)) <= 0) return 1;
    }
    uint32_t cmp = wc;
    wild += wl;
    for (;;) {
      for (;;) {
        if (str == a.str_end) return -1;
        if ((tl = pol.rd(str, a.str_end, &tc)) <= 0) return 1;
        str += tl;
        if (pol.same(tc, cmp)) break;
      }
      int tmp = wild_impl(pol, a, str, wild, depth + 1);
      if (tmp <= 0) return tmp;
      if (str == a.str_end) return -1;
      if (wild != a.wild_end && pol.rd(wild, a.wild_end, &wc) > 0 && wc == a.w_many) return -1;
    }
  }
  return str != a.str_end ? 1 : 0;
}

template <class P>
int wild_entry(const P &pol, const char *str, const char *str_end, const char *wild,
               const char *wild_end, uint32_t escape, uint32_t w_one, uint32_t w_many) {
  Args a{str_end, wild_end, escape, w_one, w_many};
  return wild_impl(pol, a, str, wild, 0);
}

}  // namespace

int zm_wildcmp_bin(const CharSet *, const char *str, const char *str_end, const char *wild,
                   const char *wild_end, int escape, int w_one, int w_many) {
  return wild_entry(BytePolicy{nullptr}, str, str_end, wild, wild_end, (uchar)escape,
                    (uchar)w_one, (uchar)w_many);
}

int zm_wildcmp_8bit(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many) {
  return wild_entry(BytePolicy{cs->sort_order}, str, str_end, wild, wild_end, (uchar)escape,
                    (uchar)w_one, (uchar)w_many);
}

int zm_wildcmp_mb(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                  const char *wild_end, int escape, int w_one, int w_many) {
  return wild_entry(MbPolicy{cs, cs->sort_order}, str, str_end, wild, wild_end, (uchar)escape,
                    (uchar)w_one, (uchar)w_many);
}

int zm_wildcmp_mb_bin(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                      const char *wild_end, int escape, int w_one, int w_many) {
  return wild_entry(MbPolicy{cs, nullptr}, str, str_end, wild, wild_end, (uchar)escape,
                    (uchar)w_one, (uchar)w_many);
}

int zm_wildcmp_utf8(const CharSet *cs, const char *str, const char *str_end, const char *wild,
                    const char *wild_end, int escape, int w_one, int w_many) {
  return wild_entry(Utf8Policy{cs}, str, str_end, wild, wild_end, (uint32_t)escape,
                    (uint32_t)w_one, (uint32_t)w_many);
}
