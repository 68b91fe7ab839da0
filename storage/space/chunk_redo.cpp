// Replay of the bitmap redo records, kinds 0-4 (layouts in chunk_bmp.h).
// A missing space or one with the media-error mark counts as done.
// Kinds 1 and 2 apply only when the block's version is below the
// record's; they leave the version, the bitmap counts and free_chunks
// alone (check_all_spaces recounts after roll-forward).
#include <sys/stat.h>

#include <cstring>

#include "storage/block/buff.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"
#include "storage/space/chunk_bmp.h"
#include "storage/space/chunk_int.h"

namespace {

int32_t i32_at(const uint8_t *p, int off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}
uint64_t u64_at(const uint8_t *p, int off) {
  uint64_t v;
  memcpy(&v, p + off, 8);
  return v;
}

Tablespace *live_space(int32_t space) {
  if (space < 0 || space >= MAX_SPACES) return nullptr;
  Tablespace *ts = all_spaces[space];
  return ts && !ts->media_error ? ts : nullptr;
}

// Called with no buffer held (the space's mutex comes before buffer locks).
void set_counts(Tablespace *ts, int32_t j, int32_t units, int32_t free) {
  MutexLock lk(ts->mutex);
  ensure_bmp_counts(ts);
  if (j >= 0 && j < blks_per_chunk()) ts->bitmap_counts[j] = {units, free};
}

// Kinds 1 and 2: free units and one byte of the bit area.
bool replay_byte(const uint8_t *item, int free_off, int byte_off, int val_off) {
  Tablespace *ts = live_space(i32_at(item, 16));
  if (!ts) return true;
  int32_t area = g_blk_size - BMP_BITS_OFF;
  int32_t byte_ix = i32_at(item, byte_off);
  Buffer *b = lock_bmp_blk(ts, byte_ix / area, 0);
  if (blk_version(b->data) < u64_at(item, 8)) {
    bmp_set_free(b->data, i32_at(item, free_off));
    blk_bytes(b->data)[BMP_BITS_OFF + byte_ix % area] = item[val_off];
  }
  unlock_buff(b, 1, true);
  return true;
}

}  // namespace

bool redo_init_bmp_blk(const uint8_t *item) {
  Tablespace *ts = live_space(i32_at(item, 16));
  if (!ts) return true;
  int32_t j = i32_at(item, 20), units = i32_at(item, 24);
  Buffer *b = lock_bmp_blk(ts, j, BUFF_NEW);
  memset(b->data, 0, (size_t)g_blk_size);
  bmp_set_units(b->data, units);
  bmp_set_free(b->data, units);
  unlock_buff(b, 1, true);
  set_counts(ts, j, units, units);
  return true;
}

bool redo_alloc_chunk(const uint8_t *item) { return replay_byte(item, 20, 24, 28); }

bool redo_free_chunk(const uint8_t *item) { return replay_byte(item, 24, 28, 32); }

bool redo_append_chunk(const uint8_t *item) {
  Tablespace *ts = live_space(i32_at(item, 16));
  if (!ts) return true;
  int32_t j = i32_at(item, 20);
  Buffer *b = lock_bmp_blk(ts, j, 0);
  bool apply = blk_version(b->data) < u64_at(item, 8);
  if (apply) {
    bmp_set_units(b->data, i32_at(item, 24));
    bmp_set_free(b->data, i32_at(item, 28));
  }
  unlock_buff(b, 1, true);
  if (apply) set_counts(ts, j, i32_at(item, 24), i32_at(item, 28));
  return true;
}

bool redo_append_space(const uint8_t *item) {
  if (i32_at(item, 20) == SPACE_TEMP) return true;
  Tablespace *ts = live_space(i32_at(item, 16));
  if (!ts) return true;
  int64_t want;
  memcpy(&want, item + 24, 8);
  DataFile *f = ts->files;
  while (f && !file_growable(f)) f = f->next;
  struct stat st;
  if (!f) {
    // A growth that took the file to its limit left no growable file. The
    // growth was synced before it was logged, so a file as large as the
    // record says holds it; only when none is, the file is out of reach.
    for (DataFile *g = ts->files; g; g = g->next)
      if (fstat(g->fd, &st) == 0 && st.st_size >= want) return true;
    return false;
  }
  if (fstat(f->fd, &st) == 0 && st.st_size >= want) return true;
  // A growth that cannot be made again leaves later replayed blocks with
  // no place: the replay fails.
  bool grown = zm_append_file(f->fd, want) == 0;
  if (fstat(f->fd, &st) == 0) f->size = st.st_size;
  f->block_count = (int32_t)(f->size / g_blk_size);
  return sync_space_file(ts, f) && grown && f->size >= want;
}
