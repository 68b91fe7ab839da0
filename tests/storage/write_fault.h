// Failed block writes injected through the file layer, for the tests of
// the block and temporary-file pools: with libaio the completion reports
// what the disk did, without it the synchronous write does. Set
// `write_fault` at any moment; the file layer is put back by the storage
// environment at scope end.
#pragma once

#include <libaio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "storage/file/file_io.h"

enum WriteFault { WRITE_OK, WRITE_EIO, WRITE_SHORT };

// Each fault in each I/O mode.
struct WriteFaultCase {
  const char *id;
  bool aio;
  WriteFault fault;
};
inline constexpr WriteFaultCase WRITE_FAULT_CASES[] = {{"sync error", false, WRITE_EIO},
                                                       {"sync short write", false, WRITE_SHORT},
                                                       {"aio error", true, WRITE_EIO},
                                                       {"aio short write", true, WRITE_SHORT}};

// Read by the writing and reaping threads (relaxed: each write or
// completion reads it once; the tests set it between flushes, whose
// hand-offs to those threads order it).
inline std::atomic<int> write_fault{WRITE_OK};

// Routes the writes of one I/O mode through `write_fault`: WRITE_EIO fails
// them with EIO, WRITE_SHORT puts only their first 4 KiB on disk (the
// rest finds no room).
inline void inject_write_fault(bool aio) {
  if (aio) {
    file_ops.io_getevents = [](io_context *ctx, long mn, long n, io_event *evs, timespec *tmo) {
      int got = io_getevents(ctx, mn, n, evs, tmo);
      for (int i = 0; i < got; ++i) {
        int f = write_fault.load(std::memory_order_relaxed);
        if (f == WRITE_EIO) evs[i].res = (unsigned long)-EIO;
        if (f == WRITE_SHORT) evs[i].res = 4096;
      }
      return got;
    };
  } else {
    file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
      int f = write_fault.load(std::memory_order_relaxed);
      if (f == WRITE_EIO) {
        errno = EIO;
        return -1;
      }
      if (f == WRITE_SHORT) return n > 4096 ? ::pwrite(fd, buf, 4096, off) : 0;
      return ::pwrite(fd, buf, n, off);
    };
  }
}
