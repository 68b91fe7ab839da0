// The storage file layer; see file_io.h.
#include "storage/file/file_io.h"

#include <fcntl.h>
#include <libaio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

int sys_io_submit(io_context *ctx, long n, iocb **cbs) { return io_submit(ctx, n, cbs); }

int sys_io_getevents(io_context *ctx, long min_n, long n, io_event *evs, timespec *tmo) {
  return io_getevents(ctx, min_n, n, evs, tmo);
}

int sys_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }

}  // namespace

// The entries are matched by position, so their order has to follow the fields of FileOps.
const FileOps sys_file_ops = {::pread,   ::pwrite,  ::fdatasync, ::ftruncate, sys_io_submit, sys_io_getevents,
                              ::fallocate, sys_open, ::rename,    ::fsync,     ::unlink,      ::link,
                              ::mkdir};
FileOps file_ops = sys_file_ops;

bool file_read_full(int fd, void *buf, size_t n, int64_t off, ssize_t *done) {
  size_t got = 0;
  bool ok = true;
  while (got < n) {
    // After a short transfer the next call asks only for the rest: with n 8192 and 4096 bytes
    // moved, it reads 4096 bytes at off + 4096.
    ssize_t r = file_ops.pread(fd, (char *)buf + got, n - got, (off_t)(off + (int64_t)got));
    if (r < 0 && errno == EINTR) continue;
    // Zero means end of file, so a range reaching past the end fails, with the bytes before it
    // already in buf and counted in done.
    if (r <= 0) {
      ok = false;
      break;
    }
    got += (size_t)r;
  }
  if (done) *done = (ssize_t)got;
  return ok;
}

bool file_write_full(int fd, const void *buf, size_t n, int64_t off, ssize_t *done) {
  size_t put = 0;
  bool ok = true;
  while (put < n) {
    ssize_t r = file_ops.pwrite(fd, (const char *)buf + put, n - put, (off_t)(off + (int64_t)put));
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 ends the loop too, since retrying without progress could spin forever.
    if (r <= 0) {
      ok = false;
      break;
    }
    put += (size_t)r;
  }
  if (done) *done = (ssize_t)put;
  return ok;
}

int file_sync(int fd) {
  for (;;) {
    int r = file_ops.fdatasync(fd);
    if (r == 0 || errno != EINTR) return r == 0 ? 0 : -1;
  }
}

void file_start_writeback(int fd) {
  // Its failure changes nothing: the sync that follows writes what is left.
  (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int file_allocate(int fd, int64_t len) {
  if (len <= 0) return 0;
  for (;;) {
    // The range starts at 0 each time, so a retry after EINTR repeats the whole request; mode 0
    // leaves data already in the file untouched.
    if (file_ops.fallocate(fd, 0, 0, (off_t)len) == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EOPNOTSUPP || errno == ENOSYS ? 1 : -1;
  }
}

int file_sync_dir(const char *dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r;
  do r = file_ops.fsync(fd);
  while (r != 0 && errno == EINTR);
  // close may overwrite errno, and callers log the value the sync left.
  int err = errno;
  close(fd);
  errno = err;
  return r == 0 ? 0 : -1;
}

std::string file_dir_of(const std::string &path) {
  // "/d/x" gives "/d" and "/x" gives "/", but "/d/" gives "/d" itself, so a folder's path must
  // come without its trailing slash to reach the parent.
  size_t s = path.find_last_of('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : path.substr(0, s);
}

int file_sync_dir_of(const std::string &path) { return file_sync_dir(file_dir_of(path).c_str()); }
