// The maintenance thread of the temporary-file pool (kind 0x17,
// lbuff_maint_daem) and its stop. A pass evicts from the LRU tail while
// free block memories run short, then writes back the oldest dirty
// buffers; with nothing to do it sleeps up to 3 ms on its semaphore.
//
// Eviction starts below nine tenths of min_free_num and works up to
// min_free_num, and also whenever a thread waits for a block memory: with
// a pool of fewer than 20 block memories the tenth rounds to a threshold
// of 0, and such a thread would otherwise wait for ever.
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "base/err.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/block/buff_io.h"
#include "storage/block/lbuff.h"
#include "storage/block/lbuff_int.h"
#include "storage/block/thd_stop.h"

namespace {

sem_t lbuff_sema;
bool sema_ready;
ThdStop lthd;
// The thread is about to sleep on lbuff_sema (relaxed: a post missed by a
// stale read costs one 3 ms sleep).
std::atomic<bool> lbuff_sleeping;

constexpr int EVICT_BATCH = 10;
constexpr int WB_BATCH = 32;

// Issues the writes (held shared for the write, off the dirty queue). A
// write that raises has ended its own buffer's write as failed; the rest
// end failed too, so that none stays held by a write that never runs.
void issue_writes(Buffer **w, int n) {
  int i = 0;
  try {
    for (; i < n; ++i) write_buff(w[i], true);
  } catch (...) {
    for (++i; i < n; ++i) on_lbuff_wb_end(w[i], false);
    throw;
  }
}

// Step 2: one batch of evictions from the LRU tail; the buffers taken.
int evict_batch(int want) EXCLUDES(lbuff_spin) {
  Buffer *writes[EVICT_BATCH];
  int taken = 0, nwrite = 0;
  WakeList wl;
  {
    MutexLock lk(lbuff_spin);
    while (taken < EVICT_BATCH && taken < want && !link_empty(&llru_queue)) {
      Buffer *b = BUFF_OF(llru_queue.prev, lru_link);
      llru_del(b);
      ++taken;
      if (b->state & BUF_WB) {
        b->state = (uint16_t)((b->state & ~BUF_WB) | BUF_WB_FREE);
        ++lwb_free_num;
      } else if (b->state & BUF_WB_FREE) {
        // Already to be freed by its write's end.
      } else if (b->state & BUF_DIRTY) {
        ldrop_dirty(b);
        b->state |= BUF_S | BUF_WB_FREE;
        ++b->ref;
        ++lwb_free_num;
        writes[nwrite++] = b;
      } else if (b->ref == 0 && !b->waiters.first) {
        lfree_buff(b, wl);
      }
    }
  }
  wl.post();
  issue_writes(writes, nwrite);
  return taken;
}

// How many buffers eviction should still take (0: none).
int evict_want() EXCLUDES(lbuff_spin) {
  MutexLock lk(lbuff_spin);
  if (lfree_num >= min_free_num * 9 / 10 && lblk_wait_num == 0) return 0;
  // Memories that writes in progress will free count as coming.
  int want = min_free_num + lblk_wait_num - lfree_num - lwb_free_num;
  return want > 0 ? want : 0;
}

// Step 3: writes back up to WB_BATCH of the oldest dirty buffers, stopping
// at one held exclusive; the number written.
int write_back() EXCLUDES(lbuff_spin) {
  Buffer *writes[WB_BATCH];
  int n = 0;
  {
    MutexLock lk(lbuff_spin);
    while (n < WB_BATCH && !link_empty(&ldirty_queue)) {
      Buffer *b = BUFF_OF(ldirty_queue.prev, dirty_link);
      if (b->state & BUF_X) break;
      ldrop_dirty(b);
      b->state |= BUF_S | BUF_WB;
      ++b->ref;
      writes[n++] = b;
    }
  }
  issue_writes(writes, n);
  return n;
}

}  // namespace

void init_lbuff_maint() {
  if (!sema_ready) {
    sem_init(&lbuff_sema, 0, 0);
    sema_ready = true;
  }
  lthd.reset();
  lbuff_sleeping.store(false, std::memory_order_relaxed);
  set_thd_body(THD_LBUFF_MAINT, lbuff_maint_daem);
}

void wake_lbuff_thd() {
  if (lbuff_sleeping.load(std::memory_order_relaxed)) sem_post(&lbuff_sema);
}

bool lbuff_maint_pass() {
  bool worked = false;
  for (int want = evict_want(), done = 0; done < want;) {
    int got = evict_batch(want - done);
    if (got == 0) break;
    done += got;
    worked = true;
  }
  if (write_back() > 0) worked = true;
  return worked;
}

void lbuff_maint_daem(Thd *thd) {
  ThdStop::Inside in(lthd);
  while (!lthd.stopping()) {
    ++thd->loops;
    thd->busy = 1;
    bool worked = false;
    try {
      worked = lbuff_maint_pass();
    } catch (ZMEx &) {
      // Logged by the raise (a write request's memory); the writes of the
      // pass ended as failed. Try again after a nap.
    }
    if (!worked) {
      thd->busy = 0;
      lbuff_sleeping.store(true, std::memory_order_relaxed);
      thd_sem_wait_ms(&lbuff_sema, 3);
      lbuff_sleeping.store(false, std::memory_order_relaxed);
    }
  }
}

void stop_lbuff_thds() {
  lthd.request();
  sem_post(&lbuff_sema);
  lthd.wait_none();
}

bool lbuff_thd_running() { return lthd.count() > 0; }
