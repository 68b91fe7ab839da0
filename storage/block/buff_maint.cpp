// The memory thread and the age thread of the shared buffer pool, and
// stop_buff_thds; see buff_maint.h. The flushers are buff_flush.cpp.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/setup.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/block/buff_flush_int.h"
#include "storage/block/buff_int.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/block/thd_stop.h"
#include "storage/file/space_tab.h"

sem_t mem_thd_sema;

namespace {

bool sema_ready;
ThdStop age_thd, mem_thd;
// A post of mem_thd_sema is owed to the memory thread's next sleep: set by
// the first waker after the thread cleared it (the waker posts), cleared
// by the thread before each pass. Sequentially consistent: a waker that
// finds it set made its change before the clear, so the pass sees it.
std::atomic<bool> mem_thd_woken;

constexpr int BATCH = 10;

// Borrows SGA blocks in batches of 10 while the group is short. Called
// and returns with the group mutex held (released while borrowing and
// while waking the threads given a memory).
void borrow_blks(BuffGrp *g, int target) REQUIRES(g->mutex) {
  while (g->free_num <= target) {
    void *mems[BATCH];
    int got = 0;
    g->mutex.unlock();
    while (got < BATCH) {
      void *m = borrow_sga_blk();
      if (!m) break;
      mems[got++] = m;
    }
    WakeList wl;
    g->mutex.lock();
    for (int i = 0; i < got; ++i) {
      ++g->owned;
      give_blk_mem(g, mems[i], wl);
    }
    g->mutex.unlock();
    wl.post();
    g->mutex.lock();
    if (got < BATCH) return;
  }
}

// One eviction batch; the number of buffers taken. Called and returns
// with the group mutex held (released while writes start). A dirty buffer
// whose last write failed is written again only while no write has failed
// since `fails` was read; otherwise it just leaves the LRU (the flushers
// retry it), so a failing disk cannot keep the batches busy for ever.
// The LRU is taken BATCH buffers per mutex hold; while the group stays
// short of `target` counting the writes already taken, further holds add
// to one write of up to WRITE_BATCH buffers, so that a pool full of dirty
// buffers (after a load) pays one guard sync per WRITE_BATCH evictions
// instead of one per BATCH.
constexpr int WRITE_BATCH = 60;   // within one guard sync of write_buffs

int evict_batch(BuffGrp *g, uint32_t fails, int target) REQUIRES(g->mutex) {
  Buffer *writes[WRITE_BATCH];
  int taken_all = 0, nwrite = 0;
  for (;;) {
    int taken = 0, visits = 0;
    WakeList wl;
    while (taken < BATCH && visits < 31) {
      BuffLink *slot = &g->lru_slots[g->lru_hand];
      if (link_empty(slot)) {
        g->lru_hand = (g->lru_hand + 1) % LRU_SLOTS;
        ++visits;
        continue;
      }
      Buffer *b = BUFF_OF(slot->prev, lru_link);
      lru_del(g, b);
      ++taken;
      if (b->state & BUF_WB) {
        b->state = (uint16_t)((b->state & ~BUF_WB) | BUF_WB_FREE);
      } else if (b->state & BUF_DIRTY) {
        if ((b->state & BUF_WB_ERR) && wb_fail_num.load(std::memory_order_relaxed) != fails) continue;
        drop_dirty(g, b);
        b->state |= BUF_S | BUF_WB_FREE;
        ++b->ref;
        wb_pend_add(b);
        writes[nwrite++] = b;
      } else if (b->ref == 0 && !b->waiters.first) {
        free_buffer(g, b, wl);
      }
    }
    taken_all += taken;
    g->mutex.unlock();
    wl.post();
    bool more = taken == BATCH && nwrite > 0 && nwrite + BATCH <= WRITE_BATCH;
    if (more) {
      g->mutex.lock();
      if (g->free_num + nwrite <= target) continue;
      g->mutex.unlock();
    }
    break;
  }
  // A write that raises has ended its own buffer's write; the buffers
  // after it end as failed writes, dirty again, so that none is left off
  // the dirty queue. The group mutex is taken back before the raise goes
  // on (the caller's guard releases it).
  int i = 0;
  try {
    write_buffs(writes, nwrite, false, &i);
  } catch (...) {
    for (++i; i < nwrite; ++i) on_buff_wb_end(writes[i], false);
    g->mutex.lock();
    throw;
  }
  g->mutex.lock();
  return taken_all;
}

}  // namespace

void init_buff_maint() {
  if (!sema_ready) {
    sem_init(&mem_thd_sema, 0, 0);
    sema_ready = true;
  }
  age_thd.reset();
  mem_thd.reset();
  mem_thd_woken.store(false, std::memory_order_seq_cst);
  set_thd_body(THD_BUFF_MEM, buff_mem_maintd);
  set_thd_body(THD_BUFF_MAINT, buff_maint_daem);
}

void wake_mem_thd() {
  if (!mem_thd_woken.exchange(true, std::memory_order_seq_cst)) sem_post(&mem_thd_sema);
}

bool buff_mem_pass(bool *waiters) {
  bool worked = false;
  if (waiters) *waiters = false;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    MutexLock lk(g->mutex);
    if (!grp_short(g)) continue;
    int target = g->min_free + 127;
    bool progress = false;
    if (ena_share_sga) {
      int before = g->owned;
      borrow_blks(g, target);
      progress = g->owned != before;
    }
    uint32_t fails = wb_fail_num.load(std::memory_order_relaxed);
    while (g->free_num <= target) {
      if (evict_batch(g, fails, target) == 0) break;
      progress = true;
    }
    worked = worked || progress;
    if (waiters && grp_short(g) && !g->blk_waiters.empty()) *waiters = true;
  }
  return worked;
}

void buff_mem_maintd(Thd *thd) {
  ThdStop::Inside in(mem_thd);
  for (;;) {
    ++thd->loops;
    thd->busy = 1;
    // Posts owed to earlier sleeps are dropped before the flag is cleared:
    // a waker after the clear posts again, one before it is seen by the
    // pass.
    while (sem_trywait(&mem_thd_sema) == 0) {
    }
    mem_thd_woken.store(false, std::memory_order_seq_cst);
    bool waiters = false;
    bool worked = buff_mem_pass(&waiters);
    if (mem_thd.stopping() && !worked) break;
    if (worked) continue;
    thd->busy = 0;
    // Threads waiting for a block memory in a group with nothing to evict
    // yet: look again soon (a release frees nothing by itself). Otherwise
    // sleep until an allocator finds a group short, or the stop.
    if (waiters)
      thd_sem_wait_ms(&mem_thd_sema, 1);
    else
      thd_sem_wait(&mem_thd_sema);
  }
}

int buff_age_pass(uint32_t now, uint32_t limit_ms, uint32_t *next_ms) {
  int handled = 0;
  uint32_t next = limit_ms;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    MutexLock lk(g->mutex);
    while (!link_empty(&g->dirty_queue)) {
      Buffer *b = BUFF_OF(g->dirty_queue.prev, dirty_link);
      int32_t age = (int32_t)(now - b->dirty_clock);
      if (age <= (int32_t)limit_ms) {
        // The oldest buffer left; newer ones come due later.
        uint32_t due = age < 0 ? limit_ms : limit_ms - (uint32_t)age + 1;
        if (due < next) next = due;
        break;
      }
      flush_one(g, b, "buff_maint_daem");
      ++handled;
    }
  }
  if (next_ms) *next_ms = next;
  return handled;
}

void buff_maint_daem(Thd *thd) {
  ThdStop::Inside in(age_thd);
  uint32_t limit = (uint32_t)((int64_t)checkpoint_delay * 60000 - 30000);
  while (!age_thd.stopping()) {
    ++thd->loops;
    thd->busy = 1;
    uint32_t next = limit;
    if (buff_age_pass((uint32_t)sys_clock, limit, &next) == 0) {
      thd->busy = 0;
      // Asleep until the oldest dirty buffer comes of age: a buffer
      // dirtied later is due later still. The clock ticks coarsely, so a
      // wake a little early just sleeps again. A delay of half a minute or
      // less leaves no age to wait for (every dirty buffer is due at
      // once): then the naps stay short.
      age_thd.nap((int32_t)limit <= 0 ? 10 : (int)std::max<uint32_t>(next, 10));
    }
  }
  thd->busy = 1;
  write_all_dirty();
  wait_wb_finish();
  flush_all_spaces();
}

// Threads that never started are not waited for.
void stop_buff_thds() {
  age_thd.request();
  age_thd.wait_none();
  mem_thd.request();
  sem_post(&mem_thd_sema);
  mem_thd.wait_none();
}

bool buff_thds_running() { return age_thd.count() > 0 && mem_thd.count() > 0; }

bool mem_thd_running() { return mem_thd.count() > 0; }

// An allocator evicting for itself takes one hold's worth: it waits on it.
int evict_for_caller(BuffGrp *g) { return evict_batch(g, wb_fail_num.load(std::memory_order_relaxed), -1); }
