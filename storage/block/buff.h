// The shared block buffer pool: the only way to reach a stored block.
// A caller names a block by (space, block within the space), gets back a
// Buffer locked shared (1) or exclusive (2) for the calling thread, reads
// or changes the Block it points to, and releases it. Every successful
// lock is paired with one release by the same thread and is recorded on
// the thread's held-latch stack (kind 2), so FreeAllRs releases what a
// failed request left held.
//
//   Buffer *b = lock_space_buff(space, blk, 2, 0);   // null: not readable
//   ... change b->data ...
//   unlock_buff(b, 1, true);                          // stays dirty
//
// The pool is split into groups (setting cata_parti_num); a block always
// lives in the group chosen by a hash of (space, block). Exclusive holds
// make a buffer dirty at once; dirty buffers are written back by the
// maintenance threads and the flushers (buff_maint.h) through the block
// I/O (buff_io.h), never under a group mutex.
//
// Concurrency (see buff_int.h for the group fields):
//   1. Each group mutex guards its group and every buffer bound to it; a
//      thread never holds two group mutexes.
//   2. A request conflicts with the held mode when mode + held > 2, and
//      waiters are granted in strict arrival order: a waiting exclusive
//      request blocks later shared ones.
//   3. Waiters sleep on their own semaphore; granters collect them under
//      the mutex and post after releasing it.
//   4. No I/O, redo flush or wait happens under a group mutex.
//   5. A buffer taken off the dirty queue for a write joins the block
//      I/O's pending writes under its group mutex (the block I/O's
//      pool_spin, a leaf, is taken inside it), so wait_wb_finish counts
//      the write from then on, before a write request is free.
// REQUIRES for every call here: the calling thread has a record (curr_thd).
#pragma once

#include <cstdint>

#include "runtime/thd_wait.h"

struct Block;
struct Thd;
struct StoWaitLink;

// Buffer state bits.
enum : uint16_t {
  BUF_S = 1,               // held shared (also: a write in progress)
  BUF_X = 2,               // held exclusive (also: being read)
  BUF_BOUND = 4,           // in its hash bucket
  BUF_IN_LRU = 8,          // on an LRU slot list
  BUF_DIRTY = 0x10,        // on the dirty queue
  BUF_WB_FREE = 0x20,      // being written, freed when the write ends
  BUF_WB = 0x40,           // being written, stays cached
  BUF_WB_ERR = 0x80,       // the last write of the block failed
};

struct BuffLink {
  BuffLink *next;
  BuffLink *prev;
};

struct BuffGrp;

// One cached block. Guarded by its group's mutex except `data`, which
// the holders use under their hold, and `redo_pos`, which the exclusive
// holder sets.
struct Buffer {
  BuffLink hash_link;      // bucket chain; free descriptors while free
  BuffLink lru_link;       // one LRU slot list
  BuffLink dirty_link;     // the group's dirty queue
  ThdWaitList<StoWaitLink> waiters;  // oldest first (StoThd::wait_next / wait_prev)
  uint32_t space_id;
  uint32_t blk_sn;
  uint32_t dirty_clock;    // sys_clock when it last joined the dirty queue
  uint16_t ref;            // holders, plus one while a write is in progress
  int16_t pool_kind;       // 0 shared block pool, 1 temporary-file pool
  uint16_t lru_hint;       // hint of the last release; 3 on a new buffer
  uint16_t state;
  uint64_t redo_pos;       // redo position of the last change; 0 none
  Block *data;
  BuffGrp *grp;
  // Pending write (off the dirty queue, no write request yet): its link in
  // the block I/O's pending list (next null: not pending) and the waiter
  // slots of wait_wb_finish counting it. Guarded by the block I/O's
  // pool_spin.
  BuffLink wb_link;
  uint64_t wb_waiters;
};

// Flags of lock_space_buff.
enum : int {
  BUFF_NO_CHECK = 1,       // do not verify the checksum of a read
  BUFF_NEW = 2,            // new block: no read, zeroed when not cached, exclusive
  BUFF_NO_STACK = 4,       // not on the held-latch stack (release with nochk_unlock_buff)
};

// Builds the pool of `mb` MiB (setting data_buff_mem), registers the
// maintenance thread bodies, the latch release and the SGA shrink hook.
// A second call (tests) drops the previous pool, which must be idle.
void init_buff_mgr(int mb);

Buffer *lock_space_buff(uint32_t space, uint32_t blk, int mode, int flags);
Buffer *lock_cached_space_buff(uint32_t space, uint32_t blk, int mode);
void unlock_buff(Buffer *buf, int hint, bool backup);
void unlock_buff_wt(Buffer *buf, int hint);
void nochk_unlock_buff(Buffer *buf, int hint);
// 2 upgrades a shared hold, 1 downgrades an exclusive one; 1 when the
// upgrade had to wait (the block may have changed meanwhile), else 0.
int chg_buff_lock(Buffer *buf, int mode);
void yield_buff(uint32_t space, uint32_t blk);
void clr_buff_dirty(uint32_t space, uint32_t blk);
void clr_buff_dirty(Buffer *buf);
// Clears the changed-since-backup bit of a buffer the caller holds shared
// and queues it for write-back (no redo: the bit is no logged state). Only
// when the caller is its sole holder and no write is in progress (no one
// else reads the byte meanwhile); false when the bit stays, which costs
// the next increment one more block.
bool clr_buff_backup_bit(Buffer *buf);
void clr_undo_buff(uint32_t &space, uint32_t &blk);
bool check_buff_ischg(uint32_t space, uint32_t blk, int mode, uint64_t version);
void get_buffer_info(int64_t *owned, int64_t *free_blks, int64_t *dirty, int64_t *lru);
uint64_t get_buff_rn();
// The write of a shared-pool buffer ended; `ok` false keeps it dirty.
void on_buff_wb_end(Buffer *buf, bool ok);
// One block memory given back to the SGA, or null.
void *shrink_buff_mem();

// A move-only owner of one hold of a pool buffer, of this pool or of the
// temporary-file pool (lbuff.h). However the scope ends, an error
// included, the hold is released with the arguments the handle was made
// with (unlock_buff's hint and backup; a temporary-file buffer takes the
// hint only), unless it was released early (release), handed on unreleased
// (give) or moved into another handle. No copies: one hold, one release.
//
//   BuffHandle h(lock_space_buff(space, blk, 2, 0), 1, true);  // scope end: unlock_buff(b, 1, true)
//   if (!h) ...                                                // the lock gave null
//   ... change h->data ...
//   h.release(1, false);                                       // early: unlock_buff(b, 1, false)
//
// The held-latch stack (runtime/thd_fault.h): a fault abandons the frame
// without running the destructor, and the catcher's FreeAllRs releases
// the hold from the stack; so a handle takes holds that are on the stack,
// except through off_stack (BUFF_NO_STACK holds, which a fault leaves
// held). A stack hold that FreeAllRs or FreeRsTo released while the handle
// lived (a catcher inside its scope) is gone from the stack: the handle
// then releases nothing, never a second time.
// REQUIRES: used and released by the thread that made the hold.
class BuffHandle {
 public:
  // Empty; a hold it takes with reset is released as unlock_buff(b, 1, false).
  BuffHandle() = default;
  // Takes a hold on the held-latch stack (null: an empty handle), to be
  // released as unlock_buff(b, hint, backup).
  BuffHandle(Buffer *b, int hint, bool backup) noexcept : b_(b), hint_(hint), backup_(backup) {}
  // Takes a hold made with BUFF_NO_STACK, to be released as
  // nochk_unlock_buff(b, hint).
  static BuffHandle off_stack(Buffer *b, int hint) noexcept {
    BuffHandle h(b, hint, false);
    h.stacked_ = false;
    return h;
  }
  BuffHandle(BuffHandle &&o) noexcept
      : b_(o.b_), hint_(o.hint_), backup_(o.backup_), stacked_(o.stacked_) {
    o.b_ = nullptr;
  }
  // Releases what this handle holds, then takes o's hold and arguments.
  BuffHandle &operator=(BuffHandle &&o) noexcept {
    if (this != &o) {
      reset();
      b_ = o.b_;
      hint_ = o.hint_;
      backup_ = o.backup_;
      stacked_ = o.stacked_;
      o.b_ = nullptr;
    }
    return *this;
  }
  BuffHandle(const BuffHandle &) = delete;
  BuffHandle &operator=(const BuffHandle &) = delete;
  ~BuffHandle() { reset(); }

  Buffer *get() const { return b_; }
  Buffer *operator->() const { return b_; }
  Block *blk() const { return b_->data; }
  explicit operator bool() const { return b_ != nullptr; }

  // Releases the hold now, as unlock_buff(b, hint, backup); the handle is
  // empty afterwards. Nothing when it is empty.
  void release(int hint, bool backup) {
    Buffer *b = b_;
    b_ = nullptr;
    if (b) unlock(b, hint, backup, stacked_);
  }
  // Releases the hold with the handle's own arguments, then holds b (a
  // hold of the same kind: on the stack or not). REQUIRES: b is not the
  // hold the handle has.
  void reset(Buffer *b = nullptr) {
    Buffer *old = b_;
    b_ = b;
    if (old) unlock(old, hint_, backup_, stacked_);
  }
  // Hands the hold on unreleased; the handle is empty afterwards.
  Buffer *give() {
    Buffer *b = b_;
    b_ = nullptr;
    return b;
  }

 private:
  static void unlock(Buffer *b, int hint, bool backup, bool stacked);

  Buffer *b_ = nullptr;
  int hint_ = 1;
  bool backup_ = false;
  bool stacked_ = true;
};
