// A copy's side of the heap row changes its major copy sends (replica
// messages of the heap kinds): the same block and slot, the copy's own
// undo items in the transaction the receiver bound (the sender's proxy),
// its own redo records and change counter.
//
// Every applier acts only on a copy in state 2 (mirror); otherwise it
// changes nothing and returns 0, except the two imports, which return the
// copy state. A message for a block past hot_blk_no makes that block first
// (formatted, logged with XHeapBlk, the store record saved). `flags` bit 1
// (HF_NO_UNDO) registers no undo item. Errors: 20 at level 7 when the slot
// holds no row; 329 from the buffer pool. The caller drops the copy out of
// step on either.
//
// A delete or partial update waits up to 500 ms for the row's writer when
// that is another transaction still active here, then applies anyway
// (trace "SYNC_WARNING").
//
// Concurrency: one thread applies all messages of a store in order; the
// appliers meet local readers at the block latches and take the store's
// operation mutex for the change counter and the redo record.
#pragma once

#include <cstdint>

struct Record;
struct Store;

int on_sync_insert_heap(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int32_t cmd_no,
                        int flags);
int on_sync_insert_heap_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len);
int on_sync_part_update(Store *sto, int16_t blk, int16_t slot, Record *rec, int32_t cmd_no, int flags);
int on_sync_replace_row(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int32_t cmd_no,
                        int flags);
int on_sync_delete_heap_row(Store *sto, int16_t blk, int16_t slot, int32_t cmd_no, int flags);
int on_sync_import_heap(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int arg);
int on_sync_import_heap_ov(Store *sto, int16_t blk, int16_t slot, const uint8_t *piece, int len, int arg);
