// The Turing stream cipher on a caller's context: key loading (fixed
// transform of each key word, mixing, the four keyed tables), IV loading
// (register fill and mixing) and the keystream generator, 17 rounds of
// five output words unrolled so that the register never moves in memory.
// The constants are in turing_tab.cpp.
#include "text/turing.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "text/turing_tab.h"

using turing::Multab;
using turing::Qbox;
using turing::Sbox;

namespace {

// Byte i of a word, most significant first.
inline uint8_t byte_of(uint32_t w, int i) { return (uint8_t)(w >> (24 - 8 * i)); }

inline uint32_t load_be(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void store_be(uint8_t *p, uint32_t w) {
  p[0] = (uint8_t)(w >> 24);
  p[1] = (uint8_t)(w >> 16);
  p[2] = (uint8_t)(w >> 8);
  p[3] = (uint8_t)w;
}

// The key-independent word transform applied to key and IV words: each
// byte in turn goes through Sbox, which picks a Qbox word (rotated to that
// byte) to stir the other three.
uint32_t fixed_s(uint32_t w) {
  for (int i = 0; i < 4; ++i) {
    int shift = 24 - 8 * i;
    uint32_t b = Sbox[byte_of(w, i)];
    w = ((w ^ std::rotl(Qbox[b], 8 * i)) & ~(0xFFu << shift)) | b << shift;
  }
  return w;
}

// The keyed filter of one word: rotated left by `rot` bits, then each
// byte through its keyed table.
inline uint32_t keyed_s(const TuringCtx *c, uint32_t w, int rot) {
  w = std::rotl(w, rot);
  return c->S0[w >> 24] ^ c->S1[(w >> 16) & 0xFF] ^ c->S2[(w >> 8) & 0xFF] ^ c->S3[w & 0xFF];
}

// Pseudo-Hadamard mix of the five filter words (E last).
inline void pht(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e) {
  e += a + b + c + d;
  a += e;
  b += e;
  c += e;
  d += e;
}

// The generator keeps the register in place: after s steps of a call the
// logical word R[i] sits at r[(s + i) % 17], and a step overwrites the
// oldest word, r[s % 17], with the new R[16].
template <int S, int I>
constexpr int at() {
  return (S + I) % 17;
}

template <int S>
inline void step(uint32_t *r) {
  uint32_t w0 = r[at<S, 0>()];
  r[at<S, 0>()] = r[at<S, 15>()] ^ r[at<S, 4>()] ^ (w0 << 8) ^ Multab[w0 >> 24];
}

// One round: five steps, five output words (20 bytes). Round n starts
// after 5n steps. Forced inline: g++ otherwise calls some of the 17 as
// functions, which spills the register words and costs about 15%.
template <int N>
[[gnu::always_inline]] inline void gen_round(const TuringCtx *ctx, uint32_t *r, uint8_t *out) {
  constexpr int s = 5 * N;
  step<s>(r);
  uint32_t a = r[at<s + 1, 16>()], b = r[at<s + 1, 13>()], c = r[at<s + 1, 6>()];
  uint32_t d = r[at<s + 1, 1>()], e = r[at<s + 1, 0>()];
  pht(a, b, c, d, e);
  a = keyed_s(ctx, a, 0);
  b = keyed_s(ctx, b, 8);
  c = keyed_s(ctx, c, 16);
  d = keyed_s(ctx, d, 24);
  e = keyed_s(ctx, e, 0);
  pht(a, b, c, d, e);
  step<s + 1>(r);
  step<s + 2>(r);
  step<s + 3>(r);
  a += r[at<s + 4, 14>()];
  b += r[at<s + 4, 12>()];
  c += r[at<s + 4, 8>()];
  d += r[at<s + 4, 1>()];
  e += r[at<s + 4, 0>()];
  uint8_t *o = out + 20 * N;
  store_be(o, a);
  store_be(o + 4, b);
  store_be(o + 8, c);
  store_be(o + 12, d);
  store_be(o + 16, e);
  step<s + 4>(r);
}

template <size_t... N>
inline void all_rounds(const TuringCtx *ctx, uint32_t *r, uint8_t *out, std::index_sequence<N...>) {
  (gen_round<(int)N>(ctx, r, out), ...);
}

}  // namespace

void mixwords1(uint32_t *words, int n) {
  if (n < 2) return;
  uint32_t sum = 0;
  for (int i = 0; i < n - 1; ++i) sum += words[i];
  words[n - 1] += sum;
  for (int i = 0; i < n - 1; ++i) words[i] += words[n - 1];
}

void turing_key(TuringCtx *ctx, const uint8_t *key, int length) {
  if (length > TURING_KEY_MAX) length = TURING_KEY_MAX;
  int n = length < 4 ? 0 : length / 4;
  for (int i = 0; i < n; ++i) ctx->K[i] = fixed_s(load_be(key + 4 * i));
  ctx->keylen = n;
  mixwords1(ctx->K, n);

  // Table k replaces byte k: index j walks through Sbox once per key word
  // (XORed with byte k of that word) while the Qbox words it meets,
  // rotated by the word's index plus 8k, accumulate in the other bytes.
  uint32_t *tabs[4] = {ctx->S0, ctx->S1, ctx->S2, ctx->S3};
  for (int k = 0; k < 4; ++k) {
    int shift = 24 - 8 * k;
    for (uint32_t j = 0; j < 256; ++j) {
      uint32_t w = 0, b = j;
      for (int i = 0; i < n; ++i) {
        b = Sbox[byte_of(ctx->K[i], k) ^ b];
        w ^= std::rotl(Qbox[b], i + 8 * k);
      }
      tabs[k][j] = (w & ~(0xFFu << shift)) | b << shift;
    }
  }
}

void turing_IV(TuringCtx *ctx, const uint8_t *iv, int length) {
  // keylen is checked too: the fill below trusts it to keep within R.
  if (ctx->keylen < 0 || ctx->keylen > TURING_KEY_MAX / 4 || length < 0 || length % 4 != 0 ||
      length + 4 * ctx->keylen > TURING_IV_MAX)
    abort();
  uint32_t *r = ctx->R;
  int i = 0;
  for (int w = 0; w < length / 4; ++w) r[i++] = fixed_s(load_be(iv + 4 * w));
  for (int k = 0; k < ctx->keylen; ++k) r[i++] = ctx->K[k];
  r[i++] = (uint32_t)(ctx->keylen << 4) | (uint32_t)(length / 4) | 0x01020300u;
  for (int j = 0; i < 17; ++i, ++j) r[i] = keyed_s(ctx, r[j] + r[i - 1], 0);
  mixwords1(r, 17);
}

int turing_gen(TuringCtx *ctx, uint8_t *out) {
  // A local copy lets the compiler keep register words in registers; the
  // 85 steps bring every word back to its own slot.
  uint32_t r[17];
  memcpy(r, ctx->R, sizeof r);
  all_rounds(ctx, r, out, std::make_index_sequence<17>{});
  memcpy(ctx->R, r, sizeof r);
  return TURING_BLOCK;
}
