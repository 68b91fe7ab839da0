// Sequence blocks reserved at the store: the sequence's SYS_SEQUENCES row
// keeps, by field number, IS_CYCLE (5, first byte 1: cycles), CACHE_VAL
// (7, i32), CURR_VAL (8, i64: the first value of the next block), MAX_VAL
// (9), MIN_VAL (10) and STEP_VAL (11), little-endian at the start of their
// fields.
//
// alloc_seq_cache runs on the store's major copy: under the block's
// exclusive latch it reads the row, hands out CURR_VAL as the block's
// first value and stores the next block's start in place, sends it to the
// copies (sync kind 18) and logs XSeqVal (redo kind 29, heap.h) unless
// the store is temporary. No undo: a block, once reserved, is gone.
// Blocks of fewer than SEQ_AHEAD_VALUES values are logged ahead: the row
// takes the start of the block that many values on (whole blocks), and
// the blocks in between come from this node's memory without a new
// record, each waiting for the one that covers it. A restart, an ALTER
// or any other change of the row ends such a stretch.
// Results: 0 done; 1132 not the major copy; 1204 a non-cycling sequence
// whose current value lies outside its bounds (nothing changed); 802 the
// slot holds no readable sequence row. A missing store raises 847 (level 7).
//
// Block arithmetic never wraps: a next start past the 64-bit range counts
// as past the bound (a cycling sequence starts over at the bound; a
// non-cycling one hands out this last block and fails on the next).
#pragma once

#include <cstdint>

struct Store;

inline constexpr int SEQ_OUT_OF_RANGE = 1204;
inline constexpr int32_t SEQ_AHEAD_VALUES = 32;

// With `redo_at`, the position of the reservation's redo record goes there
// (0 when none) and the caller waits for it with seq_wait_durable before it
// hands out a value of the block; without it the call waits itself.
int alloc_seq_cache(Store *store, int16_t blk, int16_t slot, int64_t &first, uint64_t *redo_at = nullptr);
// A copy's side of a new current value from the major (sync kind 18): in
// place, logged as XSeqVal, no undo. Acts on a copy (state 2) only and
// returns the copy state otherwise, 0 when applied; error 20 at level 7
// when the slot holds no row.
int on_sync_set_seq_val(Store *store, int16_t blk, int16_t slot, int64_t value);
// Returns once the redo up to `redo_at` is on disk.
void seq_wait_durable(uint64_t redo_at);
uint64_t xlog_reg_set_seq_val(uint64_t version, uint32_t store, int16_t blk, int16_t slot, int64_t value);
// The start of the block after one starting at v (the rule above); 0 with
// `next`, or 1204.
int seq_next_block(bool cycle, int64_t v, int32_t cache, int64_t step, int64_t lo, int64_t hi, int64_t &next);
