// A data space that cannot grow, as a client sees it: CREATE TABLE and
// CREATE INDEX, which take a new store each, fail with the space's own
// error 47 ("磁盘空间不足") and leave nothing behind; rows still go into
// stores that have room, and once the space may grow again the same
// statements work. Two ways to run out:
//   - the space's only file is capped at its size (MAXSIZE);
//   - the space's growth goes to a second file on a small file system
//     (a tmpfs, root only) that fills: the trace names the file, and the
//     server starts again on the full file system.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "server/logic_run.h"
#include "server/small_fs.h"
#include "server/sql_session.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxTables = 1000;  // the capped space holds far fewer stores

// DATA1's file may grow no further than it has.
void cap_data1(SqlServer &s) { s.ok("ALTER TABLESPACE DATA1 ALTER DATAFILE '/DATA/DATA1.DBF' MAXSIZE 8 M"); }

// Tables "name0", "name1", ... until one is refused; the number made. The
// refusal must be 47.
int fill_with_tables(SqlServer &s, const std::string &name) {
  for (int i = 0; i < kMaxTables; ++i) {
    std::string sql = "CREATE TABLE " + name + std::to_string(i) + " (a INTEGER)";
    ZmResult r = s.c.exec(sql);
    if (r.ok()) continue;
    EXPECT_EQ(r.code, slt_code_of_err(ERR_DISK_SPACE)) << sql << ": " << r.error;
    return i;
  }
  ADD_FAILURE() << kMaxTables << " tables and the space is not full";
  return kMaxTables;
}

// With the space full: the refusals of the statements that need a store,
// nothing left of them, and rows served by the stores there are.
void expect_full_refusals(SqlServer &s, const std::string &first) {
  const int full = slt_code_of_err(ERR_DISK_SPACE);
  EXPECT_EQ(s.err("CREATE TABLE refused (a INTEGER PRIMARY KEY, b VARCHAR(10))"), full);
  EXPECT_EQ(s.err("CREATE INDEX refused_idx ON " + first + " (a)"), full);
  EXPECT_EQ(s.err("SELECT * FROM refused"), slt_code_of_err(ERR_TAB_NO_EXIST));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM SYS_INDEXES WHERE index_name = 'REFUSED_IDX'"), "0;");
  s.ok("INSERT INTO " + first + " VALUES (1), (2)");
  EXPECT_EQ(s.rows("SELECT SUM(a) FROM " + first), "3;");
}

TEST(DiskFull, SpaceLimit_CreateGets47) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  cap_data1(s);
  int made = fill_with_tables(s, "f");
  ASSERT_GT(made, 0);
  expect_full_refusals(s, "f0");
  // Room again: the refused statements go through.
  s.ok("ALTER TABLESPACE DATA1 ALTER DATAFILE '/DATA/DATA1.DBF' SIZE 8 M MAXSIZE UNLIMITED");
  s.ok("CREATE TABLE refused (a INTEGER PRIMARY KEY, b VARCHAR(10))");
  s.ok("INSERT INTO refused VALUES (1, 'x')");
  s.ok("CREATE INDEX refused_idx ON f0 (a)");
  EXPECT_EQ(s.rows("SELECT /*+ INDEX(f0 refused_idx) */ a FROM f0 WHERE a = 2"), "2;");
  EXPECT_TRUE(s.stop());
}

TEST(DiskFull, FileSystemFull_CreateGets47AndRestarts) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(use_made_home(dir.path()));
  fs::create_directories(dir.path() + "/XHOME/DATA/SMALL");
  // The new file is made sparse at 8 MB; its first growth (8 MB of
  // zeros) fits, the second does not. The 4 MB left take the blocks the
  // new stores write into the sparse part.
  SmallFs small(dir.path() + "/XHOME/DATA/SMALL", 12);
  if (!small.ok()) GTEST_SKIP() << "no tmpfs to fill (mount: " << strerror(small.err()) << ")";
  ASSERT_TRUE(s.open());
  cap_data1(s);
  s.ok("ALTER TABLESPACE DATA1 ADD DATAFILE '/DATA/SMALL/DATA1_B.DBF' SIZE 8 M NEXT 8 M MAXSIZE UNLIMITED");
  int made = fill_with_tables(s, "g");
  ASSERT_GT(made, 0);
  expect_full_refusals(s, "g0");
  // The growth that did not fit, by the file's name and ENOSPC.
  std::string trace = read_file(dir.path() + "/ZMLOG/TRACE.LOG");
  EXPECT_NE(trace.find("datafile:/DATA/SMALL/DATA1_B.DBF of space"), std::string::npos) << trace;
  EXPECT_NE(trace.find("failed(28)"), std::string::npos) << trace;
  ASSERT_TRUE(s.stop());

  SqlServer again(dir.path());
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.rows("SELECT SUM(a) FROM g0"), "3;");
  std::string last = "g" + std::to_string(made - 1);
  again.ok("INSERT INTO " + last + " VALUES (5)");
  EXPECT_EQ(again.rows("SELECT a FROM " + last), "5;");
  EXPECT_EQ(again.err("CREATE TABLE still_full (a INTEGER)"), slt_code_of_err(ERR_DISK_SPACE));
  EXPECT_TRUE(again.stop());
}

}  // namespace
