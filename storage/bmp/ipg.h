// Page-store helpers of the secondary index kinds (bitmap and full-text
// pieces): one node-local Store (one chunk) holding a tree of slotted
// blocks, block b of the store being tablespace block chunk * B + b with
// B = blks_per_chunk(). What every such page store needs beside its own
// row formats lives here, so that each index kind keeps only its layout:
//   - block locks of the chunk and the block error (329, report first);
//   - the change number (store lsn: every change takes the next one, which
//     becomes the block's version and its redo record's number);
//   - block hand-out (blocks are never given back to the chunk);
//   - the redo barrier wait and the store lock (id 0x6... | store number,
//     btlet.h's BtStoreLock);
//   - the descent path VStack (btlet.h: 40 (block, slot) pairs), pushed
//     here with the depth limit of these trees;
//   - splits hold their buffers and redo records in the B-tree's split
//     group (`BtSplitCtx`, storage/btree/bt_int.h).
// The replica-sync door of these stores is idx_sync.h.
#pragma once

#include <cstdint>

#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/btree/btlet.h"
#include "storage/store/store.h"

// Non-leaf levels a descent may pass: the path holds 40 pairs, the first
// being (-1, -1).
inline constexpr int IPG_MAX_NLEVELS = 39;
// Inserts split only while at least this many blocks of the chunk are free.
inline constexpr int IPG_MIN_FREE_BLKS = 10;

// Raises 329 at `level` (7 by default) for block `blk` of the store, after
// report_store_error.
[[noreturn]] void ipg_blk_error(const Store *sto, int blk, int level = 7);
// Block `blk` of the store's chunk in `mode` (1 S, 2 X), flags of
// lock_space_buff (BUFF_NEW: taken for formatting without a read). A block
// outside the chunk or one that cannot be had: 329 (level 7).
Buffer *ipg_lock_blk(const Store *sto, int blk, int mode, int flags = 0);

// Sets the changed flag and takes the next change number (record latch).
uint64_t ipg_next_lsn(Store *sto);
// Replay: the change number becomes `lsn`, the changed flag is set.
void ipg_set_lsn(Store *sto, uint64_t lsn);
// Temporary stores write no redo (told by number, which never changes).
inline bool ipg_keeps_redo(const Store *sto) { return sto->store_no < TMP_STORE_BASE; }
// The copy state (STO_MAJOR, STO_MIRROR, ...) read under the record latch.
int ipg_store_state(const Store *sto);
// The full flag (bit 6 of copy_flags), read and set under the record latch.
bool ipg_is_full(const Store *sto);
void ipg_set_full(Store *sto);

// Blocks of the chunk not yet handed out.
int ipg_free_blks(const Store *sto);
// The next block of the chunk, the store record saved with its redo record
// (no write-through); -1 when the chunk has none left.
int16_t ipg_new_blk(Store *sto);
// The same, raising 47 (level 3) when the chunk has none left.
int16_t ipg_take_blk(Store *sto);
// Raises the block count to `blk` when it is lower; true when it did.
bool ipg_raise_blk_count(Store *sto, int blk);

// Formats a slotted block: zeroed, the store's encryptor, `type`, next,
// free size g_blk_size - 24, version.
void ipg_format_blk(const Store *sto, Block *b, int type, int16_t next, uint64_t version);
// Appends rows [from, to) of `src` to `dst`.
void ipg_append_rows(const Block *src, int from, int to, Block *dst);
// Rows a split leaves in its block: 0 when the block is empty or its first
// row (length + 4) alone reaches half the row area, else the smallest k
// from 1 at which rows 0..k together reach half, or the row count.
int ipg_split_keep(const Block *b);
// The row length stored in slot i's word.
inline int ipg_slot_len(const Block *b, int i) { return (int)((blk_slot_word(b, i) >> 16) & 0x7FFF); }

// Waits while the redo barrier is raised (10 ms naps), unless the thread
// is exempt (cancelled).
void ipg_wait_barrier();
using IpgStoreLock = BtStoreLock;

// Pushes (blk, slot); a path already holding 40 pairs is a tree deeper than
// these stores allow: 329 (level 3).
void ipg_push(VStack *s, const Store *sto, int blk, int slot);

