// Internals of the commit-clock log cache (txlog_*.cpp).
//
// A buffer is free (on free_list), being read (flags 1), valid (2), valid
// and changed (2|4, on dirty_list) or changed and queued for writing
// (2|4|8, also on the writing list). Everything of a group is guarded by
// its rwlock (a buffer's flags, links and image by its group's); the
// writing list by wb_spin; the threads' counts by txlog_thd_lock. Locks:
// a group lock, then wb_spin; no thread holds two group locks.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "runtime/thd_wait.h"

struct Thd;
struct StoWaitLink;

enum : int16_t {
  TB_READING = 1,
  TB_VALID = 2,
  TB_CHANGED = 4,
  TB_QUEUED = 8,
};

struct TBuff;

struct TBucket {
  TBuff *first, *last;
};

struct TBuffGrp {
  RwLock lock;                   // prefers writers
  TBuff *free_list GUARDED_BY(lock);
  TBuff *dirty_first GUARDED_BY(lock);
  TBuff *dirty_last GUARDED_BY(lock);
  uint32_t buff_num;             // fixed at init
  uint32_t free_num GUARDED_BY(lock);
  int32_t used_num GUARDED_BY(lock);
  int32_t dirty_num GUARDED_BY(lock);
  // Eviction statistics, bumped by readers under the shared lock: relaxed
  // (a racy order only blurs the choice of a victim).
  std::atomic<uint64_t> use_seq;
  TBucket *buckets PT_GUARDED_BY(lock);
  TBuff *buffs;                  // fixed at init
};

struct TBuff {
  TBuff *next, *prev;            // free list or writing list
  TBuff *hnext, *hprev;          // hash bucket
  TBuff *dnext, *dprev;          // dirty_list
  ThdWaitList<StoWaitLink> waiters;  // waiting for the read, newest first
  uint64_t blk_no;
  std::atomic<uint64_t> last_use;  // see TBuffGrp::use_seq
  int16_t tb_flags;
  uint8_t *image;                // 4096 bytes, page-aligned
  TBuffGrp *grp;                 // fixed at init
};

extern TBuffGrp *txlog_buff_grps;
extern uint32_t txlog_buff_gnum;
extern uint32_t txlog_buff_size;   // MB
extern uint32_t txlog_buff_hsize;
extern uint64_t txlog_rewind_size;
extern Mutex wb_spin;
extern TBuff *writing_first GUARDED_BY(wb_spin);
extern TBuff *writing_last GUARDED_BY(wb_spin);
extern int32_t writing_num GUARDED_BY(wb_spin);
extern sem_t wb_run_sema;
extern sem_t maint_sema;
// Ending the two threads: a kill flag (release/acquire) is set and the
// thread's semaphore posted; each thread counts itself under
// txlog_thd_lock and signals txlog_thd_cond when it leaves, where the stop
// routines wait. Zeroed memory is a valid mutex and condition.
extern Mutex txlog_thd_lock;
extern pthread_cond_t txlog_thd_cond;
extern int32_t wbd_num GUARDED_BY(txlog_thd_lock);
extern int32_t maintd_num GUARDED_BY(txlog_thd_lock);
extern std::atomic<uint8_t> b_kill_wbd, b_kill_maintd;

inline TBuffGrp *tgrp_of(uint64_t b) { return &txlog_buff_grps[b % txlog_buff_gnum]; }
inline uint32_t tbucket_of(uint64_t b) { return (uint32_t)((b / txlog_buff_gnum) % txlog_buff_hsize); }

TBuff *tbuff_find(TBuffGrp *g, uint64_t b) REQUIRES_SHARED(g->lock);
void tbuff_mark_dirty(TBuffGrp *g, TBuff *t) REQUIRES(g->lock);
void tbuff_unlink_dirty(TBuffGrp *g, TBuff *t) REQUIRES(g->lock);
void tbuff_unlink_hash(TBuffGrp *g, TBuff *t) REQUIRES(g->lock);
// Reads block b's image from the file (positioned read; started empty
// when it holds another block or the read fails).
void read_tbuff(TBuff *t, uint64_t b);
// Reads block b's position of the file as it is; false on a failed or
// short read.
bool txlog_read_blk(uint64_t b, uint8_t *img);
// Writes one image; false on a short write.
bool write_tblock(uint64_t blk_no, const uint8_t *image);
// Makes the blocks written so far durable (fdatasync); false on failure.
bool sync_tblocks();
