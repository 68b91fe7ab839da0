// The temporary-file buffer pool: spill files of the executor (sorts,
// hashes, materialised results) live in temporary stores of type 5 and
// move through this pool in blocks of g_lblk_size (256 KiB, the span of 32
// ordinary block numbers). A sibling of the shared block pool (buff.h)
// with one mutex, one LRU list, no checksum, no encryption and no redo,
// and one maintenance thread (kind 0x17) that keeps block memories free
// and writes dirty buffers back.
//
//   uint32_t blk = lbuff_blk_no(sto, k);              // k-th 256 KiB block (store.h)
//   Buffer *b = lock_space_lbuff(sto->space_id, blk, 2, BUFF_NEW);
//   ... fill b->data (g_lblk_size bytes) ...
//   unlock_lbuff(b, 1);
//   b = lock_space_lbuff(sto->space_id, blk, 1, 0);   // null: raise 329
//
// A write that fails is never taken for written: once nobody holds or
// waits for the buffer, its memory is dropped and the block stays marked
// lost, so every later lock of it (other than as a new block) returns
// null, like a failed read, until the block is locked anew with BUFF_NEW
// or its store is dropped (yield_store_lbuffs). The failure is also
// reported as a space error by the block I/O.
//
// Concurrency: `lbuff_spin` guards the whole pool; it is a leaf (nothing
// else is locked under it) and is never held during I/O, a wait or the
// zeroing of a block memory. Waiters are granted in arrival order. Holds
// are pushed on the thread's held-latch stack (kind 2); FreeAllRs releases
// them with nochk_unlock_lbuff.
// REQUIRES for the lock calls: the calling thread has a record with its
// storage state (curr_thd, sto_thd).
#pragma once

#include <cstdint>

struct Buffer;
struct Thd;

// Builds the pool of `mb` MiB (setting swap_buff_mem): mb x 128 hash
// buckets and descriptors, mb x 4 block memories, a tenth of them the
// free minimum; sets the write-end handler of the block I/O and the body
// of thread kind 0x17. A second call (tests) drops the previous pool,
// which must be idle with its thread stopped.
void init_lbuff_mgr(int mb);

// Flags as lock_space_buff (buff.h): BUFF_NEW (2) = new block, zeroed and
// exclusive without a read; the others are ignored (no checksum is ever
// verified and the hold always goes on the stack). Null: the block could
// not be read, or its last write failed.
Buffer *lock_space_lbuff(uint32_t space, uint32_t blk, int mode, int flags);
// Releases the calling thread's hold; one it does not hold is traced
// "UNLK_LBUF_ERR" and changes nothing.
void unlock_lbuff(Buffer *buf, int hint);
// Releases the calling thread's hold when it still has one, and nothing
// otherwise: for an owner let go of after an error, when FreeAllRs may
// have released its holds first.
void unlock_lbuff_if_held(Buffer *buf, int hint);
// Releases one hold without the held-latch stack.
void nochk_unlock_lbuff(Buffer *buf, int hint);
// 2 upgrades a shared hold, 1 downgrades an exclusive one; 1 when the
// upgrade had to wait (the block may have changed meanwhile). Any other
// combination changes nothing and returns 0.
int chg_lbuff_lock(Buffer *buf, int mode);
// Drops every cached temporary block of a chunk unwritten (its store is
// being dropped: yield_store_lbuffs), waiting for a write in progress
// first. The caller guarantees that no thread holds them.
void yield_chunk_lbuffs(uint32_t space, int32_t chunk_no);
// The write end of a temporary-file buffer (set as the block I/O's
// handler for pool_kind 1).
void on_lbuff_wb_end(Buffer *buf, bool ok);

// The block number (in ordinary block units) of the k-th temporary block
// of a chunk (of a store's: lbuff_blk_no).
uint32_t lbuff_chunk_blk(int32_t chunk_no, int k);

// The maintenance thread (kind 0x17) and its stop; one pass of its work
// (tests drive it): true when it evicted or wrote anything.
void lbuff_maint_daem(Thd *thd);
void stop_lbuff_thds();
bool lbuff_thd_running();
bool lbuff_maint_pass();

// Block memories in all, free, buffers dirty and on the LRU list.
void get_lbuff_info(int64_t *total, int64_t *free_blks, int64_t *dirty, int64_t *lru);
