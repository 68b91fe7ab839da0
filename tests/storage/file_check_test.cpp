// Making sure directories exist.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/test_dir.h"
#include "storage/file/file_check.h"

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
