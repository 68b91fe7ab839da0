// Random bytes through every operation of every character set: decoding,
// validation, counting, conversion to every other set, comparison, LIKE,
// key ranges, case mapping, sort keys, search and hashing. Every buffer is
// allocated at its exact size, so the AddressSanitizer build reports any
// read or write past it. Checks the invariants that hold for any input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/test_dir.h"
#include "text/charset.h"

namespace {

using Buf = std::unique_ptr<char[]>;

int sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

class CharsetFuzz : public ::testing::Test {
 protected:
  ThdScope thd_;
  std::mt19937 rng_{20240611};

  // Bytes biased towards what the sets treat specially: lead and trail
  // bytes, wildcards, escape, spaces and controls.
  Buf text(size_t len) {
    static const uint8_t special[] = {'%', '_', '\\', ' ', '\t', 0x01, 'c', 'h', 'C', 'a',
                                      0x30, 0x39, 0x40, 0x7F, 0x80, 0x81, 0x8F, 0x90, 0xA1,
                                      0xC2, 0xE0, 0xE4, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    Buf b(new char[len ? len : 1]);
    for (size_t i = 0; i < len; ++i) {
      uint32_t r = rng_();
      b[i] = (char)((r & 3) ? special[(r >> 8) % sizeof special] : (r >> 8) & 0xFF);
    }
    return b;
  }
  size_t pick(size_t n) { return rng_() % (n + 1); }
};

TEST_F(CharsetFuzz, RandomBytes_EveryOperation) {
  std::vector<const CharSet *> sets;
  for (const CharSet *cs : sys_charsets)
    if (cs) sets.push_back(cs);
  for (const CharSet *cs : sets) {
    const CharsetHandler *h = cs->charset_handler;
    const CollationHandler *c = cs->collation_handler;
    const char *id = cs->collation_name;
    for (int iter = 0; iter < 1500; ++iter) {
      size_t la = pick(24), lb = pick(24);
      Buf a = text(la), b = text(lb);
      const char *ae = a.get() + la, *be = b.get() + lb;

      // Walks and counts.
      for (const char *p = a.get(); h->ismbchar && p < ae; ++p)
        ASSERT_LE(h->ismbchar(cs, p, ae), (uint32_t)(ae - p)) << id;
      ASSERT_LE(h->numchars(cs, a.get(), ae), la) << id;
      if (h->ismbchar) {   // single-byte sets answer n itself
        ASSERT_LE(h->charpos(cs, a.get(), ae, pick(30)), la + 2) << id;
      }
      int err = -1;
      ASSERT_LE(h->well_formed_len(cs, a.get(), ae, pick(30), &err), la) << id;
      h->numcells(cs, a.get(), ae);
      ASSERT_LE(h->lengthsp(cs, a.get(), la), la) << id;
      for (const uint8_t *p = (const uint8_t *)a.get(), *e = (const uint8_t *)ae; p < e;) {
        zm_wc_t wc;
        int r = h->mb_wc(cs, &wc, p, e);
        ASSERT_LE(r, 6) << id;
        ASSERT_LE(r, e - p) << id;
        p += r > 0 ? r : 1;
      }
      size_t room = pick(6);
      Buf out(new char[room ? room : 1]);
      zm_wc_t wc = rng_() >> (rng_() % 32);
      int w = h->wc_mb(cs, wc, (uint8_t *)out.get(), (uint8_t *)out.get() + room);
      ASSERT_LE(w, (int)room) << id;

      // Conversion to every set into an output area of exactly `need` (a
      // length of 0 would mean a NUL-terminated text).
      for (const CharSet *to : la ? sets : std::vector<const CharSet *>{}) {
        size_t need = la * to->max_bytes_per_char / cs->min_bytes_per_char + 4;
        Buf conv(new char[need]);
        int n = -1;
        char *r = strconv(cs, to, a.get(), (int)la, conv.get(), (int)need, &n);
        if (cs == to) continue;
        ASSERT_EQ(r, conv.get()) << id << " -> " << to->collation_name;
        ASSERT_LE((size_t)n + 2, need) << id << " -> " << to->collation_name;
        ASSERT_EQ(conv[n], 0);
        ASSERT_EQ(conv[n + 1], 0);
      }
      strwlen(cs, a.get(), (int)la);
      ASSERT_LE(strnlen(cs, a.get(), (int)la, (int)pick(30)), (int)la);

      // Comparison is antisymmetric and reflexive.
      ASSERT_EQ(sign(c->strnncollsp(cs, a.get(), la, b.get(), lb)),
                -sign(c->strnncollsp(cs, b.get(), lb, a.get(), la)))
          << id;
      ASSERT_EQ(sign(c->strnncoll(cs, a.get(), la, b.get(), lb, false)),
                -sign(c->strnncoll(cs, b.get(), lb, a.get(), la, false)))
          << id;
      ASSERT_EQ(c->strnncoll(cs, a.get(), la, a.get(), la, false), 0) << id;
      ASSERT_EQ(c->strnncollsp(cs, a.get(), la, a.get(), la), 0) << id;
      c->strnncoll(cs, a.get(), la, b.get(), lb, true);

      // LIKE and key ranges with b as the pattern.
      int m = c->wildcmp(cs, a.get(), ae, b.get(), be, '\\', '_', '%');
      ASSERT_TRUE(m == 0 || m == 1 || m == -1) << id;
      c->wildcmp(cs, a.get(), ae, b.get(), be, 0, '_', '%');
      size_t res = pick(32);
      Buf lo(new char[res ? res : 1]), hi(new char[res ? res : 1]);
      size_t lo_len = 99, hi_len = 99;
      c->like_range(cs, b.get(), lb, '\\', '_', '%', res, lo.get(), hi.get(), &lo_len, &hi_len);
      ASSERT_LE(lo_len, res) << id;
      ASSERT_LE(hi_len, res) << id;

      // Case mapping, sort keys, search, hashing, NUL-terminated compares.
      Buf up(new char[la ? la : 1]), dst(new char[la ? la : 1]);
      if (la) memcpy(up.get(), a.get(), la);
      ASSERT_LE(h->caseup(cs, up.get(), la, dst.get(), la), la) << id;
      ASSERT_LE(h->casedn(cs, up.get(), la, dst.get(), la), la) << id;
      Buf z(new char[la + 1]), zb(new char[lb + 1]);
      memcpy(z.get(), a.get(), la);
      z[la] = 0;
      memcpy(zb.get(), b.get(), lb);
      zb[lb] = 0;
      c->strcasecmp(cs, z.get(), zb.get());
      h->caseup_str(cs, z.get());
      h->casedn_str(cs, zb.get());
      size_t keylen = pick(c->strnxfrmlen(cs, la) + 4);
      Buf key(new char[keylen ? keylen : 1]);
      c->strnxfrm(cs, (uint8_t *)key.get(), keylen, a.get(), la);
      ZmMatch match[2];
      uint32_t f = c->instr(cs, a.get(), la, b.get(), lb, match, 2);
      ASSERT_LE(f, 2u) << id;
      ASSERT_TRUE(f != 2 || match[1].end <= la) << id;
      uint64_t nr1 = 1, nr2 = 4;
      c->hash_sort(cs, a.get(), la, &nr1, &nr2);
    }
  }
}

}  // namespace
