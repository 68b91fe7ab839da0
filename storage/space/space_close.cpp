// Dropping the cached blocks of, and closing all tablespaces:
// yield_all_buffs and close_all_space. See space.h.
#include "base/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/block/buff_maint.h"
#include "storage/space/space.h"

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
  clear_space_sync_failed();
}
