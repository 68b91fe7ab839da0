// Syncing, dropping the cached blocks of, and closing all tablespaces:
// flush_all_spaces, sync_space_file and its record of failed syncs,
// yield_all_buffs and close_all_space. See space.h.
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/block/buff_maint.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"
#include "storage/svc_if.h"

namespace {

// Count of failed data-file syncs and the first failed space; written by
// any thread that syncs, read by checkpoints (relaxed: the count only
// grows, and the checkpoint reads it after its own syncs returned).
std::atomic<int32_t> sync_fail_num{0};
std::atomic<uint32_t> sync_fail_space{0};

}  // namespace

bool sync_space_file(const Tablespace *ts, DataFile *f) {
  if (file_sync(f->fd) == 0) return true;
  int err = errno;
  uint32_t space = ts ? ts->number : 0;
  // Temporary contents are rebuilt at every start; nothing to keep.
  if ((!ts || ts->kind != SPACE_TEMP) && sync_fail_num.fetch_add(1, std::memory_order_relaxed) == 0)
    sync_fail_space.store(space, std::memory_order_relaxed);
  reg_sys_trace("IO_ERR", "sync error(%d) space:%u,file:%s", err, space, f->path);
  report_space_error(space, 0);
  return false;
}

int32_t space_sync_failed(uint32_t *space) {
  int32_t n = sync_fail_num.load(std::memory_order_relaxed);
  if (n && space) *space = sync_fail_space.load(std::memory_order_relaxed);
  return n;
}

bool flush_all_spaces() {
  bool ok = true;
  MutexLock lk(space_cata_lock);
  for (int i = 0; i < all_space_num && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts) continue;
    bool trace = ts->kind == SPACE_DATA && (g_trace_print & 2);
    for (DataFile *f = ts->files; f; f = f->next) {
      if (trace) reg_sys_trace("FLUSH", "flush %s begin...", f->path);
      if (!sync_space_file(ts, f)) ok = false;
      if (trace) reg_sys_trace("FLUSH", "flush end");
      usleep(5000);
    }
  }
  return ok;
}

void yield_all_buffs() {
  int32_t bpc = blks_per_chunk();
  for (int i = 0; i < all_space_num && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts) continue;
    int64_t blocks = (int64_t)ts->total_chunks * bpc;
    for (int64_t b = 0; b < blocks; ++b) yield_buff((uint32_t)i, (uint32_t)b);
  }
}

namespace {

// Empties a kind's table: the count first, then the entries.
void clear_kind([[maybe_unused]] Mutex &lock, Tablespace **tab, int n, std::atomic<int32_t> &num,
                int32_t *alloc_no) REQUIRES(lock) {
  num = 0;
  for (int i = 0; i < n; ++i) tab[i] = nullptr;
  if (alloc_no) *alloc_no = 0;
}

// Frees a space no other thread can reach any more: its guarded fields
// are read without its mutex.
void free_space(Tablespace *ts) NO_THREAD_SAFETY_ANALYSIS {
  for (DataFile *f = ts->files; f;) {
    DataFile *next = f->next;
    close_data_file(f);
    f = next;
  }
  ts->mutex.destroy();
  if (ts->bitmap_counts) mc_free(cata_mem, ts->bitmap_counts);
  mc_free(cata_mem, ts->name);
  mc_free(cata_mem, ts);
}

}  // namespace

// Runs when nothing else uses the spaces (shutdown, restore, tests).
void close_all_space() {
  flush_all_buffs();
  {
    MutexLock lk(data_cata_lock);
    clear_kind(data_cata_lock, data_spaces, MAX_DATA_SPACES, data_space_num, &data_alloc_no);
  }
  {
    MutexLock lk(temp_cata_lock);
    clear_kind(temp_cata_lock, temp_spaces, MAX_TEMP_SPACES, temp_space_num, &temp_alloc_no);
  }
  {
    MutexLock lk(undo_cata_lock);
    clear_kind(undo_cata_lock, undo_spaces, MAX_UNDO_SPACES, undo_space_num, nullptr);
  }
  MutexLock lk(space_cata_lock);
  for (int i = 0; i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i].exchange(nullptr);
    if (ts) free_space(ts);
  }
  all_space_num = 0;
  sys_space = nullptr;
  sys_space_id = 0;
  undo_sys_space = nullptr;
  // The failures belonged to the files just closed; spaces opened again
  // start after the replay that covers them.
  sync_fail_num.store(0, std::memory_order_relaxed);
}
