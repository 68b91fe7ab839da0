// The two pseudo-clock threads: global_pesudo_clock_daem (kind 0x24) on
// the master nodes, local_pesudo_clock_daem (kind 0x25) everywhere. See
// pclock.h. Both end on pck.stop or at shutdown; stop_pesudo_clock_thds
// waits on pck.run_cond until both have left (pclock_int.h).
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"
#include "base/thd.h"
#include "storage/txn/pclock.h"
#include "storage/txn/pclock_int.h"

namespace {

// Half the reserve's step: the master thread pushes once the counter is
// that close to what the mirror holds.
constexpr uint64_t MIRROR_PUSH_AHEAD = 50000;

bool stopping() { return pck.stop.load(std::memory_order_acquire) || g_b_exiting; }

// Sleeps up to `ms` milliseconds; a stop request ends the sleep at once.
void nap(int ms) {
  const struct timespec ts = thd_deadline_ms(ms);
  MutexLock g(pck.run_lock);
  while (!pck.stop.load(std::memory_order_relaxed)) {
    int r = pthread_cond_clockwait(&pck.run_cond, pck.run_lock.native(), CLOCK_MONOTONIC, &ts);
    if (r == ETIMEDOUT) break;
  }
}

void enter_run() {
  MutexLock g(pck.run_lock);
  ++pck.running;
}

void leave_run() {
  MutexLock g(pck.run_lock);
  --pck.running;
  pthread_cond_broadcast(&pck.run_cond);
}

}  // namespace

void global_pesudo_clock_daem() {
  if (!pclock_is_master()) return;
  enter_run();
  Thd *thd = curr_thd;
  uint64_t last = current_global_pesudo_clock();
  uint64_t mark = last + 10000;
  for (int64_t cycle = 1; !stopping(); ++cycle) {
    if (thd) thd->busy = 0;
    nap(200);
    if (stopping()) break;
    if (thd) {
      thd->busy = 1;
      ++thd->loops;
    }
    if (pclock_is_acting_master()) {
      // Once a second, step the counter while nobody asked for a block.
      if (cycle % 5 == 0 && current_global_pesudo_clock() == last) {
        try {
          last = pclock_step_counter();
        } catch (ZMEx &) {
          // Traced where it failed; tried again next second.
        }
      }
      uint64_t now = current_global_pesudo_clock();
      // The mirror's reserve is kept ahead here, so requests seldom wait
      // for it.
      pclock_push_mirror(now + MIRROR_PUSH_AHEAD);
      if (now > mark || cycle % 30 == 0) {
        int mirror = pclock_mirror();
        if (pclock_node_alive(mirror)) sync_global_pesudo_clock(mirror, now);
        // A failed save is tried again next cycle.
        if (save_global_pesudo_clock()) mark = now + 10000;
      }
    } else {
      uint64_t now = current_global_pesudo_clock();
      if (now > mark || cycle % 30 == 0) {
        if (save_global_pesudo_clock()) mark = now + 10000;
      }
    }
  }
  leave_run();
}

// The tick counts 100 us of the monotonic clock, brought up to date every
// millisecond. Counting 100 us sleeps ran slow wherever the machine was busy
// (a sleep lasts several times what was asked), and 10,000 wake-ups a second
// cost a tenth of a core in every idle server. Time added to the tick from
// outside (tests) is kept: only the clock's advance is added.
void local_pesudo_clock_daem() {
  enter_run();
  internal_time.store(0, std::memory_order_relaxed);
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  int64_t counted = 0;
  while (!stopping()) {
    usleep(1000);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ticks = ((int64_t)(now.tv_sec - t0.tv_sec) * 1000000000 + (now.tv_nsec - t0.tv_nsec)) / 100000;
    if (ticks > counted) {
      internal_time.fetch_add(ticks - counted, std::memory_order_relaxed);
      counted = ticks;
    }
  }
  leave_run();
}

void stop_pesudo_clock_thds() {
  MutexLock g(pck.run_lock);
  pck.stop.store(true, std::memory_order_release);
  pthread_cond_broadcast(&pck.run_cond);
  while (pck.running > 0) pthread_cond_wait(&pck.run_cond, pck.run_lock.native());
  pck.stop.store(false, std::memory_order_relaxed);
}
