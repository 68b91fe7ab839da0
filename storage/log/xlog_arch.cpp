// One archiving run (xlog_arch_daem, thread kind 8) for the redo file that
// the writer has just filled (archiving_fn): mode 1 copies it to
// "REDO_M1_N%03d_%05d.ARH" in the archive directory in 1 MiB pieces; mode 2
// renames it there and puts a new file of the same size under the redo
// file's name. Every failed step of mode 2 puts the redo file back.
//
// The writer does not write the filled file again before the stream wraps
// to it, and it waits for this run before it starts the next one. The
// descriptor slot of a renamed file is swapped under xfile_lock, so a
// reader never reads through a closed descriptor (until the swap it reads
// the same bytes through the renamed file). The run's end is published
// through set_archiving(-1) under arch_lock; the writer, readers of the
// file and close_redo_log wait for it on arch_cond (wait_archiving).
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "base/setup.h"
#include "storage/file/file_io.h"
#include "storage/log/xlog_int.h"

void set_archiving(int32_t f) {
  MutexLock g(xs.arch_lock);
  archiving_fn.store(f, std::memory_order_release);
  pthread_cond_broadcast(&xs.arch_cond);
}

void wait_archiving(int32_t f) {
  MutexLock g(xs.arch_lock);
  for (;;) {
    int32_t cur = archiving_fn.load(std::memory_order_acquire);
    if (f < 0 ? cur < 0 : cur != f) return;
    pthread_cond_wait(&xs.arch_cond, xs.arch_lock.native());
  }
}

namespace {

void copy_file(int idx, int dst, const char *path) {
  const int64_t s = x_file_size.load(std::memory_order_relaxed);
  for (int64_t off = 0; off < s;) {
    size_t n = s - off < 1048576 ? (size_t)(s - off) : 1048576;
    bool ok;
    {
      ReadLock g(xs.xfile_lock);
      ok = file_read_full(xs.xlog_hfile[idx], xs.cp_buff, n, off);
    }
    if (!ok || !file_write_full(dst, xs.cp_buff, n, off)) {
      reg_sys_trace("ARCH_ERR", "归档文件%s写入失败(%d)", path, errno);
      return;
    }
    off += (int64_t)n;
  }
  if (file_sync(dst) != 0) reg_sys_trace("ARCH_ERR", "归档文件%s写入失败(%d)", path, errno);
}

void archive_copy(int idx, const char *arch) {
  int fd = open_redo_file(arch, true);
  if (fd < 0) {
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch);
    return;
  }
  copy_file(idx, fd, arch);
  close(fd);
}

void archive_rename(int idx, const char *redo, const char *arch) {
  if (file_ops.rename(redo, arch) != 0) {
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch);
    return;
  }
  int fd = open_redo_file(redo, true);
  if (fd < 0) {
    file_ops.rename(arch, redo);
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch);
    return;
  }
  // The writer fills the new file next: it must be under the redo name
  // with its size, and the archive under its own, before a power cut can
  // take either back (a start checks both redo files' sizes).
  if (file_ops.ftruncate(fd, (off_t)x_file_size.load(std::memory_order_relaxed)) != 0 || file_sync(fd) != 0 ||
      file_sync_dir_of(redo) != 0 || file_sync_dir_of(arch) != 0) {
    close(fd);
    file_ops.unlink(redo);
    file_ops.rename(arch, redo);
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch);
    return;
  }
  close(fd);
  fd = open_redo_file(redo, false);
  if (fd < 0) {
    file_ops.unlink(redo);
    file_ops.rename(arch, redo);
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch);
    return;
  }
  int old;
  {
    WriteLock g(xs.xfile_lock);
    old = xs.xlog_hfile[idx];
    xs.xlog_hfile[idx] = fd;
  }
  close(old);
}

}  // namespace

void xlog_arch_daem() {
  int32_t f = archiving_fn.load(std::memory_order_acquire);
  if (f < 0) return;
  int mode = log_archive_mode;
  int idx = xfile_idx((uint64_t)f);
  char redo[1024];
  try {
    form_xpath(redo, idx);
    char *arch = build_arch_path(mode, f);
    if (mode == 2)
      archive_rename(idx, redo, arch);
    else
      archive_copy(idx, arch);
    mc_free(mc_owner(arch), arch);
  } catch (ZMEx &) {
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", "/ARCH");
  }
  set_archiving(-1);
}
