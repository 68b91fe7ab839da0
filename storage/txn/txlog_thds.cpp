// The commit-clock log threads: txlog_buff_maint_daem (kind 0x26) queues
// changed blocks for writing and drops old ones from the cache;
// txlog_wback_daem (kind 0x27) writes them. Also the stop routines and the
// write of every changed block at an orderly shutdown.
//
// A block may get new entries while it is being written (the write runs
// without the group lock). The writer therefore copies the image and clears
// the changed mark under the lock before it writes the copy; an entry
// recorded meanwhile marks the block changed again, so it is written again
// by a later pass. The queued mark stays on during the write and keeps the
// buffer from being evicted; a failed write marks the block changed again.
#include <errno.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "runtime/log.h"
#include "runtime/thd.h"
#include "storage/space/ctl_file.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"
#include "storage/txn/txlog_int.h"

namespace {

volatile int32_t maintd_num;

void timed_wait(sem_t *sem, int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += (long)ms * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(sem, &ts) != 0 && errno == EINTR) {
  }
}

uint32_t entry_count(const TBuff *t) {
  uint64_t w;
  memcpy(&w, t->image + 8, 8);
  return (uint32_t)(w & 0x3FF);
}

void queue_writes() {
  uint64_t next = min_act_trans_id ? min_act_trans_id : (uint64_t)g_ctl_var.trans_id;
  uint64_t a = next / TXLOG_IDS;
  for (uint32_t i = 0; i < txlog_buff_gnum; ++i) {
    TBuffGrp *g = &txlog_buff_grps[i];
    TBuff *first = nullptr, *last = nullptr;
    int n = 0;
    pthread_rwlock_wrlock(&g->lock);
    for (TBuff *t = g->dirty_first; t; t = t->dnext) {
      if (!(t->tb_flags & TB_CHANGED) || (t->tb_flags & TB_QUEUED)) continue;
      if (t->blk_no >= a && entry_count(t) != TXLOG_IDS) continue;
      t->tb_flags = (int16_t)(t->tb_flags | TB_QUEUED);
      t->next = nullptr;
      if (last)
        last->next = t;
      else
        first = t;
      last = t;
      ++n;
    }
    pthread_rwlock_unlock(&g->lock);
    if (!n) continue;
    pthread_mutex_lock(&wb_spin);
    if (writing_last)
      writing_last->next = first;
    else
      writing_first = first;
    writing_last = last;
    writing_num += n;
    pthread_mutex_unlock(&wb_spin);
    sem_post(&wb_run_sema);
  }
}

void drop_old_blocks() {
  uint64_t next = min_act_trans_id ? min_act_trans_id : (uint64_t)g_ctl_var.trans_id;
  uint64_t limit = next / TXLOG_IDS;
  uint64_t chk = get_min_check_tid() / TXLOG_IDS;
  if (chk < limit) limit = chk;
  for (uint64_t b = eliminate_check_tid / TXLOG_IDS; b < limit; ++b) {
    TBuffGrp *g = tgrp_of(b);
    pthread_rwlock_wrlock(&g->lock);
    TBuff *t = tbuff_find(g, b);
    if (t && t->tb_flags != TB_VALID) {
      pthread_rwlock_unlock(&g->lock);
      return;
    }
    if (t) {
      tbuff_unlink_hash(g, t);
      --g->used_num;
      t->tb_flags = 0;
      t->next = g->free_list;
      g->free_list = t;
      ++g->free_num;
    }
    pthread_rwlock_unlock(&g->lock);
    eliminate_check_tid = eliminate_check_tid + TXLOG_IDS;
  }
}

// Writes one queued or changed buffer from a copy; false when it failed.
bool write_one(TBuff *t) {
  alignas(4096) static thread_local uint8_t copy[TXLOG_BLK];
  TBuffGrp *g = t->grp;
  pthread_rwlock_wrlock(&g->lock);
  uint64_t blk_no = t->blk_no;
  memcpy(copy, t->image, TXLOG_BLK);
  if (t->tb_flags & TB_CHANGED) tbuff_unlink_dirty(g, t);
  t->tb_flags = (int16_t)((t->tb_flags & ~TB_CHANGED) | TB_QUEUED);
  pthread_rwlock_unlock(&g->lock);
  bool ok = write_tblock(blk_no, copy);
  if (!ok) reg_sys_trace("WBACK_TBLOCK", "write back transaction log block(%ld) failure!!!", (long)blk_no);
  pthread_rwlock_wrlock(&g->lock);
  t->tb_flags = (int16_t)(t->tb_flags & ~TB_QUEUED);
  if (!ok && !(t->tb_flags & TB_CHANGED)) tbuff_mark_dirty(g, t);
  pthread_rwlock_unlock(&g->lock);
  return ok;
}

}  // namespace

void txlog_buff_maint_daem() {
  __atomic_add_fetch(&maintd_num, 1, __ATOMIC_SEQ_CST);
  Thd *thd = curr_thd;
  while (!b_kill_maintd) {
    if (thd) ++thd->loops;
    queue_writes();
    drop_old_blocks();
    timed_wait(&maint_sema, 50);
  }
  b_maintd_stoped = 1;
  __atomic_sub_fetch(&maintd_num, 1, __ATOMIC_SEQ_CST);
}

void txlog_wback_daem() {
  __atomic_add_fetch(&wbd_num, 1, __ATOMIC_SEQ_CST);
  Thd *thd = curr_thd;
  for (;;) {
    if (b_kill_wbd) break;
    if (thd) ++thd->loops;
    pthread_mutex_lock(&wb_spin);
    TBuff *t = writing_first;
    if (t) {
      writing_first = t->next;
      if (!writing_first) writing_last = nullptr;
      t->next = nullptr;
      --writing_num;
    }
    pthread_mutex_unlock(&wb_spin);
    if (!t) {
      timed_wait(&wb_run_sema, 20);
      continue;
    }
    write_one(t);
  }
  __atomic_sub_fetch(&wbd_num, 1, __ATOMIC_SEQ_CST);
}

void stop_txlog_wback_thds() {
  b_kill_wbd = 1;
  sem_post(&wb_run_sema);
  while (__atomic_load_n(&wbd_num, __ATOMIC_SEQ_CST) > 0) usleep(10 * 1000);
}

void stop_txlog_buff_maint_thds() {
  b_kill_maintd = 1;
  sem_post(&maint_sema);
  // A thread that never started has nothing to stop.
  while (!b_maintd_stoped && __atomic_load_n(&maintd_num, __ATOMIC_SEQ_CST) > 0) usleep(10 * 1000);
}

bool flush_txlog_buffs() {
  bool ok = true;
  // What was queued and not written yet is still marked changed.
  pthread_mutex_lock(&wb_spin);
  TBuff *q = writing_first;
  writing_first = writing_last = nullptr;
  writing_num = 0;
  pthread_mutex_unlock(&wb_spin);
  while (q) {
    TBuff *t = q;
    q = t->next;
    TBuffGrp *g = t->grp;
    pthread_rwlock_wrlock(&g->lock);
    t->tb_flags = (int16_t)(t->tb_flags & ~TB_QUEUED);
    pthread_rwlock_unlock(&g->lock);
  }
  for (uint32_t i = 0; i < txlog_buff_gnum; ++i) {
    TBuffGrp *g = &txlog_buff_grps[i];
    for (;;) {
      pthread_rwlock_rdlock(&g->lock);
      TBuff *t = g->dirty_first;
      pthread_rwlock_unlock(&g->lock);
      if (!t) break;
      if (!write_one(t)) {
        ok = false;
        break;
      }
    }
  }
  return ok;
}
