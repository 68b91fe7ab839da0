// Internals of the redo log: the x-buffer pool, the write queue, the waiter
// lists and the log state (xbuff.cpp, xlog_*.cpp).
//
// An `XBuff` is a 32 KiB window of the stream. Each buffer holds one pin
// from new_xbuff (the registration side) until the writer has written its
// last byte; readers add pins of their own (pin_xbuff). States: 0 loading,
// 1 cached and unpinned on the LRU list (findable by number), 2 in use.
// A record whose memory was handed to another one is a spare (free_xbufs).
//
// Locks (outer first):
//   1. x_reg_lock serialises registration: the put position, curr_xbuff,
//      the group ids and the filling of buffers. A registering thread may
//      sleep in new_xbuff while it holds it, until the writer releases a
//      written buffer.
//   2. x_buff_lock guards the pool (hash, LRU, spares, pins, states), the
//      write queue, the waiter lists, the commit queue and the writer's
//      end. Of these two the writer takes only this one, and only for list
//      moves and pool updates.
//   3. xfile_lock (read for file transfers, write for swapping or closing a
//      descriptor) guards the descriptors of the two redo files;
//      arch_rd_lock the reader's archive descriptor; arch_lock the
//      archiver's file number (archiving_fn) and its end. No lock of the
//      log is taken inside them (the path map's is, while an archive is
//      opened). They may be taken inside x_buff_lock (repin_xbuff loads
//      buffers), and xfile_lock inside x_reg_lock (set_redo_size).
// The bytes of a buffer are written by registration under x_reg_lock only;
// the put position published with release order hands them to the writer
// and to readers.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "runtime/thd_wait.h"
#include "storage/log/xlog.h"

struct Thd;
struct StoWaitLink;
struct TransCtl;
struct XBuff;

struct XState {
  Mutex x_reg_lock ACQUIRED_BEFORE(x_buff_lock);
  Mutex x_buff_lock;
  RwLock xfile_lock;
  sem_t x_sema;            // wakes the writer
  sem_t wrt_up_sema;       // posted once by each writer as it starts
  // Pool. The table itself is made by init_redo_mgr before any thread
  // uses the log; its chains are guarded.
  XBuff **xhash_tab PT_GUARDED_BY(x_buff_lock);
  uint32_t xhash_size;
  XBuff *lru_head GUARDED_BY(x_buff_lock);   // xlru_queue: head = unpinned longest ago
  XBuff *lru_tail GUARDED_BY(x_buff_lock);
  XBuff *free_xbufs GUARDED_BY(x_buff_lock);
  ThdWaitList<StoWaitLink> free_waiters GUARDED_BY(x_buff_lock);  // waiting for buffer memory
  XBuff *wq_head GUARDED_BY(x_buff_lock);    // write queue, stream order
  XBuff *wq_tail GUARDED_BY(x_buff_lock);
  Thd *wrt_waiters GUARDED_BY(x_buff_lock);  // xwrt_waiters (StoThd::wait_next)
  // Commits that are not strict: woken once their end records are written
  // to the redo files (in the system's cache, safe from a kill of the
  // process), before the pass's sync (StoThd::wait_next).
  Thd *put_waiters GUARDED_BY(x_buff_lock);
  TransCtl *cq_first GUARDED_BY(x_buff_lock);  // commit_queue (TransCtl::commit_link)
  TransCtl *cq_last GUARDED_BY(x_buff_lock);
  // Registration.
  XBuff *curr_xbuff GUARDED_BY(x_reg_lock);
  int32_t grp_id_gen GUARDED_BY(x_reg_lock);
  // Writer. Bit 0 running, bit 7 stop requested. Set to 1 before the
  // writer starts; the stop bit is added by close_redo_log; the writer
  // clears it under x_buff_lock when it ends and signals wrt_end_cond.
  // Release/acquire: redo_log_open() and the closer read it without the
  // lock.
  std::atomic<uint32_t> xthd_state;
  pthread_cond_t wrt_end_cond;  // with x_buff_lock: the writer has ended
  // Passes since the stop request; written by the writer only (relaxed:
  // others only look, in tests).
  std::atomic<int32_t> stop_passes;
  uint64_t barrier_pos;         // writer only: put position when the barrier was raised
  int xlog_hfile[2] GUARDED_BY(xfile_lock);
  // Set by create/open before the writer starts, read by the writer.
  uint8_t write_through;        // files opened for synchronous data writes
  // The archiver's end (archiving_fn changes under it and is signalled).
  Mutex arch_lock;
  pthread_cond_t arch_cond;
  // Reader's archive descriptor.
  Mutex arch_rd_lock;
  int32_t curr_arch_fn GUARDED_BY(arch_rd_lock);
  int curr_arch_hfile GUARDED_BY(arch_rd_lock);
  uint8_t *cp_buff;             // the archiver's 1 MiB copy buffer (one archiver at a time)
};

extern XState xs;
// xlog_set_creating: seq_cst fences on both sides order it against the
// put position (see xlog_reg_trans_commit).
extern std::atomic<bool> xlog_creating_db;

// The links, pins and states change under x_buff_lock. `buff_no` and `data`
// change only under it while the buffer is unpinned, so a holder of a pin
// reads them without the lock; the bytes are the registration's (x_reg_lock)
// below the put position and a loader's while the state is 0.
struct XBuff {
  XBuff *next GUARDED_BY(xs.x_buff_lock);    // spare list, write queue or LRU list
  XBuff *prev GUARDED_BY(xs.x_buff_lock);    // LRU list
  XBuff *hnext GUARDED_BY(xs.x_buff_lock);   // hash chain
  ThdWaitList<StoWaitLink> waiters GUARDED_BY(xs.x_buff_lock);  // waiting for the load, newest first
  uint64_t buff_no;
  int32_t pin GUARDED_BY(xs.x_buff_lock);
  int32_t state GUARDED_BY(xs.x_buff_lock);  // 0 loading, 1 cached on the LRU list, 2 in use
  uint8_t hashed GUARDED_BY(xs.x_buff_lock);  // in its hash chain
  uint8_t queued GUARDED_BY(xs.x_buff_lock);  // in the write queue
  uint8_t *data;           // 32768 page-aligned bytes
};

inline uint64_t xfile_no(uint64_t pos) { return pos / (uint64_t)x_file_size.load(std::memory_order_relaxed); }
inline int xfile_idx(uint64_t file_no) { return (int)(file_no & 1); }
inline int64_t xfile_off(uint64_t pos) {
  return (int64_t)(pos % (uint64_t)x_file_size.load(std::memory_order_relaxed));
}

// Formatting ahead (xlog_fmt.cpp), the writer thread's state: positions
// below `to` (for files of `size` bytes) are known written; `off` once the
// file system cannot tell or a zeroing write failed.
struct XlogFormat {
  uint64_t size = 0, to = 0;
  bool off = false;
};
// Zeroes at most one chunk of blocks the file system keeps unwritten
// ahead of the written position (the files' bytes do not change). Writer
// thread only; takes xfile_lock shared.
void xlog_format_ahead(uint64_t written, XlogFormat &fmt) EXCLUDES(xs.x_buff_lock);

// Pool.
// A buffer for writing stream buffer n, queued and pinned; may sleep,
// releasing x_buff_lock meanwhile.
XBuff *new_xbuff(uint64_t n) REQUIRES(xs.x_buff_lock);
void unpin_xbuff_locked(XBuff *b) REQUIRES(xs.x_buff_lock);
// Empties the write queue, each buffer losing the pin new_xbuff gave it.
void drop_write_queue() REQUIRES(xs.x_buff_lock);
void unpin_xbuff(XBuff *b) EXCLUDES(xs.x_buff_lock);
// Pins buffer n, loading it when it is not cached.
XBuff *pin_xbuff(uint64_t n) EXCLUDES(xs.x_buff_lock);
// Reads buffer n's bytes from the live redo file or its archive into dst
// (zeros where nothing can be read). Never raises.
void load_xbuff_data(uint64_t n, uint8_t *dst);
// Takes the buffer of pos as the current and only write-queue buffer
// (open, roll-forward); drops any other queued buffer.
void reset_write_queue(uint64_t pos) REQUIRES(xs.x_reg_lock) EXCLUDES(xs.x_buff_lock);

// Redo files.
int open_redo_file(const char *path, bool create);
// A redo file that still shares its data with an archive (an archiving
// run by link and rename was cut between the two) is replaced by a copy of
// its own, synced, before the writer can write it: `fd` or the copy's
// descriptor (`fd` closed); -1 (`fd` left open) when the copy failed.
int unshare_redo_file(const char *path, int fd);
void start_writer();

// The archiver's file: -1 idle. set_archiving changes it and wakes the
// waiters; wait_archiving returns once the archiver no longer works on
// file f (f = -1: once it is idle).
void set_archiving(int32_t f) EXCLUDES(xs.arch_lock);
void wait_archiving(int32_t f) EXCLUDES(xs.arch_lock);

// Registration helpers.
void put_raw(uint64_t &pos, const void *src, uint32_t n) REQUIRES(xs.x_reg_lock) EXCLUDES(xs.x_buff_lock);
void put_framed(uint64_t &pos, uint8_t *body, uint16_t len) REQUIRES(xs.x_reg_lock) EXCLUDES(xs.x_buff_lock);

// Writer side, called by flushers: wakes the writer.
void wake_writer();
// Adds the calling thread to the flush waiters with `state` and sleeps
// until the writer's pass; raises 851 when that pass failed. False at once
// when the writer has ended.
bool wait_for_writer(int state) EXCLUDES(xs.x_buff_lock);
[[noreturn]] void raise_redo_failed();
// A thread on the writer's wait or put list sleeps until the writer's pass
// has served it (posts of its earlier waits are passed over), then passes
// the wake on (xlog_woken).
void await_writer(Thd *thd);
// A flush waiter just woken by the writer passes the wake on to the two
// waiters below it (StoThd::wait_next / wait_prev); see xlog_wrt.cpp.
void xlog_woken(Thd *thd);
// forcibly_checkpoint(true) through the checkpoint door, when set.
void xlog_force_checkpoint();
// forcibly_checkpoint(false) in the calling thread, for room in the ring;
// false when no checkpoint door is set. Raises what the checkpoint raises.
bool xlog_run_checkpoint();
// Wakes the checkpoint thread through the door, when set.
void xlog_wake_checkpoint();
