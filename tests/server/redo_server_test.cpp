// Server-level redo and recovery: the log files of a new database, a clean
// stop that needs no replay, and a kill -9 after which the restart replays
// the log and finds the chunk bitmaps and store records exactly as logged,
// even when their blocks never reached the data files.
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t BLK = 8192;

int64_t at64(const std::string &s, size_t off) {
  int64_t v = 0;
  if (s.size() >= off + 8) memcpy(&v, s.data() + off, 8);
  return v;
}
int32_t at32(const std::string &s, size_t off) {
  int32_t v = 0;
  if (s.size() >= off + 4) memcpy(&v, s.data() + off, 4);
  return v;
}

// Small redo and commit-clock settings (their lower limits) on top of
// ServerProc's storage ones.
void small_logs(const TempDir &dir) {
  fs::create_directories(dir / "SETUP");
  write_file(dir / "SETUP/zamo.ini",
             "xlog_buff_mem = 2;\r\ndef_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\n"
             "def_txlog_buff_gnum = 8;\r\n");
}


// The bytes of a file from `off` on, every block's first `skip` bytes (its
// header: version, checksum, type) left out.
std::string blocks_without_head(const std::string &f, size_t from_blk, size_t n_blk, size_t skip) {
  std::string out;
  for (size_t b = from_blk; b < from_blk + n_blk && (b + 1) * BLK <= f.size(); ++b)
    out += f.substr(b * BLK + skip, BLK - skip);
  return out;
}

}  // namespace

TEST(ServerRedo, NewDatabase_LogFilesAndCleanStop) {
  TempDir dir(false);
  small_logs(dir);
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  std::error_code ec;
  EXPECT_EQ(fs::file_size(dir / "XHOME/REDO/REDO1.LOG", ec), 8u << 20);
  EXPECT_EQ(fs::file_size(dir / "XHOME/REDO/REDO2.LOG", ec), 8u << 20);
  EXPECT_EQ(fs::file_size(dir / "XHOME/REDO/TRANSCMT.LOG", ec), 32u << 20);
  std::string clk = read_file(dir / "XHOME/CATA/PESUDO.CLK");
  ASSERT_EQ(clk.size(), 8u);
  EXPECT_GE(at64(clk, 0), 16777216);
  std::string ctl = read_file(dir / "XHOME/CATA/ZAMO.CTL");
  EXPECT_EQ(at32(ctl, 76), 1) << "OPEN_STATE in use";
  EXPECT_GT(at64(ctl, 40), 0) << "the boot checkpoint moved CHKPT_XPOS";
  // Saved when the new database was made, after the system database's
  // transactions took their ids past it.
  EXPECT_GE(at64(ctl, 32), 2000) << "TRANS_ID moved to the next thousand after the start";
  // Ids are reserved ahead in batches of 8,192: one batch, maybe two.
  EXPECT_LT(at64(ctl, 32), 2000 + 2 * 8192) << "TRANS_ID reserved ahead of the ids handed out";
  const int64_t first_tid = at64(ctl, 32);
  ASSERT_TRUE(stop_clean(srv));
  ctl = read_file(dir / "XHOME/CATA/ZAMO.CTL");
  EXPECT_EQ(at32(ctl, 76), 3) << "closed cleanly";
  int64_t chkpt = at64(ctl, 40);

  ServerProc again(dir.path());
  ASSERT_TRUE(start_child(again));
  EXPECT_EQ(again.output().find("Rollforward repairing"), std::string::npos) << again.output();
  ASSERT_TRUE(stop_clean(again));
  ctl = read_file(dir / "XHOME/CATA/ZAMO.CTL");
  EXPECT_GE(at64(ctl, 40), chkpt);
  // The second start went on from the next thousand past what the first
  // one had reserved on disk.
  EXPECT_GE(at64(ctl, 32), first_tid + 1000);
  EXPECT_LT(at64(ctl, 32), first_tid + 1000 + 3 * 8192);
}

// kill -9, then the blocks written since the start of the log are lost:
// the restart replays the whole log and the store records (local system
// space) and the data space's chunk bitmap come back as logged.
TEST(ServerRedo, KillMinus9_ReplayRestoresStoreRecordsAndBitmaps) {
  TempDir dir(false);
  small_logs(dir);
  // The first start makes the system tables' stores after its boot
  // checkpoint; a clean stop puts them on disk, so the killed second start
  // leaves on disk exactly what its log holds.
  {
    ServerProc first(dir.path());
    ASSERT_TRUE(start_child(first));
    ASSERT_TRUE(stop_clean(first));
  }
  ServerProc srv(dir.path());
  ASSERT_TRUE(start_child(srv));
  srv.signal(SIGKILL);
  int st = srv.wait_exit();
  ASSERT_TRUE(WIFSIGNALED(st)) << st;

  std::string lsys = read_file(dir / "XHOME/CATA/LSYS1.SYS");
  std::string data = read_file(dir / "XHOME/DATA/DATA1.DBF");
  // 65,536 store records, 102 per block; the bitmap is chunk 0 (128 blocks
  // of 1 MiB chunks) of the data space.
  const size_t rec_blks = 65536 / 102 + 1, bmp_blks = 128;
  std::string want_recs = blocks_without_head(lsys, 0, rec_blks, 12);
  std::string want_bmp = blocks_without_head(data, 0, bmp_blks, 12);
  ASSERT_EQ(at32(lsys, BLK + 12), 102) << "store 102 heads block 1";
  ASSERT_NE(want_bmp.find_first_not_of('\0'), std::string::npos) << "chunks are marked in use";

  // As if none of those blocks had been written: zeros, and a checkpoint
  // position at the start of the log.
  lsys.replace(0, rec_blks * BLK, std::string(rec_blks * BLK, '\0'));
  data.replace(0, bmp_blks * BLK, std::string(bmp_blks * BLK, '\0'));
  write_file(dir / "XHOME/CATA/LSYS1.SYS", lsys);
  write_file(dir / "XHOME/DATA/DATA1.DBF", data);
  std::string ctl = read_file(dir / "XHOME/CATA/ZAMO.CTL");
  ASSERT_EQ(at32(ctl, 76), 1) << "not closed cleanly";
  int64_t zero = 0;
  ctl.replace(40, 8, std::string((const char *)&zero, 8));
  write_file(dir / "XHOME/CATA/ZAMO.CTL", ctl);

  ServerProc again(dir.path());
  ASSERT_TRUE(start_child(again));
  const std::string &out = again.output();
  size_t rep = out.find("Repairing database\r\nRollforward repairing...ok.\r\n");
  EXPECT_NE(rep, std::string::npos) << out;
  EXPECT_LT(rep, out.find("All service started."));
  EXPECT_NE(read_file(dir / "ZMLOG/EVENT.LOG").find("Repairing system"), std::string::npos);
  ASSERT_TRUE(stop_clean(again));
  // (Compared whole; megabytes are not printed on a mismatch.)
  EXPECT_TRUE(blocks_without_head(read_file(dir / "XHOME/CATA/LSYS1.SYS"), 0, rec_blks, 12) == want_recs)
      << "store records differ from the logged ones";
  EXPECT_TRUE(blocks_without_head(read_file(dir / "XHOME/DATA/DATA1.DBF"), 0, bmp_blks, 12) == want_bmp)
      << "chunk bitmap differs from the logged one";

  // And the database keeps working: a clean stop and start need no replay.
  ServerProc third(dir.path());
  ASSERT_TRUE(start_child(third));
  EXPECT_EQ(third.output().find("Rollforward repairing"), std::string::npos);
  ASSERT_TRUE(stop_clean(third));
}
