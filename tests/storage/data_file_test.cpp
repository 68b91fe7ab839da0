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

// A growth reserves its blocks (fallocate, or zeros written where the file
// system cannot allocate), except past 128 MiB with the append mode on,
// where only the length is set.
TEST(DataFile, Append_SparseOnlyPast128MiBWithAppendMode) {
  static std::atomic<int> writes{0}, allocs{0};
  static std::atomic<bool> no_alloc{false};
  StorageEnv env;
  TFile f = {(char *)"/DATA/S.DBF", -1, 8 * MB, 8 * MB};
  ZM_OK(create_data_files(&f, 1));
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    ++writes;
    return ::pwrite(fd, buf, n, off);
  };
  file_ops.fallocate = [](int fd, int mode, off_t off, off_t len) -> int {
    if (no_alloc) {
      errno = EOPNOTSUPP;
      return -1;
    }
    ++allocs;
    return ::fallocate(fd, mode, off, len);
  };
  struct Case {
    int mode;
    int mb;
    bool no_alloc;
    bool reserved, zeros;
  } cases[] = {{1, 8 + 256, false, false, false},
               {1, 8 + 256 + 64, false, true, false},
               {0, 8 + 256 + 64 + 136, false, true, false},
               {0, 8 + 256 + 64 + 136 + 8, true, true, true}};
  DataFile *df = open_data_file("/DATA/S.DBF", -1, 8 * MB, 0);
  for (const Case &c : cases) {
    data_file_append_mode = c.mode;
    writes = allocs = 0;
    no_alloc = c.no_alloc;
    const int64_t before = df->size;
    append_data_file(nullptr, df, c.mb);
    EXPECT_EQ(df->size, (int64_t)c.mb * MB) << c.mb;
    EXPECT_EQ(writes.load() > 0, c.zeros) << c.mb;
    EXPECT_EQ(writes.load() > 0 || allocs.load() > 0, c.reserved) << c.mb;
    if (c.reserved) {
      struct stat st;
      ASSERT_EQ(stat(env.os("XHOME/DATA/S.DBF").c_str(), &st), 0);
      EXPECT_GE((int64_t)st.st_blocks * 512, df->size - before) << c.mb << ": the growth's blocks allocated";
    }
  }
  no_alloc = false;
  file_ops.fallocate = sys_file_ops.fallocate;
  data_file_append_mode = 0;
  close_data_file(df);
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
    EXPECT_TRUE(chg_data_file_attr(&f, &req)) << c.id;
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

// A growth whose zeros, size change or sync fails is no growth: error 47,
// the file back at its old length and its recorded size unchanged; the
// next growth on a sound disk works.
TEST(DataFile, Append_FailureGrowsNothing) {
  // 1 zero write (the file system cannot allocate), 2 size change, 3 sync,
  // 4 the allocation (the disk is full).
  static std::atomic<int> fault{0};
  struct Case {
    const char *id;
    int fault, append_mode, mb;
  } cases[] = {{"zero write fails", 1, 0, 0},
               {"sparse size change fails", 2, 1, 8 + 256},
               {"sync fails", 3, 0, 0},
               {"allocation fails", 4, 0, 0}};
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
  file_ops.ftruncate = [](int fd, off_t len) -> int {
    if (fault == 2 && len > 8 * MB) {
      errno = ENOSPC;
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
  file_ops.fallocate = [](int fd, int mode, off_t off, off_t len) -> int {
    if (fault == 1 || fault == 4) {
      errno = fault == 1 ? EOPNOTSUPP : ENOSPC;
      return -1;
    }
    return ::fallocate(fd, mode, off, len);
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
  file_ops.fallocate = sys_file_ops.fallocate;
  int64_t added = 0;
  ZM_OK(added = append_data_file(nullptr, df, 0));
  EXPECT_EQ(added, 8 * MB);
  EXPECT_EQ(df->size, 16 * MB);
  close_data_file(df);
}
