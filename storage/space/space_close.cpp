// Syncing, dropping the cached blocks of, and closing all tablespaces:
// flush_all_spaces, yield_all_buffs and close_all_space. See space.h.
#include <unistd.h>

#include "runtime/log.h"
#include "runtime/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/block/buff_maint.h"
#include "storage/file_io.h"
#include "storage/space/space.h"
#include "storage/svc_if.h"

void flush_all_spaces() {
  pthread_mutex_lock(&space_cata_lock);
  for (int i = 0; i < all_space_num && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts) continue;
    bool trace = ts->kind == SPACE_DATA && (g_trace_print & 2);
    for (DataFile *f = ts->files; f; f = f->next) {
      if (trace) reg_sys_trace("FLUSH", "flush %s begin...", f->path);
      file_sync(f->fd);
      if (trace) reg_sys_trace("FLUSH", "flush end");
      usleep(5000);
    }
  }
  pthread_mutex_unlock(&space_cata_lock);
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

void close_all_space() {
  flush_all_buffs();
  pthread_mutex_lock(&space_cata_lock);
  for (int i = 0; i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (!ts) continue;
    for (DataFile *f = ts->files; f;) {
      DataFile *next = f->next;
      close_data_file(f);
      f = next;
    }
    pthread_mutex_destroy(&ts->mutex);
    if (ts->bitmap_counts) mc_free(cata_mem, ts->bitmap_counts);
    mc_free(cata_mem, ts->name);
    mc_free(cata_mem, ts);
    all_spaces[i] = nullptr;
  }
  all_space_num = 0;
  sys_space = nullptr;
  sys_space_id = 0;
  undo_sys_space = nullptr;
  data_space_num = temp_space_num = undo_space_num = 0;
  data_alloc_no = temp_alloc_no = 0;
  for (Tablespace *&t : data_spaces) t = nullptr;
  for (Tablespace *&t : temp_spaces) t = nullptr;
  for (Tablespace *&t : undo_spaces) t = nullptr;
  pthread_mutex_unlock(&space_cata_lock);
}
