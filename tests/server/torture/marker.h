// What a torture change leaves behind, so that the next start can tell
// whose change a block holds: the store's global number carries the tag
// of the thread that made it, and the changed block is a heap block whose
// first row is the marker below (a second row of filler varies the bytes
// the block checksum covers).
//
// Marker row, 48 bytes, little-endian:
//   0  8  magic "TORTURE" and a zero
//   8  4  u32 thread          12 4 u32 store_no
//   16 4  i32 block in store  20 4 reserved
//   24 8  u64 seq             32 8 u64 tid      40 8 u64 filler length
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/block/block.h"

namespace torture {

// gsto_no of the stores thread t makes.
inline constexpr uint32_t STORE_TAG = 0x54000000u;
inline uint32_t store_tag(int thread) { return STORE_TAG + (uint32_t)thread; }

struct Marker {
  char magic[8];
  uint32_t thread;
  uint32_t store_no;
  int32_t blk;
  uint32_t reserved;
  uint64_t seq;
  uint64_t tid;
  uint64_t filler;
};
static_assert(sizeof(Marker) == 48);

inline constexpr char MARKER_MAGIC[8] = "TORTURE";

// Formats `b` as a heap block holding the marker and `filler` bytes more.
// REQUIRES: b held exclusive; filler below 4000.
inline void put_marker(Block *b, Marker m, int filler) {
  memcpy(m.magic, MARKER_MAGIC, 8);
  m.reserved = 0;
  m.filler = (uint64_t)filler;
  init_slotted_blk(b, BLK_T_HEAP, 0, -1, blk_version(b));
  blk_insert_tup(b, &m, (int16_t)sizeof m);
  if (filler > 0) {
    uint8_t pad[4000];
    for (int i = 0; i < filler; ++i) pad[i] = (uint8_t)(m.seq + (uint64_t)i);
    blk_insert_tup(b, pad, (int16_t)filler);
  }
}

// The marker of a block; false when it holds none.
inline bool get_marker(const Block *b, Marker *m) {
  int len = 0;
  const uint8_t *row = blk_type(b) == BLK_T_HEAP ? blk_get_tup(b, 0, &len) : nullptr;
  if (!row || len != (int)sizeof *m) return false;
  memcpy(m, row, sizeof *m);
  return memcmp(m->magic, MARKER_MAGIC, 8) == 0;
}

}  // namespace torture
