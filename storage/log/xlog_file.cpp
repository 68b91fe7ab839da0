// The redo files: names, creation for a new database, opening at a start,
// the clean close, the change of the file size, and loading an x-buffer's
// bytes from a live redo file or from the archive. See xlog.h.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "storage/file/ctl_file.h"
#include "storage/file/db_create.h"
#include "storage/file/file_io.h"
#include "storage/log/xlog_int.h"
#include "storage/redo_if.h"

const char *g_redo_dir = "/REDO";

namespace {

constexpr int64_t MIB = 1048576;

int redo_flags() { return (g_redo_file_flag & 0x1000) ? O_DSYNC : 0; }

void drop_files(int n, char paths[2][1024], int fds[2]) {
  for (int i = 0; i < n; ++i) {
    if (fds[i] >= 0) close(fds[i]);
    fds[i] = -1;
    file_ops.unlink(paths[i]);
  }
}

// Makes the two descriptors the log's (before the writer starts).
void install_files(const int fds[2]) {
  WriteLock g(xs.xfile_lock);
  xs.xlog_hfile[0] = fds[0];
  xs.xlog_hfile[1] = fds[1];
}

// A file still under its redo name. Mode 2 renames a file into the archive
// as soon as it is filled, so there only the current one is live.
bool live_file(uint64_t f) {
  if (!log_archive_mode) return true;
  uint64_t cur = (uint64_t)(uint32_t)g_ctl_var.last_xfn;
  return f == cur || (f + 1 == cur && log_archive_mode != 2);
}

// The archive descriptor of file f, opened when needed. May raise (the
// path).
int arch_fd(uint64_t f) REQUIRES(xs.arch_rd_lock) {
  if (xs.curr_arch_fn == (int32_t)f && xs.curr_arch_hfile >= 0) return xs.curr_arch_hfile;
  if (xs.curr_arch_hfile >= 0) close(xs.curr_arch_hfile);
  xs.curr_arch_hfile = -1;
  xs.curr_arch_fn = -1;
  char *p = build_arch_path(log_archive_mode, (int)f);
  int fd = open(p, O_RDWR);
  mc_free(mc_owner(p), p);
  if (fd < 0) {
    p = build_redo_path(log_archive_mode, (int64_t)f);
    fd = open(p, O_RDWR);
    mc_free(mc_owner(p), p);
  }
  if (fd >= 0) {
    xs.curr_arch_hfile = fd;
    xs.curr_arch_fn = (int32_t)f;
  }
  return fd;
}

uint64_t redo_flush_door(uint64_t pos) { return flush_redo_log(pos); }

bool redo_durable_door(uint64_t pos) {
  if (xlog_failed.load(std::memory_order_acquire)) return false;
  // A block of a database being created is never read back after a crash
  // (it is made anew), and the creation flushes the whole log before it
  // counts as made: its writes need not wait for the log.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (xlog_creating_db.load(std::memory_order_relaxed)) return true;
  try {
    flush_redo_log(pos);
  } catch (ZMEx &) {
    return false;
  }
  return true;
}

}  // namespace

bool redo_log_open() { return (xs.xthd_state.load(std::memory_order_acquire) & 1) != 0; }

void form_xpath(char *buf, int idx) {
  char db[256];
  snprintf(db, sizeof db, "%s/REDO%d.LOG", g_redo_dir, idx + 1);
  char *os = db_path_to_os_path(db);
  if (!os) zm_raise(ERROR, ERR_PATH, db);
  snprintf(buf, 1024, "%s", os);
  mc_free(mc_owner(os), os);
}

char *build_redo_path(int, int64_t file_no) {
  char *dir = db_path_to_os_path("/ARCH");
  if (!dir) zm_raise(ERROR, ERR_PATH, "/ARCH");
  char name[64];
  snprintf(name, sizeof name, "/REDO%d.LOG", (int)(file_no % 2) + 1);
  size_t n = strlen(dir) + strlen(name) + 1;
  char *p = (char *)mc_alloc(curr_mem(), (uint32_t)n);
  snprintf(p, n, "%s%s", dir, name);
  mc_free(mc_owner(dir), dir);
  return p;
}

int open_redo_file(const char *path, bool create) {
  int flags = O_RDWR | redo_flags() | (create ? O_CREAT | O_TRUNC : 0);
  int fd = file_ops.open(path, flags | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = file_ops.open(path, flags, 0660);
  return fd;
}

void start_writer() {
  // Nothing before the position the log starts or resumes at is needed:
  // a new log, or the checkpoint position a start opens at.
  xlog_chkpt_moved(xlog_put_pos.load(std::memory_order_relaxed));
  xs.stop_passes.store(0, std::memory_order_relaxed);
  xs.xthd_state.store(1, std::memory_order_release);
  // A post left by an earlier writer whose start was not waited for.
  thd_sem_drain(&xs.wrt_up_sema);
  int err = 0;
  begin_thread(THD_XLOG_WRITE, 0, &err);
  if (err) {
    xs.xthd_state.store(0, std::memory_order_release);
    zm_raise(SYSEX, 172);
  }
  set_redo_if({reg_redo_item, redo_flush_door, redo_durable_door, xlog_wait_room});
  // The writer serves requests posted before it runs as well; the wait
  // only gives it its first turn, and ends as soon as it has it.
  thd_sem_wait_ms(&xs.wrt_up_sema, 10);
}

void create_redo_log() {
  const int64_t size = (int64_t)def_redo_file_size * MIB;
  x_file_size.store(size, std::memory_order_relaxed);
  char paths[2][1024];
  int fds[2] = {-1, -1};
  // A new database starts from empty files, whatever an older one left.
  // Their blocks are reserved now (reads give zeros), so the writer never
  // waits on the file system's allocation; the length alone is set where
  // it cannot allocate. Synced (by a first start's creation at its end,
  // with every file it made): a later start checks both sizes.
  for (int i = 0; i < 2; ++i) {
    try {
      form_xpath(paths[i], i);
      note_db_file(paths[i]);
    } catch (ZMEx &) {
      drop_files(i, paths, fds);
      throw;
    }
    fds[i] = open_redo_file(paths[i], true);
    if (fds[i] < 0) {
      drop_files(i, paths, fds);
      zm_raise(ERROR, ERR_CRE_FILE);
    }
    int fd = fds[i];
    int got = file_allocate(fd, size);
    if (got < 0 || (got == 1 && file_ops.ftruncate(fd, (off_t)size) != 0) ||
        (!in_db_create() && file_sync(fd) != 0)) {
      reg_sys_trace("REDO_ERR", "making redo file %s failed(%d)", paths[i], errno);
      drop_files(i + 1, paths, fds);
      zm_raise(ERROR, got < 0 ? ERR_DISK_SPACE : ERR_CRE_FILE);
    }
  }
  install_files(fds);
  xs.write_through = redo_flags() != 0;
  xlog_put_pos.store(0, std::memory_order_relaxed);
  xlog_wrt_pos.store(0, std::memory_order_relaxed);
  xlog_failed.store(0, std::memory_order_relaxed);
  g_ctl_var.last_xfn = 0;
  {
    MutexLock g(xs.x_reg_lock);
    reset_write_queue(0);
  }
  start_writer();
}

void open_redo_log(uint64_t pos) {
  char path[1024];
  int fds[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    try {
      form_xpath(path, i);
    } catch (ZMEx &) {
      if (i == 1) close(fds[0]);
      throw;
    }
    fds[i] = open_redo_file(path, false);
    if (fds[i] < 0) {
      if (i == 1) close(fds[0]);
      zm_raise(SYSEX, 851);
    }
    int own = unshare_redo_file(path, fds[i]);
    if (own < 0) {
      close(fds[i]);
      if (i == 1) close(fds[0]);
      zm_raise(SYSEX, 851);
    }
    fds[i] = own;
  }
  struct stat st[2];
  bool ok = fstat(fds[0], &st[0]) == 0 && fstat(fds[1], &st[1]) == 0;
  int64_t size = x_file_size.load(std::memory_order_relaxed);
  if (ok && size == 0) size = (int64_t)st[0].st_size;
  if (!ok || size <= 0 || size % XBUFF_SIZE != 0 || st[0].st_size != size || st[1].st_size != size) {
    for (int fd : fds) close(fd);
    zm_raise(SYSEX, 852);
  }
  x_file_size.store(size, std::memory_order_relaxed);
  install_files(fds);
  xs.write_through = redo_flags() != 0;
  xlog_put_pos.store(pos, std::memory_order_relaxed);
  xlog_wrt_pos.store(pos, std::memory_order_relaxed);
  xlog_failed.store(0, std::memory_order_relaxed);
  {
    MutexLock g(xs.x_reg_lock);
    reset_write_queue(pos);
  }
  start_writer();
}

void close_redo_log(bool clean) {
  // The stop request, unless the writer is not running.
  uint32_t state = xs.xthd_state.load(std::memory_order_acquire);
  do {
    if (!(state & 1)) return;
  } while (!xs.xthd_state.compare_exchange_weak(state, state | 0x80, std::memory_order_acq_rel,
                                                 std::memory_order_acquire));
  wake_writer();
  {
    MutexLock g(xs.x_buff_lock);
    while (xs.xthd_state.load(std::memory_order_relaxed) != 0)
      pthread_cond_wait(&xs.wrt_end_cond, xs.x_buff_lock.native());
  }
  wait_archiving(-1);
  {
    WriteLock g(xs.xfile_lock);
    const int64_t size = x_file_size.load(std::memory_order_relaxed);
    for (int &fd : xs.xlog_hfile) {
      if (fd < 0) continue;
      if (file_ops.ftruncate(fd, (off_t)size) != 0)
        reg_sys_trace("REDO_ERR", "set size of redo file failed(%d)", errno);
      close(fd);
      fd = -1;
    }
  }
  {
    MutexLock g(xs.arch_rd_lock);
    if (xs.curr_arch_hfile >= 0) close(xs.curr_arch_hfile);
    xs.curr_arch_hfile = -1;
    xs.curr_arch_fn = -1;
  }
  // A log that failed holds changes that never reached disk, and a failed
  // last checkpoint left blocks that only the log covers: the close is not
  // clean, so the next start replays from the last good checkpoint.
  if (clean && !xlog_failed.load(std::memory_order_acquire)) {
    const uint64_t put = xlog_put_pos.load(std::memory_order_acquire);
    const int32_t old_state = g_ctl_var.open_state;
    const int64_t old_chkpt = g_ctl_var.chkpt_xpos;
    g_ctl_var.open_state = 3;
    g_ctl_var.chkpt_xpos = (int64_t)put;
    try {
      save_ctl();
      xlog_chkpt_moved(put);
    } catch (ZMEx &) {
      // Not recorded: the next start replays from the last checkpoint.
      g_ctl_var.open_state = old_state;
      g_ctl_var.chkpt_xpos = old_chkpt;
      reg_sys_trace("REDO_ERR", "the clean close could not be saved in the control file");
    }
  }
  MutexLock r(xs.x_reg_lock);
  MutexLock b(xs.x_buff_lock);
  drop_write_queue();
  xs.curr_xbuff = nullptr;
}

namespace {

// Sets one redo file to `size` bytes. A larger size is reserved (see
// create_redo_log): a sparse tail would fail the writer's first write
// into it on a full disk, and a failed write fails the log for the rest of
// the run. A file system that cannot allocate gets the length alone.
bool size_file(int fd, int64_t size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (size > (int64_t)st.st_size) {
    int got = file_allocate(fd, size);
    if (got < 0) return false;
    if (got == 0) return true;
  }
  return file_ops.ftruncate(fd, (off_t)size) == 0;
}

// Sets both redo files to `size` bytes, synced (a start takes files of
// two sizes for a broken log); false (errno kept) when one fails.
bool size_files(int64_t size) REQUIRES(xs.xfile_lock) {
  for (int fd : xs.xlog_hfile)
    if (fd >= 0 && (!size_file(fd, size) || file_sync(fd) != 0)) return false;
  return true;
}

}  // namespace

void set_redo_size(int mb) {
  int64_t s = (int64_t)mb * MIB;
  if (s <= 0 || s == x_file_size.load(std::memory_order_relaxed) || !redo_log_open()) return;
  // Positions map onto the files by S, so the log written under the old
  // size must be needed by nobody when the size changes: a full checkpoint
  // first, then the change while nothing is registered. A log in use by
  // transactions that keep it (undo kept in the log) keeps its size.
  MutexLock reg(xs.x_reg_lock);
  bool empty = false;
  for (int tries = 0; tries < 3 && !empty; ++tries) {
    reg.unlock();
    xlog_force_checkpoint();
    reg.lock();
    empty = xlog_chkpt_pos() == xlog_put_pos.load(std::memory_order_relaxed);
  }
  if (!empty) {
    reg.unlock();
    reg_sys_trace("REDO_ERR", "redo file size not changed to %d MB: the log is still needed", mb);
    return;
  }
  flush_redo_log(0);
  // While the files change, a crash must not find a file number of the
  // other size in the control file (recovery takes it for a durable end).
  int32_t old_xfn = g_ctl_var.last_xfn;
  g_ctl_var.last_xfn = 0;
  save_ctl();
  const int64_t old = x_file_size.load(std::memory_order_relaxed);
  bool ok;
  int err;
  {
    WriteLock files(xs.xfile_lock);
    ok = size_files(s);
    err = errno;
    if (ok) {
      x_file_size.store(s, std::memory_order_relaxed);
      g_ctl_var.last_xfn = (int32_t)xfile_no(xlog_put_pos.load(std::memory_order_relaxed));
    } else if (!size_files(old)) {
      // Files of two sizes cannot be opened again: the log is failed.
      xlog_failed.store(1, std::memory_order_release);
    }
  }
  if (!ok) {
    g_ctl_var.last_xfn = old_xfn;
    reg_sys_trace("REDO_ERR", "set size of redo files to %d MB failed(%d)", mb, err);
    save_ctl();
    zm_raise(ERROR, ERR_DISK_SPACE);
  }
  save_ctl();
}

void load_xbuff_data(uint64_t n, uint8_t *dst) {
  uint64_t pos = n * XBUFF_SIZE;
  uint64_t f = xfile_no(pos);
  int64_t off = xfile_off(pos);
  ssize_t got = 0;
  bool live = live_file(f);
  if (!live) {
    wait_archiving((int32_t)f);
    int fd = -1;
    try {
      MutexLock g(xs.arch_rd_lock);
      fd = arch_fd(f);
      if (fd >= 0) file_read_full(fd, dst, XBUFF_SIZE, off, &got);
    } catch (ZMEx &) {
      // No path for the archive: read as missing.
      fd = -1;
      got = 0;
    }
    // Without an archive, two files are still under their redo names: the
    // previous one when its rename failed or had not run yet, and the next
    // one when the control file missed the switch to it (a crash or a
    // failed save right after the switch), so the log went on there.
    // Bytes of an older pass found there fail the stamp test.
    uint64_t cur = (uint64_t)(uint32_t)g_ctl_var.last_xfn;
    if (fd < 0 && (f + 1 == cur || f == cur + 1)) {
      live = true;
    } else if (fd < 0) {
      reg_sys_trace("ARCH_ERR", "读取归档文件失败,文件号 %d,pos %ld,当前文件号 %d", (int)f, (long)pos,
                    (int)g_ctl_var.last_xfn);
    }
  }
  if (live) {
    ReadLock g(xs.xfile_lock);
    int fd = xs.xlog_hfile[xfile_idx(f)];
    if (fd >= 0) file_read_full(fd, dst, XBUFF_SIZE, off, &got);
  }
  if (got < 0) got = 0;
  if ((size_t)got < XBUFF_SIZE) memset(dst + got, 0, XBUFF_SIZE - (size_t)got);
}
