// The memory thread and the age thread of the shared buffer pool, and
// stop_buff_thds; see buff_maint.h. The flushers are buff_flush.cpp.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/setup.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/block/buff_flush_int.h"
#include "storage/block/buff_int.h"
#include "storage/block/buff_io.h"
#include "storage/block/buff_maint.h"
#include "storage/space/space.h"

volatile int mem_thd_sleeping;
sem_t mem_thd_sema;

namespace {

bool sema_ready;
std::atomic<int> age_stop, age_stopped, age_started, mem_stop, mem_stopped, mem_started;

constexpr int BATCH = 10;

void wait_ms(sem_t *sem, int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += (long)ms * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  while (sem_timedwait(sem, &ts) != 0 && errno == EINTR) {
  }
}

// Borrows SGA blocks in batches of 10 while the group is short. Called
// and returns with the group mutex held.
void borrow_blks(BuffGrp *g, int target) {
  while (g->free_num <= target) {
    void *mems[BATCH];
    int got = 0;
    pthread_mutex_unlock(&g->mutex);
    while (got < BATCH) {
      void *m = borrow_sga_blk();
      if (!m) break;
      mems[got++] = m;
    }
    WakeList wl;
    pthread_mutex_lock(&g->mutex);
    for (int i = 0; i < got; ++i) {
      ++g->owned;
      give_blk_mem(g, mems[i], wl);
    }
    pthread_mutex_unlock(&g->mutex);
    wl.post();
    pthread_mutex_lock(&g->mutex);
    if (got < BATCH) return;
  }
}

// One eviction batch; the number of buffers taken. Called and returns
// with the group mutex held (released while writes start). A dirty buffer
// whose last write failed is written again only while no write has failed
// since `fails` was read; otherwise it just leaves the LRU (the flushers
// retry it), so a failing disk cannot keep the batches busy for ever.
int evict_batch(BuffGrp *g, uint32_t fails) {
  Buffer *writes[BATCH];
  int taken = 0, nwrite = 0, visits = 0;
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
      if ((b->state & BUF_WB_ERR) && __atomic_load_n(&wb_fail_num, __ATOMIC_RELAXED) != fails) continue;
      drop_dirty(g, b);
      b->state |= BUF_S | BUF_WB_FREE;
      ++b->ref;
      wb_pend_add(b);
      writes[nwrite++] = b;
    } else if (b->ref == 0 && !b->wait_first) {
      free_buffer(g, b, wl);
    }
  }
  pthread_mutex_unlock(&g->mutex);
  wl.post();
  for (int i = 0; i < nwrite; ++i) write_buff(writes[i], false);
  pthread_mutex_lock(&g->mutex);
  return taken;
}

}  // namespace

void init_buff_maint() {
  if (!sema_ready) {
    sem_init(&mem_thd_sema, 0, 0);
    sema_ready = true;
  }
  for (auto *f : {&age_stop, &age_stopped, &age_started, &mem_stop, &mem_stopped, &mem_started}) *f = 0;
  mem_thd_sleeping = 0;
  set_thd_body(THD_BUFF_MEM, buff_mem_maintd);
  set_thd_body(THD_BUFF_MAINT, buff_maint_daem);
}

void wake_mem_thd() {
  if (mem_thd_sleeping) sem_post(&mem_thd_sema);
}

bool buff_mem_pass() {
  bool worked = false;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    int act = g->min_free <= 256 ? 128 : g->min_free - 128;
    if (g->free_num >= act) {
      pthread_mutex_unlock(&g->mutex);
      continue;
    }
    int target = g->min_free + 127;
    bool progress = false;
    if (ena_share_sga) {
      int before = g->owned;
      borrow_blks(g, target);
      progress = g->owned != before;
    }
    uint32_t fails = __atomic_load_n(&wb_fail_num, __ATOMIC_RELAXED);
    while (g->free_num <= target) {
      if (evict_batch(g, fails) == 0) break;
      progress = true;
    }
    pthread_mutex_unlock(&g->mutex);
    worked = worked || progress;
  }
  return worked;
}

void buff_mem_maintd(Thd *thd) {
  mem_started = 1;
  for (;;) {
    ++thd->loops;
    thd->busy = 1;
    bool worked = buff_mem_pass();
    if (mem_stop && !worked) break;
    if (!worked) {
      mem_thd_sleeping = 1;
      thd->busy = 0;
      wait_ms(&mem_thd_sema, 1);
      mem_thd_sleeping = 0;
    }
  }
  mem_stopped = 1;
}

int buff_age_pass(uint32_t now, uint32_t limit_ms) {
  int handled = 0;
  for (int i = 0; i < buff_grp_num; ++i) {
    BuffGrp *g = &buff_grps[i];
    pthread_mutex_lock(&g->mutex);
    while (!link_empty(&g->dirty_queue)) {
      Buffer *b = BUFF_OF(g->dirty_queue.prev, dirty_link);
      if ((int32_t)(now - b->dirty_clock) <= (int32_t)limit_ms) break;
      flush_one(g, b, "buff_maint_daem");
      ++handled;
    }
    pthread_mutex_unlock(&g->mutex);
  }
  return handled;
}

void buff_maint_daem(Thd *thd) {
  age_started = 1;
  uint32_t limit = (uint32_t)((int64_t)checkpoint_delay * 60000 - 30000);
  while (!age_stop) {
    ++thd->loops;
    thd->busy = 1;
    if (buff_age_pass((uint32_t)sys_clock, limit) == 0) {
      thd->busy = 0;
      usleep(10000);
    }
  }
  thd->busy = 1;
  write_all_dirty();
  wait_wb_finish();
  flush_all_spaces();
  age_stopped = 1;
}

// Threads that never started are not waited for.
void stop_buff_thds() {
  age_stop = 1;
  while (age_started && !age_stopped) usleep(10000);
  mem_stop = 1;
  sem_post(&mem_thd_sema);
  while (mem_started && !mem_stopped) usleep(10000);
}

bool buff_thds_running() { return age_started && mem_started; }
