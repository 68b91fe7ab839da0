// The redo writer thread (xlog_wrt_daem, kind 7) and flushing: each pass
// takes the flush waiters, the commit queue and the put position T in one
// critical section, writes [written position, T) buffer by buffer from the
// head of the write queue, syncs the files written (unless they are opened
// for synchronous writes), switches the current redo file number and
// starts the archiver when a file is filled, raises or lowers the
// checkpoint barrier, and wakes everybody it served.
//
// A failed write or sync leaves the log failed (xlog_failed) for the rest
// of the run: the written position stays where it was, so no block whose
// redo was not written can be written; every waiter of that pass and every
// later commit wait and flush fails with error 851; the failure is logged
// (event "REDO_ERR") and, with exit_when_redo_err on, the process ends
// with status 3 so that the watchdog does not restart into the same fault.
#include <errno.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "runtime/err.h"
#include "runtime/log.h"
#include "runtime/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/file_io.h"
#include "storage/log/xlog_int.h"
#include "storage/space/ctl_file.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_ctl.h"

volatile uint64_t xlog_put_pos;
volatile uint64_t xlog_wrt_pos;
volatile int64_t x_file_size;
volatile uint8_t xlog_barriar;
volatile int32_t archiving_fn = -1;
volatile uint8_t xlog_failed;

namespace {
// Written by the log's open/close and by the checkpoint after a durable
// save; read by registration and the writer's barrier. Release/acquire:
// a reader that sees the new position also sees the control file saved.
std::atomic<uint64_t> chkpt_pos{0};
}  // namespace

uint64_t xlog_chkpt_pos() { return chkpt_pos.load(std::memory_order_acquire); }

void xlog_chkpt_moved(uint64_t pos) { chkpt_pos.store(pos, std::memory_order_release); }

namespace {

RtransDoneFn rtrans_done_fn;
XlogChkptIf chkpt_if = {nullptr, nullptr};

// Where a pass failed, for the event.
struct WriteFault {
  int err;
  uint64_t pos;
  const char *what;
};

void timed_wait(sem_t *sem, int ms) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += (long)ms * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(sem, &ts) != 0 && errno == EINTR) {
  }
}

bool sync_file(int idx, uint64_t pos, WriteFault &f) {
  pthread_rwlock_rdlock(&xs.xfile_lock);
  int r = file_sync(xs.xlog_hfile[idx]);
  pthread_rwlock_unlock(&xs.xfile_lock);
  if (r == 0) return true;
  f = {errno, pos, "sync"};
  return false;
}

// The file of `file_no` is full: it becomes history, the next one current.
bool switch_file(uint64_t file_no, uint64_t pos, WriteFault &f) {
  // Synced before the archiver may move it away from its descriptor.
  if (!xs.write_through && !sync_file(xfile_idx(file_no), pos, f)) return false;
  g_ctl_var.last_xfn = (int32_t)(file_no + 1);
  try {
    save_ctl();
  } catch (ZMEx &) {
    reg_sys_trace("REDO_ERR", "save control file at redo file switch failed");
  }
  if (log_archive_mode) {
    while (archiving_fn != -1) usleep(1000);
    archiving_fn = (int32_t)file_no;
    int err = 0;
    begin_thread(THD_XLOG_ARCH, 0, &err);
    // Without its run the file would count as being archived for ever,
    // and every later switch and every reader of it would wait.
    if (err) {
      archiving_fn = -1;
      reg_sys_trace("ARCH_ERR", "start of the archiver for redo file %d failed(%d)", (int)file_no, err);
    }
  }
  return true;
}

bool write_range(uint64_t w, uint64_t t, WriteFault &f) {
  const uint64_t s = (uint64_t)x_file_size;
  const uint64_t page = g_sys_info.page_size > 0 ? (uint64_t)g_sys_info.page_size : 4096;
  bool written[2] = {false, false};
  while (w < t) {
    pthread_mutex_lock(&xs.x_buff_lock);
    XBuff *b = xs.wq_head;
    pthread_mutex_unlock(&xs.x_buff_lock);
    if (!b || b->buff_no != w / XBUFF_SIZE) {
      f = {0, w, "queue"};
      return false;
    }
    uint64_t bstart = b->buff_no * XBUFF_SIZE;
    uint64_t end = bstart + XBUFF_SIZE < t ? bstart + XBUFF_SIZE : t;
    uint64_t off = w - bstart, len = end - w;
    if (xs.write_through) {
      // Synchronous writes go in whole pages of the buffer.
      uint64_t a = off & ~(page - 1);
      uint64_t e = (off + len + page - 1) & ~(page - 1);
      if (e > XBUFF_SIZE) e = XBUFF_SIZE;
      off = a;
      len = e - a;
    }
    uint64_t fno = w / s;
    int64_t foff = (int64_t)((bstart + off) % s);
    pthread_rwlock_rdlock(&xs.xfile_lock);
    bool ok = file_write_full(xs.xlog_hfile[xfile_idx(fno)], b->data + off, (size_t)len, foff);
    pthread_rwlock_unlock(&xs.xfile_lock);
    if (!ok) {
      f = {errno, w, "write"};
      return false;
    }
    written[xfile_idx(fno)] = true;
    if (end == bstart + XBUFF_SIZE) {
      pthread_mutex_lock(&xs.x_buff_lock);
      xs.wq_head = b->next;
      if (!xs.wq_head) xs.wq_tail = nullptr;
      b->next = nullptr;
      b->queued = 0;
      unpin_xbuff_locked(b);
      pthread_mutex_unlock(&xs.x_buff_lock);
    }
    if (end % s == 0) {
      written[xfile_idx(fno)] = false;
      if (!switch_file(fno, end, f)) return false;
    }
    w = end;
  }
  if (!xs.write_through)
    for (int i = 0; i < 2; ++i)
      if (written[i] && !sync_file(i, t, f)) return false;
  return true;
}

void check_barrier() {
  uint64_t s = (uint64_t)x_file_size;
  uint64_t limit = xlog_chkpt_pos() + (4 * s) / 3;
  uint64_t put = __atomic_load_n(&xlog_put_pos, __ATOMIC_ACQUIRE);
  if (!xlog_barriar) {
    if (put > limit) {
      xs.barrier_pos = put;
      xlog_barriar = 1;
      if (chkpt_if.wakeup) chkpt_if.wakeup();
    }
  } else if (xs.barrier_pos < limit) {
    xlog_barriar = 0;
  }
}

void report_failure(const WriteFault &f) {
  reg_sys_event("REDO_ERR", "SYSTEM", "", "redo log %s failed(errno %d) at XPOS=%lu, written to %lu", f.what, f.err,
                (unsigned long)f.pos, (unsigned long)xlog_wrt_pos);
  printf("Redo log %s failed(errno %d), no further commit can succeed.\r\n", f.what, f.err);
  fflush(stdout);
}

// Wakes the flush waiters of a pass as a binary tree: the writer posts the
// first one, and every woken waiter posts the two below it (xlog_woken), so
// the writer is free for the next pass after one post instead of one per
// waiter. Results and links are all written before the first post.
void wake_flushers(Thd *list, bool ok) {
  if (!list) return;
  Thd *stack_nodes[256];
  std::vector<Thd *> heap_nodes;
  Thd **nodes = stack_nodes;
  size_t n = 0;
  for (Thd *w = list; w; w = sto_thd(w)->wait_next) ++n;
  if (n > 256) {
    heap_nodes.resize(n);
    nodes = heap_nodes.data();
  }
  n = 0;
  for (Thd *w = list; w; w = sto_thd(w)->wait_next) nodes[n++] = w;
  for (size_t i = 0; i < n; ++i) {
    Thd *w = nodes[i];
    StoThd *ws = sto_thd(w);
    ws->wait_next = 2 * i + 1 < n ? nodes[2 * i + 1] : nullptr;
    ws->wait_prev = 2 * i + 2 < n ? nodes[2 * i + 2] : nullptr;
    ws->wait_mode = ok ? 0 : -1;
    w->wait_state = 1;
  }
  sem_post(&nodes[0]->sem);
}

}  // namespace

void xlog_woken(Thd *thd) {
  StoThd *st = sto_thd(thd);
  Thd *a = st->wait_next, *b = st->wait_prev;
  st->wait_next = st->wait_prev = nullptr;
  if (a) sem_post(&a->sem);
  if (b) sem_post(&b->sem);
}

void set_rtrans_commited_fn(RtransDoneFn fn) { rtrans_done_fn = fn; }

void set_xlog_chkpt_if(const XlogChkptIf &cif) { chkpt_if = cif; }

void xlog_force_checkpoint() {
  if (chkpt_if.force) chkpt_if.force(true);
}

bool xlog_run_checkpoint() {
  if (!chkpt_if.force) return false;
  chkpt_if.force(false);
  return true;
}

void xlog_wake_checkpoint() {
  if (chkpt_if.wakeup) chkpt_if.wakeup();
}

void wake_writer() { sem_post(&xs.x_sema); }

[[noreturn]] void raise_redo_failed() {
  zm_raise(SYSEX, 851);
  __builtin_unreachable();
}

bool wait_for_writer(int state) {
  Thd *thd = curr_thd;
  pthread_mutex_lock(&xs.x_buff_lock);
  if (!(xs.xthd_state & 1)) {
    pthread_mutex_unlock(&xs.x_buff_lock);
    return false;
  }
  StoThd *st = sto_thd(thd);
  st->wait_prev = nullptr;
  st->wait_next = xs.wrt_waiters;
  xs.wrt_waiters = thd;
  thd->wait_state = (uint16_t)state;
  st->wait_mode = 0;
  pthread_mutex_unlock(&xs.x_buff_lock);
  wake_writer();
  while (sem_wait(&thd->sem) != 0) {
  }
  xlog_woken(thd);
  if (st->wait_mode < 0) raise_redo_failed();
  return true;
}

uint64_t flush_redo_log(uint64_t pos) {
  if (xlog_failed) raise_redo_failed();
  uint64_t put = __atomic_load_n(&xlog_put_pos, __ATOMIC_ACQUIRE);
  uint64_t w = __atomic_load_n(&xlog_wrt_pos, __ATOMIC_ACQUIRE);
  uint64_t target;
  if (pos == 0) {
    if (put <= w) return w;
    target = put - 1;
  } else {
    target = pos;
  }
  if (target < w) return w;
  // Nothing more can be written once the writer has ended.
  if (!wait_for_writer(12)) return w;
  return 0;
}

void xlog_wrt_daem() {
  Thd *self = curr_thd;
  bool reported = false;
  for (;;) {
    if (self) self->busy = 0;
    timed_wait(&xs.x_sema, 10);
    // Posts of threads this pass serves anyway must not start empty passes
    // later: the commits that arrive during this pass's write make the
    // next group.
    while (sem_trywait(&xs.x_sema) == 0) {
    }
    if (self) {
      self->busy = 1;
      ++self->loops;
    }
    pthread_mutex_lock(&xs.x_buff_lock);
    Thd *waiters = xs.wrt_waiters;
    xs.wrt_waiters = nullptr;
    TransCtl *commits = xs.cq_first;
    xs.cq_first = xs.cq_last = nullptr;
    uint64_t t = __atomic_load_n(&xlog_put_pos, __ATOMIC_ACQUIRE);
    pthread_mutex_unlock(&xs.x_buff_lock);

    bool ok = !xlog_failed;
    WriteFault fault = {0, 0, ""};
    if (ok) {
      if (data_persistence == 2) {
        // Redo off: nothing is written and no checkpoint is owed.
        __atomic_store_n(&xlog_wrt_pos, t, __ATOMIC_RELEASE);
      } else {
        if (xlog_wrt_pos < t) {
          ok = write_range(xlog_wrt_pos, t, fault);
          if (ok) __atomic_store_n(&xlog_wrt_pos, t, __ATOMIC_RELEASE);
        }
        if (ok) check_barrier();
      }
    }
    if (!ok) xlog_failed = 1;
    if (!ok && !reported && fault.what[0]) report_failure(fault);

    wake_flushers(waiters, ok);
    while (commits) {
      TransCtl *c = commits;
      commits = c->commit_link.next;
      c->commit_link.next = c->commit_link.prev = nullptr;
      if (ok && rtrans_done_fn) rtrans_done_fn(c);
    }
    if (!ok && !reported) {
      reported = true;
      if (exit_when_redo_err) sys_exit(3);
    }
    if (xs.xthd_state & 0x80) {
      if (++xs.stop_passes >= 3) {
        // A thread that joined after this pass's snapshot is served by one
        // more pass; once the state is 0, nobody joins (wait_for_writer).
        pthread_mutex_lock(&xs.x_buff_lock);
        bool idle = !xs.wrt_waiters && !xs.cq_first;
        if (idle) xs.xthd_state = 0;
        pthread_mutex_unlock(&xs.x_buff_lock);
        if (idle) return;
      }
    }
  }
}
