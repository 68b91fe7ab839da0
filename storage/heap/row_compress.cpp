// LZ4 compression and expansion of stored heap rows (layout in
// row_compress.h).
#include "storage/heap/row_compress.h"

#include <lz4.h>

#include <cstring>

#include "base/mem_ctx.h"

namespace {

int get_be16(const uint8_t *p) { return (p[0] << 8) | p[1]; }
void put_be16(uint8_t *p, int v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

// Expands the block that follows `head` bytes of stored image into out:
// the first `keep` bytes copied in front, bit 3 of the SRow's first byte
// (at `srow_at`) cleared.
int expand(const uint8_t *img, int keep, int srow_at, ZMVar *out) {
  const uint8_t *s = img + srow_at;
  int k = get_be16(s + 2), u = get_be16(s + 4);
  int t = u + keep;
  uint8_t *dst;
  if (t <= 8) {
    out->len &= ~VF_OUT_OF_LINE;
    out->data.u64 = 0;
    dst = out->data.b;
  } else {
    dst = (uint8_t *)var_reserve(out, (uint32_t)t);
    out->data.ptr = dst;
    out->len |= VF_OUT_OF_LINE;
  }
  int got = LZ4_decompress_safe((const char *)s + 10, (char *)dst + keep, k, u);
  memcpy(dst, img, keep);
  dst[srow_at] &= (uint8_t)~SR_COMPRESSED;
  return got;
}

}  // namespace

Row *row_compress(MemCtx *ctx, Row *row, int len) {
  int s = len - 20;
  if (s <= 0) return row;
  int b = LZ4_compressBound(s);
  auto *nr = (uint8_t *)mc_alloc0(ctx, (uint32_t)(b + 36));
  const auto *src = (const uint8_t *)row;
  int k = LZ4_compress_default((const char *)src + 20, (char *)nr + CROW_HEAD_LEN, s, b);
  float r = (float)(k + 8) / (float)s;
  // A failed compression (k = 0) gives a ratio below 0.8 too: refuse it.
  if (k <= 0 || !(r < 0.8f)) {
    mc_free(mc_owner(nr), nr);
    return row;
  }
  put_be16(nr + 20, k);
  put_be16(nr + 22, s);
  memcpy(nr, src, 20);
  nr[18] |= SR_COMPRESSED;
  mc_free(mc_owner(row), row);
  return (Row *)nr;
}

int row_decompress(Row *row, ZMVar *out) { return expand((const uint8_t *)row, 20, 18, out); }

int row_decompress(SRow *s, ZMVar *out) { return expand((const uint8_t *)s, 2, 0, out); }
