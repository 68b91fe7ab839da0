// The redo writer thread (xlog_wrt_daem, kind 7) and flushing: each pass
// takes the flush waiters, the commit queue and the put position T in one
// critical section, writes [written position, T) buffer by buffer from the
// head of the write queue, wakes the commits that are not strict (their
// end records are in the files now), syncs the files written (unless they
// are opened for synchronous writes), switches the current redo file number and
// starts the archiver when a file is filled, raises or lowers the
// checkpoint barrier, wakes everybody it served, and then zeroes one chunk
// of the files' still unwritten blocks ahead of the log (xlog_fmt.cpp).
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

#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_io.h"
#include "runtime/thd_wait.h"
#include "storage/log/xlog_int.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"

std::atomic<uint64_t> xlog_put_pos{0};
std::atomic<uint64_t> xlog_wrt_pos{0};
std::atomic<int64_t> x_file_size{0};
std::atomic<uint8_t> xlog_barriar{0};
std::atomic<int32_t> archiving_fn{-1};
std::atomic<uint8_t> xlog_failed{0};

namespace {
// Written by the log's open/close and by the checkpoint after a durable
// save; read by registration and the writer's barrier. Release/acquire:
// a reader that sees the new position also sees the control file saved.
std::atomic<uint64_t> chkpt_pos{0};
}  // namespace

uint64_t xlog_chkpt_pos() { return chkpt_pos.load(std::memory_order_acquire); }

void xlog_chkpt_moved(uint64_t pos) { chkpt_pos.store(pos, std::memory_order_release); }

namespace {

// Doors set at start-up before the writer starts; tests set them again
// between runs while it may still run. Release/acquire: a routine is
// called only after what its setter made before.
std::atomic<RtransDoneFn> rtrans_done_fn{nullptr};
std::atomic<void (*)()> chkpt_wakeup{nullptr};
std::atomic<void (*)(bool)> chkpt_force{nullptr};

// Where a pass failed, for the event.
struct WriteFault {
  int err;
  uint64_t pos;
  const char *what;
};

bool sync_file(int idx, uint64_t pos, WriteFault &f) {
  int r;
  {
    ReadLock g(xs.xfile_lock);
    r = file_sync(xs.xlog_hfile[idx]);
  }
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
    // One archiver at a time: the previous file's run ends first.
    wait_archiving(-1);
    set_archiving((int32_t)file_no);
    int err = 0;
    begin_thread(THD_XLOG_ARCH, 0, &err);
    // Without its run the file would count as being archived for ever,
    // and every later switch and every reader of it would wait.
    if (err) {
      set_archiving(-1);
      reg_sys_trace("ARCH_ERR", "start of the archiver for redo file %d failed(%d)", (int)file_no, err);
    }
  }
  return true;
}

// Writes [w, t) to the files; `written` gets which of the two files were
// written and not yet synced (sync_written syncs them).
bool write_range(uint64_t w, uint64_t t, WriteFault &f, bool (&written)[2]) EXCLUDES(xs.x_buff_lock) {
  const uint64_t s = (uint64_t)x_file_size.load(std::memory_order_relaxed);
  const uint64_t page = g_sys_info.page_size > 0 ? (uint64_t)g_sys_info.page_size : 4096;
  written[0] = written[1] = false;
  while (w < t) {
    XBuff *b;
    {
      MutexLock g(xs.x_buff_lock);
      b = xs.wq_head;
    }
    // The queue pin keeps the head's number and memory until it is unpinned
    // below.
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
    bool ok;
    {
      ReadLock g(xs.xfile_lock);
      ok = file_write_full(xs.xlog_hfile[xfile_idx(fno)], b->data + off, (size_t)len, foff);
    }
    if (!ok) {
      f = {errno, w, "write"};
      return false;
    }
    written[xfile_idx(fno)] = true;
    if (end == bstart + XBUFF_SIZE) {
      MutexLock g(xs.x_buff_lock);
      xs.wq_head = b->next;
      if (!xs.wq_head) xs.wq_tail = nullptr;
      b->next = nullptr;
      b->queued = 0;
      unpin_xbuff_locked(b);
    }
    if (end % s == 0) {
      written[xfile_idx(fno)] = false;
      if (!switch_file(fno, end, f)) return false;
    }
    w = end;
  }
  return true;
}

bool sync_written(const bool (&written)[2], uint64_t t, WriteFault &f) {
  if (!xs.write_through)
    for (int i = 0; i < 2; ++i)
      if (written[i] && !sync_file(i, t, f)) return false;
  return true;
}

void check_barrier() {
  uint64_t s = (uint64_t)x_file_size.load(std::memory_order_relaxed);
  uint64_t limit = xlog_chkpt_pos() + (4 * s) / 3;
  uint64_t put = xlog_put_pos.load(std::memory_order_acquire);
  if (!xlog_barriar.load(std::memory_order_relaxed)) {
    if (put > limit) {
      xs.barrier_pos = put;
      xlog_barriar.store(1, std::memory_order_relaxed);
      xlog_wake_checkpoint();
    }
  } else if (xs.barrier_pos < limit) {
    xlog_barriar.store(0, std::memory_order_relaxed);
  }
}

void report_failure(const WriteFault &f) {
  reg_sys_event("REDO_ERR", "SYSTEM", "", "redo log %s failed(errno %d) at XPOS=%lu, written to %lu", f.what, f.err,
                (unsigned long)f.pos, (unsigned long)xlog_wrt_pos.load(std::memory_order_relaxed));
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
  thd_wake(nodes[0]);
}

}  // namespace

void await_writer(Thd *thd) {
  // A post left on the semaphore by an earlier wait of this thread (a
  // reply come after its time-out) must not end this one: the thread would
  // still be on the writer's list, and a second join would link it to
  // itself. The writer marks each waiter running before its first post.
  do {
    thd_wait(thd);
  } while (thd->wait_state.load(std::memory_order_acquire) != 1);
  xlog_woken(thd);
}

void xlog_woken(Thd *thd) {
  StoThd *st = sto_thd(thd);
  Thd *a = st->wait_next, *b = st->wait_prev;
  st->wait_next = st->wait_prev = nullptr;
  if (a) thd_wake(a);
  if (b) thd_wake(b);
}

void set_rtrans_commited_fn(RtransDoneFn fn) { rtrans_done_fn.store(fn, std::memory_order_release); }

RtransDoneFn rtrans_commited_fn_now() { return rtrans_done_fn.load(std::memory_order_acquire); }

void set_xlog_chkpt_if(const XlogChkptIf &cif) {
  chkpt_wakeup.store(cif.wakeup, std::memory_order_release);
  chkpt_force.store(cif.force, std::memory_order_release);
}

XlogChkptIf xlog_chkpt_if_now() {
  return {chkpt_wakeup.load(std::memory_order_acquire), chkpt_force.load(std::memory_order_acquire)};
}

void xlog_force_checkpoint() {
  if (auto force = chkpt_force.load(std::memory_order_acquire)) force(true);
}

bool xlog_run_checkpoint() {
  auto force = chkpt_force.load(std::memory_order_acquire);
  if (!force) return false;
  force(false);
  return true;
}

void xlog_wake_checkpoint() {
  if (auto wakeup = chkpt_wakeup.load(std::memory_order_acquire)) wakeup();
}

void wake_writer() { sem_post(&xs.x_sema); }

void xlog_wake_writer() { wake_writer(); }

[[noreturn]] void raise_redo_failed() {
  zm_raise(SYSEX, 851);
  __builtin_unreachable();
}

bool wait_for_writer(int state) {
  Thd *thd = curr_thd;
  StoThd *st = sto_thd(thd);
  {
    MutexLock g(xs.x_buff_lock);
    // The writer clears the running bit under this lock when it ends.
    if (!(xs.xthd_state.load(std::memory_order_relaxed) & 1)) return false;
    st->wait_prev = nullptr;
    st->wait_next = xs.wrt_waiters;
    xs.wrt_waiters = thd;
    thd->wait_state = (uint16_t)state;
    st->wait_mode = 0;
  }
  wake_writer();
  await_writer(thd);
  if (st->wait_mode < 0) raise_redo_failed();
  return true;
}

uint64_t flush_redo_log(uint64_t pos) {
  if (xlog_failed.load(std::memory_order_acquire)) raise_redo_failed();
  uint64_t put = xlog_put_pos.load(std::memory_order_acquire);
  uint64_t w = xlog_wrt_pos.load(std::memory_order_acquire);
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
  XlogFormat fmt;
  sem_post(&xs.wrt_up_sema);
  for (;;) {
    if (self) self->busy = 0;
    thd_sem_wait_ms(&xs.x_sema, 10);
    // Posts of threads this pass serves anyway must not start empty passes
    // later: the commits that arrive during this pass's write make the
    // next group.
    thd_sem_drain(&xs.x_sema);
    if (self) {
      self->busy = 1;
      ++self->loops;
    }
    Thd *waiters, *put_waiters;
    TransCtl *commits;
    uint64_t t;
    {
      MutexLock g(xs.x_buff_lock);
      waiters = xs.wrt_waiters;
      xs.wrt_waiters = nullptr;
      put_waiters = xs.put_waiters;
      xs.put_waiters = nullptr;
      commits = xs.cq_first;
      xs.cq_first = xs.cq_last = nullptr;
      t = xlog_put_pos.load(std::memory_order_acquire);
    }
    // Loaded after the put position: set_curr_xpos stores the written
    // position first, so a pass that sees its new put position also sees
    // its written position.
    const uint64_t w = xlog_wrt_pos.load(std::memory_order_acquire);

    bool ok = !xlog_failed.load(std::memory_order_acquire);
    WriteFault fault = {0, 0, ""};
    if (ok) {
      if (data_persistence == 2) {
        // Redo off: nothing is written and no checkpoint is owed.
        xlog_wrt_pos.store(t, std::memory_order_release);
      } else {
        if (w < t) {
          bool written[2];
          ok = write_range(w, t, fault, written);
          // In the files: a kill of the process no longer loses the
          // commits that are not strict; they need not wait for the sync.
          if (ok) {
            wake_flushers(put_waiters, true);
            put_waiters = nullptr;
          }
          if (ok) ok = sync_written(written, t, fault);
          if (ok) xlog_wrt_pos.store(t, std::memory_order_release);
        }
        if (ok) check_barrier();
      }
    }
    if (!ok) xlog_failed.store(1, std::memory_order_release);
    if (!ok && !reported && fault.what[0]) report_failure(fault);

    wake_flushers(put_waiters, ok);
    wake_flushers(waiters, ok);
    RtransDoneFn done = rtrans_done_fn.load(std::memory_order_acquire);
    while (commits) {
      TransCtl *c = commits;
      commits = c->commit_link.next;
      c->commit_link.next = c->commit_link.prev = nullptr;
      if (ok && done) done(c);
    }
    if (ok && data_persistence != 2) xlog_format_ahead(xlog_wrt_pos.load(std::memory_order_relaxed), fmt);
    // Transaction ids reserved ahead: saved off the sessions' path, after
    // this pass's waiters are woken. A failure leaves them to save in place
    // (and raise) once they reach the ids on disk.
    if (ctl_trans_ids_unsaved()) {
      try {
        save_ctl();
      } catch (ZMEx &) {
      }
    }
    if (!ok && !reported) {
      reported = true;
      if (exit_when_redo_err) sys_exit(3);
    }
    if (xs.xthd_state.load(std::memory_order_acquire) & 0x80) {
      if (xs.stop_passes.fetch_add(1, std::memory_order_relaxed) + 1 >= 3) {
        // A thread that joined after this pass's snapshot is served by one
        // more pass; once the state is 0, nobody joins (wait_for_writer).
        // The closer waits on wrt_end_cond for the 0.
        MutexLock g(xs.x_buff_lock);
        if (!xs.wrt_waiters && !xs.put_waiters && !xs.cq_first) {
          xs.xthd_state.store(0, std::memory_order_release);
          pthread_cond_broadcast(&xs.wrt_end_cond);
          return;
        }
      }
    }
  }
}
