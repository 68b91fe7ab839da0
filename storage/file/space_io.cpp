// Positioned block transfers of tablespaces (get_blk_fpos, read_blk,
// write_blk) and the media-error report of a failed transfer. No lock is
// taken: spaces stay while the server runs and a file chain only grows at
// its end. A transfer is a success only when every byte moved.
#include <cerrno>
#include <cstring>

#include "runtime/event_center.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "storage/file/file_check.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"

namespace {

Tablespace *usable(int space) {
  if (space < 0 || space >= MAX_SPACES) return nullptr;
  Tablespace *ts = all_spaces[space];
  return ts && !ts->media_error ? ts : nullptr;
}

// The file holding block `blk` and the block's byte offset in it.
DataFile *locate(Tablespace *ts, int blk, int64_t *off) {
  if (blk < 0) return nullptr;
  int64_t left = blk;
  for (DataFile *f = ts->files; f; f = f->next) {
    if (left < f->block_count) {
      *off = left * g_blk_size;
      return f;
    }
    left -= f->block_count;
  }
  return nullptr;
}

}  // namespace

DataFile *get_blk_file(int space, int blk, int64_t *off) {
  *off = 0;
  Tablespace *ts = usable(space);
  return ts ? locate(ts, blk, off) : nullptr;
}

int64_t get_blk_fpos(int space, int blk, int *fd) {
  *fd = -1;
  int64_t off = 0;
  DataFile *f = get_blk_file(space, blk, &off);
  if (!f) return 0;
  *fd = f->fd;
  return off;
}

bool sync_blk_file(int space, int blk) {
  Tablespace *ts = usable(space);
  int64_t off = 0;
  DataFile *f = ts ? locate(ts, blk, &off) : nullptr;
  return !f || sync_space_file(ts, f);
}

bool read_blk(int space, int blk, void *buf, int size) {
  Tablespace *ts = usable(space);
  int64_t off = 0;
  DataFile *f = ts ? locate(ts, blk, &off) : nullptr;
  if (!f) return false;
  ssize_t got = 0;
  if (file_read_full(f->fd, buf, (size_t)size, off, &got)) return true;
  reg_sys_trace("IO_ERR", "read error(size:%ld,ret:%d)space:%d,blk:%d,file:%s,off:%ld", (long)size,
                (int)got, space, blk, f->path, (long)off);
  report_space_error((uint32_t)space, (uint32_t)blk);
  return false;
}

bool write_blk(int space, int blk, const void *data, int len) {
  Tablespace *ts = usable(space);
  int64_t off = 0;
  DataFile *f = ts ? locate(ts, blk, &off) : nullptr;
  if (!f) return false;
  data_file_wr_begin(f);
  bool ok = file_write_full(f->fd, data, (size_t)len, off);
  data_file_wr_end(f);
  if (ok) return true;
  reg_sys_trace("IO_ERR", "write error(size:%ld)space:%d,blk:%d,file:%s,off:%ld", (long)len, space, blk,
                f->path, (long)off);
  report_space_error((uint32_t)space, (uint32_t)blk);
  return false;
}

bool note_space_full(uint32_t space, int err) {
  if (err != ENOSPC && err != EDQUOT && err != EFBIG) return false;
  Tablespace *ts = usable((int)space);
  if (!ts || ts->kind != SPACE_TEMP) return false;
  if (!ts->ran_full.exchange(1, std::memory_order_relaxed))
    reg_sys_trace("IO_ERR", "temp dataspace %s full(%d): spill blocks lost", ts->name, err);
  return true;
}

bool space_ran_full(uint32_t space) {
  if (space >= MAX_SPACES) return false;
  Tablespace *ts = all_spaces[space];
  return ts && ts->ran_full.load(std::memory_order_relaxed);
}

void report_space_error(uint32_t space, uint32_t blk) {
  // A missing or condemned space has nothing left to report.
  Tablespace *ts = usable((int)space);
  if (!ts) return;
  // A block that no file holds (a write the pool could not place) is
  // reported too; there is then no path to check.
  int64_t off = 0;
  DataFile *f = locate(ts, (int)blk, &off);
  SysEvent ev;
  memset(&ev, 0, sizeof ev);
  bool whole = ioerr_report_mode != 0 || (int64_t)blk < blks_per_chunk() ||
               (f && check_path_error(f->path) != 0);
  ev.kind = whole ? EV_SPACE_ERROR : EV_BLOCK_ERROR;
  ev.op[0] = (int32_t)space;
  ev.op[1] = (int32_t)blk;
  report_event(ev);
}
