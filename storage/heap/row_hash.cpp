// row_val_trim_len, row_val_hash (row_hash.h).
#include "storage/heap/row_hash.h"

#include "types/tag_hash.h"
#include "types/ttype.h"

// Drops the padding that a column type allows at the end of a value, then chains the remaining
// bytes onto a running hash.
int32_t row_val_trim_len(int32_t type_id, const void *bytes, int32_t len) {
  const auto *p = (const uint8_t *)bytes;
  if (type_id == TID_CHAR) {
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == 0)) --len;
  } else if (type_id == TID_NUM) {
    while (len > 2 && p[len - 1] == 0) --len;
  }
  return len;
}

int32_t row_val_hash(int32_t h, int32_t type_id, const void *bytes, int32_t len) {
  if (bytes == nullptr || len <= 0) return h;
  len = row_val_trim_len(type_id, bytes, len);
  // The length is tested again because trimming can bring an all-blank CHAR down to 0.
  return len > 0 ? tag_hash(h, bytes, len) : h;
}
