// A data space that cannot grow, as a client sees it: CREATE TABLE and
// CREATE INDEX, which take a new store each, fail with the space's own
// error 47 ("磁盘空间不足") and leave nothing behind; rows still go into
// stores that have room, and once the space may grow again the same
// statements work. Two ways to run out:
//   - the space's only file is capped at its size (MAXSIZE);
//   - the space's growth goes to a second file on a small file system
//     (a tmpfs, root only) that fills: the trace names the file, and the
//     server starts again on the full file system.
// A full file system under an added file, or under a growth past 128 MB
// in append mode, refuses the statement that needs the room with 47 and
// never stops the server at write-back: the room of every region is taken
// before its chunks are handed out. Redo files without room for a larger
// size keep theirs.
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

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
  // The new file takes 8 of the 12 MB at once; its first growth (8 MB of
  // zeros) does not fit.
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

// Rows of t come in batches of kBatch rows of some 1.8 KB (4 to a block)
// copied from src and numbered on.
constexpr int kBatch = 200;
constexpr int64_t kMiB = 1048576;
constexpr int kMaxBatches = 600;   // 200 MB: far more than any small file system here

void make_row_tables(SqlServer &s) {
  s.ok("CREATE TABLE src (a INTEGER, b VARCHAR(2000))");
  s.ok("CREATE TABLE t (a INTEGER, b VARCHAR(2000))");
  std::string values;
  for (int i = 0; i < kBatch; ++i) values += (i ? ", (" : "(") + std::to_string(i) + ", REPLICATE('x', 1800))";
  s.ok("INSERT INTO src VALUES " + values);
}

std::string batch_sql(int64_t first) {
  return "INSERT INTO t SELECT a + " + std::to_string(first) + ", b FROM src";
}

// The rows t holds once acknowledged: their count and the sum of their keys.
struct RowBook {
  int64_t rows = 0, sum = 0;
  void add(int64_t first, int n) {
    rows += n;
    sum += n * first + (int64_t)n * (n - 1) / 2;
  }
  std::string text() const { return std::to_string(rows) + " " + std::to_string(sum) + ";"; }
};

// Batches numbered from *next until one is refused, which must be with 47;
// the batches acknowledged.
int fill_with_rows(SqlServer &s, int64_t *next, RowBook &acked) {
  for (int i = 0; i < kMaxBatches; ++i) {
    ZmResult r = s.c.exec(batch_sql(*next));
    if (!r.ok()) {
      EXPECT_EQ(r.code, slt_code_of_err(ERR_DISK_SPACE)) << r.error;
      return i;
    }
    acked.add(*next, kBatch);
    *next += kBatch;
  }
  ADD_FAILURE() << kMaxBatches << " batches and the space is not full";
  return kMaxBatches;
}

int64_t fs_free_mb(const std::string &dir) {
  struct statvfs v;
  return statvfs(dir.c_str(), &v) == 0 ? (int64_t)(v.f_bavail * v.f_frsize / kMiB) : -1;
}

// Writes a file of zeros on `dir` until its file system is full.
void fill_fs(const std::string &dir) {
  FILE *f = fopen((dir + "/FILLER").c_str(), "w");
  ASSERT_NE(f, nullptr);
  static const char zeros[65536] = {};
  while (fwrite(zeros, 1, sizeof zeros, f) == sizeof zeros) {
  }
  fclose(f);
  EXPECT_EQ(fs_free_mb(dir), 0);
}

const std::string kRowSum = "SELECT COUNT(*), SUM(a) FROM t";

// The server still serves once the space is full: it reads, checkpoints,
// deletes and drops (none of them needs new room). Every acknowledged row
// survives a kill -9; the start after it frees the stores of the dropped
// tables (a running server frees them only some checkpoint samples after
// the drop), so the batch that was refused goes in; and a clean restart
// keeps it all. A DELETE gives no room to inserts: the heap puts rows only
// behind a store's last block.
void expect_serving_and_durable(SqlServer &s, int tables, int64_t next, RowBook &acked) {
  ASSERT_TRUE(s.c.connected());
  EXPECT_EQ(s.rows(kRowSum), acked.text());
  s.ok("CHECKPOINT");
  EXPECT_EQ(s.rows(kRowSum), acked.text());
  int64_t half = acked.rows / 2;
  s.ok("DELETE FROM t WHERE a < " + std::to_string(half));
  acked.rows -= half;
  acked.sum -= half * (half - 1) / 2;
  EXPECT_EQ(s.rows(kRowSum), acked.text());
  for (int i = 0; i < tables && i < 8; ++i) s.ok("DROP TABLE f" + std::to_string(i));
  s.kill();

  SqlServer again(s.dir);
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.rows(kRowSum), acked.text());
  again.ok(batch_sql(next));
  acked.add(next, kBatch);
  EXPECT_EQ(again.rows(kRowSum), acked.text());
  ASSERT_TRUE(again.stop());
  SqlServer third(s.dir);
  ASSERT_TRUE(third.open());
  EXPECT_EQ(third.rows(kRowSum), acked.text());
  EXPECT_TRUE(third.stop());
}

// Rows go to files on a small file system until it is full. With an added
// file the next ADD DATAFILE that does not fit is refused and leaves no
// file; with append mode the growth past 128 MB that does not fit is
// refused and the file stays as it was. Either way the inserts then get
// 47 and the server serves on.
TEST(DiskFull, SmallFileSystem_InsertsGet47AndServing) {
  struct Case {
    const char *id;
    const char *ini;
    int fs_mb;
    const char *add;       // the file the rows go to
    const char *refused;   // an ADD DATAFILE that does not fit, or null
  } cases[] = {
      {"added files", "", 24, "ADD DATAFILE '/DATA/SMALL/A.DBF' SIZE 16 M MAXSIZE 16 M",
       "ADD DATAFILE '/DATA/SMALL/B.DBF' SIZE 32 M MAXSIZE 32 M"},
      {"append-mode growth", "data_file_append_mode = 1;\r\n", 48,
       "ADD DATAFILE '/DATA/SMALL/A.DBF' SIZE 16 M NEXT 136 M MAXSIZE UNLIMITED", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir(false);
    fs::create_directories(dir.path() + "/SETUP");
    write_file(dir.path() + "/SETUP/zamo.ini", c.ini);
    SqlServer s(dir.path());
    ASSERT_TRUE(use_made_home(dir.path()));
    const std::string small_dir = dir.path() + "/XHOME/DATA/SMALL";
    fs::create_directories(small_dir);
    SmallFs small(small_dir, c.fs_mb);
    if (!small.ok()) GTEST_SKIP() << "no tmpfs to fill (mount: " << strerror(small.err()) << ")";
    ASSERT_TRUE(s.open());
    make_row_tables(s);
    // DATA1 full first, so that new stores go to the small file system.
    cap_data1(s);
    int tables = fill_with_tables(s, "f");
    ASSERT_GT(tables, 0);
    s.ok("ALTER TABLESPACE DATA1 " + std::string(c.add));
    if (c.refused) {
      EXPECT_EQ(s.err("ALTER TABLESPACE DATA1 " + std::string(c.refused)), slt_code_of_err(ERR_DISK_SPACE));
      EXPECT_FALSE(fs::exists(small_dir + "/B.DBF"));
    }
    int64_t next = 0;
    RowBook acked;
    EXPECT_GT(fill_with_rows(s, &next, acked), 0);
    if (!c.refused) {
      EXPECT_EQ(fs::file_size(small_dir + "/A.DBF"), (uintmax_t)16 * kMiB);
      std::string trace = read_file(dir.path() + "/ZMLOG/TRACE.LOG");
      EXPECT_NE(trace.find("datafile:/DATA/SMALL/A.DBF of space"), std::string::npos) << trace;
      EXPECT_NE(trace.find("failed(28)"), std::string::npos) << trace;
    }
    expect_serving_and_durable(s, tables, next, acked);
  }
}

// A growth past 128 MB in append mode that fits takes its room at once:
// once the file system is filled behind it, the rows written into the
// grown part reach the disk, through checkpoints, a kill -9 and restarts.
TEST(DiskFull, AppendModeGrowth_RoomTakenBeforeUse) {
  TempDir dir(false);
  fs::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "data_file_append_mode = 1;\r\n");
  SqlServer s(dir.path());
  ASSERT_TRUE(use_made_home(dir.path()));
  const std::string small_dir = dir.path() + "/XHOME/DATA/SMALL";
  fs::create_directories(small_dir);
  SmallFs small(small_dir, 160);
  if (!small.ok()) GTEST_SKIP() << "no tmpfs to fill (mount: " << strerror(small.err()) << ")";
  ASSERT_TRUE(s.open());
  make_row_tables(s);
  cap_data1(s);
  int tables = fill_with_tables(s, "f");
  ASSERT_GT(tables, 0);
  s.ok("ALTER TABLESPACE DATA1 ADD DATAFILE '/DATA/SMALL/A.DBF' SIZE 8 M NEXT 136 M MAXSIZE UNLIMITED");
  // Rows until the file has grown.
  int64_t next = 0;
  RowBook acked;
  for (int i = 0; i < kMaxBatches && fs::file_size(small_dir + "/A.DBF") == (uintmax_t)8 * kMiB; ++i) {
    s.ok(batch_sql(next));
    acked.add(next, kBatch);
    next += kBatch;
  }
  ASSERT_EQ(fs::file_size(small_dir + "/A.DBF"), (uintmax_t)144 * kMiB);
  fill_fs(small_dir);
  // Some 20 MB more rows, all of them into the grown part.
  for (int i = 0; i < 60; ++i) {
    ZmResult r = s.c.exec(batch_sql(next));
    ASSERT_TRUE(r.ok()) << r.error << "\n" << trace_tail(dir.path());
    acked.add(next, kBatch);
    next += kBatch;
  }
  expect_serving_and_durable(s, tables, next, acked);
}

// Redo files on a file system (4 MB beyond what its files hold) without
// room for the size a start asks for keep theirs: the start goes on and the log, written round several
// times, fails no commit (a sparse growth would fail the log, and every
// commit after it, at its first write that finds no room).
TEST(DiskFull, RedoFilesWithoutRoomToGrow_KeepTheirSize) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(use_made_home(dir.path()));
  const std::string redo = dir.path() + "/XHOME/REDO";
  const uintmax_t old_size = fs::file_size(redo + "/REDO1.LOG");
  uintmax_t held = 0;   // the redo files and the commit-clock log
  for (auto &e : fs::directory_iterator(redo)) held += fs::file_size(e.path());
  SmallFs small(redo, (int)(held / kMiB) + 4);
  if (!small.ok()) GTEST_SKIP() << "no tmpfs to fill (mount: " << strerror(small.err()) << ")";
  std::string ini = read_file(dir.path() + "/SETUP/zamo.ini");
  write_file(dir.path() + "/SETUP/zamo.ini",
             ini + "def_redo_file_size = " + std::to_string(2 * old_size / kMiB) + ";\r\n");
  ASSERT_TRUE(s.open());
  EXPECT_EQ(fs::file_size(redo + "/REDO1.LOG"), old_size);
  EXPECT_EQ(fs::file_size(redo + "/REDO2.LOG"), old_size);
  EXPECT_NE(read_file(dir.path() + "/ZMLOG/TRACE.LOG").find("failed(28)"), std::string::npos);
  make_row_tables(s);
  RowBook acked;
  int64_t next = 0;
  const int batches = (int)(6 * old_size / (kBatch * 1800)) + 1;
  for (int i = 0; i < batches; ++i) {
    ZmResult r = s.c.exec(batch_sql(next));
    ASSERT_TRUE(r.ok()) << i << ": " << r.error << "\n" << trace_tail(dir.path());
    acked.add(next, kBatch);
    next += kBatch;
  }
  EXPECT_EQ(s.rows(kRowSum), acked.text());
  s.kill();
  SqlServer again(dir.path());
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.rows(kRowSum), acked.text());
  EXPECT_TRUE(again.stop());
}

// Undo spaces on a file system 4 MB beyond what their file holds: a
// change whose before-images outgrow the space is refused with 826 (the
// undo space could not grow) and rolled back, though its rollback writes
// more redo than the log holds; the server serves on and every row is
// there, before and after a kill -9.
TEST(DiskFull, UndoSpaceWithoutRoomToGrow_StatementRefused) {
  TempDir dir(false);
  SqlServer s(dir.path());
  ASSERT_TRUE(use_made_home(dir.path()));
  const std::string undo = dir.path() + "/XHOME/UNDO";
  uintmax_t held = 0;
  for (auto &e : fs::directory_iterator(undo)) held += fs::file_size(e.path());
  SmallFs small(undo, (int)(held / kMiB) + 4);
  if (!small.ok()) GTEST_SKIP() << "no tmpfs to fill (mount: " << strerror(small.err()) << ")";
  ASSERT_TRUE(s.open());
  make_row_tables(s);
  RowBook acked;
  int64_t next = 0;
  // Rows of twice the undo space's size, so that their before-images
  // cannot fit.
  const int batches = (int)(2 * held / (kBatch * 1800)) + 1;
  for (int i = 0; i < batches; ++i) {
    s.ok(batch_sql(next));
    acked.add(next, kBatch);
    next += kBatch;
  }
  EXPECT_EQ(s.err("UPDATE t SET b = REPLICATE('y', 1800)"), slt_code_of_err(826));
  EXPECT_EQ(s.rows("SELECT COUNT(*) FROM t WHERE b LIKE 'y%'"), "0;");
  EXPECT_EQ(s.rows(kRowSum), acked.text());
  // The rolled-back UPDATE's undo is released only after undo_delay_free
  // (3 s): until then the next changes may be refused with 826 too, never
  // anything else, and then they go in.
  auto ok_once_undo_freed = [&](const std::string &sql) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      ZmResult r = s.c.exec(sql);
      if (r.ok()) return;
      ASSERT_EQ(r.code, slt_code_of_err(826)) << sql << ": " << r.error;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sql << ": undo never released";
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  };
  ok_once_undo_freed("DELETE FROM t WHERE a < 100");
  acked.rows -= 100;
  acked.sum -= 99 * 100 / 2;
  ok_once_undo_freed(batch_sql(next));
  acked.add(next, kBatch);
  EXPECT_EQ(s.rows(kRowSum), acked.text());
  s.kill();
  SqlServer again(dir.path());
  ASSERT_TRUE(again.open());
  EXPECT_EQ(again.rows(kRowSum), acked.text());
  EXPECT_TRUE(again.stop());
}

}  // namespace
