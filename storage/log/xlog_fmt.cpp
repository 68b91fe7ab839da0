// Formatting the redo files ahead of the log. The files are reserved with
// fallocate: on ext4 and xfs their blocks stay "unwritten" until first
// written, and then every sync of a write into them commits the file
// system's journal too (the extent's conversion), two to seven times the
// cost of a plain data sync. The writer zeroes such blocks a little ahead
// of the written position, one chunk a pass after the pass's waiters are
// woken, and syncs them there, so commits sync data alone.
//
// Only blocks the file system reports as unwritten or holes are written,
// and they read as zeros already: the files' bytes never change, whatever
// the log holds there. The mapping is taken with FIEMAP_FLAG_SYNC (dirty
// pages written first, so a block written but not yet flushed shows as
// written) on the writer thread, the only one that writes the files. As
// they change no byte, the writes and syncs go to the system directly, not
// through `file_ops`, whose fault and power-cut hooks see only the log's
// own writes.
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/log.h"
#include "storage/log/xlog_int.h"

namespace {

constexpr uint64_t FMT_CHUNK = 1u << 20;
constexpr uint64_t FMT_AHEAD = 4u << 20;

// Ranges of [start, start + len) the file system holds as unwritten or as
// holes; false when the file system cannot tell.
bool unwritten_ranges(int fd, uint64_t start, uint64_t len, std::vector<std::pair<uint64_t, uint64_t>> &out) {
  constexpr unsigned kExtents = 64;
  alignas(fiemap) char buf[sizeof(fiemap) + kExtents * sizeof(fiemap_extent)];
  uint64_t at = start;
  const uint64_t end = start + len;
  while (at < end) {
    memset(buf, 0, sizeof buf);
    auto *fm = (fiemap *)buf;
    fm->fm_start = at;
    fm->fm_length = end - at;
    fm->fm_flags = FIEMAP_FLAG_SYNC;
    fm->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, fm) != 0) return false;
    if (fm->fm_mapped_extents == 0) {
      out.emplace_back(at, end);
      return true;
    }
    bool last = false;
    for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
      const fiemap_extent &e = fm->fm_extents[i];
      uint64_t a = e.fe_logical < at ? at : e.fe_logical;
      uint64_t b = e.fe_logical + e.fe_length > end ? end : e.fe_logical + e.fe_length;
      if (a > at) out.emplace_back(at, a);
      if ((e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) && a < b) out.emplace_back(a, b);
      if (b > at) at = b;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) last = true;
    }
    if (last && at < end) {
      out.emplace_back(at, end);
      at = end;
    }
  }
  return true;
}

// Zeroes the unwritten ranges of [off, off + len) of the file `fd` and
// syncs them; false when the file system cannot tell or a write fails.
bool format_range(int fd, uint64_t off, uint64_t len, bool sync) {
  static uint8_t *zeros = [] {
    void *p = nullptr;
    if (posix_memalign(&p, 4096, FMT_CHUNK) != 0) return (uint8_t *)nullptr;
    memset(p, 0, FMT_CHUNK);
    return (uint8_t *)p;
  }();
  if (!zeros) return false;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (!unwritten_ranges(fd, off, len, ranges)) return false;
  if (ranges.empty()) return true;
  for (auto [a, b] : ranges)
    for (uint64_t p = a; p < b;) {
      size_t n = (size_t)(b - p < FMT_CHUNK ? b - p : FMT_CHUNK);
      ssize_t k = pwrite(fd, zeros, n, (off_t)p);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) return false;
      p += (uint64_t)k;
    }
  if (!sync) return true;
  int r;
  do r = fdatasync(fd);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

void xlog_format_ahead(uint64_t written, XlogFormat &fmt) {
  if (fmt.off) return;
  const uint64_t s = (uint64_t)x_file_size.load(std::memory_order_relaxed);
  if (s == 0) return;
  // The chunk holding the written position may have been written in part;
  // formatting starts past it. A new size or a log made anew starts over.
  const uint64_t from = (written / FMT_CHUNK + 1) * FMT_CHUNK;
  if (fmt.size != s || fmt.to < from || fmt.to > from + FMT_AHEAD + FMT_CHUNK) {
    fmt.size = s;
    fmt.to = from;
  }
  if (fmt.to >= written + FMT_AHEAD) return;
  const uint64_t fno = fmt.to / s, foff = fmt.to % s;
  const uint64_t len = s - foff < FMT_CHUNK ? s - foff : FMT_CHUNK;
  bool ok;
  {
    ReadLock g(xs.xfile_lock);
    const int fd = xs.xlog_hfile[xfile_idx(fno)];
    ok = fd >= 0 && format_range(fd, foff, len, !xs.write_through);
  }
  if (!ok) {
    // Nothing is lost: the log's own writes allocate as they go.
    fmt.off = true;
    reg_sys_trace("REDO_FMT", "formatting redo ahead stopped(errno %d) at XPOS=%lu", errno,
                  (unsigned long)fmt.to);
    return;
  }
  fmt.to += len;
}
