// Internals of the redo log: the x-buffer pool, the write queue, the waiter
// lists and the log state (xbuff.cpp, xlog_*.cpp).
//
// An `XBuff` is a 32 KiB window of the stream. Each buffer holds one pin
// from new_xbuff (the registration side) until the writer has written its
// last byte; readers add pins of their own (pin_xbuff). States: 0 loading,
// 1 cached and unpinned on the LRU list (findable by number), 2 in use.
// A record whose memory was handed to another one is a spare (free_xbufs).
//
// Locks: x_reg_lock serialises registration (the put position, curr_xbuff
// and the filling of buffers) and is taken before x_buff_lock, which guards
// the pool (hash, LRU, spares, pins, states), the write queue, the waiter
// lists and the commit queue. The writer takes only x_buff_lock, and only
// for list moves and pool updates. xfile_lock (read for file transfers,
// write for swapping a descriptor) keeps the archiver from closing a
// descriptor under a reader. A registering thread may sleep in new_xbuff
// while it holds x_reg_lock, until the writer releases a written buffer.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <cstdint>

#include "storage/log/xlog.h"

struct Thd;
struct TransCtl;

struct XBuff {
  XBuff *next;             // spare list, write queue or LRU list
  XBuff *prev;             // LRU list
  XBuff *hnext;            // hash chain
  Thd *waiters;            // threads waiting for the load (StoThd::wait_next)
  uint64_t buff_no;
  int32_t pin;
  int32_t state;           // 0 loading, 1 cached on the LRU list, 2 in use
  uint8_t hashed;          // in its hash chain
  uint8_t queued;          // in the write queue
  uint8_t *data;           // 32768 page-aligned bytes
};

struct XState {
  pthread_mutex_t x_reg_lock;
  pthread_mutex_t x_buff_lock;
  pthread_rwlock_t xfile_lock;
  sem_t x_sema;            // wakes the writer
  // Pool (x_buff_lock).
  XBuff **xhash_tab;
  uint32_t xhash_size;
  XBuff *lru_head, *lru_tail;   // xlru_queue: head = unpinned longest ago
  XBuff *free_xbufs;
  Thd *free_waiters_first, *free_waiters_last;  // waiting for buffer memory
  XBuff *wq_head, *wq_tail;     // write queue, stream order
  Thd *wrt_waiters;             // xwrt_waiters (StoThd::wait_next)
  TransCtl *cq_first, *cq_last; // commit_queue (TransCtl::commit_link)
  // Registration (x_reg_lock).
  XBuff *curr_xbuff;
  // Writer.
  volatile uint32_t xthd_state; // bit 0 running, bit 7 stop requested
  int32_t stop_passes;
  uint64_t barrier_pos;         // put position when the barrier was raised
  int32_t grp_id_gen;
  int xlog_hfile[2];
  uint8_t write_through;        // files opened for synchronous data writes
  // Reader's archive descriptor.
  int32_t curr_arch_fn;
  int curr_arch_hfile;
  pthread_mutex_t arch_rd_lock; // guards the two fields above
  uint8_t *cp_buff;             // the archiver's 1 MiB copy buffer
};

extern XState xs;

inline uint64_t xfile_no(uint64_t pos) { return pos / (uint64_t)x_file_size; }
inline int xfile_idx(uint64_t file_no) { return (int)(file_no & 1); }
inline int64_t xfile_off(uint64_t pos) { return (int64_t)(pos % (uint64_t)x_file_size); }

// Pool (REQUIRES: x_buff_lock unless said otherwise).
XBuff *new_xbuff(uint64_t n);             // may sleep, releasing x_buff_lock
void unpin_xbuff_locked(XBuff *b);
void unpin_xbuff(XBuff *b);               // takes x_buff_lock
XBuff *pin_xbuff(uint64_t n);             // takes x_buff_lock; loads
// Reads buffer n's bytes from the live redo file or its archive into dst
// (zeros where nothing can be read). No lock held.
void load_xbuff_data(uint64_t n, uint8_t *dst);
// Takes the buffer of pos as the current and only write-queue buffer
// (open, roll-forward); drops any other queued buffer. REQUIRES: x_reg_lock.
void reset_write_queue(uint64_t pos);

// Redo files.
int open_redo_file(const char *path, bool create);
void start_writer();

// Registration helpers (REQUIRES: x_reg_lock).
void put_raw(uint64_t &pos, const void *src, uint32_t n);
void put_framed(uint64_t &pos, uint8_t *body, uint16_t len);

// Writer side, called by flushers: wakes the writer.
void wake_writer();
// Adds the calling thread to the flush waiters with `state` and sleeps
// until the writer's pass; raises 851 when that pass failed. False at once
// when the writer has ended.
bool wait_for_writer(int state);
[[noreturn]] void raise_redo_failed();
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
