// Internals of the commit-clock log cache (txlog_*.cpp).
//
// A buffer is free (on free_list), being read (flags 1), valid (2), valid
// and changed (2|4, on dirty_list) or changed and queued for writing
// (2|4|8, also on the writing list). Everything of a group is guarded by
// its rwlock; the writing list by wb_spin.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <cstdint>

struct Thd;

enum : int16_t {
  TB_READING = 1,
  TB_VALID = 2,
  TB_CHANGED = 4,
  TB_QUEUED = 8,
};

struct TBuff {
  TBuff *next, *prev;            // free list or writing list
  TBuff *hnext, *hprev;          // hash bucket
  TBuff *dnext, *dprev;          // dirty_list
  Thd *waiters;                  // threads waiting for the read (StoThd::wait_next)
  uint64_t blk_no;
  uint64_t last_use;
  int16_t tb_flags;
  uint8_t *image;                // 4096 bytes, page-aligned
  struct TBuffGrp *grp;
};

struct TBucket {
  TBuff *first, *last;
};

struct TBuffGrp {
  pthread_rwlock_t lock;         // prefers writers
  TBuff *free_list;
  TBuff *dirty_first, *dirty_last;
  uint32_t buff_num, free_num;
  int32_t used_num, dirty_num;
  uint64_t use_seq;
  TBucket *buckets;
  TBuff *buffs;
};

extern TBuffGrp *txlog_buff_grps;
extern uint32_t txlog_buff_gnum;
extern uint32_t txlog_buff_size;   // MB
extern uint32_t txlog_buff_hsize;
extern uint64_t txlog_rewind_size;
extern pthread_mutex_t wb_spin;
extern TBuff *writing_first, *writing_last;
extern int32_t writing_num;
extern sem_t wb_run_sema;
extern sem_t maint_sema;
extern volatile int32_t wbd_num;
extern volatile uint8_t b_kill_wbd, b_kill_maintd, b_maintd_stoped;

inline TBuffGrp *tgrp_of(uint64_t b) { return &txlog_buff_grps[b % txlog_buff_gnum]; }
inline uint32_t tbucket_of(uint64_t b) { return (uint32_t)((b / txlog_buff_gnum) % txlog_buff_hsize); }

// REQUIRES: the group lock (either mode).
TBuff *tbuff_find(TBuffGrp *g, uint64_t b);
// REQUIRES: the group lock for writing.
void tbuff_mark_dirty(TBuffGrp *g, TBuff *t);
void tbuff_unlink_dirty(TBuffGrp *g, TBuff *t);
void tbuff_unlink_hash(TBuffGrp *g, TBuff *t);
// Reads block b's image from the file (positioned read; started empty
// when it holds another block or the read fails).
void read_tbuff(TBuff *t, uint64_t b);
// Writes one image; false on a short write.
bool write_tblock(uint64_t blk_no, const uint8_t *image);
