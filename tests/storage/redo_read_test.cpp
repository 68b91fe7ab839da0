// Reading the redo stream back: records of an older pass and the end of
// the log give none, archive modes 1 and 2 with their file names, reading
// filled files back from the archive, a file neither live nor archived,
// the next file when the control file missed the switch, an archive path
// that cannot be made, an archive by rename or copy under a power cut (by
// rename at every step of the run), an archive left sharing its file by a
// cut, and set_curr_xpos.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/power_cut.h"
#include "storage/log/xlog_int.h"
#include "storage/log/xrec.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

constexpr uint64_t S = 1048576;

uint64_t put_rec(uint16_t len, int seed) {
  std::string b(len, '\0');
  for (uint16_t i = 8; i < len; ++i) b[i] = (char)(seed * 7 + i);
  b[0] = 18;
  return reg_redo_item(b.data(), len);
}

// Registers records of varied length until the put position reaches `to`;
// returns their positions.
std::vector<uint64_t> put_until(uint64_t to) {
  std::vector<uint64_t> v;
  for (int i = 0; xlog_put_pos < to; ++i) v.push_back(put_rec((uint16_t)(1000 + (i * 7919) % 30000), i));
  return v;
}

// Reopens the log at `pos` with a fresh x-buffer pool, as a start does.
void reopen(uint64_t pos) {
  close_redo_log();
  init_redo_mgr();
  open_redo_log(pos);
}

std::string arch_name(int mode, int fno) {
  char n[64];
  snprintf(n, sizeof n, "XHOME/ARCH/REDO_M%d_N%03d_%05d.ARH", mode, my_node_id, fno);
  return n;
}

}  // namespace

TEST(RedoReadTest, OlderPassAndEndOfLog_GiveNone) {
  TxEnv env;
  uint64_t p = put_rec(200, 1);
  uint64_t end = xlog_put_pos;
  flush_redo_log(0);
  // Forwards at the put position, where the rest of the buffer is zero.
  uint64_t pos = end;
  EXPECT_EQ(read_x(1, pos), nullptr);
  EXPECT_EQ(pos, end);
  // The same bytes stamped for the position two files later (an older pass
  // of the file seen from the next one) are refused, in both directions.
  close_redo_log();
  std::string f = read_file(env.os("XHOME/REDO/REDO1.LOG"));
  uint32_t other = xpos_stamp(p + 2 * S);
  memcpy(&f[p + 2 + 4], &other, 4);
  write_file(env.os("XHOME/REDO/REDO1.LOG"), f);
  init_redo_mgr();
  open_redo_log(end);
  pos = p;
  EXPECT_EQ(read_x(1, pos), nullptr);
  EXPECT_EQ(pos, end) << "past the record even when refused";
  pos = end;
  EXPECT_EQ(read_x(-1, pos), nullptr);
  pos = end;
  EXPECT_NE(read_x(0, pos), nullptr) << "direction 0 skips the stamp test";
  EXPECT_EQ(pos, p);
}

TEST(RedoReadTest, ArchiveModes_NamesAndReadingBack) {
  for (int mode : {1, 2}) {
    TxOpts o;
    o.archive = mode;
    TxEnv env(o);
    std::vector<uint64_t> recs = put_until(2 * S + 5000);
    flush_redo_log(0);
    ASSERT_TRUE(wait_for([] { return archiving_fn == -1; })) << mode;
    EXPECT_EQ(g_ctl_var.last_xfn, 2) << mode;
    for (int fno : {0, 1}) {
      std::string a = read_file(env.os(arch_name(mode, fno)));
      ASSERT_EQ(a.size(), S) << mode << " file " << fno;
    }
    EXPECT_FALSE(std::filesystem::exists(env.os(arch_name(mode, 2)))) << "file 2 is being written";
    if (mode == 2) {
      EXPECT_EQ(read_file(env.os("XHOME/REDO/REDO1.LOG")).size(), S) << "a new file under the old name";
    }
    // Reading the whole stream back: file 0 is no longer live and comes
    // from its archive.
    std::string first_arch = read_file(env.os(arch_name(mode, 0)));
    uint64_t end = xlog_put_pos;
    reopen(end);
    uint64_t pos = 0;
    size_t n = 0;
    while (pos < end) {
      uint64_t at = pos;
      uint16_t len = 0;
      uint8_t *b = read_x(1, pos, &len);
      ASSERT_NE(b, nullptr) << mode << " at " << at;
      ASSERT_LT(n, recs.size());
      EXPECT_EQ(at, recs[n]) << mode;
      ++n;
    }
    EXPECT_EQ(n, recs.size()) << mode;
    EXPECT_EQ(xrd16((const uint8_t *)first_arch.data(), 0), 1000) << "the archive holds the first record";
  }
}

// Archive mode 2 puts a new file under the redo name that the writer fills
// later: it holds its blocks from the start (where the file system can
// reserve), so that no write into it finds the disk full, which would fail
// the log. A disk without room for it leaves the filled file under its
// redo name, not archived, and still read back.
TEST(RedoReadTest, ArchiveByRename_NewFileReservedOrNotMade) {
  static bool full;
  for (bool room : {true, false}) {
    SCOPED_TRACE(room ? "room" : "no room");
    TxOpts o;
    o.archive = 2;
    TxEnv env(o);
    const std::string redo1 = env.os("XHOME/REDO/REDO1.LOG");
    full = !room;
    file_ops.fallocate = [](int fd, int mode, off_t off, off_t len) -> int {
      if (full) {
        errno = ENOSPC;
        return -1;
      }
      return ::fallocate(fd, mode, off, len);
    };
    uint64_t first = put_rec(3000, 5);
    put_until(S + 5000);
    flush_redo_log(0);
    ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
    file_ops = sys_file_ops;
    EXPECT_EQ(std::filesystem::exists(env.os(arch_name(2, 0))), room);
    struct stat st;
    ASSERT_EQ(stat(redo1.c_str(), &st), 0);
    EXPECT_EQ((uint64_t)st.st_size, S);
    if (room) {
      int probe = ::open((redo1 + ".probe").c_str(), O_RDWR | O_CREAT, 0600);
      bool reserves = probe >= 0 && ::fallocate(probe, 0, 0, 65536) == 0;
      if (probe >= 0) ::close(probe);
      ::unlink((redo1 + ".probe").c_str());
      if (reserves) {
        EXPECT_GE((uint64_t)st.st_blocks * 512, S) << "the new redo file is sparse";
      }
    }
    uint64_t pos = first;
    uint16_t len = 0;
    EXPECT_NE(read_x(1, pos, &len), nullptr) << "file 0 read back, from the archive or its redo name";
    EXPECT_EQ(len, 3000);
  }
}

// Mend: archive mode 2 renamed a filled file to the archive and made a
// new one under the redo name, and the writer filled it, with neither
// folder synced: a power cut took the rename and the new file back, and
// the redo written into it since (synced, acknowledged) with them. Mode 1
// made its copy without a sync of the archive folder: a cut took the
// archive away, and the redo file it copied is written over later.
TEST(RedoReadTest, ArchiveByRenameOrCopy_SurvivesAPowerCut) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    TxOpts o;
    o.archive = mode;
    TxEnv env(o);
    power_cut::install();
    put_until(2 * S + 5000);
    flush_redo_log(0);
    ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
    put_until(2 * S + 9000);
    flush_redo_log(0);
    const std::string live = read_file(env.os("XHOME/REDO/REDO1.LOG"));
    power_cut::CutStats cut = power_cut::cut(5, false);
    file_ops = sys_file_ops;
    power_cut::forget();
    EXPECT_FALSE(cut.failed);
    EXPECT_TRUE(read_file(env.os("XHOME/REDO/REDO1.LOG")) == live) << "the redo written after the archive";
    for (int fno : {0, 1})
      EXPECT_EQ(std::filesystem::exists(env.os(arch_name(mode, fno))) ? read_file(env.os(arch_name(mode, fno))).size()
                                                                       : 0,
                S)
          << "the archive of file " << fno;
  }
}

namespace {

// A cut inside an archiving run by link and rename: before the archiver's
// `at`-th change of a redo or archive folder entry, the folders synced
// first when `sync` (as another thread's sync may do at any time).
struct ArchCut {
  int at = 0;
  bool sync = false;
  int step = 0;   // changes seen
  bool done = false;
  int64_t redo_size = 0;    // the filled file's redo name at the cut
  bool filled_kept = false; // its records under the redo or the archive name
  std::string redo, arch, redo_dir, arch_dir;
};
ArchCut arch_cut;

bool first_record_in(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size < 2) return false;
  std::string f = read_file(path);
  return xrd16((const uint8_t *)f.data(), 0) == 1000;
}

void arch_cut_now() {
  ArchCut &c = arch_cut;
  if (c.sync) {
    EXPECT_EQ(file_sync_dir(c.redo_dir.c_str()), 0);
    EXPECT_EQ(file_sync_dir(c.arch_dir.c_str()), 0);
  }
  power_cut::CutStats cut = power_cut::cut(9 + (uint64_t)c.at, false);
  EXPECT_FALSE(cut.failed);
  c.done = true;
  struct stat st;
  c.redo_size = stat(c.redo.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
  c.filled_kept = first_record_in(c.redo) || first_record_in(c.arch);
}

void arch_cut_step(const char *path) {
  ArchCut &c = arch_cut;
  if (c.done || (!strstr(path, "/REDO/") && !strstr(path, "/ARCH/"))) return;
  if (++c.step == c.at) arch_cut_now();
}

int arch_cut_open(const char *path, int flags, mode_t mode) {
  if (flags & O_CREAT) arch_cut_step(path);
  return power_cut::detail::cut_open(path, flags, mode);
}
int arch_cut_rename(const char *from, const char *to) {
  arch_cut_step(to);
  return power_cut::detail::cut_rename(from, to);
}
int arch_cut_link(const char *from, const char *to) {
  arch_cut_step(to);
  return power_cut::detail::cut_link(from, to);
}
int arch_cut_unlink(const char *path) {
  arch_cut_step(path);
  return power_cut::detail::cut_unlink(path);
}

}  // namespace

// Mend: archive mode 2 renamed the filled file to the archive before a new
// file stood under the redo name; a cut after the rename was durable (its
// folders synced by anyone) left no redo file, and the next start stopped
// with 851. A cut before any step of the run, or after its end, must find
// a whole redo file under the redo name and the filled file's records
// under one of the two names.
TEST(RedoReadTest, ArchiveByRename_EveryCutLeavesAWholeRedoFile) {
  for (int at = 1; at <= 5; ++at) {
    for (bool sync : {false, true}) {
      SCOPED_TRACE(std::to_string(at) + (sync ? ", folders synced" : ""));
      TxOpts o;
      o.archive = 2;
      TxEnv env(o);
      arch_cut = ArchCut();
      arch_cut.at = at;
      arch_cut.sync = sync;
      arch_cut.redo = env.os("XHOME/REDO/REDO1.LOG");
      arch_cut.arch = env.os(arch_name(2, 0));
      arch_cut.redo_dir = env.os("XHOME/REDO");
      arch_cut.arch_dir = env.os("XHOME/ARCH");
      power_cut::install();
      file_ops.open = arch_cut_open;
      file_ops.rename = arch_cut_rename;
      file_ops.link = arch_cut_link;
      file_ops.unlink = arch_cut_unlink;
      put_until(S + 5000);
      flush_redo_log(0);
      ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
      if (!arch_cut.done) arch_cut_now();   // after the run's last step
      file_ops = sys_file_ops;
      power_cut::forget();
      EXPECT_EQ(arch_cut.redo_size, (int64_t)S) << "the redo name of the filled file";
      EXPECT_TRUE(arch_cut.filled_kept) << "the filled file's records";
      if (at == 5) {
        EXPECT_LE(arch_cut.step, 4) << "a run of more steps than the test cuts";
        EXPECT_TRUE(first_record_in(arch_cut.arch)) << "archived";
      }
    }
  }
}

// Mend: a cut between the link and the rename leaves the filled file under
// both names; the writer must not write the archive through the redo name
// when the stream wraps to it. The start gives the redo name a copy of its
// own.
TEST(RedoReadTest, ArchiveSharedByACut_PartedAtTheStart) {
  TxOpts o;
  o.archive = 2;
  TxEnv env(o);
  put_until(2 * S + 5000);
  flush_redo_log(0);
  ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
  const uint64_t end = xlog_put_pos;
  close_redo_log();
  // File 1 is filled and archived: as a cut between the run's two steps
  // leaves it.
  const std::string arch = env.os(arch_name(2, 1)), redo = env.os("XHOME/REDO/REDO2.LOG");
  const std::string img = read_file(arch);
  ASSERT_EQ(img.size(), S);
  ASSERT_EQ(unlink(redo.c_str()), 0);
  ASSERT_EQ(link(arch.c_str(), redo.c_str()), 0);
  init_redo_mgr();
  open_redo_log(end);
  struct stat a, r;
  ASSERT_EQ(stat(arch.c_str(), &a), 0);
  ASSERT_EQ(stat(redo.c_str(), &r), 0);
  EXPECT_NE(a.st_ino, r.st_ino);
  EXPECT_EQ(a.st_nlink, 1u);
  EXPECT_TRUE(read_file(redo) == img) << "the copy";
  // On into file 3, which is written under the same redo name.
  put_until(3 * S + 5000);
  flush_redo_log(0);
  ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
  EXPECT_TRUE(read_file(arch) == img) << "the archive was written through the redo file";
}

TEST(RedoReadTest, NeitherLiveNorArchived_ReadsZeros) {
  TxOpts o;
  o.archive = 1;
  TxEnv env(o);
  put_until(2 * S + 100);
  flush_redo_log(0);
  ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
  uint64_t end = xlog_put_pos;
  std::filesystem::remove(env.os(arch_name(1, 0)));
  reopen(end);
  uint64_t pos = 0;
  EXPECT_EQ(read_x(1, pos), nullptr);
  EXPECT_NE(trace_log().find("读取归档文件失败,文件号 0,pos 0,当前文件号 2"), std::string::npos) << trace_log();
}

// Mend: an archive whose path cannot be made (no "/ARCH" mapping) reads as
// missing. The raise used to leave the archive reader's lock taken and the
// buffer loading, so the next read of an archived buffer hung.
TEST(RedoReadTest, ArchivePathMissing_ReadsAsMissing) {
  TxOpts o;
  o.archive = 1;
  TxEnv env(o);
  put_until(2 * S + 100);
  flush_redo_log(0);
  ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
  uint64_t end = xlog_put_pos;
  reopen(end);
  write_file("SETUP/mount.ini", "/CATA ./XHOME/CATA\r\n/REDO ./XHOME/REDO\r\n");
  load_mount_info((env.path() + "/bin").c_str());
  uint64_t pos = 0;
  EXPECT_EQ(TX_ERR(EXPECT_EQ(read_x(1, pos), nullptr)), ErrPair(0, 0));
  EXPECT_NE(trace_log().find("读取归档文件失败,文件号 0,pos 0"), std::string::npos) << trace_log();
  TxWorker w;
  auto other = w.start([] {
    uint64_t p = S / 2;
    return TX_ERR(read_x(1, p));
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the next archive read hangs";
  EXPECT_EQ(other.get(), ErrPair(0, 0));
}

TEST(RedoReadTest, SetCurrXpos_NextRecordGoesThere) {
  TxEnv env;
  uint64_t a = put_rec(100, 1);
  uint64_t b = put_rec(50000, 2);
  put_rec(30000, 3);
  flush_redo_log(0);
  set_curr_xpos(b);
  EXPECT_EQ(xlog_put_pos, b);
  EXPECT_EQ(xlog_wrt_pos, b);
  uint64_t c = put_rec(80, 4);
  EXPECT_EQ(c, b);
  flush_redo_log(0);
  uint64_t pos = a;
  ASSERT_NE(read_x(1, pos), nullptr);
  uint16_t len = 0;
  ASSERT_NE(read_x(1, pos, &len), nullptr);
  EXPECT_EQ(len, 80);
  reopen(xlog_put_pos);
  pos = c;
  ASSERT_NE(read_x(1, pos, &len), nullptr);
  EXPECT_EQ(len, 80) << "on disk too";
}

// Mend: a control file that missed the switch to the next redo file (a
// crash or a failed save right after the switch) leaves the log going on in
// a file that has no archive; it is read from its redo file, not as zeros.
TEST(RedoReadTest, ControlFileMissedTheSwitch_NextFileReadLive) {
  TxOpts o;
  o.archive = 1;
  TxEnv env(o);
  std::vector<uint64_t> recs = put_until(S + 5000);
  flush_redo_log(0);
  ASSERT_TRUE(wait_for([] { return archiving_fn == -1; }));
  ASSERT_EQ(g_ctl_var.last_xfn, 1);
  uint64_t end = xlog_put_pos;
  g_ctl_var.last_xfn = 0;   // the switch to file 1 never reached the control file
  reopen(end);
  uint64_t pos = 0;
  size_t n = 0;
  while (pos < end) {
    uint64_t at = pos;
    ASSERT_NE(read_x(1, pos), nullptr) << "at " << at;
    ASSERT_LT(n, recs.size());
    EXPECT_EQ(at, recs[n++]);
  }
  EXPECT_EQ(n, recs.size());
  EXPECT_EQ(trace_log().find("ARCH_ERR"), std::string::npos) << trace_log();
}
