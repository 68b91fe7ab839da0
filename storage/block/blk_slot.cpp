// The slotted-block primitives: insert, insert at a slot, overflow
// pieces, replace and the two deletes. Each checks its arguments against
// the header and raises 28, 30 or 31 at level 7 before changing anything;
// rows move with one memmove and nothing is allocated.
#include "storage/block/block.h"

#include "base/err.h"

int32_t g_lblk_size = 262144;

namespace {

uint32_t word_off(uint32_t w) { return w & SLOT_OFF_MASK; }
uint32_t word_len(uint32_t w) { return (w >> 16) & 0x7FFF; }

// Adds `delta` to the offset of every slot word whose offset lies beyond
// `off`, over the whole 32-bit word (the compare uses bits 0-14 only).
void shift_slots_after(Block *b, int nslots, uint32_t off, int delta) {
  for (int i = 0; i < nslots; ++i) {
    uint32_t w = blk_slot_word(b, i);
    if (word_off(w) > off) set_blk_slot_word(b, i, w + (uint32_t)delta);
  }
}

// Removes the len bytes of a row at off: the rows behind it move down,
// the freed tail is zeroed. REQUIRES off + len <= used_end.
void compact_rows(Block *b, int off, int len, int used_end) {
  uint8_t *p = blk_bytes(b);
  memmove(p + off, p + off + len, (size_t)(used_end - off - len));
  memset(p + used_end - len, 0, (size_t)len);
}

// Checks shared by replace and the deletes: the slot exists and its row
// lies inside the used area. Returns the slot word.
uint32_t checked_slot(Block *b, int n, int *used_end) {
  int nslots = blk_slot_num(b);
  if (n < 0 || n >= nslots) zm_raise(SYSEX, ERR_ROW_NO, n, nslots - 1);
  uint32_t w = blk_slot_word(b, n);
  int end = blk_used_end(b);
  int off = (int)word_off(w);
  // A row running past the used area is damage like an offset beyond it.
  if (off > end || off + (int)word_len(w) > end) zm_raise(SYSEX, ERR_REP_TUP_SIZE, off, end);
  *used_end = end;
  return w;
}

// The end of the rows of a block about to take a row; a header whose
// directory and free space leave no room for the slotted header is
// damage (error 30), as the row would be copied in front of the rows.
int insert_end(Block *b) {
  int end = blk_used_end(b);
  if (end < SLOT_HEAD_SIZE) zm_raise(SYSEX, ERR_REP_TUP_SIZE, SLOT_HEAD_SIZE, end);
  return end;
}

int insert_at(Block *b, int n, const void *row, int len, uint32_t mark) {
  int free_size = blk_free_size(b);
  if (len < 0 || free_size - 4 < len) zm_raise(SYSEX, ERR_ROW_SIZE, len, free_size - 4);
  int nslots = blk_slot_num(b);
  int end = insert_end(b);
  memcpy(blk_bytes(b) + end, row, (size_t)len);
  // Entries n .. nslots-1 move one entry down (toward lower offsets).
  if (n < nslots) {
    uint8_t *dir = blk_bytes(b) + g_blk_size - 4 * nslots;
    memmove(dir - 4, dir, (size_t)(4 * (nslots - n)));
  }
  set_blk_slot_word(b, n, (uint32_t)end | mark | (uint32_t)len << 16);
  set_blk_slot_num(b, (uint16_t)(nslots + 1));
  set_blk_free_size(b, (uint16_t)(free_size - len - 4));
  return nslots;
}

}  // namespace

void init_slotted_blk(Block *b, int type, int encry_id, int16_t next_blk, uint64_t version) {
  memset(b, 0, (size_t)g_blk_size);
  set_blk_version(b, version);
  blk_bytes(b)[10] = (uint8_t)(type & 0x7F);
  set_blk_encryptor(b, encry_id);
  set_blk_free_size(b, (uint16_t)(g_blk_size - SLOT_HEAD_SIZE));
  set_blk_next(b, next_blk);
}

const uint8_t *blk_get_tup(const Block *b, int n, int *len) {
  if (n < 0 || n >= blk_slot_num(b)) return nullptr;
  uint32_t w = blk_slot_word(b, n);
  if (w & (SLOT_OV | SLOT_EMPTY)) return nullptr;
  *len = (int)word_len(w);
  return blk_bytes(b) + word_off(w);
}

int blk_insert_tup(Block *b, const void *row, int16_t len) {
  return insert_at(b, blk_slot_num(b), row, len, 0);
}

int blk_insert_nth_tup_i(Block *b, int n, const void *row, int len) {
  int nslots = blk_slot_num(b);
  if (n < 0 || n > nslots) zm_raise(SYSEX, ERR_ROW_NO, n, nslots);
  return insert_at(b, n, row, len, 0);
}

int blk_insert_ov_tup(Block *b, int16_t n, const void *piece, int16_t len) {
  int free_size = blk_free_size(b);
  if (len < 0 || (int16_t)(free_size - 4) < len) zm_raise(SYSEX, ERR_ROW_SIZE, (int)len, free_size - 4);
  int nslots = blk_slot_num(b);
  if (n < 0 || n > nslots) zm_raise(SYSEX, ERR_ROW_NO, (int)n, nslots);
  if (n == nslots) return insert_at(b, n, piece, len, SLOT_OV);
  // A reused slot: its old piece is already gone, the word is overwritten.
  int end = insert_end(b);
  memcpy(blk_bytes(b) + end, piece, (size_t)len);
  set_blk_slot_word(b, n, (uint32_t)end | SLOT_OV | (uint32_t)len << 16);
  set_blk_free_size(b, (uint16_t)(free_size - len));
  return n;
}

int blk_replace_nth_tup(Block *b, int n, const void *row, int16_t len) {
  int end;
  uint32_t w = checked_slot(b, n, &end);
  int off = (int)word_off(w), old_len = (int)word_len(w);
  if (len < 0) zm_raise(SYSEX, ERR_ROW_SIZE, (int)len, (int)blk_free_size(b));
  uint8_t *p = blk_bytes(b);
  if (len <= old_len) {
    // The slot keeps its recorded length; readers use the row's own.
    memcpy(p + off, row, (size_t)len);
    return 1;
  }
  int growth = len - old_len;
  int free_size = blk_free_size(b);
  if (growth > free_size) zm_raise(SYSEX, ERR_ROW_SIZE, growth, free_size);
  memmove(p + off + old_len + growth, p + off + old_len, (size_t)(end - off - old_len));
  memcpy(p + off, row, (size_t)len);
  shift_slots_after(b, blk_slot_num(b), (uint32_t)off, growth);
  set_blk_slot_word(b, n, (w & (SLOT_OFF_MASK | SLOT_OV)) | (uint32_t)len << 16);
  set_blk_free_size(b, (uint16_t)(free_size - growth));
  return 1;
}

void blk_delete_nth_tup_i(Block *b, int n) {
  int end;
  uint32_t w = checked_slot(b, n, &end);
  int off = (int)word_off(w), len = (int)word_len(w);
  int nslots = blk_slot_num(b);
  compact_rows(b, off, len, end);
  // Entries n+1 .. nslots-1 move one entry up; the vacated last one is 0.
  uint8_t *dir = blk_bytes(b) + g_blk_size - 4 * nslots;
  memmove(dir + 4, dir, (size_t)(4 * (nslots - 1 - n)));
  memset(dir, 0, 4);
  shift_slots_after(b, nslots - 1, (uint32_t)off, -len);
  set_blk_slot_num(b, (uint16_t)(nslots - 1));
  set_blk_free_size(b, (uint16_t)(blk_free_size(b) + len + 4));
}

void blk_delete_nth_tup(Block *b, int n) {
  int end;
  uint32_t w = checked_slot(b, n, &end);
  int off = (int)word_off(w), len = (int)word_len(w);
  compact_rows(b, off, len, end);
  set_blk_slot_word(b, n, (uint32_t)off | SLOT_EMPTY);
  int nslots = blk_slot_num(b);
  for (int i = 0; i < nslots; ++i) {
    if (i == n) continue;
    uint32_t x = blk_slot_word(b, i);
    if (word_off(x) > (uint32_t)off) set_blk_slot_word(b, i, x - (uint32_t)len);
  }
  set_blk_free_size(b, (uint16_t)(blk_free_size(b) + len));
}
