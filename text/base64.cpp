// Base64 encoding and decoding (base64_encode, base64_decode) in the
// caller's area and in a new area of the current memory context. See
// base64.h for the decoding rules.
#include "text/base64.h"

#include <cstdint>

#include "base/err.h"
#include "base/mem_ctx.h"

// constexpr: the decoding table below is built from it at compile time.
constexpr char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

// Value of each byte in the alphabet; -1 outside it.
struct DecodeTable {
  int8_t v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; i++) v[i] = -1;
    for (int i = 0; i < 64; i++) v[(uint8_t)base64_table[i]] = (int8_t)i;
  }
};
constexpr DecodeTable kDecode;

constexpr uint32_t kMaxArea = 0x7FFFFFF0u;

// Decodes into out; -1 for malformed padding.
long decode_into(const char *text, size_t n, uint8_t *out) {
  uint8_t *w = out;
  uint32_t acc = 0;  // bits of the group so far
  size_t taken = 0;  // alphabet characters taken
  for (size_t i = 0; i < n && text[i] != '\0'; i++) {
    const uint8_t c = (uint8_t)text[i];
    if (c == '=') {
      // Padding may only follow 2 or 3 characters of a group.
      if (taken % 4 < 2) return -1;
      break;
    }
    const int v = kDecode.v[c];
    if (v < 0) continue;
    acc = acc << 6 | (uint32_t)v;
    switch (taken++ % 4) {
      case 1: *w++ = (uint8_t)(acc >> 4); break;
      case 2: *w++ = (uint8_t)(acc >> 2); break;
      case 3: *w++ = (uint8_t)acc; acc = 0; break;
      default: break;
    }
  }
  return (long)(w - out);
}

}  // namespace

size_t base64_encode(const void *bytes, size_t n, char *out) {
  const uint8_t *s = (const uint8_t *)bytes;
  char *w = out;
  for (; n >= 3; n -= 3, s += 3) {
    const uint32_t g = (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | s[2];
    *w++ = base64_table[g >> 18];
    *w++ = base64_table[(g >> 12) & 63];
    *w++ = base64_table[(g >> 6) & 63];
    *w++ = base64_table[g & 63];
  }
  if (n > 0) {
    const uint32_t g = (uint32_t)s[0] << 16 | (n == 2 ? (uint32_t)s[1] << 8 : 0);
    *w++ = base64_table[g >> 18];
    *w++ = base64_table[(g >> 12) & 63];
    *w++ = n == 2 ? base64_table[(g >> 6) & 63] : '=';
    *w++ = '=';
  }
  *w = '\0';
  return (size_t)(w - out);
}

char *base64_encode(const void *bytes, size_t n, size_t *len) {
  if (n / 3 >= (kMaxArea - 5) / 4) raise_mem_err(ERR_MEM_ALLOC);
  char *out = (char *)mc_alloc(curr_mem(), (uint32_t)(n / 3 * 4 + 5));
  const size_t k = base64_encode(bytes, n, out);
  if (len) *len = k;
  return out;
}

size_t base64_decode(const char *text, size_t n, void *out) {
  const long k = decode_into(text, n, (uint8_t *)out);
  return k < 0 ? 0 : (size_t)k;
}

void *base64_decode(const char *text, size_t n, size_t *len) {
  // Room for every complete byte, 3 * n / 4 (three bytes per group of four
  // alone is too little for text without padding), and one more.
  const uint64_t room = (uint64_t)n / 4 * 3 + n % 4 * 3 / 4 + 1;
  if (room > kMaxArea) raise_mem_err(ERR_MEM_ALLOC);
  MemCtx *mem = curr_mem();
  uint8_t *out = (uint8_t *)mc_alloc(mem, (uint32_t)room);
  const long k = decode_into(text, n, out);
  if (k < 0) {
    mc_free(mem, out);
    return nullptr;
  }
  if (len) *len = (size_t)k;
  return out;
}
