// The server clock: microseconds, milliseconds and seconds of local time
// (the system clock shifted by g_sys_timez), refreshed every 5 ms by the
// clock thread so that code reads globals instead of calling the system.
// Written by the clock thread alone, read without locks (atomics: see
// sys_state.h); sys_clock wraps at 32 bits.
#include <sys/time.h>
#include <unistd.h>

#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"

std::atomic<int64_t> sys_time_us;
std::atomic<int32_t> sys_clock;
std::atomic<int64_t> sys_time;
std::atomic<int64_t> my_sys_tick;
std::atomic<int32_t> delay_drop_slots[120];

int64_t local_time_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return ((int64_t)tv.tv_sec + g_sys_timez) * 1000000 + tv.tv_usec;
}

void set_sys_clock() {
  int64_t us = local_time_us();
  sys_time_us = us;
  sys_clock = (int32_t)(uint32_t)(uint64_t)(us / 1000);
  sys_time = us / 1000000;
}

// Thread body of the clock thread; the ring slot of delayed store drops that
// a new minute makes current is cleared here.
void *clock_maint_daem(void *) {
  if (g_b_exiting) return nullptr;
  int64_t last_minute = 0;
  Thd *thd = curr_thd;
  do {
    if (thd) thd->busy = 1;
    set_sys_clock();
    int64_t m = (my_sys_tick += 5) / 60000;
    if (m > last_minute) {
      last_minute = m;
      delay_drop_slots[(m + store_drop_delay + 1) % 120] = 0;
    }
    if (thd) thd->busy = 0;
    usleep(5000);
    if (thd) ++thd->loops;
  } while (!g_b_exiting);
  return nullptr;
}
