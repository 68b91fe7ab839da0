// Creating, opening, growing, shrinking, changing and closing data files;
// see data_file.h.
#include "storage/file/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "storage/file/db_create.h"
#include "storage/file/file_io.h"
#include "storage/file/space_tab.h"

int32_t g_blk_size = 8192;

namespace {

bool to_os(const char *db_path, std::string &out) {
  char *os = db_path ? db_path_to_os_path(db_path) : nullptr;
  if (!os) return false;
  out = os;
  mc_free(mc_owner(os), os);
  return true;
}

int64_t file_size(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

int64_t round_unit(int64_t v) { return v / FILE_UNIT * FILE_UNIT; }

// Writes zeros from `from` to `to` in blocks of g_blk_size, the last
// write the remainder; false when a write moved nothing.
bool zero_fill(int fd, int64_t from, int64_t to) {
  static const char zeros[65536] = {};
  int64_t at = from;
  while (at < to) {
    int64_t n = to - at < g_blk_size ? to - at : g_blk_size;
    ssize_t w = file_ops.pwrite(fd, zeros, (size_t)n, (off_t)at);
    if (w < 0 && errno == EINTR) continue;
    if (w < 1) return false;
    at += w;
  }
  return true;
}

// Creates one normalised file and syncs it. Its blocks are reserved by
// fallocate (reading as zeros) in either case, so that no block written
// into it later can find the disk full: a write-back that fails stops the
// node, while the statement that made the file can be told no. Where the
// file system cannot allocate, `fill` writes the zeros; without it only the
// length is set, and the file stays sparse there. Raises after removing it
// on failure. A first start's creation records the file before making it,
// and syncs it with all the others at its end.
void create_one(const TFile &f, bool fill) {
  std::string os;
  if (!to_os(f.path, os)) zm_raise(ERROR, ERR_PATH);
  struct stat st;
  if (lstat(os.c_str(), &st) == 0) zm_raise(ERROR, ERR_FILE_EXIST, f.path);
  note_db_file(os.c_str());
  int fd = file_ops.open(os.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOATIME, 0660);
  if (fd < 0) zm_raise(ERROR, ERR_CRE_FILE);
  if (f.size != 0) {
    int got = file_allocate(fd, f.size);
    bool ok = got == 0 || (got == 1 && file_ops.ftruncate(fd, (off_t)f.size) == 0 &&
                           (!fill || zero_fill(fd, 0, f.size)));
    ok = ok && (in_db_create() || file_sync(fd) == 0);
    if (!ok) {
      int err = errno;
      close(fd);
      file_ops.unlink(os.c_str());
      reg_sys_trace("APPEND_FILE", "datafile:%s of %ld bytes could not be made(%d)", f.path, (long)f.size, err);
      zm_raise(ERROR, ERR_DISK_SPACE);
    }
  }
  close(fd);
}

// Grows `file` (of `old` bytes, -1 when its size could not be read) to
// `target` bytes and syncs it; false when it did not fully reach the disk.
// Such a growth is none: no redo record covers a system space's growth,
// and a size taken for durable would hand out blocks a crash can take
// away. The file goes back to its old length and its recorded size stays.
// The file's earlier writes reach the disk first: a failure there is a
// lost block write of the space, charged as any failed sync.
bool grow_file(const Tablespace *ts, DataFile *file, int64_t old, int64_t target) {
  const bool idle = file->wr_busy.load() == 0;
  const uint64_t issued = file->wr_issued.load();
  if (old >= 0 && !sync_space_file(ts, file)) return false;
  int64_t now = -1;
  bool synced = true;
  // A temporary space stays sparse: its spill blocks that find the disk
  // full are lost to the statement reading them back (error 974), never
  // a media error, and its contents do not outlive the run.
  const bool reserve = !ts || ts->kind != SPACE_TEMP;
  if (old < 0 || zm_append_file(file->fd, target, reserve) != 0 || !(synced = file_sync(file->fd) == 0) ||
      (now = file_size(file->fd)) < 0) {
    int err = errno;
    bool back = old >= 0 && file_ops.ftruncate(file->fd, (off_t)old) == 0;
    reg_sys_trace("APPEND_FILE", "datafile:%s of space %u append to %ld failed(%d)", file->path,
                  ts ? ts->number : 0u, (long)target, err);
    if (!synced) {
      // Only the growth's zeros were unsynced when no block write was in
      // flight or issued since the sync above: the file, back at its old
      // length and synced, then holds nothing a checkpoint could miss.
      // Otherwise a written block may be lost with the failed sync.
      bool clean = back && idle && file->wr_issued.load() == issued && file_sync(file->fd) == 0;
      if (!clean) space_sync_lost(ts, file, err);
    }
    return false;
  }
  file->size = now;
  file->block_count = (int32_t)(file->size / g_blk_size);
  return true;
}

}  // namespace

void init_datafile_mgr() {}

int datafile_flags(int space_kind) {
  int flags = g_datafile_flag;
  if ((space_kind == 0 || space_kind == 1) && catalog_write_through == 2) flags |= O_DSYNC;
  return flags;
}

int create_data_files(TFile *files, int n) {
  int made = 0;
  try {
    for (int i = 0; i < n; ++i) {
      TFile &f = files[i];
      if (f.size < 0) f.size = (int64_t)def_data_space_size * MB;
      if (f.size < FILE_UNIT) {
        f.size = FILE_UNIT;
        if (f.max_size > 0 && f.max_size < FILE_UNIT) zm_raise(ERROR, ERR_FILE_TOO_SMALL, f.path);
      } else {
        f.size = round_unit(f.size);
      }
      if (f.step < 0) f.step = (int64_t)def_file_step_size * MB;
      f.step = f.step >= FILE_UNIT ? round_unit(f.step) : FILE_UNIT;
      create_one(f, true);
      ++made;
    }
    // The files are in their folders only once the folders are synced;
    // the caller records them (the control file) right after. A folder a
    // creation made is in its parent the same way. A first start's
    // creation syncs them at its end.
    if (in_db_create()) return made;
    std::set<std::string> dirs;
    for (int i = 0; i < made; ++i) {
      std::string os;
      if (!to_os(files[i].path, os)) zm_raise(ERROR, ERR_PATH);
      dirs.insert(file_dir_of(os));
      dirs.insert(file_dir_of(file_dir_of(os)));
    }
    for (const std::string &d : dirs)
      if (file_sync_dir(d.c_str()) != 0) {
        reg_sys_trace("IO_ERR", "sync of directory %s failed(%d)", d.c_str(), errno);
        zm_raise(ERROR, ERR_DISK_SPACE);
      }
  } catch (ZMEx &) {
    delete_files(files, made);
    throw;
  }
  return made;
}

DataFile *open_data_file(const char *path, int64_t max_size, int64_t step, int extra_flags) {
  std::string os;
  if (!to_os(path, os)) return nullptr;
  int fd = open(os.c_str(), O_RDWR | O_NOATIME | extra_flags);
  if (fd <= 0) {
    if (fd == 0) close(fd);
    return nullptr;
  }
  DataFile *f = (DataFile *)mc_alloc0(cata_mem, sizeof(DataFile));
  f->path = mc_strdup(cata_mem, path);
  f->fd = fd;
  f->size = file_size(fd);
  f->max_size = max_size;
  f->step = step;
  return f;
}

int zm_append_file(int fd, int64_t new_size, bool reserve) {
  int64_t cur = file_size(fd);
  if (cur < 0) return -1;
  if (new_size <= cur) return 0;
  if (new_size - cur > 128 * MB && data_file_append_mode != 0) {
    // No zeros written, but the room is taken all the same (see
    // create_one); a file system that cannot allocate gets the length
    // alone, sparse.
    int got = reserve ? file_allocate(fd, new_size) : 1;
    if (got == 1) return file_ops.ftruncate(fd, (off_t)new_size) == 0 ? 0 : -1;
    return got == 0 ? 0 : -1;
  }
  // Otherwise the room is taken as zeros would take it, by fallocate,
  // reading as zeros, without writing them (a new store's chunk would
  // otherwise cost its megabytes of writes); zeros are written only where
  // the file system cannot allocate.
  for (;;) {
    if (file_ops.fallocate(fd, 0, (off_t)cur, (off_t)(new_size - cur)) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    break;
  }
  return zero_fill(fd, cur, new_size) ? 0 : -1;
}

int64_t append_data_file(const Tablespace *ts, DataFile *file, int mb) {
  int64_t old = file_size(file->fd);
  int64_t target = mb > 0 ? (int64_t)mb * MB : old + file->step;
  if (file->max_size > 0) {
    if (file->size >= file->max_size) return 0;
    if (target > file->max_size) target = file->max_size;
  }
  if (!grow_file(ts, file, old, target)) return 0;
  int64_t added = file->size - old;
  if (added < file->step)
    reg_sys_trace("APPEND_FILE", "datafile:%s append insufficient  extended size %ld", file->path,
                  (long)added);
  return added;
}

bool trunc_data_file(const Tablespace *ts, DataFile *file, int mb) {
  bool ok = file_ops.ftruncate(file->fd, (off_t)((int64_t)mb * MB)) == 0;
  if (!ok) reg_sys_trace("IO_ERR", "datafile:%s set size to %d MB failed(%d)", file->path, mb, errno);
  file->size = file_size(file->fd);
  file->block_count = (int32_t)(file->size / g_blk_size);
  return sync_space_file(ts, file) && ok;
}

bool chg_data_file_attr(const Tablespace *ts, DataFile *file, const TFile *req) {
  // A size the disk cannot hold is refused, not taken in part: the space
  // would count chunks the file does not have.
  if (req->size > file->size && !grow_file(ts, file, file_size(file->fd), req->size))
    zm_raise(ERROR, ERR_DISK_SPACE);
  const int64_t size = file->size;
  if (req->max_size < 0)
    file->max_size = -1;
  else if (req->max_size > 0)
    file->max_size = req->max_size > size ? req->max_size : size;
  else if (file->max_size > 0 && size > file->max_size)
    file->max_size = size;
  if (req->step >= 0) file->step = req->step;
  return true;
}

void close_data_file(DataFile *file) {
  if (!file) return;
  if (file->fd > 0) close(file->fd);
  mc_free(cata_mem, file->path);
  mc_free(cata_mem, file);
}

void make_space_file(const TFile *req) {
  create_one(*req, false);
  // The caller records the file in the control file next: it must be in
  // its folder first.
  std::string os;
  if (!to_os(req->path, os)) zm_raise(ERROR, ERR_PATH);
  if (file_sync_dir_of(os) != 0) {
    reg_sys_trace("IO_ERR", "sync of directory %s failed(%d)", file_dir_of(os).c_str(), errno);
    file_ops.unlink(os.c_str());
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
}

void delete_files(TFile *files, int n) {
  for (int i = 0; i < n; ++i) {
    std::string os;
    if (to_os(files[i].path, os)) file_ops.unlink(os.c_str());
  }
}
