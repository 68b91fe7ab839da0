// Server-level storage: the first start on an empty directory makes the
// data home, the control file and the initial tablespaces; a second start
// opens them again instead; a data file gone missing stops a one-node
// server for good. The test servers use ServerProc's small storage
// settings.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

const std::string STO_SEP = "\x1f\t";

// Copies the bytes out with memcpy because the offset into a file image need not be aligned for an
// int64_t. A string too short to hold all eight bytes gives 0 instead of a read past its end, so a
// truncated file shows up as a failed comparison in the caller.
int64_t sto_at64(const std::string &s, size_t off) {
  int64_t v = 0;
  if (s.size() >= off + 8) memcpy(&v, s.data() + off, 8);
  return v;
}
int32_t sto_at32(const std::string &s, size_t off) {
  int32_t v = 0;
  if (s.size() >= off + 4) memcpy(&v, s.data() + off, 4);
  return v;
}


}  // namespace

// Both runs share one directory and nothing else, so whatever the second start knows about the
// first comes from disk. The control file and event log are read after each clean stop and
// compared across the runs.
TEST(ServerStorage, FirstStartCreatesSecondStartOpens) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(stop_clean(srv));
  std::string first = srv.output();
  EXPECT_NE(first.find("init data buffer...ok.\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("open all tablespaces..."), std::string::npos) << "nothing to open yet";

  for (const char *d : {"XHOME/CATA", "XHOME/DATA", "XHOME/TEMP", "XHOME/REDO", "XHOME/UNDO", "XHOME/BACKUP",
                        "XHOME/ARCH"})
    EXPECT_TRUE(fs::is_directory(dir / d)) << d;
  struct File {
    const char *path;
    int64_t size;
  } files[] = {{"XHOME/CATA/GSYS1.SYS", 8 << 20}, {"XHOME/CATA/LSYS1.SYS", 8 << 20},
               {"XHOME/CATA/UNDO.SYS", 8 << 20},  {"XHOME/DATA/DATA1.DBF", 8 << 20},
               {"XHOME/TEMP/TEMP1.DBF", 8 << 20}, {"XHOME/UNDO/UNDO1.DBF", 8 << 20}};
  for (const File &f : files) {
    // With an error code, file_size does not throw for a missing file: it returns the largest
    // uintmax_t, which the cast turns into -1, so either comparison below fails and names the
    // path.
    std::error_code ec;
    // The system tables' stores, made after the storage starts, may have
    // grown the data space.
    if (strcmp(f.path, "XHOME/DATA/DATA1.DBF") == 0)
      EXPECT_GE((int64_t)fs::file_size(dir / f.path, ec), f.size) << f.path;
    else
      EXPECT_EQ((int64_t)fs::file_size(dir / f.path, ec), f.size) << f.path;
  }
  std::string ctl = read_file(dir / "XHOME/CATA/ZAMO.CTL");
  // The fixed fields read below end at byte 112, and the tail compared after the second run starts
  // at 128. Stopping here on a short file keeps substr(128) from throwing.
  ASSERT_GT(ctl.size(), 128u);
  EXPECT_EQ(sto_at32(ctl, 0), 12000001);
  EXPECT_EQ(sto_at32(ctl, 76), 3) << "OPEN_STATE: closed cleanly by the redo log's close";
  EXPECT_EQ(sto_at32(ctl, 68), 1 << 20) << "CHUNK_SIZE of the test settings";
  EXPECT_NE(ctl.find("LSYS1"), std::string::npos);
  EXPECT_NE(ctl.find("/DATA/DATA1.DBF"), std::string::npos);
  EXPECT_EQ(ctl.find("GSYS"), std::string::npos) << "global system spaces are opened by name";
  int64_t first_t = sto_at64(ctl, 96);

  std::string events = read_file(dir / "ZMLOG/EVENT.LOG");
  for (const char *e : {"tablespace(1,GSYS1) inited.", "tablespace(258,LSYS1) inited.",
                        "tablespace(257,UNDO_SYS) inited.", "tablespace(259,DATA1) inited."})
    EXPECT_EQ(count_of(events, e), 1u) << e;

  // The store records of the new database reached the system space.
  std::string lsys = read_file(dir / "XHOME/CATA/LSYS1.SYS");
  // Byte 12 of the second 8192-byte block, that is offset 8204 of the file.
  EXPECT_EQ(sto_at32(lsys, 8192 + 12), 102) << "store 102 heads block 1";

  ServerProc again(dir.path());
  ASSERT_TRUE(start_child(again));
  ASSERT_TRUE(stop_clean(again));
  std::string second = again.output();
  size_t open = second.find("open all tablespaces...ok.\r\n");
  size_t load = second.find("Load all local stores...ok.\r\n");
  // A line not found gives npos, the largest size_t, which would satisfy the open < load check, so
  // both lines must be shown present first.
  EXPECT_NE(open, std::string::npos) << second;
  EXPECT_NE(load, std::string::npos) << second;
  EXPECT_LT(open, load);
  EXPECT_LT(load, second.find("All service started."));
  events = read_file(dir / "ZMLOG/EVENT.LOG");
  // Still one after two starts: the first run's line is kept in the log and the second run added
  // none.
  EXPECT_EQ(count_of(events, "tablespace(259,DATA1) inited."), 1u) << "not created again";
  std::string ctl2 = read_file(dir / "XHOME/CATA/ZAMO.CTL");
  EXPECT_EQ(sto_at64(ctl2, 96), first_t) << "FIRST_T kept";
  // This value may grow between runs but not go back, so it is compared apart from the tail, which
  // must match byte for byte.
  EXPECT_GE(sto_at64(ctl2, 104), sto_at64(ctl, 104));
  EXPECT_EQ(ctl2.substr(128), ctl.substr(128)) << "same tablespaces";
}

TEST(ServerStorage, MissingDataFile_StopsForGood) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  ASSERT_TRUE(stop_clean(srv));
  fs::remove(dir / "XHOME/DATA/DATA1.DBF");
  ServerProc again(dir.path());
  // Started directly, without start_child, since this run is expected to exit by itself.
  again.start({"-child"});
  int status = again.wait_exit();
  EXPECT_TRUE(exited_with(status, 3)) << status << again.output();
  EXPECT_NE(again.output().find("open tablespace(DATA1) file(/DATA/DATA1.DBF) failed"), std::string::npos)
      << again.output();
  EXPECT_EQ(again.output().find("All service started."), std::string::npos);
}
