// The row a heap store unit stands on, and the steps every heap unit
// shares: choosing the version to read through the heap's one visibility
// rule and version readers, publishing the image, copying it out of the
// block, and the row lock with its filter re-test.
//
// Row state: 0 none, 1 the row lies in the held block, 2 the row cell
// holds a before image, 3 the row cell holds a copy of the current image.
//
// Buffers: the held block is in `buf`. The heap readers release a
// caller's buffer when they raise, so the handle lets go of it around
// each call; every error leaves `buf` empty or still valid, never
// released twice.
#pragma once

#include <cstdint>

#include "storage/block/buff.h"
#include "types/zm_var.h"

struct Store;
class Scan;

struct HeapRowCtx {
  Store *store;
  uint32_t gsto_no;        // published in row positions
  int16_t blk;
  int16_t slot;
  int32_t row_state;
  BuffHandle buf;
  const uint8_t *row;      // current stored row (Row), in block or cell
  ZMVar row_cell;
  ZMVar unpack_cell;
};

// The next slot holding a row head, blocks 0 to `last_blk` in order from
// where `blk`/`slot` stand (blk -1: before the first), each block locked
// shared when reached and again after a pause; a block that is not a heap
// block ends the store. True with `row` on the slot's stored row (row
// state 1); false at the end, the buffer released.
bool heap_row_step(HeapRowCtx &c, int16_t last_blk);
// Publishes the row's position and writer as the current row's; returns
// the writer id.
uint64_t heap_row_mark(HeapRowCtx &c);
// The row's flags byte (ROW_DELETED, ROW_CONTINUED, SR_COMPRESSED).
inline uint8_t heap_row_flag_bits(const uint8_t *row) { return row[18]; }

// The version of the row in slot `slot` of the held block to read:
// true with `row`/`row_state` set, false when the reader sees no live
// version. The statement's own changes are rolled back as its command
// snapshot says (is_visible_version), so an own version read as a before
// image (state 2) is one the statement changed. Error 565 (buffer
// released) when a before image left undo and the reader may not fall
// back on the current image.
bool heap_row_pick(HeapRowCtx &c, bool latest);
// The row's SRow (decompressed when compressed) as the current row.
void heap_row_publish(HeapRowCtx &c);
// The current image of the held row into the row cell (state 3).
void heap_row_copy(HeapRowCtx &c);
// The filter on a fresh copy of the current image.
bool heap_row_retest(HeapRowCtx &c, Scan *scan, char *frame);
// Stamps the row with the current transaction's number, waiting for
// another owner first as long as the scan's lock_wait allows (874 when the
// owner is still there then); false when the row is passed over (gone,
// deleted, failing the re-test, or changed by this statement already). The
// buffer is released on return and on error (874, 372, 329).
bool heap_row_lock(HeapRowCtx &c, Scan *scan, char *frame);
// Frees the cells; releases the buffer.
void heap_row_reset(HeapRowCtx &c);
// Before a pause lets go of the block: a row read in place is copied out
// and published from the copy; true when it was, so the scan's cells,
// which referred into the block, must be made again.
bool heap_row_keep(HeapRowCtx &c);
// Buffer released and no current row; the cells are kept.
void heap_row_let_go(HeapRowCtx &c);

// The start of a unit's walk of local store `store_no`: no row, no
// buffer, `store` and `gsto_no` set, the walk before block 0; the store's
// last block number is returned and its record copied into `copy` when
// given. A missing record leaves `store` null and raises 847 (level 7).
int16_t heap_row_open(HeapRowCtx &c, uint32_t store_no, Store *copy = nullptr);
// A unit's pause: a row read in place is copied out and the unit's
// targets are made again from the copy; then the block is let go.
void heap_row_pause(HeapRowCtx &c, Scan *unit, char *frame);
// A unit's step: a raise lets go of the buffer before it propagates.
template <class Step>
bool heap_row_guard(HeapRowCtx &c, Step &&step) {
  try {
    return step();
  } catch (...) {
    heap_row_let_go(c);
    throw;
  }
}
