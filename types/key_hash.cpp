// Hashing and equality of keys by value (key_hash.h).
#include "types/key_hash.h"

#include <cstring>

#include "types/decimal.h"
#include "types/ldigit.h"
#include "types/tag_hash.h"
#include "types/ttype.h"

namespace {

// The decimal digits num_hash scales every image to.
constexpr int NUM_HASH_SCALE = 9;

}  // namespace

uint8_t key_kind_of(int32_t type_id) {
  if (type_id == TID_NUM) return KEY_NUMERIC;
  if (type_id == TID_R4 || type_id == TID_R8) return KEY_FLOAT;
  return KEY_BYTES;
}

// Bringing each image to 9 decimals gives equal values the same digits: 1.5 (15, scale 1) times
// 10^8 and 1.50 (150, scale 2) times 10^7 both become 1500000000. Digits beyond the ninth decimal
// are cut off, so different values may collide, but equal ones still agree.
int32_t num_hash(int32_t seed, const void *dec, int32_t len) {
  // Four image words times at most 10^9 stay below 2^158, so the fifth word keeps the scaling from
  // overflowing.
  uint32_t w[5] = {0, 0, 0, 0, 0};
  const auto *img = (const uint8_t *)dec;
  if (len > 1) memcpy(w, img + 1, (size_t)(len - 1 > 16 ? 16 : len - 1));
  int shift = NUM_HASH_SCALE - (len > 0 ? (img[0] & 0x7F) : 0);
  if (shift) ldigit_shift10(w, 5, shift);
  // High zero words are left out of the hash, so the stored length of an image doesn't matter;
  // zero hashes one word.
  int n = 0;
  for (int i = 4; i >= 1; --i)
    if (w[i]) {
      n = i;
      break;
    }
  return tag_hash(seed, w, 4 * (n + 1));
}

bool float_key_bytes(const void *p, int len, uint8_t *to) {
  if (len == 8) {
    double x;
    memcpy(&x, p, 8);
    // True for -0.0 as well, whose sign bit is thereby dropped.
    if (x == 0) x = 0.0;
    memcpy(to, &x, 8);
    return true;
  }
  if (len == 4) {
    float x;
    memcpy(&x, p, 4);
    if (x == 0) x = 0.0f;
    memcpy(to, &x, 4);
    return true;
  }
  return false;
}

int32_t hash_key_bytes(int32_t h, const void *p, int32_t len, uint8_t kind) {
  if (kind == KEY_NUMERIC) return num_hash(h, p, len);
  if (kind == KEY_FLOAT) {
    uint8_t b[8];
    if (float_key_bytes(p, len, b)) return tag_hash(h, b, len);
  }
  return tag_hash(h, p, len);
}

bool key_equal(const void *a, int la, const void *b, int lb, uint8_t kind) {
  // Comes before the length test because equal NUMERIC values can have images of different
  // lengths.
  if (kind == KEY_NUMERIC) return numeric_cmp(a, la, b, lb) == 0;
  if (la != lb) return false;
  if (la == 0) return true;
  uint8_t x[8], y[8];
  if (kind == KEY_FLOAT && float_key_bytes(a, la, x) && float_key_bytes(b, lb, y)) return memcmp(x, y, (size_t)la) == 0;
  return memcmp(a, b, (size_t)la) == 0;
}
