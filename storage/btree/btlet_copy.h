// A copy's side of the btlet changes its major sends (sync kinds 19-25):
// each applier makes on the copy's own blocks the change the major made,
// with the copy's own redo. Every applier but the conversion waits at the
// redo barrier, raises 847 (level 7) when the store is gone and changes
// nothing unless the store is a copy (state 2). Errors: 329 (level 7) for
// a block the pool cannot give, 31 for a row that does not fit where the
// major put it, 17 (level 7) for a delete of a slot the copy does not
// hold; the data-sync line drops the copy out of step on any of them.
//
// Concurrency: one data-sync thread applies all messages of a store in
// order; only the split with insert takes the store lock (X), the others
// latch just the block they change.
#pragma once

#include <cstdint>

struct VStack;

void on_sync_btlet_init(uint32_t store_no);
void on_sync_btlet_insert(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
void on_sync_btlet_split_insert(uint32_t store_no, VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                                int k);
void on_sync_btlet_split1(uint32_t store_no, int16_t blk, int16_t next, int16_t keep);
void on_sync_btlet_split2(uint32_t store_no, int16_t blk, const uint8_t *head, int h, const uint8_t *tail, int d);
void on_sync_btlet_delete(uint32_t store_no, int16_t blk, int16_t slot);
// Kind 20: the conversion, nothing sent on; 847 when `store_no` is not a
// store of `gsto_no`.
void on_sync_btlet_convert_format(uint32_t store_no, uint32_t gsto_no, int k);
