// The two pseudo-clock threads: global_pesudo_clock_daem (kind 0x24) on
// the master nodes, local_pesudo_clock_daem (kind 0x25) everywhere. See
// pclock.h.
#include <unistd.h>

#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "storage/txn/pclock.h"
#include "storage/txn/pclock_int.h"

namespace {

bool stopping() { return pck.stop || g_b_exiting; }

}  // namespace

void global_pesudo_clock_daem() {
  if (!pclock_is_master()) return;
  __atomic_add_fetch(&pck.running, 1, __ATOMIC_SEQ_CST);
  Thd *thd = curr_thd;
  uint64_t last = current_global_pesudo_clock();
  uint64_t mark = last + 10000;
  for (int64_t cycle = 1; !stopping(); ++cycle) {
    if (thd) thd->busy = 0;
    usleep(200 * 1000);
    if (stopping()) break;
    if (thd) {
      thd->busy = 1;
      ++thd->loops;
    }
    if (pclock_is_acting_master()) {
      // Once a second, step the counter while nobody asked for a block.
      if (cycle % 5 == 0) {
        pthread_mutex_lock(&pck.clock_spin);
        if (pck.counter == last) {
          ++pck.counter;
          if (pck.counter > pck.ceiling) {
            pck.ceiling = pck.counter + 10000;
            write_ceiling_locked();
          }
          last = pck.counter;
        }
        pthread_mutex_unlock(&pck.clock_spin);
      }
      uint64_t now = current_global_pesudo_clock();
      if (now > mark || cycle % 30 == 0) {
        int mirror = pclock_mirror();
        if (pclock_node_alive(mirror)) sync_global_pesudo_clock(mirror, now);
        save_global_pesudo_clock();
        mark = now + 10000;
      }
    } else {
      uint64_t now = current_global_pesudo_clock();
      if (now > mark || cycle % 30 == 0) {
        save_global_pesudo_clock();
        mark = now + 10000;
      }
    }
  }
  __atomic_sub_fetch(&pck.running, 1, __ATOMIC_SEQ_CST);
}

void local_pesudo_clock_daem() {
  __atomic_add_fetch(&pck.running, 1, __ATOMIC_SEQ_CST);
  internal_time = 0;
  while (!stopping()) {
    usleep(100);
    internal_time = internal_time + 1;
  }
  __atomic_sub_fetch(&pck.running, 1, __ATOMIC_SEQ_CST);
}

void stop_pesudo_clock_thds() {
  pck.stop = 1;
  while (__atomic_load_n(&pck.running, __ATOMIC_SEQ_CST) > 0) usleep(1000);
  pck.stop = 0;
}
