// The table of tablespaces: the table itself and the kinds' tables,
// finding a space by name, the numbering and the capacity count. See
// space_tab.h.
#include "storage/file/space_tab.h"

#include <cstring>

#include "base/setup.h"

// Defines the tables of tablespaces shared by all threads, with their counts and locks.
// init_space_mgr must run before any of the locks is taken; find_tablespace then scans the entries
// below all_space_num, and count_space_capacity derives a space's chunk total from its file chain.
std::atomic<Tablespace *> all_spaces[MAX_SPACES];
std::atomic<int32_t> all_space_num;
Mutex space_cata_lock = {PTHREAD_MUTEX_INITIALIZER};
Mutex data_cata_lock = {PTHREAD_MUTEX_INITIALIZER};
Mutex temp_cata_lock = {PTHREAD_MUTEX_INITIALIZER};
Mutex undo_cata_lock = {PTHREAD_MUTEX_INITIALIZER};
Tablespace *data_spaces[MAX_DATA_SPACES];
std::atomic<int32_t> data_space_num;
int32_t data_alloc_no;
Tablespace *temp_spaces[MAX_TEMP_SPACES];
std::atomic<int32_t> temp_space_num;
int32_t temp_alloc_no;
Tablespace *undo_spaces[MAX_UNDO_SPACES];
std::atomic<int32_t> undo_space_num;
Tablespace *sys_space;
int32_t sys_space_id;
Tablespace *undo_sys_space;
int32_t undo_sys_id = UNDO_SYS_ID;
const char *g_data_dir = "/DATA";

namespace {

// With case sensitivity off only ASCII letters are folded, so "data1" equals "DATA1" while every
// other byte must match exactly.
bool name_eq(const char *a, const char *b) {
  if (cata_case_sensitive) return strcmp(a, b) == 0;
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = (char)(x - 32);
    if (y >= 'a' && y <= 'z') y = (char)(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

}  // namespace

void init_space_mgr() {
  space_cata_lock.init();
  data_cata_lock.init();
  temp_cata_lock.init();
  undo_cata_lock.init();
}

void set_space_num(int32_t next) {
  MutexLock g(space_cata_lock);
  all_space_num = next;
}

int32_t blks_per_chunk() { return (int32_t)(g_chunk_size / g_blk_size); }

void count_space_capacity(Tablespace *ts) {
  int64_t bytes = 0;
  for (DataFile *f = ts->files; f; f = f->next) {
    f->block_count = (int32_t)(f->size / g_blk_size);
    bytes += (int64_t)f->block_count * g_blk_size;
    // Counting ends with the first file that is unbounded (max_size -1) or below its bound: with
    // file one at its max_size and file two below it, those two count and a third does not.
    if (!(f->size >= f->max_size && f->max_size != -1)) break;
  }
  ts->total_chunks = (int32_t)(bytes / g_chunk_size);
}

Tablespace *find_tablespace(const char *name) {
  for (int i = 0; i < all_space_num && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i];
    if (ts && name_eq(ts->name, name)) return ts;
  }
  return nullptr;
}
