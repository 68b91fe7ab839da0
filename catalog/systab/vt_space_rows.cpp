// SYS_TABLESPACES and SYS_DATAFILES (vt_storage.h).
#include <cstdint>
#include <functional>

#include "base/mutex.h"
#include "catalog/systab/vt_row.h"
#include "catalog/systab/vt_storage.h"
#include "runtime/sys_state.h"
#include "storage/file/data_file.h"
#include "storage/file/space_tab.h"

namespace {

constexpr int64_t MIB = 1024 * 1024;

const char *space_type_name(uint32_t kind) {
  switch (kind) {
    case SPACE_GSYS: return "GSYS_SPACE";
    case SPACE_LSYS: return "LSYS_SPACE";
    case SPACE_DATA: return "DATA_SPACE";
    case SPACE_UNDO: return "UNDO_SPACE";
    case SPACE_USYS: return "USYS_SPACE";
    // SPACE_TEMP lands here, and so does any kind without a case of its own.
    default: return "TEMP_SPACE";
  }
}

bool has_bitmap(uint32_t kind) { return kind == SPACE_DATA || kind == SPACE_TEMP; }

// Calls fn for every tablespace in use, the space catalog locked around.
void each_space(const std::function<void(Tablespace *)> &fn) {
  // Held while `fn` runs, so rows are built and appended under it. A space's own mutex is taken
  // inside it, which fixes the order: catalog lock first, then space.
  MutexLock g(space_cata_lock);
  int n = all_space_num.load();
  for (int i = 0; i < n && i < MAX_SPACES; ++i) {
    Tablespace *ts = all_spaces[i].load();
    if (ts != nullptr) fn(ts);
  }
}

}  // namespace

int64_t sys_spaces_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_TABLESPACES");
  each_space([&](Tablespace *ts) {
    int64_t free_chunks = 0;
    // Kinds other than data and temp skip the mutex and report 0 free chunks. For those two, the
    // mutex covers just this read and is released before the row is built.
    if (has_bitmap(ts->kind)) {
      MutexLock m(ts->mutex);
      free_chunks = ts->free_chunks;
    }
    r.i4("NODEID", my_node_id);
    r.i4("SPACE_ID", ts->number);
    r.str("SPACE_NAME", ts->name);
    r.i4("DATAFILE_NUM", ts->file_count);
    r.str("SPACE_TYPE", space_type_name(ts->kind));
    r.boolean("MEDIA_ERROR", ts->media_error.load(std::memory_order_relaxed) != 0);
    r.i8("TOTAL_CHUNK_NUM", ts->total_chunks.load(std::memory_order_relaxed));
    r.i8("FREE_CHUNK_NUM", free_chunks);
    r.emit();
  });
  return r.rows();
}

int64_t sys_dfile_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_DATAFILES");
  each_space([&](Tablespace *ts) {
    // The file number is the position in the space's chain, from 1, and is not read from the file.
    // A space without files gives no rows.
    int no = 1;
    for (DataFile *f = ts->files; f; f = f->next.load(), ++no) {
      int64_t max = f->max_size.load(std::memory_order_relaxed);
      r.i4("NODEID", my_node_id);
      r.i4("SPACE_ID", ts->number);
      r.str("PATH", f->path);
      r.i4("FILE_NO", no);
      // Zero and negative limits pass through undivided: -1 stays -1, where the division would
      // turn it into 0. A limit of 10485760 bytes shows as 10.
      r.i8("MAX_SIZE", max >= 1 ? max / MIB : max);
      // Whole MiB, rounded down: a step of 1572864 bytes shows as 1.
      r.i4("STEP_SIZE", (int32_t)(f->step.load(std::memory_order_relaxed) / MIB));
      r.i8("CURR_SIZE", f->size.load(std::memory_order_relaxed) / MIB);
      r.emit();
    }
  });
  return r.rows();
}
