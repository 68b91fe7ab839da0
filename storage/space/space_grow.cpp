// Growth and file changes of tablespaces: append_data_space (one step, or
// a new file with auto_extend_dfile), append_sys_space, add_space_file,
// chg_space_file_attr and trunc_undo_space. See space.h.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "storage/block/block.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_check.h"
#include "storage/space/chunk_bmp.h"
#include "storage/space/space.h"

namespace {

bool name_eq(const char *a, const char *b) {
  if (cata_case_sensitive) return strcmp(a, b) == 0;
  return strcasecmp(a, b) == 0;
}

DataFile *last_file(Tablespace *ts) {
  DataFile *f = ts->files;
  while (f && f->next) f = f->next;
  return f;
}

bool bounded_full(const DataFile *f) { return f->max_size >= 1 && f->size >= f->max_size; }

Tablespace *find_locked(const char *name) {
  Tablespace *ts;
  {
    MutexLock lk(space_cata_lock);
    ts = find_tablespace(name);
  }
  if (!ts) zm_raise(ERROR, ERR_SPACE_NO_EXIST, name);
  return ts;
}

// Links a new file of `req` behind `last` (first when null) and records it
// in the control file before the bitmap hands out any of its chunks: a
// file the control file does not name is not opened at the next start,
// and whatever was put in it would be lost. When the save fails the file
// is unlinked and removed again and the error (47) raised. Its record stays
// in cata_mem: a block transfer may be walking the chain through it (it
// holds no counted block, so none reads from it).
void link_recorded(Tablespace *ts, DataFile *last, DataFile *f, TFile *req) REQUIRES(ts->mutex) {
  MutexLock sec(ctl_sec_lock);
  if (last)
    last->next = f;
  else
    ts->files = f;
  ++ts->file_count;
  try {
    save_ctl_all_held();
  } catch (ZMEx &) {
    if (last)
      last->next = nullptr;
    else
      ts->files = nullptr;
    --ts->file_count;
    close(f->fd);
    f->fd = -1;
    delete_files(req, 1);
    throw;
  }
}

// Opens the file a request just made; error 42 after removing it when it
// cannot be opened.
DataFile *open_made(Tablespace *ts, TFile *req) {
  DataFile *f = open_data_file(req->path, req->max_size, req->step, datafile_flags((int)ts->kind));
  if (!f) {
    delete_files(req, 1);
    zm_raise(ERROR, ERR_CRE_FILE);
  }
  return f;
}

// Adds a new file behind the last one with auto_extend_dfile.
bool add_ext_file(Tablespace *ts) REQUIRES(ts->mutex) {
  DataFile *last = last_file(ts);
  std::string dir = g_data_dir;
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  if (!check_db_dir(dir.c_str())) zm_raise(ERROR, ERR_CRE_DIR, dir.c_str());
  char path[1100];
  snprintf(path, sizeof path, "%sDATA%d_EXT%d.DBF", dir.c_str(), ts->kind_index + 1, ts->file_count + 1);
  if (check_path(path) == -1) return false;
  if (!bounded_full(last)) zm_raise(ERROR, ERR_LAST_FILE, last->path);
  TFile req = {path, last->max_size, last->step, last->step};
  if (req.step < 1) req.step = (int64_t)def_file_step_size * MB;
  if (req.size < 1) req.size = (int64_t)def_data_space_size * MB;
  make_space_file(&req);
  link_recorded(ts, last, open_made(ts, &req), &req);
  rebuild_space_bitmaps(ts);
  return true;
}

}  // namespace

bool append_data_space(Tablespace *ts) {
  DataFile *f = ts->files;
  while (f && !file_growable(f)) f = f->next;
  if (!f) {
    if (!auto_extend_dfile || ts->kind != SPACE_DATA) return false;
    DataFile *last = last_file(ts);
    if (!last) return false;
    if (last->size == last->max_size) return add_ext_file(ts);
    f = last;
  }
  int mb = 0;
  if (ts->kind == SPACE_TEMP && max_temp_space_size > 0) {
    if (f->size / MB >= max_temp_space_size) {
      reg_sys_trace("SPACE", "append temp dataspace failed,temp dataspace %s size %ldM exceed %ldM", f->path,
                    (long)(f->size / MB), (long)max_temp_space_size);
      return false;
    }
    // A step that would pass the limit stops at it: the limit is the
    // space's largest size, not the size past which it stops growing.
    if (f->size + f->step > (int64_t)max_temp_space_size * MB) mb = (int)max_temp_space_size;
  }
  if (append_data_file(ts, f, mb) == 0) return false;
  xlog_reg_append_space(ts->number, (int)ts->kind, f->size);
  rebuild_space_bitmaps(ts);
  return true;
}

bool append_sys_space(Tablespace *ts) {
  DataFile *f = ts->files;
  while (f && !((f->max_size > 0 && f->size < f->max_size) || f->max_size <= 0)) f = f->next;
  if (!f) return false;
  if (append_data_file(ts, f, 0) == 0) return false;
  build_space_ctl(ts);
  return true;
}

bool add_space_file(const char *space_name, TFile *req) {
  Tablespace *ts = find_locked(space_name);
  DataFile *last = last_file(ts);
  if (last && !bounded_full(last)) zm_raise(ERROR, ERR_LAST_FILE, last->path);
  if (req->step < 1) req->step = (int64_t)def_file_step_size * MB;
  if (req->size < 1) req->size = (int64_t)def_data_space_size * MB;
  make_space_file(req);
  MutexLock lk(ts->mutex);
  link_recorded(ts, last_file(ts), open_made(ts, req), req);
  rebuild_space_bitmaps(ts);
  return true;
}

bool chg_space_file_attr(const char *space_name, TFile *req) {
  Tablespace *ts = find_locked(space_name);
  {
    MutexLock lk(ts->mutex);
    DataFile *f = ts->files;
    while (f && !name_eq(f->path, req->path)) f = f->next;
    if (!f) zm_raise(ERROR, ERR_DFILE_NOT_EXIST, ts->name, req->path);
    if (f->next) zm_raise(ERROR, ERR_MODI_FILE_SIZE, req->path);
    chg_data_file_attr(ts, f, req);
    rebuild_space_bitmaps(ts);
  }
  save_ctl_all();
  return true;
}

bool trunc_undo_space(Tablespace *ts, int mb) {
  DataFile *f = ts->files;
  if (!f) return false;
  if ((int64_t)mb * (MB / g_blk_size) == f->block_count) return true;
  if ((int64_t)mb * MB < f->size)
    trunc_data_file(ts, f, mb);
  else
    append_data_file(ts, f, mb);
  f->block_count = (int32_t)(f->size / g_blk_size);
  ts->total_chunks = (int32_t)(f->size / g_chunk_size);
  return f->size / MB == mb;
}
