// Internal to the shared block buffer pool (buff_*.cpp, buff_io.cpp,
// buff_maint.cpp, buff_flush.cpp): the groups, list helpers, waiting and
// waking. Other folders include buff.h only.
//
// Group sizing from M = data_buff_mem (MiB) and G = groups:
//   d = M * 128 / G; hash_size = 4 d buckets; d + 1024 descriptors;
//   one page-aligned area of M MiB / G cut into block memories;
//   owned = initial = free = that / g_blk_size; min_free = initial / 10.
// Hash of (space, block): the lookup3 final mix of (space + 0xDEADBEEF,
// block + 0xDEADBEEF, 0xDEADBEEF); group h mod G, bucket (h / G) mod
// hash_size.
//
// Every field of a group and of its bound buffers is guarded by the
// group's mutex (REQUIRES: grp->mutex for the helpers below unless said).
// The group fields carry GUARDED_BY; the fields of a Buffer are guarded by
// `grp->mutex` as well, which the lock analysis cannot tie to the group a
// caller locked by hash, so they are documented in buff.h instead.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/mutex.h"
#include "base/thd.h"
#include "storage/block/buff.h"
#include "storage/sto_thd.h"

inline constexpr int LRU_SLOTS = 32;

// One group of the pool. `initial`, `min_free`, `hash`, `descs`, `desc_num` and `area`
// are set by init_buff_mgr before the pool is used and never change; the
// rest is guarded by `mutex`.
struct BuffGrp {
  Mutex mutex;
  // Lookups ("BUFF_VISIT_NUM"): added to under the mutex, summed without
  // it (relaxed: a figure, orders nothing).
  std::atomic<uint64_t> visits;
  int32_t owned GUARDED_BY(mutex);       // block memories owned (grows by borrowing)
  int32_t initial;                       // block memories given at start-up
  int32_t dirty GUARDED_BY(mutex);       // buffers on the dirty queue
  int32_t free_num GUARDED_BY(mutex);    // block memories on free_blks
  int32_t min_free;                      // initial / 10
  int32_t lru_num GUARDED_BY(mutex);     // buffers on LRU lists
  int32_t lru_hand GUARDED_BY(mutex);    // LRU slot the evictor drains
  BuffLink free_descs GUARDED_BY(mutex); // free descriptors (through hash_link)
  BuffLink *hash PT_GUARDED_BY(mutex);   // hash_size bucket heads
  BuffLink free_blks GUARDED_BY(mutex);  // free block memories (links in their first 16 bytes)
  BuffLink dirty_queue GUARDED_BY(mutex);  // next: newest; prev: oldest
  ThdWaitList<StoWaitLink> blk_waiters GUARDED_BY(mutex);  // waiting for a block memory, oldest first
  BuffLink lru_slots[LRU_SLOTS] GUARDED_BY(mutex);  // insertion at next, eviction from prev
  Buffer *descs;                         // preallocated descriptors (zero pages
                                         // of their own mapping)
  uint32_t desc_num;                     // descriptors in `descs`
  uint32_t fresh_descs GUARDED_BY(mutex);  // descriptors of `descs` never handed
                                         // out yet, taken from its end when
                                         // free_descs is empty: start-up touches
                                         // none of their pages
  void *area;                            // preallocated block memories
  int32_t fresh_left GUARDED_BY(mutex);  // memories of `area` never handed out
                                         // yet; they count as free and are taken
                                         // after free_blks, so start-up touches
                                         // none of them
};

extern BuffGrp *buff_grps;
extern int32_t buff_grp_num;
extern uint32_t hash_size;

// The memory thread's semaphore (buff_maint.cpp). wake_mem_thd posts it
// once per sleep of the thread; allocators call it when they leave a group
// short (grp_short), and the thread sleeps until then.
extern sem_t mem_thd_sema;
void wake_mem_thd();
// The memory thread acts on the group: free < 128, or free < min_free -
// 128 when min_free is above 256.
inline bool grp_short(const BuffGrp *g) REQUIRES(g->mutex) {
  return g->free_num < (g->min_free <= 256 ? 128 : g->min_free - 128);
}
// The memory thread runs (started and not yet gone).
bool mem_thd_running();
// One eviction batch of the memory thread's, run by the caller (clean
// buffers freed, dirty ones written and freed when the write ends); the
// buffers taken off the LRU. Called and returns with the mutex held
// (released while writes start).
int evict_for_caller(BuffGrp *g) REQUIRES(g->mutex);

// --- Intrusive lists ---------------------------------------------------------
inline void link_init(BuffLink *h) { h->next = h->prev = h; }
inline bool link_empty(const BuffLink *h) { return h->next == h; }
inline void link_push_head(BuffLink *h, BuffLink *l) {
  l->next = h->next;
  l->prev = h;
  h->next->prev = l;
  h->next = l;
}
inline void link_del(BuffLink *l) {
  l->prev->next = l->next;
  l->next->prev = l->prev;
  l->next = l->prev = nullptr;
}

#define BUFF_OF(link, member) ((Buffer *)((char *)(link) - offsetof(Buffer, member)))

// --- Threads woken after the mutex is released -------------------------------
// Newest first, as collected (StoThd::wait_next).
struct WakeList {
  ThdWaitList<StoWaitLink> list;
  void add(Thd *t) { list.push_front(t); }
  // Posts every collected thread (no mutex held).
  void post() {
    thd_wake_all(list, [](Thd *) {});
  }
};

// --- Helpers ------------------------------------------------------------------
uint32_t buff_hash(uint32_t space, uint32_t blk);
inline BuffGrp *grp_of_hash(uint32_t h) { return &buff_grps[h % (uint32_t)buff_grp_num]; }
inline BuffLink *bucket_of_hash(BuffGrp *g, uint32_t h) {
  return &g->hash[(h / (uint32_t)buff_grp_num) % hash_size];
}
// REQUIRES: the mutex of the bucket's group (not expressible: the bucket
// is reached by address).
Buffer *find_buff(BuffLink *bucket, uint32_t space, uint32_t blk);

// Dirty queue and LRU slots.
void mark_dirty(BuffGrp *g, Buffer *b) REQUIRES(g->mutex);
void drop_dirty(BuffGrp *g, Buffer *b) REQUIRES(g->mutex);
void lru_del(BuffGrp *g, Buffer *b) REQUIRES(g->mutex);
void lru_put(BuffGrp *g, Buffer *b, int hint) REQUIRES(g->mutex);

// Grants the oldest compatible waiters in arrival order (an exclusive
// grant makes the buffer dirty); the granted go onto `wl`.
void grant_waiters(BuffGrp *g, Buffer *b, WakeList &wl) REQUIRES(g->mutex);

// --- Binding and waiter queues, shared with the temporary-file pool ----------
// `mu` is the mutex guarding the buffer and lists: its group's for this
// pool, lbuff_spin for the temporary-file pool. It is passed only so that
// the lock analysis checks each caller holds its own pool's mutex.
//
// Unlinks the oldest waiter when its wanted mode is compatible with the
// held one and grants it (ref and state; the caller marks the buffer
// dirty for an exclusive grant and wakes the thread); null when none.
Thd *grant_next_waiter(Mutex &mu, Buffer *b) REQUIRES(mu);
// Wakes every waiter with wanted mode 0 (they return null).
void abort_waiters(Mutex &mu, Buffer *b, WakeList &wl) REQUIRES(mu);
// Waiting for a buffer, in two steps around the release of its mutex:
// queue_for_buff links the calling thread as a waiter for `mode` on `b`;
// the caller then releases the mutex (a guard's unlock) and sleeps in
// await_buff, which returns true when the hold was granted, false when
// the waiters were aborted (the block could not be read). The grant is
// read under `mu`: a post left over from an earlier wait of the thread
// (a waker that posted after its waiter had stopped waiting) sends it
// back to sleep instead of passing for the grant.
void queue_for_buff(Mutex &mu, Buffer *b, int mode) REQUIRES(mu);
bool await_buff(Mutex &mu) EXCLUDES(mu);
// A descriptor off `free_descs` (or a new one), zeroed, bound to (space,
// blk) at the head of `bucket`, without block memory; the caller sets
// what tells its pool apart (grp, pool_kind). May raise (memory for a new
// descriptor).
Buffer *bind_desc(Mutex &mu, BuffLink *free_descs, BuffLink *bucket, uint32_t space, uint32_t blk) REQUIRES(mu);

// bind_desc from the group's free_descs, the buffer's group set.
Buffer *bind_new_buff(BuffGrp *g, BuffLink *bucket, uint32_t space, uint32_t blk) REQUIRES(g->mutex);
// Gives a buffer just bound (held exclusive, ref 1) its block memory,
// waiting for the memory thread when none is free, or, with no memory
// thread running, evicting and writing back itself (error 64, the buffer
// dropped, when nothing can be freed). Called and returns with the group
// mutex held (released while waiting).
void attach_blk_mem(BuffGrp *g, Buffer *b) REQUIRES(g->mutex);
// Waiting for a block memory, around the release of the group mutex:
// queue_for_blk_mem links `t` (the calling thread) as a waiter; after the
// mutex is released (and the memory thread woken) await_blk_mem sleeps
// until give_blk_mem hands it one (under `mu`, the mutex the queue is
// guarded by; a left-over post does not end the wait), and returns it.
void queue_for_blk_mem(BuffGrp *g, Thd *t) REQUIRES(g->mutex);
void *await_blk_mem(Mutex &mu, Thd *t) EXCLUDES(mu);
// Takes a free block memory (free_blks first, then one never used), or
// null when none is free.
void *take_blk_mem(BuffGrp *g) REQUIRES(g->mutex);
// Hands a block memory to the oldest block-memory waiter or puts it on
// free_blks.
void give_blk_mem(BuffGrp *g, void *mem, WakeList &wl) REQUIRES(g->mutex);
// Unbinds a buffer (off LRU and dirty queue too), returns its descriptor
// and its block memory.
void free_buffer(BuffGrp *g, Buffer *b, WakeList &wl) REQUIRES(g->mutex);

// The release shared by unlock_buff and nochk_unlock_buff (no stack work).
void release_hold(Buffer *b, int hint, bool backup);
// Held-latch stack of the calling thread.
void push_held_buff(Thd *thd, Buffer *b);
bool pop_held_buff(Thd *thd, Buffer *b);

// A buffer just taken off the dirty queue for a write becomes a pending
// write, counted by wait_wb_finish until its request is in flight or its
// write ends without one (buff_io.cpp). REQUIRES: the group mutex.
void wb_pend_add(Buffer *b);
// The write of `b` ended without a request: it leaves the pending writes
// and its waiters are counted. Call once the buffer's state is settled,
// under the group mutex when another flusher could take it again.
void wb_pend_drop(Buffer *b);

// Failed block writes so far; flushers stop retrying a buffer whose write
// failed again while they ran. Added to by any writer, compared by the
// flushers (relaxed: only its changing matters, the buffer's own state is
// read under its group mutex).
extern std::atomic<uint32_t> wb_fail_num;
