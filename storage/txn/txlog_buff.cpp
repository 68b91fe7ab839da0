// The commit-clock cache: finding or loading the buffer of a block,
// recording a commit clock (reg_trans_commit) and reading one
// (get_trans_commit_clock). See txlog.h for the block layout.
#include <errno.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/thd.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/txn/txlog.h"
#include "storage/txn/txlog_int.h"

namespace {

// Block fields.
uint64_t rd64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
void wr64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

[[maybe_unused]] constexpr int OFF_NO = 0, OFF_CNT = 8, OFF_MIN = 16, OFF_MAX = 24, OFF_BITS = 32, OFF_CLK = 96;

// Marks the buffer used now (shared lock enough: see TBuffGrp::use_seq).
void touch(TBuffGrp *g, TBuff *t) REQUIRES_SHARED(g->lock) {
  t->last_use.store(g->use_seq.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

uint64_t entry_clock(const TBuff *t, uint32_t e) { return rd64(t->image + OFF_CLK + 8 * e); }

void wake_readers(TBuff *t) {
  thd_wake_all(t->waiters, [](Thd *w) {
    w->wait_state = 1;
    w->wait_item = 0;
  });
}

// Waits until the buffer being read is valid. REQUIRES: the group lock
// for writing, which is released.
void wait_reading(TBuffGrp *g, TBuff *t, uint64_t b) RELEASE(g->lock) {
  Thd *thd = curr_thd;
  t->waiters.push_front(thd);
  thd->wait_state = 2;
  thd->wait_item = b;
  g->lock.unlock();
  thd_wait(thd);
}

// A buffer for block b, read in, or null when the caller must start over
// (no buffer could be had yet: the lock was given up for a while).
// REQUIRES: the group lock for writing; it is released while reading or
// waiting, and held again on return.
TBuff *load_block(TBuffGrp *g, uint64_t b) REQUIRES(g->lock) {
  TBuff *t = g->free_list;
  if (t) {
    g->free_list = t->next;
    --g->free_num;
  } else {
    // The least recently used buffer that is neither being read, changed
    // nor being written, among the first few candidates from b's bucket on.
    uint32_t start = (uint32_t)(b % txlog_buff_hsize), seen = 0;
    uint32_t i = start;
    do {
      for (TBuff *c = g->buckets[i].first; c; c = c->hnext) {
        if (c->tb_flags == TB_READING || (c->tb_flags & (TB_CHANGED | TB_QUEUED))) continue;
        ++seen;
        if (!t || c->last_use < t->last_use) t = c;
      }
      i = (i + 1) % txlog_buff_hsize;
    } while (seen <= 2 && i != start);
    if (!t) {
      g->lock.unlock();
      sem_post(&maint_sema);
      usleep(1000);
      g->lock.lock();
      return nullptr;
    }
    tbuff_unlink_hash(g, t);
    --g->used_num;
  }
  ++g->used_num;
  t->blk_no = b;
  t->tb_flags = TB_READING;
  t->waiters = {};
  TBucket &bk = g->buckets[tbucket_of(b)];
  t->hprev = bk.last;
  t->hnext = nullptr;
  if (bk.last)
    bk.last->hnext = t;
  else
    bk.first = t;
  bk.last = t;
  g->lock.unlock();
  read_tbuff(t, b);
  g->lock.lock();
  t->tb_flags = TB_VALID;
  return t;
}

void record(TBuffGrp *g, TBuff *t, uint32_t e, uint64_t clock) REQUIRES(g->lock) {
  touch(g, t);
  uint8_t *img = t->image;
  uint8_t &bits = img[OFF_BITS + (e >> 3)];
  if (bits & (1u << (e & 7))) {
    printf("%s warning\r\n", "set_commit_clock");
    fflush(stdout);
    return;
  }
  wr64(img + OFF_CLK + 8 * e, clock);
  bits = (uint8_t)(bits | (1u << (e & 7)));
  uint64_t cnt = rd64(img + OFF_CNT);
  cnt = (cnt & ~(uint64_t)0x3FF) | (((cnt & 0x3FF) + 1) & 0x3FF);
  wr64(img + OFF_CNT, cnt);
  if (clock < rd64(img + OFF_MIN)) wr64(img + OFF_MIN, clock);
  if (clock > rd64(img + OFF_MAX)) wr64(img + OFF_MAX, clock);
  if (!(t->tb_flags & TB_CHANGED)) tbuff_mark_dirty(g, t);
}

}  // namespace

TBuff *tbuff_find(TBuffGrp *g, uint64_t b) {
  for (TBuff *t = g->buckets[tbucket_of(b)].first; t; t = t->hnext)
    if (t->blk_no == b && t->tb_flags) return t;
  return nullptr;
}

void tbuff_mark_dirty(TBuffGrp *g, TBuff *t) {
  t->tb_flags = (int16_t)(t->tb_flags | TB_CHANGED);
  t->dnext = nullptr;
  t->dprev = g->dirty_last;
  if (g->dirty_last)
    g->dirty_last->dnext = t;
  else
    g->dirty_first = t;
  g->dirty_last = t;
  ++g->dirty_num;
}

void tbuff_unlink_dirty(TBuffGrp *g, TBuff *t) {
  if (t->dprev)
    t->dprev->dnext = t->dnext;
  else
    g->dirty_first = t->dnext;
  if (t->dnext)
    t->dnext->dprev = t->dprev;
  else
    g->dirty_last = t->dprev;
  t->dnext = t->dprev = nullptr;
  --g->dirty_num;
}

void tbuff_unlink_hash(TBuffGrp *g, TBuff *t) {
  TBucket &bk = g->buckets[tbucket_of(t->blk_no)];
  if (t->hprev)
    t->hprev->hnext = t->hnext;
  else
    bk.first = t->hnext;
  if (t->hnext)
    t->hnext->hprev = t->hprev;
  else
    bk.last = t->hprev;
  t->hnext = t->hprev = nullptr;
}

// The write lock is taken and released by hand here (wait_reading gives it
// back): nothing under it raises; a failed read leaves an empty image.
void reg_trans_commit(uint64_t tid, uint64_t clock) {
  uint64_t b = tid / TXLOG_IDS;
  uint32_t e = (uint32_t)(tid % TXLOG_IDS);
  TBuffGrp *g = tgrp_of(b);
  for (;;) {
    g->lock.lock();
    TBuff *t = tbuff_find(g, b);
    if (t && t->tb_flags == TB_READING) {
      wait_reading(g, t, b);
      continue;
    }
    if (!t) {
      t = load_block(g, b);
      if (!t) {
        g->lock.unlock();
        continue;
      }
      record(g, t, e, clock);
      wake_readers(t);
    } else {
      record(g, t, e, clock);
    }
    g->lock.unlock();
    return;
  }
}

void get_trans_commit_clock(uint64_t tid, uint64_t &clock) {
  uint64_t b = tid / TXLOG_IDS;
  uint32_t e = (uint32_t)(tid % TXLOG_IDS);
  TBuffGrp *g = tgrp_of(b);
  for (;;) {
    {
      ReadLock r(g->lock);
      TBuff *t = tbuff_find(g, b);
      if (t && (t->tb_flags & TB_VALID)) {
        clock = entry_clock(t, e);
        touch(g, t);
        return;
      }
    }
    g->lock.lock();
    TBuff *t = tbuff_find(g, b);
    if (t && (t->tb_flags & TB_VALID)) {
      clock = entry_clock(t, e);
      touch(g, t);
      g->lock.unlock();
      return;
    }
    if (t) {
      wait_reading(g, t, b);
      continue;
    }
    t = load_block(g, b);
    if (!t) {
      g->lock.unlock();
      continue;
    }
    clock = entry_clock(t, e);
    touch(g, t);
    wake_readers(t);
    g->lock.unlock();
    return;
  }
}

bool get_txlog_block_max_clock(uint64_t b, uint64_t &clock) {
  TBuffGrp *g = tgrp_of(b);
  {
    ReadLock r(g->lock);
    TBuff *t = tbuff_find(g, b);
    if (t && (t->tb_flags & TB_VALID)) {
      clock = rd64(t->image + OFF_MAX);
      return true;
    }
  }
  // Not cached (or being read): the file's image decides; a block being
  // read in was written there before it left the cache.
  alignas(8) uint8_t img[TXLOG_BLK];
  if (!txlog_read_blk(b, img)) return false;
  uint64_t no = rd64(img + OFF_NO);
  clock = ((no & 0x00FFFFFFFFFFFFFFull) == b && (no >> 56) == 0) ? rd64(img + OFF_MAX) : 0;
  return true;
}
