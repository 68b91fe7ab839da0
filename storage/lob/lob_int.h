// Internal to the LOB segment store (lob_*.cpp): section and head access,
// the checks shared by the primitives, change numbers and redo positions.
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/heap/heap_int.h"
#include "storage/lob/loblet.h"

inline constexpr int LOB_BMP_TOTAL = 12;
inline constexpr int LOB_BMP_FREE = 16;
inline constexpr int LOB_BMP_BITS = 20;

inline uint8_t *lob_sec_at(Block *b, int sec) { return blk_bytes(b) + BLK_HEAD_SIZE + sec * lob_sec_size(); }
// The section of a position in a buffer.
inline uint8_t *lob_sec_of(Buffer *b, uint64_t pos) { return lob_sec_at(b->data, lob_pos_sec(pos)); }

inline uint64_t lob_get_be48(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
  return v;
}
inline void lob_put_be48(uint8_t *p, uint64_t v) {
  for (int i = 5; i >= 0; --i, v >>= 8) p[i] = (uint8_t)v;
}
inline int64_t lob_head_undo(const uint8_t *h) {
  int64_t v;
  memcpy(&v, h, 8);
  return v;
}
inline uint64_t lob_head_writer(const uint8_t *h) { return lob_get_be48(h + 8); }
inline void lob_set_head(uint8_t *h, int64_t undo, uint64_t writer) {
  memcpy(h, &undo, 8);
  lob_put_be48(h + 8, writer);
  h[14] = h[15] = 0;
}

// 847 (level 7) unless the store exists and is a LOB store.
void lob_check_store(const Store *s);
// The copy state is major.
bool lob_is_major(const Store *s);
// 27 (level 7) for a section above 3, a block outside 1 .. N - 1 or, for
// data positions, an offset past the section's data.
void lob_check_pos(uint64_t p, bool data);
// Writes the control record of object ctl.direct[0] in its section, with
// its undo item unless flags has LOB_NO_UNDO, the writer set to the
// current transaction and redo for a non-temporary store; `send` passes
// the change to the store's copies (the major's write; a copy's apply
// does not).
void lob_put_ctl(Store *s, const LobCtl &ctl, int flags, bool send);
// Makes the block a section block: one that never was has its sections
// zeroed first (a reused chunk may hold another store's bytes).
void lob_make_sec_blk(Block *b, int encry_id);
// Takes the next change number under the caller's op mutex, stamps the
// block with it and returns it.
uint64_t lob_stamp(Store *s, Block *b);
inline void lob_note_redo(Buffer *buf, uint64_t x) {
  if (x > buf->redo_pos) buf->redo_pos = x;
}
// Undo item 108 of the stored record's bytes 0-23.
int64_t undo_reg_lob_ctl(uint32_t store, int16_t blk, int16_t sec, const uint8_t *ctl24);
// Redo record 35 of a section formatted as an empty index section.
uint64_t xlog_reg_init_lob_meta(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec);
// Redo record 37 of a whole LobCtl.
uint64_t xlog_reg_lob_ctl(uint64_t lsn, uint32_t store, int16_t blk, int16_t sec, const uint8_t *ctl);
// Clears the bitmap bits of n positions (already free ones count nothing),
// one logged change per bitmap byte. Invalid positions are skipped.
void lob_clear_bits(Store *s, const uint64_t *poss, int n);
// The sections of an undo item 114 (transaction tid, previous undo
// position prev) given back to the bitmap, all under one hold of block 0,
// then marked given back (kind 98) before block 0 is let go: a roll-back
// that ran before a crash took them back already, and another object may
// hold them since, so the recovery's roll-back of the same item, which
// meets the mark in the replayed log, leaves them alone.
void lob_give_back(Store *s, const uint64_t *poss, int n, uint64_t tid, int64_t prev);
// Positions one undo item 114 lists at most.
inline constexpr int LOB_ALLOC_ITEM_MAX = 128;
// Undo item 114 of taken positions.
int64_t undo_reg_lob_alloc(uint32_t store, const uint64_t *poss, int n);
// Undo item 114 of a control record's bytes 24-119.
int64_t undo_reg_lob_grow(uint32_t store, int16_t blk, int16_t sec, const uint8_t *tail96);
// Sets bitmap byte idx and the free count of block 0 (buffer held X),
// logged as kind 36 and, when `send`, sent to the copies.
void lob_put_bmp_byte(Store *s, Buffer *b, int idx, uint8_t byte, uint32_t fr, bool send);
// Formats block 0 as a fresh bitmap (replay of kind 34).
void lob_format_bmp_blk(Block *b);
// The formatter create_store calls through its door (svc_if.h).
void lob_init_bmp_door(Store *s);
// The replay of kinds 96 and 97 (lob_free.cpp), registered by init_loblet.
void init_lob_free_redo();
