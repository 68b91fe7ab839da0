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
// A checkpoint writes the changed blocks beside the writer thread
// (flush_txlog_buffs): one block write at a time (tb_write_lock), so that a
// copy taken earlier never lands on the file after a later one, and a
// buffer still on the writing list keeps its queued mark until the writer
// thread takes it off.
#include <errno.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "runtime/log.h"
#include "runtime/thd_wait.h"
#include "base/thd.h"
#include "storage/file/ctl_file.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"
#include "storage/txn/txlog_int.h"

namespace {

// Copy and write of one block, by whichever thread: in that order.
Mutex tb_write_lock = {PTHREAD_MUTEX_INITIALIZER};

uint32_t entry_count(const TBuff *t) {
  uint64_t w;
  memcpy(&w, t->image + 8, 8);
  return (uint32_t)(w & 0x3FF);
}

// The oldest active id, or the next one to hand out when none is active.
uint64_t oldest_tid() {
  uint64_t m = min_act_trans_id.load(std::memory_order_acquire);
  return m ? m : (uint64_t)g_ctl_var.trans_id;
}

void queue_writes() {
  uint64_t next = oldest_tid();
  uint64_t a = next / TXLOG_IDS;
  for (uint32_t i = 0; i < txlog_buff_gnum; ++i) {
    TBuffGrp *g = &txlog_buff_grps[i];
    TBuff *first = nullptr, *last = nullptr;
    int n = 0;
    {
      WriteLock gl(g->lock);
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
    }
    if (!n) continue;
    {
      MutexLock w(wb_spin);
      if (writing_last)
        writing_last->next = first;
      else
        writing_first = first;
      writing_last = last;
      writing_num += n;
    }
    sem_post(&wb_run_sema);
  }
}

void drop_old_blocks() {
  uint64_t limit = oldest_tid() / TXLOG_IDS;
  uint64_t chk = get_min_check_tid() / TXLOG_IDS;
  if (chk < limit) limit = chk;
  for (uint64_t b = eliminate_check_tid.load(std::memory_order_relaxed) / TXLOG_IDS; b < limit; ++b) {
    TBuffGrp *g = tgrp_of(b);
    {
      WriteLock gl(g->lock);
      TBuff *t = tbuff_find(g, b);
      if (t && t->tb_flags != TB_VALID) return;
      if (t) {
        tbuff_unlink_hash(g, t);
        --g->used_num;
        t->tb_flags = 0;
        t->next = g->free_list;
        g->free_list = t;
        ++g->free_num;
      }
    }
    eliminate_check_tid.fetch_add(TXLOG_IDS, std::memory_order_relaxed);
  }
}

// Writes one buffer from a copy; false when it failed. `dequeued`: the
// caller took it off the writing list (else one still on it stays marked
// queued, for the writer thread to take).
bool write_one(TBuff *t, bool dequeued) {
  alignas(4096) static thread_local uint8_t copy[TXLOG_BLK];
  TBuffGrp *g = t->grp;
  uint64_t blk_no;
  MutexLock w(tb_write_lock);
  bool listed;
  {
    WriteLock gl(g->lock);
    blk_no = t->blk_no;
    memcpy(copy, t->image, TXLOG_BLK);
    listed = !dequeued && (t->tb_flags & TB_QUEUED);
    if (t->tb_flags & TB_CHANGED) tbuff_unlink_dirty(g, t);
    t->tb_flags = (int16_t)((t->tb_flags & ~TB_CHANGED) | TB_QUEUED);
  }
  bool ok = write_tblock(blk_no, copy);
  if (!ok) reg_sys_trace("WBACK_TBLOCK", "write back transaction log block(%ld) failure!!!", (long)blk_no);
  WriteLock gl(g->lock);
  if (!listed) t->tb_flags = (int16_t)(t->tb_flags & ~TB_QUEUED);
  if (!ok && !(t->tb_flags & TB_CHANGED)) tbuff_mark_dirty(g, t);
  return ok;
}

// The threads' counts, for the stop routines.
void count_thd(int32_t &num, int delta) REQUIRES(txlog_thd_lock) {
  num += delta;
  if (delta < 0) pthread_cond_broadcast(&txlog_thd_cond);
}

// Waits until no thread of that count is left.
void wait_thds_gone(int32_t &num) REQUIRES(txlog_thd_lock) {
  while (num > 0) pthread_cond_wait(&txlog_thd_cond, txlog_thd_lock.native());
}

}  // namespace

void txlog_buff_maint_daem() {
  {
    MutexLock g(txlog_thd_lock);
    count_thd(maintd_num, 1);
  }
  Thd *thd = curr_thd;
  while (!b_kill_maintd.load(std::memory_order_acquire)) {
    if (thd) ++thd->loops;
    queue_writes();
    drop_old_blocks();
    thd_sem_wait_ms(&maint_sema, 50);
  }
  MutexLock g(txlog_thd_lock);
  count_thd(maintd_num, -1);
}

void txlog_wback_daem() {
  {
    MutexLock g(txlog_thd_lock);
    count_thd(wbd_num, 1);
  }
  Thd *thd = curr_thd;
  while (!b_kill_wbd.load(std::memory_order_acquire)) {
    if (thd) ++thd->loops;
    TBuff *t;
    {
      MutexLock g(wb_spin);
      t = writing_first;
      if (t) {
        writing_first = t->next;
        if (!writing_first) writing_last = nullptr;
        t->next = nullptr;
        --writing_num;
      }
    }
    if (!t) {
      thd_sem_wait_ms(&wb_run_sema, 20);
      continue;
    }
    write_one(t, true);
  }
  MutexLock g(txlog_thd_lock);
  count_thd(wbd_num, -1);
}

// A thread that never started has nothing to stop.
void stop_txlog_wback_thds() {
  b_kill_wbd.store(1, std::memory_order_release);
  sem_post(&wb_run_sema);
  MutexLock g(txlog_thd_lock);
  wait_thds_gone(wbd_num);
}

void stop_txlog_buff_maint_thds() {
  b_kill_maintd.store(1, std::memory_order_release);
  sem_post(&maint_sema);
  MutexLock g(txlog_thd_lock);
  wait_thds_gone(maintd_num);
}

bool flush_txlog_buffs() {
  if (txlog_hfile < 0) return true;  // no commit-clock log open (tools, tests)
  bool ok = true;
  // The blocks changed when the call began are on the dirty lists (one
  // written meanwhile by the writer thread and changed again is back at a
  // list's end), and are written in list order. Those changed again during
  // the call are written too, up to a bound, so that commits going on
  // cannot keep the call going.
  for (uint32_t i = 0; i < txlog_buff_gnum && ok; ++i) {
    TBuffGrp *g = &txlog_buff_grps[i];
    int32_t n;
    {
      ReadLock gl(g->lock);
      n = 2 * g->dirty_num + 1;
    }
    for (; n > 0; --n) {
      TBuff *t;
      {
        ReadLock gl(g->lock);
        t = g->dirty_first;
      }
      if (!t) break;
      if (!write_one(t, false)) {
        ok = false;
        break;
      }
    }
  }
  // A write the writer thread has in flight ends before the sync.
  { MutexLock w(tb_write_lock); }
  if (ok && !sync_tblocks()) {
    reg_sys_trace("WBACK_TBLOCK", "sync of the transaction commit log failed");
    ok = false;
  }
  return ok;
}
