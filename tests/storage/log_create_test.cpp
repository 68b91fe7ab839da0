// A new database's commit-clock log "TRANSCMT.LOG" and redo files: their
// blocks are reserved by fallocate; where the file system cannot allocate
// only their length is set; a real allocation failure is error 47 and
// leaves no file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "txn_env.h"

using namespace txn_test;

namespace {

int log_falloc_errno;   // 0: the system call; else the error it reports

int log_fake_fallocate(int fd, int mode, off_t off, off_t len) {
  if (log_falloc_errno) {
    errno = log_falloc_errno;
    return -1;
  }
  return ::fallocate(fd, mode, off, len);
}

// -1 when the file is missing, else whether every byte has a block.
int reserved(const std::string &path, int64_t size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  EXPECT_EQ((int64_t)st.st_size, size) << path;
  return (int64_t)st.st_blocks * 512 >= size ? 1 : 0;
}

}  // namespace

TEST(LogCreate, AllocatedSizedOrRemoved) {
  TxOpts o;
  o.locks = o.trans = o.pclock = o.txlog = o.redo = false;
  o.redo_mb = 1;
  TxEnv env(o);
  init_txlog_system();
  struct Case {
    const char *id;
    int err;
    int want_err;
    int want_reserved;   // -1: no file left
  } cases[] = {
      {"fallocate", 0, 0, 1},
      {"not supported", EOPNOTSUPP, 0, 0},
      {"no system call", ENOSYS, 0, 0},
      {"no space", ENOSPC, ERR_DISK_SPACE, -1},
  };
  const std::string txlog = env.os("XHOME/REDO/TRANSCMT.LOG");
  const std::string redo[2] = {env.os("XHOME/REDO/REDO1.LOG"), env.os("XHOME/REDO/REDO2.LOG")};
  for (const Case &c : cases) {
    for (const std::string &f : {txlog, redo[0], redo[1]}) unlink(f.c_str());
    log_falloc_errno = c.err;
    file_ops.fallocate = log_fake_fallocate;
    ErrPair got = TX_ERR(create_txlog_file());
    file_ops = sys_file_ops;
    EXPECT_EQ(got.second, c.want_err) << c.id << ": commit-clock log";
    EXPECT_EQ(reserved(txlog, 1 << 20), c.want_reserved) << c.id << ": commit-clock log";
    close_txlog_file();

    init_redo_mgr();
    file_ops.fallocate = log_fake_fallocate;
    got = TX_ERR(create_redo_log());
    file_ops = sys_file_ops;
    EXPECT_EQ(got.second, c.want_err) << c.id << ": redo";
    for (const std::string &r : redo) EXPECT_EQ(reserved(r, 1 << 20), c.want_reserved) << c.id << ": " << r;
    if (!got.second) close_redo_log(false);
  }
}
