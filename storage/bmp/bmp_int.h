// Internal to storage/bmp: block rewrites shared by the live path, the
// replay and the copies' appliers.
#pragma once

#include <cstdint>

#include "storage/bmp/bmp.h"

// Keeps the first `keep` rows of b (type kept, free size reset, next =
// `next`, version = `version`).
void bmp_cut_block(const Store *sto, Block *b, int16_t next, int keep, uint64_t version);
// Writes a block from its head-and-rows bytes and its slot directory
// (record 74, sync kind 30); 329 (level 7) for lengths that do not fit.
void bmp_write_image(const Store *sto, int blk, Block *b, const uint8_t *head, int l1, const uint8_t *slots,
                     int l2);
// Sets (on) or clears bit `bit` of the row in slot `slot`; false when the
// slot holds no leaf row.
bool bmp_change_bit(Block *b, int slot, int bit, bool on);
// The two halves of record 74 / sync kind 30 of block b.
inline int bmp_image_l2(const Block *b) { return 4 * blk_slot_num(b); }
inline int bmp_image_l1(const Block *b) { return g_blk_size - bmp_image_l2(b) - blk_free_size(b); }
inline bool bmp_blk_type_ok(const Block *b) {
  int t = blk_type(b);
  return t == BMP_LEAF || t == BMP_NLEAF || t == BMP_NLEAF1;
}
