// tag_hash (tag_hash.h).
#include "types/tag_hash.h"

#include <cstring>

int32_t tag_hash(int32_t seed, const void *bytes, int32_t len) {
  // Unsigned arithmetic gives the wrap-around of the signed definition
  // without undefined behaviour.
  uint32_t h = (uint32_t)seed;
  const auto *p = (const uint8_t *)bytes;
  int32_t i = 0;
  for (; i + 4 <= len; i += 4) {
    uint32_t w;
    memcpy(&w, p + i, 4);
    h = h * 37u ^ w;
  }
  for (; i < len; ++i) h = h * 37u ^ (uint32_t)(int32_t)(int8_t)p[i];
  return (int32_t)h % 1315423911;
}
