// The write-back threads (kind 6): async_wb_daem reaps libaio completions,
// up to 8 per call; sync_wb_daem takes queued requests oldest first and
// writes each with positioned writes. stop_wb_thds ends them once nothing
// is left to write.
//
// The reapers wait for completions in steps of 100 ms only to notice the
// stop flag; a stopped reaper ends when no asynchronous write is in
// flight.
#include <libaio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/thd.h"
#include "storage/block/buff_io.h"
#include "storage/block/wb_int.h"
#include "storage/file_io.h"

namespace {

void timed_wait(sem_t *sem, int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += (long)ms * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  while (sem_timedwait(sem, &ts) != 0 && errno == EINTR) {
  }
}

WbReq *take_sync() {
  pthread_mutex_lock(&wb.sync_spin);
  WbReq *r = wb.sync_tail;
  if (r) {
    wb.sync_tail = r->sync_prev;
    if (wb.sync_tail)
      wb.sync_tail->sync_next = nullptr;
    else
      wb.sync_head = nullptr;
    r->sync_next = r->sync_prev = nullptr;
  }
  pthread_mutex_unlock(&wb.sync_spin);
  return r;
}

bool sync_queue_empty() {
  pthread_mutex_lock(&wb.sync_spin);
  bool empty = wb.sync_tail == nullptr;
  pthread_mutex_unlock(&wb.sync_spin);
  return empty;
}

}  // namespace

void async_wb_daem(Thd *thd) {
  __atomic_add_fetch(&wb.async_running, 1, __ATOMIC_SEQ_CST);
  thd->busy = 1;
  io_event evs[8];
  for (;;) {
    if (wb.stop && __atomic_load_n(&wb.aio_in_flight, __ATOMIC_SEQ_CST) == 0) break;
    ++thd->loops;
    struct timespec tmo = {0, 100 * 1000000L};
    int n = file_ops.io_getevents(wb.aio_ctx, 1, 8, evs, &tmo);
    if (n < 0) {
      thd->busy = 0;
      timed_wait(&wb.run_sema, 5);
      thd->busy = 1;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      WbReq *r = (WbReq *)evs[i].data;
      // A completion is a success only when the whole block went out.
      long res = (long)evs[i].res;
      __atomic_sub_fetch(&wb.aio_in_flight, 1, __ATOMIC_SEQ_CST);
      wb_complete(r, res == (long)r->len);
    }
  }
  __atomic_sub_fetch(&wb.async_running, 1, __ATOMIC_SEQ_CST);
}

void sync_wb_daem(Thd *thd) {
  __atomic_add_fetch(&wb.sync_running, 1, __ATOMIC_SEQ_CST);
  for (;;) {
    thd->busy = 1;
    for (;;) {
      if (wb.stop && sync_queue_empty()) {
        __atomic_sub_fetch(&wb.sync_running, 1, __ATOMIC_SEQ_CST);
        return;
      }
      ++thd->loops;
      WbReq *r = take_sync();
      if (!r) break;
      wb_complete(r, file_write_full(r->fd, r->data, (size_t)r->len, r->pos));
    }
    thd->busy = 0;
    timed_wait(&wb.run_sema, 10);
  }
}

int wb_thds_running() {
  return __atomic_load_n(&wb.sync_running, __ATOMIC_SEQ_CST) +
         __atomic_load_n(&wb.async_running, __ATOMIC_SEQ_CST);
}

void stop_wb_thds() {
  wb.stop = 1;
  sem_post(&wb.run_sema);
  while (wb_thds_running() > 0) usleep(10000);
}
