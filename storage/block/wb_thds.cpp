// The write-back threads (kind 6): async_wb_daem reaps libaio completions,
// up to 8 per call; sync_wb_daem takes queued requests oldest first and
// writes each with positioned writes. stop_wb_thds ends them once nothing
// is left to write.
//
// The reapers wait for completions in steps of 100 ms only to notice the
// stop flag; a stopped reaper ends when no asynchronous write is in
// flight. stop_wb_thds sleeps on the count of running threads (thd_stop.h).
#include <libaio.h>
#include <time.h>

#include <cerrno>

#include "base/thd.h"
#include "runtime/thd_wait.h"
#include "runtime/tsan_annot.h"
#include "storage/block/buff_io.h"
#include "storage/block/wb_int.h"
#include "storage/file/file_io.h"

namespace {

WbReq *take_sync() {
  MutexLock lk(wb.sync_spin);
  WbReq *r = wb.sync_tail;
  if (r) {
    wb.sync_tail = r->sync_prev;
    if (wb.sync_tail)
      wb.sync_tail->sync_next = nullptr;
    else
      wb.sync_head = nullptr;
    r->sync_next = r->sync_prev = nullptr;
  }
  return r;
}

bool sync_queue_empty() {
  MutexLock lk(wb.sync_spin);
  return wb.sync_tail == nullptr;
}

}  // namespace

void async_wb_daem(Thd *thd) {
  ThdStop::Inside in(wb.thds);
  thd->busy = 1;
  io_event evs[8];
  for (;;) {
    if (wb.thds.stopping() && wb.aio_in_flight.load() == 0) break;
    ++thd->loops;
    struct timespec tmo = {0, 100 * 1000000L};
    int n = file_ops.io_getevents(wb.aio_ctx, 1, 8, evs, &tmo);
    if (n < 0) {
      thd->busy = 0;
      thd_sem_wait_ms(&wb.run_sema, 5);
      thd->busy = 1;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      WbReq *r = (WbReq *)evs[i].data;
      // The submitter's side of the hand-off is in write_buff.
      TSAN_ACQUIRE(r);
      // A completion is a success only when the whole block went out; a
      // short write to a regular file means no room for the rest.
      long res = (long)evs[i].res;
      wb.aio_in_flight.fetch_sub(1);
      wb_complete(r, res == (long)r->len, res < 0 ? (int)-res : ENOSPC);
    }
  }
}

void sync_wb_daem(Thd *thd) {
  ThdStop::Inside in(wb.thds);
  for (;;) {
    thd->busy = 1;
    for (;;) {
      if (wb.thds.stopping() && sync_queue_empty()) return;
      ++thd->loops;
      WbReq *r = take_sync();
      if (!r) break;
      // A write that put nothing and told nothing found no room.
      errno = 0;
      bool ok = file_write_full(r->fd, r->data, (size_t)r->len, r->pos);
      wb_complete(r, ok, ok ? 0 : errno ? errno : ENOSPC);
    }
    thd->busy = 0;
    thd_sem_wait_ms(&wb.run_sema, 10);
  }
}

int wb_thds_running() { return wb.thds.count(); }

void stop_wb_thds() {
  wb.thds.request();
  sem_post(&wb.run_sema);
  wb.thds.wait_none();
}
