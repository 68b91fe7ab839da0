// The storage base's test set-up (storage_env.h) with the redo log of this
// build running in it: the redo and archive directories mapped, 8 MiB redo
// files (or as asked), and a gate on the redo files' writes through which tests hold or
// fail them.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "storage/log/xlog_int.h"
#include "storage/redo_if.h"
#include "storage/space/chunk_bmp.h"
#include "storage_env.h"

namespace wal_test {

inline std::atomic<bool> hold_redo{false};
inline std::atomic<bool> fail_redo{false};

// The redo files' descriptors, taken when the log is made (the gate runs in
// writes of every file, most without the log's file lock).
inline std::atomic<int> redo_fds[2] = {-1, -1};
inline void note_redo_fds() {
  ReadLock g(xs.xfile_lock);
  redo_fds[0] = xs.xlog_hfile[0];
  redo_fds[1] = xs.xlog_hfile[1];
}
inline bool is_redo_fd(int fd) { return fd == redo_fds[0] || fd == redo_fds[1]; }

inline ssize_t redo_gate(int fd, const void *buf, size_t n, off_t off) {
  if (is_redo_fd(fd)) {
    while (hold_redo) usleep(1000);
    if (fail_redo) {
      errno = EIO;
      return -1;
    }
  }
  return ::pwrite(fd, buf, n, off);
}

// StorageEnv with the redo log of this build running in it.
class WalEnv {
 public:
  explicit WalEnv(int redo_mb = 8)
      : saved_size_(def_redo_file_size), saved_mem_(xlog_buff_mem), saved_exit_(exit_when_redo_err) {
    mkdir("XHOME/REDO", 0770);
    mkdir("XHOME/ARCH", 0770);
    add_mount("/REDO", "./XHOME/REDO");
    add_mount("/ARCH", "./XHOME/ARCH");
    def_redo_file_size = redo_mb;
    xlog_buff_mem = 1;
    exit_when_redo_err = 0;
    x_file_size = 0;
    init_redo_mgr();
    create_redo_log();
    note_redo_fds();
    hold_redo = fail_redo = false;
    file_ops.pwrite = redo_gate;
  }
  ~WalEnv() {
    hold_redo = fail_redo = false;
    // The writer may still be writing through the gate: it ends first.
    close_redo_log();
    file_ops = sys_file_ops;
    set_redo_if({nullptr, nullptr, nullptr});
    def_redo_file_size = saved_size_;
    xlog_buff_mem = saved_mem_;
    exit_when_redo_err = saved_exit_;
  }

 private:
  int32_t saved_size_, saved_mem_;
  uint8_t saved_exit_;
};

// The first bitmap byte of a data space as its file holds it.
inline uint8_t bmp_byte_on_disk(StorageEnv &env) {
  std::string f = file_bytes(env.os("XHOME/DATA/DATA1.DBF"), BMP_BITS_OFF, 1);
  return f.empty() ? 0xEE : (uint8_t)f[0];
}

}  // namespace wal_test
