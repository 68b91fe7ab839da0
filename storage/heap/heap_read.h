// Reading heap row versions: a row's current image, the version the
// current transaction may see, and the version valid for a range of
// writers, copied out of the row's block into a value cell.
//
// Result cell: NULL (not-NULL flag clear, no data pointer, length 0) or a
// non-NULL out-of-line value in the cell's own buffer whose bytes are the
// row image as stored (`Row`, row_image.h: header, continued flag and
// delete mark kept) and whose length is the image length S. A continued
// row is joined from its first piece (S bytes at most of the slot less its
// last 8) and its chain (ov_store.h); chain bytes beyond S are never read.
// The own buffer comes from the current memory context and is reused
// across rows, grown to twice the need when too short.
//
// Versions: the row's writer id (bytes 8-13) and undo address (bytes 0-7)
// are fed to the one visibility rule (storage/txn/trans_visible.h) and
// the undo-chain readers (row_bi.h). Their answers: 1 the cell holds the
// version to use, 0 no version is visible, -1 the chain can no longer be
// read.
//
// Errors (level 7 unless said): 20 the slot holds no row; 928 a plain
// row's slot is shorter than its image (trace "Row Error"); 23 the chain
// gives fewer bytes than the image needs (trace "OV Error"); 329 a block
// the buffer pool cannot give; 565 (level 3) copy_vi_row found no readable
// version for a reader that does not see the current writer.
//
// Buffers: the forms taking a Buffer read a block the caller holds locked
// (shared or exclusive). Every error they raise leaves that buffer
// RELEASED, so a caller never releases it after a failed call (no guard
// may hold it across one). The forms taking a block number lock it shared
// and always release it.
//
// Concurrency: the block stays locked while the first piece and the chain
// are read, so a replace of the row (which holds the block exclusively)
// cannot interleave. The visibility rule may wait up to 2 s for a
// preparing writer with the block held shared.
#pragma once

#include <cstdint>

struct Store;
struct Buffer;
struct ZMVar;
struct RowAt;

// The current image of the row in `slot` of the locked block.
void copy_ai_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell);
// The same for block `blk`, locked shared here; NULL when the slot holds
// no row.
void copy_ai_row(Store *store, int16_t blk, int16_t slot, ZMVar *cell);

// The version visible to the current transaction: the slot's bytes rolled
// back through the undo chain (a live continued row, whose last change
// needs no current image to undo, starts from NULL). 1, 0 or -1.
int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell);
// The version the scans of the reader's statement see: as above, and the
// reader's own versions of its command snapshot's command and later rolled
// back too (txn/trans_visible.h); `at` is the row's place.
int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell, const RowAt &at);
// The version whose writer id lies in [low, high). 1, 0 or -1.
int copy_bi_row(Store *store, Buffer *buf, int16_t slot, ZMVar *cell, uint64_t low, uint64_t high);

// The version of the row in block `blk` visible to the current
// transaction, or NULL. A chain that cannot be read raises 565, unless the
// reader runs at READ COMMITTED and now sees the current writer (it ended
// during the walk), when the current state is what it sees.
void copy_vi_row(Store *store, int16_t blk, int16_t slot, ZMVar *cell);
