// Data files: size and step normalisation with its errors and the
// clean-up of a half-made request, zero filling, growth to a limit,
// sparse growth, failed growth, change requests, and the path checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "storage/file/file_check.h"
#include "storage_env.h"

namespace {

// Bytes of a file the file system has blocks for.
int64_t held_bytes(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_blocks * 512 : -1;
}

// Whether the file system under `dir` reserves blocks with fallocate (the
// reservation tests have nothing to look at where it cannot).
bool can_allocate(const std::string &dir) {
  std::string p = dir + "/.probe";
  int fd = open(p.c_str(), O_RDWR | O_CREAT, 0600);
  bool ok = fd >= 0 && fallocate(fd, 0, 0, 65536) == 0;
  if (fd >= 0) close(fd);
  unlink(p.c_str());
  return ok;
}

int no_allocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}

int full_allocate(int, int, off_t, off_t) {
  errno = ENOSPC;
  return -1;
}

}  // namespace

TEST(DataFile, Create_Normalisation) {
  StorageEnv env;
  def_data_space_size = 16;
  def_file_step_size = 64;
  struct Case {
    const char *id;
    int64_t size, max, step;
    int err;
    int64_t want_size, want_step;
  } cases[] = {
      {"defaults", -1, -1, -1, 0, 16 * MB, 64 * MB},
      {"5 MB becomes 8 MB", 5 * MB, -1, 8 * MB, 0, 8 * MB, 8 * MB},
      {"5 MB with a 5 MB limit", 5 * MB, 5 * MB, 8 * MB, ERR_FILE_TOO_SMALL, 0, 0},
      {"20 MB rounds down to 16", 20 * MB, -1, 12 * MB, 0, 16 * MB, 8 * MB},
      {"step of 3 MB becomes 8", 8 * MB, -1, 3 * MB, 0, 8 * MB, 8 * MB},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string db = "/DATA/F" + std::to_string(n++) + ".DBF";
    TFile f = {(char *)db.c_str(), c.max, c.size, c.step};
    int err = ZM_ERR(create_data_files(&f, 1));
    EXPECT_EQ(err, c.err) << c.id;
    std::string os = env.os("XHOME" + db);
    if (c.err) {
      EXPECT_EQ(fsize(os), -1) << c.id << ": no file left";
      continue;
    }
    EXPECT_EQ(fsize(os), c.want_size) << c.id;
    EXPECT_EQ(f.size, c.want_size) << c.id;
    EXPECT_EQ(f.step, c.want_step) << c.id;
  }
  // Zero-filled to the end, every byte.
  std::string all = read_file(env.os("XHOME/DATA/F1.DBF"));
  EXPECT_EQ((int64_t)std::count(all.begin(), all.end(), '\0'), 8 * MB);
}

TEST(DataFile, Create_FailureRemovesWhatThisCallMade) {
  StorageEnv env;
  write_file(env.os("XHOME/DATA/C.DBF"), "someone else's");
  TFile fs3[] = {{(char *)"/DATA/A.DBF", -1, 8 * MB, 8 * MB},
                 {(char *)"/DATA/B.DBF", -1, 8 * MB, 8 * MB},
                 {(char *)"/DATA/C.DBF", -1, 8 * MB, 8 * MB}};
  EXPECT_EQ(ZM_ERR(create_data_files(fs3, 3)), ERR_FILE_EXIST);
  EXPECT_NE(std::string(curr_thd->err_msg).find("/DATA/C.DBF"), std::string::npos) << curr_thd->err_msg;
  EXPECT_EQ(fsize(env.os("XHOME/DATA/A.DBF")), -1);
  EXPECT_EQ(fsize(env.os("XHOME/DATA/B.DBF")), -1);
  EXPECT_EQ(read_file(env.os("XHOME/DATA/C.DBF")), "someone else's") << "not ours: kept";

  // A write failing while the file is filled (a file system without
  // fallocate): error 47, nothing left.
  file_ops.fallocate = [](int, int, off_t, off_t) -> int {
    errno = EOPNOTSUPP;
    return -1;
  };
  static std::atomic<int> writes{0};
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    if (++writes > 100) {
      errno = ENOSPC;
      return -1;
    }
    return ::pwrite(fd, buf, n, off);
  };
  writes = 0;
  TFile f2[] = {{(char *)"/DATA/D.DBF", -1, 8 * MB, 8 * MB}};
  EXPECT_EQ(ZM_ERR(create_data_files(f2, 1)), ERR_DISK_SPACE);
  EXPECT_EQ(fsize(env.os("XHOME/DATA/D.DBF")), -1);
  file_ops = sys_file_ops;

  TFile bad[] = {{(char *)"/NOWHERE/X.DBF", -1, 8 * MB, 8 * MB}};
  EXPECT_EQ(ZM_ERR(create_data_files(bad, 1)), ERR_PATH);
}

TEST(DataFile, Append_UpToLimitThenNothing) {
  StorageEnv env;
  TFile f = {(char *)"/DATA/G.DBF", 100 * MB, 96 * MB, 64 * MB};
  ZM_OK(create_data_files(&f, 1));
  DataFile *df = open_data_file("/DATA/G.DBF", 100 * MB, 64 * MB, 0);
  ASSERT_NE(df, nullptr);
  EXPECT_EQ(append_data_file(nullptr, df, 0), 4 * MB);
  EXPECT_EQ(df->size, 100 * MB);
  EXPECT_EQ(df->block_count, 100 * 128);
  EXPECT_EQ(append_data_file(nullptr, df, 0), 0);
  close_data_file(df);
  close_err_mgr();
  std::string trace = read_file("ZMLOG/TRACE.LOG");
  EXPECT_NE(trace.find("datafile:/DATA/G.DBF append insufficient  extended size 4194304"), std::string::npos)
      << trace;
  init_err_mgr();
  EXPECT_EQ(open_data_file("/DATA/MISSING.DBF", -1, 8 * MB, 0), nullptr);
}

// A growth writes no zeros, yet holds its blocks at once (fallocate): a
// block written into it later never finds the disk full. Where the file
// system cannot allocate, zeros are written, except past 128 MiB in append
// mode, which then leaves it sparse, as it does for a temporary space (its
// spill blocks that find no room fail their reader).
TEST(DataFile, Append_NoZerosPast128MiBWithAppendModeButReserved) {
  static std::atomic<int> writes{0};
  StorageEnv env;
  TFile f = {(char *)"/DATA/S.DBF", -1, 8 * MB, 8 * MB};
  ZM_OK(create_data_files(&f, 1));
  const std::string os = env.os("XHOME/DATA/S.DBF");
  const bool reserves = can_allocate(env.os("XHOME/DATA"));
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    ++writes;
    return ::pwrite(fd, buf, n, off);
  };
  struct Case {
    const char *id;
    int mode;
    int mb;
    bool zeros;
    bool allocate;   // the file system can reserve
    bool temp;       // a temporary space's file
    bool sparse;     // the growth holds no blocks
  } cases[] = {{"append mode, 256 MiB", 1, 8 + 256, !reserves, true, false, false},
               {"append mode, 64 MiB", 1, 8 + 256 + 64, !reserves, true, false, false},
               {"no append mode, 136 MiB", 0, 8 + 256 + 64 + 136, !reserves, true, false, false},
               {"append mode, temporary space", 1, 8 + 256 + 64 + 136 + 256, false, false, true, true},
               {"append mode, nothing to reserve with", 1, 8 + 256 + 64 + 136 + 512, false, false, false, true},
               {"no append mode, nothing to reserve with", 0, 8 + 256 + 64 + 136 + 512 + 8, true, false, false,
                false}};
  DataFile *df = open_data_file("/DATA/S.DBF", -1, 8 * MB, 0);
  Tablespace temp = {};
  temp.kind = SPACE_TEMP;
  for (const Case &c : cases) {
    data_file_append_mode = c.mode;
    writes = 0;
    if (!c.allocate && !c.temp) file_ops.fallocate = no_allocate;
    append_data_file(c.temp ? &temp : nullptr, df, c.mb);
    EXPECT_EQ(df->size, (int64_t)c.mb * MB) << c.id;
    EXPECT_EQ(fsize(os), (int64_t)c.mb * MB) << c.id;
    EXPECT_EQ(writes.load() > 0, c.zeros) << c.id;
    if (reserves && c.allocate) {
      EXPECT_GE(held_bytes(os), (int64_t)c.mb * MB) << c.id << ": a hole left";
    }
    if (c.sparse) {
      EXPECT_LT(held_bytes(os), (int64_t)c.mb * MB) << c.id << ": sparse, as the only way";
    }
  }
  data_file_append_mode = 0;
  close_data_file(df);
}

// A file added to a space holds its blocks from the start (not written:
// no zeros go out); a disk that cannot hold it refuses it with 47 and
// keeps nothing; a file system that cannot allocate gets the length alone.
TEST(DataFile, MakeSpaceFile_ReservedOrRefused) {
  static std::atomic<int> writes{0};
  StorageEnv env;
  const bool reserves = can_allocate(env.os("XHOME/DATA"));
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    ++writes;
    return ::pwrite(fd, buf, n, off);
  };
  struct Case {
    const char *id;
    decltype(&no_allocate) alloc;   // null: the system's
    int err;
    bool held;
  } cases[] = {{"reserved", nullptr, 0, true},
               {"the disk is full", full_allocate, ERR_DISK_SPACE, false},
               {"nothing to reserve with", no_allocate, 0, false}};
  int n = 0;
  for (const Case &c : cases) {
    std::string db = "/DATA/M" + std::to_string(n++) + ".DBF";
    std::string os = env.os("XHOME" + db);
    file_ops.fallocate = c.alloc ? c.alloc : sys_file_ops.fallocate;
    writes = 0;
    TFile req = {(char *)db.c_str(), -1, 16 * MB, 8 * MB};
    EXPECT_EQ(ZM_ERR(make_space_file(&req)), c.err) << c.id;
    EXPECT_EQ(writes.load(), 0) << c.id;
    if (c.err) {
      EXPECT_EQ(fsize(os), -1) << c.id << ": nothing left";
      continue;
    }
    EXPECT_EQ(fsize(os), 16 * MB) << c.id;
    if (reserves) {
      EXPECT_EQ(held_bytes(os) >= 16 * MB, c.held) << c.id;
    }
  }
}

TEST(DataFile, ChangeRequest_LimitAndStep) {
  struct Case {
    const char *id;
    int64_t size, max, step;     // the file
    int64_t req_max, req_step;   // the request (size -1: no growth)
    int64_t want_max, want_step;
  } cases[] = {
      {"limit 0 keeps unlimited", 300 * MB, -1, 8 * MB, 0, -1, -1, 8 * MB},
      {"limit 0 raises a limit below the size", 300 * MB, 200 * MB, 8 * MB, 0, -1, 300 * MB, 8 * MB},
      {"negative makes it unlimited", 300 * MB, 400 * MB, 8 * MB, -5, 16 * MB, -1, 16 * MB},
      {"a limit below the size becomes the size", 300 * MB, 400 * MB, 8 * MB, 100 * MB, 0, 300 * MB, 0},
      {"a larger limit is taken", 300 * MB, 400 * MB, 8 * MB, 500 * MB, -1, 500 * MB, 8 * MB},
  };
  for (const Case &c : cases) {
    DataFile f = {};
    f.fd = -1;
    f.size = c.size;
    f.max_size = c.max;
    f.step = c.step;
    TFile req = {(char *)"x", c.req_max, -1, c.req_step};
    EXPECT_TRUE(chg_data_file_attr(nullptr, &f, &req)) << c.id;
    EXPECT_EQ(f.max_size, c.want_max) << c.id;
    EXPECT_EQ(f.step, c.want_step) << c.id;
  }
}

TEST(DataFile, PathChecks) {
  StorageEnv env;
  write_file(env.os("XHOME/DATA/EXISTS.DBF"), "keep");
  EXPECT_EQ(check_path("/DATA/EXISTS.DBF"), -1);
  EXPECT_EQ(read_file(env.os("XHOME/DATA/EXISTS.DBF")), "keep");
  EXPECT_EQ(check_path("/DATA/NEW.DBF"), 1);
  EXPECT_EQ(fsize(env.os("XHOME/DATA/NEW.DBF")), -1) << "made and removed";
  EXPECT_EQ(check_path("/NOWHERE/X.DBF"), -2);
  EXPECT_EQ(check_path("/DATA/NO_DIR/X.DBF"), -2) << "cannot be created";
  EXPECT_EQ(check_path_error("/DATA/EXISTS.DBF"), 0);
  EXPECT_EQ(check_path_error("/DATA/MISSING.DBF"), -1);
  EXPECT_EQ(check_path_error("/NOWHERE/X"), -2);
  EXPECT_TRUE(check_db_dir("/DATA/SUB/"));
  EXPECT_TRUE(std::filesystem::is_directory(env.os("XHOME/DATA/SUB")));
  EXPECT_EQ(ZM_ERR(check_db_dir("/NOWHERE/X")), ERR_PATH);
}

// A growth whose zeros, reservation, size change or sync fails is no
// growth: nothing added, the file back at its old length and its recorded
// size unchanged; the next growth on a sound disk works.
TEST(DataFile, Append_FailureGrowsNothing) {
  // 1 zero write where nothing reserves, 2 reservation, 3 sync, 4 size
  // change where nothing reserves
  static std::atomic<int> fault{0};
  struct Case {
    const char *id;
    int fault, append_mode, mb;
  } cases[] = {{"zero write fails", 1, 0, 0},
               {"reservation fails", 2, 0, 0},
               {"append-mode reservation fails", 2, 1, 8 + 256},
               {"sync fails", 3, 0, 0},
               {"sparse size change fails", 4, 1, 8 + 256}};
  StorageEnv env;
  TFile f = {(char *)"/DATA/F.DBF", -1, 8 * MB, 8 * MB};
  ZM_OK(create_data_files(&f, 1));
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    // Some zeros go out before the disk fills.
    if (fault == 1 && off >= 12 * MB) {
      errno = ENOSPC;
      return -1;
    }
    return ::pwrite(fd, buf, n, off);
  };
  file_ops.fallocate = [](int fd, int mode, off_t off, off_t len) -> int {
    if (fault == 1 || fault == 2 || fault == 4) {
      errno = fault == 2 ? ENOSPC : EOPNOTSUPP;
      return -1;
    }
    return ::fallocate(fd, mode, off, len);
  };
  file_ops.ftruncate = [](int fd, off_t len) -> int {
    if (fault == 4 && len > 8 * MB) {
      errno = EFBIG;
      return -1;
    }
    return ::ftruncate(fd, len);
  };
  file_ops.fdatasync = [](int fd) -> int {
    if (fault == 3) {
      errno = EIO;
      return -1;
    }
    return ::fdatasync(fd);
  };
  DataFile *df = open_data_file("/DATA/F.DBF", -1, 8 * MB, 0);
  ASSERT_NE(df, nullptr);
  df->block_count = (int32_t)(df->size / g_blk_size);
  for (const Case &c : cases) {
    data_file_append_mode = c.append_mode;
    fault = c.fault;
    int64_t added = -1;
    ZM_OK(added = append_data_file(nullptr, df, c.mb));
    EXPECT_EQ(added, 0) << c.id;
    EXPECT_EQ(df->size, 8 * MB) << c.id;
    EXPECT_EQ(df->block_count, 8 * 128) << c.id;
    EXPECT_EQ(fsize(env.os("XHOME/DATA/F.DBF")), 8 * MB) << c.id << ": no half growth left";
    fault = 0;
  }
  data_file_append_mode = 0;
  int64_t added = 0;
  ZM_OK(added = append_data_file(nullptr, df, 0));
  EXPECT_EQ(added, 8 * MB);
  EXPECT_EQ(df->size, 16 * MB);
  close_data_file(df);
}

// A change request that grows the file reserves the room and syncs it, or, on a disk that cannot hold it, fails with 47 and leaves
// the file, its limit and its step as they were.
TEST(DataFile, ChangeRequest_GrowthReservedOrRefused) {
  static std::atomic<int> syncs{0};
  static std::atomic<bool> full{false};
  StorageEnv env;
  TFile f = {(char *)"/DATA/C.DBF", -1, 8 * MB, 8 * MB};
  ZM_OK(create_data_files(&f, 1));
  const std::string os = env.os("XHOME/DATA/C.DBF");
  DataFile *df = open_data_file("/DATA/C.DBF", 8 * MB, 8 * MB, 0);
  ASSERT_NE(df, nullptr);
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    if (full && off >= 12 * MB) {
      errno = ENOSPC;
      return -1;
    }
    return ::pwrite(fd, buf, n, off);
  };
  file_ops.fallocate = [](int fd, int mode, off_t off, off_t len) -> int {
    if (full) {
      errno = ENOSPC;
      return -1;
    }
    return ::fallocate(fd, mode, off, len);
  };
  file_ops.fdatasync = [](int fd) -> int {
    ++syncs;
    return ::fdatasync(fd);
  };
  full = true;
  TFile big = {(char *)"/DATA/C.DBF", 32 * MB, 16 * MB, 16 * MB};
  EXPECT_EQ(ZM_ERR(chg_data_file_attr(nullptr, df, &big)), ERR_DISK_SPACE);
  EXPECT_EQ(df->size, 8 * MB);
  EXPECT_EQ(fsize(os), 8 * MB) << "no half growth left";
  EXPECT_EQ(df->max_size, 8 * MB);
  EXPECT_EQ(df->step, 8 * MB);
  full = false;
  syncs = 0;
  ZM_OK(chg_data_file_attr(nullptr, df, &big));
  EXPECT_EQ(df->size, 16 * MB);
  EXPECT_EQ(df->block_count, 16 * 128);
  EXPECT_EQ(df->max_size, 32 * MB);
  EXPECT_EQ(df->step, 16 * MB);
  EXPECT_GT(syncs.load(), 0) << "the growth is synced before the space counts it";
  std::string all = read_file(os);
  EXPECT_EQ((int64_t)std::count(all.begin() + 8 * MB, all.end(), '\0'), 8 * MB);
  close_data_file(df);
}
