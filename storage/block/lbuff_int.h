// Internal to the temporary-file buffer pool (lbuff_*.cpp): the pool
// state, all of it guarded by lbuff_spin, and the list helpers.
//
// Sizing from S = swap_buff_mem (MiB): lhash_size = S x 128 buckets; S x
// 128 descriptors preallocated (more are allocated from the global context
// when they and lhead_list run dry, never returned); one area of S MiB cut
// into S x 4 block memories, counted free (lfree_num) and taken after
// lblk_list until each has been used once; min_free_num = a tenth of them.
// Hash of (space, block): (space x 37 xor block) as a signed 32-bit value,
// its signed remainder by 1,048,583, then that modulo lhash_size unsigned.
//
// Buffer use: pool_kind 1, grp null, lru_link on llru_queue, dirty_link on
// ldirty_queue, redo_pos 0; BUF_WB_ERR with no block memory marks a block
// whose write failed (lost, see lbuff.h).
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "storage/block/buff_int.h"

extern Mutex lbuff_spin;
extern BuffLink *lhash_tab PT_GUARDED_BY(lbuff_spin);
extern uint32_t lhash_size;                              // set by init_lbuff_mgr
extern BuffLink lhead_list GUARDED_BY(lbuff_spin);       // free descriptors (hash_link)
extern BuffLink llru_queue GUARDED_BY(lbuff_spin);       // next: newest; prev: oldest
extern BuffLink ldirty_queue GUARDED_BY(lbuff_spin);     // next: newest; prev: oldest
extern BuffLink lblk_list GUARDED_BY(lbuff_spin);        // free block memories
extern ThdWaitList<StoWaitLink> lblk_waiters GUARDED_BY(lbuff_spin);  // waiting for a block memory
extern int32_t lblk_wait_num GUARDED_BY(lbuff_spin);
extern int32_t lfree_num GUARDED_BY(lbuff_spin);
extern int32_t lwb_free_num GUARDED_BY(lbuff_spin);     // writes that free their buffer at the end
extern int32_t ldirty_num GUARDED_BY(lbuff_spin);
extern int32_t llru_num GUARDED_BY(lbuff_spin);
extern int32_t lblk_total;                               // set by init_lbuff_mgr
extern int32_t min_free_num;                             // set by init_lbuff_mgr

// The maintenance thread's stop state, semaphore and body (lbuff_maint.cpp,
// by init_lbuff_mgr; the thread must not run). wake_lbuff_thd posts it
// when it sleeps.
void init_lbuff_maint();
void wake_lbuff_thd();

uint32_t lbuff_hash(uint32_t space, uint32_t blk);
Buffer *lfind(uint32_t space, uint32_t blk) REQUIRES(lbuff_spin);
// The block pool's bind_desc (buff_int.h) from lhead_list into the
// block's bucket, pool_kind 1. May raise (memory for a new descriptor).
Buffer *lbind(uint32_t space, uint32_t blk) REQUIRES(lbuff_spin);
void lmark_dirty(Buffer *b) REQUIRES(lbuff_spin);
void ldrop_dirty(Buffer *b) REQUIRES(lbuff_spin);
void llru_del(Buffer *b) REQUIRES(lbuff_spin);
void llru_put(Buffer *b) REQUIRES(lbuff_spin);
void *ltake_mem() REQUIRES(lbuff_spin);
// To the oldest block-memory waiter (onto `wl`), else onto lblk_list.
void lgive_mem(void *mem, WakeList &wl) REQUIRES(lbuff_spin);
// Unbinds a buffer, gives its block memory back and its descriptor to
// lhead_list.
void lfree_buff(Buffer *b, WakeList &wl) REQUIRES(lbuff_spin);
// Grants the oldest compatible waiters (an exclusive grant makes the
// buffer dirty) onto `wl`. Aborting the waiters and queueing for a buffer
// are the block pool's abort_waiters and queue_for_buff (buff_int.h),
// called with lbuff_spin.
void lgrant_waiters(Buffer *b, WakeList &wl) REQUIRES(lbuff_spin);
// Links `t` as a block-memory waiter (then: unlock, wake the thread,
// await_blk_mem of buff_int.h).
void lqueue_for_mem(Thd *t) REQUIRES(lbuff_spin);
