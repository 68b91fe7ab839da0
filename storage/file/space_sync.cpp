// Syncing the data files of tablespaces: flush_all_spaces, sync_space_file
// and its record of failed syncs. See space_tab.h.
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"
#include "storage/svc_if.h"

namespace {

// Count of failed data-file syncs and the first failed space; written by
// any thread that syncs, read by checkpoints (relaxed: the count only
// grows, and the checkpoint reads it after its own syncs returned).
std::atomic<int32_t> sync_fail_num{0};
std::atomic<uint32_t> sync_fail_space{0};
// Full syncs begun and the last that synced every file (acquire/release:
// a reader that sees a number done sees the syncs behind it done).
std::atomic<uint64_t> full_begun{0};
std::atomic<uint64_t> full_done{0};
// Set and cleared by the start-up thread, read by any flusher (relaxed: a
// flusher that still sees it set only syncs later than it could).
std::atomic<bool> creating{false};

// Every data file of every space, in order.
template <typename Fn>
void each_space_file(Fn fn) REQUIRES(space_cata_lock) {
  for (int i = 0; i < all_space_num && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts) continue;
    for (DataFile *f = ts->files; f; f = f->next) fn(ts, f);
  }
}

}  // namespace

bool sync_space_file(const Tablespace *ts, DataFile *f) {
  if (file_sync(f->fd) == 0) return true;
  space_sync_lost(ts, f, errno);
  return false;
}

void space_sync_lost(const Tablespace *ts, DataFile *f, int err) {
  uint32_t space = ts ? ts->number : 0;
  // Temporary contents are rebuilt at every start; nothing to keep.
  if ((!ts || ts->kind != SPACE_TEMP) && sync_fail_num.fetch_add(1, std::memory_order_relaxed) == 0)
    sync_fail_space.store(space, std::memory_order_relaxed);
  reg_sys_trace("IO_ERR", "sync error(%d) space:%u,file:%s", err, space, f->path);
  report_space_error(space, 0);
}

int32_t space_sync_failed(uint32_t *space) {
  int32_t n = sync_fail_num.load(std::memory_order_relaxed);
  if (n && space) *space = sync_fail_space.load(std::memory_order_relaxed);
  return n;
}

void spaces_set_creating(bool on) { creating.store(on, std::memory_order_relaxed); }

bool flush_all_spaces() {
  bool ok = true;
  MutexLock lk(space_cata_lock);
  if (creating.load(std::memory_order_relaxed)) {
    each_space_file([](const Tablespace *, DataFile *f) { file_start_writeback(f->fd); });
    return true;
  }
  const uint64_t gen = full_begun.fetch_add(1, std::memory_order_acq_rel) + 1;
  const bool serving = sys_state.load(std::memory_order_acquire) == 1 && !g_b_exiting.load(std::memory_order_acquire);
  // While the server starts or stops nothing else needs the disk: every
  // file's write-back is started first, so that the syncs overlap.
  if (!serving) each_space_file([](const Tablespace *, DataFile *f) { file_start_writeback(f->fd); });
  each_space_file([&](const Tablespace *ts, DataFile *f) {
    bool trace = ts->kind == SPACE_DATA && (g_trace_print & 2);
    if (trace) reg_sys_trace("FLUSH", "flush %s begin...", f->path);
    if (!sync_space_file(ts, f)) ok = false;
    if (trace) reg_sys_trace("FLUSH", "flush end");
    // The pause leaves the disk to the running work between syncs; while
    // the server starts or stops no such work runs, and it only delays.
    if (serving) usleep(5000);
  });
  if (ok) full_done.store(gen, std::memory_order_release);
  return ok;
}

uint64_t space_full_syncs_begun() { return full_begun.load(std::memory_order_acquire); }
uint64_t space_full_sync_done() { return full_done.load(std::memory_order_acquire); }

void clear_space_sync_failed() { sync_fail_num.store(0, std::memory_order_relaxed); }
