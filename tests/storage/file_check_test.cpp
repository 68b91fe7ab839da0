// Making sure directories exist, and making the directories of database
// paths: the error each failure of the creation gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/mount_home.h"
#include "common/test_dir.h"
#include "storage/file/file_check.h"
#include "storage/file/file_io.h"

namespace fs = std::filesystem;

TEST(CheckDir, CreatesMissingKeepsExistingRefusesFile) {
  TempDir dir;
  EXPECT_TRUE(check_dir("./XHOME/"));   // trailing slash dropped
  EXPECT_TRUE(fs::is_directory("XHOME"));
  EXPECT_EQ(fs::status("XHOME").permissions() & fs::perms::others_all, fs::perms::none);
  EXPECT_TRUE(check_dir("./XHOME"));    // exists already
  EXPECT_TRUE(check_dir("XHOME\\"));
  write_file("plain", "x");
  EXPECT_FALSE(check_dir("plain"));     // a file is not a directory
  EXPECT_FALSE(check_dir("missing/parent/child"));
  EXPECT_FALSE(check_dir(""));
}

TEST(MakeDbDir, ErrorTable) {
  ThdScope thd;
  MountHome home;
  write_file(home.m() + "/plain", "x");
  std::string long_name(300, 'n');
  struct Case {
    std::string path;
    int no;
  } cases[] = {
      {"/M/a", 0},
      {"/m/b/", 0},                // mount names match without case; the trailing "/" is dropped
      {"/M/a", 496},               // exists
      {"/M/plain", 496},           // a file is there
      {"/M/x/y", 494},             // parent missing
      {"/M/plain/y", 494},         // parent is a file
      {"/N/a", 336},               // no mount
      {"/M/../a", 336},            // out of the mount
      {"/M/a/../../a", 336},
      {"/M/" + long_name, 43},     // any other failure of the creation
  };
  for (const Case &c : cases) EXPECT_EQ(make_db_dir(c.path.c_str()), c.no) << c.path;
  EXPECT_TRUE(fs::is_directory(home.m() + "/a"));
  EXPECT_TRUE(fs::is_directory(home.m() + "/b"));
  EXPECT_FALSE(fs::exists(fs::path(home.m()).parent_path() / "a"));
  struct stat st;
  ASSERT_EQ(stat((home.m() + "/a").c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0770u & ~mask);

  // Made but not synced into its parent: not reported as made.
  file_ops.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(make_db_dir("/M/c"), 43);
}
