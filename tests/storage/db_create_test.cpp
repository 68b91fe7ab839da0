// A first start's creation record "ZAMO.NEW" and the allocation of new
// data files: a creation started again removes exactly the files the
// unfinished one listed (its data files, a path probe left behind, not a
// file that was there before nor a torn last entry); outside a creation
// nothing is recorded; new files get their blocks from fallocate and are
// zero-filled only where the file system cannot allocate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "storage/file/db_create.h"
#include "storage/file/file_check.h"
#include "storage_env.h"

namespace {

const char *RECORD = "XHOME/CATA/ZAMO.NEW";

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// begin_db_create with its console output.
std::string begin_captured(bool ctl_existed) {
  testing::internal::CaptureStdout();
  try {
    begin_db_create(ctl_existed);
  } catch (ZMEx &e) {
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

TFile data_req(const char *db_path) { return {(char *)db_path, -1, 8 * MB, 8 * MB}; }

}  // namespace

TEST(DbCreate, StartedAgain_RemovesOnlyWhatTheCreationListed) {
  StorageEnv env;
  ZM_OK(EXPECT_EQ(begin_captured(false), "") << "a first creation says nothing");
  ASSERT_TRUE(exists(RECORD));

  write_file("XHOME/DATA/USER.DBF", "the user's own file");
  TFile a = data_req("/DATA/A.DBF"), user = data_req("/DATA/USER.DBF");
  ZM_OK(create_data_files(&a, 1));
  EXPECT_EQ(ZM_ERR(create_data_files(&user, 1)), ERR_FILE_EXIST);
  // A path probe cut short by a crash leaves an empty file behind.
  EXPECT_EQ(check_path("/DATA/B.DBF"), 1);
  write_file("XHOME/DATA/B.DBF", "");

  // The next start finds the creation unfinished.
  std::string out;
  ZM_OK(out = begin_captured(true));
  EXPECT_EQ(out, "Unfinished database creation found: creating the database anew (files removed: 2).\r\n");
  EXPECT_FALSE(exists("XHOME/DATA/A.DBF"));
  EXPECT_FALSE(exists("XHOME/DATA/B.DBF")) << "the probe left by the crash";
  EXPECT_EQ(read_file("XHOME/DATA/USER.DBF"), "the user's own file") << "there before: never listed";
  EXPECT_EQ(fsize(RECORD), 0) << "the new attempt starts an empty list";

  // Made again, and again cut short: the new attempt's files go too, and a
  // control file left at OPEN_STATE 0 alone also counts as unfinished.
  TFile a2 = data_req("/DATA/A.DBF");
  ZM_OK(create_data_files(&a2, 1));
  ZM_OK(out = begin_captured(true));
  EXPECT_NE(out.find("(files removed: 1)"), std::string::npos) << out;
  EXPECT_FALSE(exists("XHOME/DATA/A.DBF"));
  ZM_OK(out = begin_captured(true));
  EXPECT_NE(out.find("(files removed: 0)"), std::string::npos) << out;

  // Finished: the record goes, and later creations are not recorded.
  ZM_OK(sync_db_create());
  ZM_OK(end_db_create());
  EXPECT_FALSE(exists(RECORD));
  TFile c = data_req("/DATA/C.DBF");
  ZM_OK(create_data_files(&c, 1));
  EXPECT_FALSE(exists(RECORD));
  // A record left by a crash right after the database was saved as opened
  // is dropped at the next start without touching any file.
  write_file(RECORD, "leftover");
  ZM_OK(end_db_create());
  EXPECT_FALSE(exists(RECORD));
  EXPECT_TRUE(exists("XHOME/DATA/C.DBF"));
}

// A crash while an entry was appended leaves it short or with a bad check:
// the list ends there (its file was not made yet) and nothing is guessed
// from the torn bytes, not even a path they happen to name.
TEST(DbCreate, TornLastEntry_EndsTheList) {
  StorageEnv env;
  struct Case {
    const char *id;
    std::string tail;   // bytes behind one whole entry
  } cases[] = {
      {"short", std::string("\x40\x00\x00\x00XHOME/DA", 12)},
      {"bad check", [] {
         std::string p = "./XHOME/DATA/KEEP.DBF";
         uint32_t n = (uint32_t)p.size(), check = 0;
         return std::string((const char *)&n, 4) + p + std::string((const char *)&check, 4);
       }()},
      {"zeros", std::string(64, '\0')},
  };
  for (const Case &c : cases) {
    ZM_OK(begin_captured(false));
    TFile a = data_req("/DATA/A.DBF");
    ZM_OK(create_data_files(&a, 1));
    write_file("XHOME/DATA/KEEP.DBF", "keep");
    int fd = open(RECORD, O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.tail.data(), c.tail.size()), (ssize_t)c.tail.size());
    close(fd);
    std::string out;
    ZM_OK(out = begin_captured(true));
    EXPECT_NE(out.find("(files removed: 1)"), std::string::npos) << c.id << ": " << out;
    EXPECT_FALSE(exists("XHOME/DATA/A.DBF")) << c.id;
    EXPECT_EQ(read_file("XHOME/DATA/KEEP.DBF"), "keep") << c.id;
    ZM_OK(end_db_create());
    unlink("XHOME/DATA/KEEP.DBF");
  }
}

namespace {

std::atomic<int> falloc_calls{0}, data_writes{0};
int falloc_errno;     // 0: the system call; else the error it reports
bool falloc_once;     // the error on the first call only

int fake_fallocate(int fd, int mode, off_t off, off_t len) {
  if (falloc_calls++ == 0 || !falloc_once) {
    if (falloc_errno) {
      errno = falloc_errno;
      return -1;
    }
  }
  return ::fallocate(fd, mode, off, len);
}

ssize_t counting_pwrite(int fd, const void *buf, size_t n, off_t off) {
  ++data_writes;
  return ::pwrite(fd, buf, n, off);
}

}  // namespace

// New data files: fallocate when the file system has it (no block written,
// also after an interrupted call); zeros written where it reports it cannot;
// a real failure (no space) is error 47 and leaves no file.
TEST(DbCreate, DataFile_AllocatedOrZeroFilled) {
  StorageEnv env;
  struct Case {
    const char *id;
    int err;
    bool once;
    int want_err;
    int want_writes;
  } cases[] = {
      {"fallocate", 0, false, 0, 0},
      {"interrupted once", EINTR, true, 0, 0},
      {"not supported", EOPNOTSUPP, false, 0, 1024},
      {"no system call", ENOSYS, false, 0, 1024},
      {"no space", ENOSPC, false, ERR_DISK_SPACE, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string db = "/DATA/F" + std::to_string(n++) + ".DBF";
    std::string os = "XHOME" + db;
    TFile f = data_req(db.c_str());
    falloc_calls = 0;
    data_writes = 0;
    falloc_errno = c.err;
    falloc_once = c.once;
    file_ops.fallocate = fake_fallocate;
    file_ops.pwrite = counting_pwrite;
    EXPECT_EQ(ZM_ERR(create_data_files(&f, 1)), c.want_err) << c.id;
    file_ops = sys_file_ops;
    EXPECT_GE(falloc_calls, 1) << c.id;
    EXPECT_EQ(data_writes, c.want_writes) << c.id;
    if (c.want_err) {
      EXPECT_FALSE(exists(os)) << c.id << ": no file left";
      continue;
    }
    struct stat st;
    ASSERT_EQ(stat(os.c_str(), &st), 0) << c.id;
    EXPECT_EQ(st.st_size, 8 * MB) << c.id;
    EXPECT_GE((int64_t)st.st_blocks * 512, 8 * MB) << c.id << ": every block reserved";
    std::string all = read_file(os);
    EXPECT_EQ((int64_t)std::count(all.begin(), all.end(), '\0'), 8 * MB) << c.id;
  }
}
