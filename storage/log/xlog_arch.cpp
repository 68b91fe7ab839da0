// One archiving run (xlog_arch_daem, thread kind 8) for the redo file that
// the writer has just filled (archiving_fn): mode 1 copies it to
// "REDO_M1_N%03d_%05d.ARH" in the archive directory in 1 MiB pieces; mode 2
// links it there and renames a new file of the same size over the redo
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
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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
  // The archive outlives the redo file it copies only once its folder
  // holds it.
  if (file_sync(dst) != 0 || file_sync_dir_of(path) != 0)
    reg_sys_trace("ARCH_ERR", "归档文件%s写入失败(%d)", path, errno);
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

// The filled file gets its archive name as a second link, durable, before
// a new file of the same size (made and synced beside it) is renamed over
// the redo name: at no point can a power cut leave the redo name without a
// whole file, or the filled file under neither name. A crash between the
// two leaves both names on the filled file, which the next start parts
// (unshare_redo_file) before the writer can reach it again.
void archive_rename(int idx, const char *redo, const char *arch) {
  const std::string tmp = std::string(redo) + ".NEW";
  int fd = open_redo_file(tmp.c_str(), true);
  if (fd < 0) {
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败", arch);
    return;
  }
  auto fail = [&](bool linked) {
    int e = errno;
    close(fd);
    file_ops.unlink(tmp.c_str());
    if (linked) file_ops.unlink(arch);
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败(%d)", arch, e);
  };
  // Reserved like the first redo files: the writer fills it later, and a
  // write into a sparse file on a full disk would fail the log. On a disk
  // without the room the filled file stays under its redo name, not
  // archived. A file system that cannot allocate gets the length alone.
  const int64_t size = x_file_size.load(std::memory_order_relaxed);
  int got = file_allocate(fd, size);
  if (got < 0 || (got == 1 && file_ops.ftruncate(fd, (off_t)size) != 0) || file_sync(fd) != 0)
    return fail(false);
  int r = file_ops.link(redo, arch);
  if (r != 0 && errno == EEXIST && file_ops.unlink(arch) == 0) r = file_ops.link(redo, arch);
  if (r != 0) return fail(false);
  if (file_sync_dir_of(arch) != 0) return fail(true);
  if (file_ops.rename(tmp.c_str(), redo) != 0) return fail(true);
  if (file_sync_dir_of(redo) != 0) {
    // Not known durable: the filled file goes back under the redo name
    // alone, as if it had not been archived, and the writer keeps it
    // (unless it cannot: then the new file under the name is the one).
    int e = errno;
    reg_sys_trace("ARCH_ERR", "创建归档文件%s失败(%d)", arch, e);
    if (file_ops.rename(arch, redo) == 0) {
      close(fd);
      return;
    }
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

int unshare_redo_file(const char *path, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (st.st_nlink <= 1) return fd;
  // The copy goes beside the file and replaces it; the archive keeps the
  // filled file's own inode.
  const std::string tmp = std::string(path) + ".NEW";
  int out = open_redo_file(tmp.c_str(), true);
  if (out < 0) return -1;
  std::vector<uint8_t> buf(1048576);
  bool ok = true;
  for (int64_t off = 0; ok && off < (int64_t)st.st_size;) {
    size_t n = (size_t)std::min<int64_t>((int64_t)buf.size(), (int64_t)st.st_size - off);
    ok = file_read_full(fd, buf.data(), n, off) && file_write_full(out, buf.data(), n, off);
    off += (int64_t)n;
  }
  ok = ok && file_ops.ftruncate(out, st.st_size) == 0 && file_sync(out) == 0 &&
       file_ops.rename(tmp.c_str(), path) == 0;
  if (!ok) {
    int e = errno;
    close(out);
    file_ops.unlink(tmp.c_str());
    reg_sys_trace("REDO_ERR", "redo file %s shares its data with an archive and could not be copied(%d)", path, e);
    return -1;
  }
  if (file_sync_dir_of(path) != 0) {
    reg_sys_trace("REDO_ERR", "sync of the folder of redo file %s failed(%d)", path, errno);
    close(out);
    return -1;
  }
  reg_sys_trace("REDO", "redo file %s shared its data with an archive (an archiving run was cut): copied", path);
  close(fd);
  return out;
}
