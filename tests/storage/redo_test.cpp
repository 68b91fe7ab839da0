// The redo writer: framing across x-buffer and file boundaries, groups,
// the end records and commit waits, staging of undo-data records, redo
// switched off, the checkpoint barrier, failed writes, and closing; the
// replay dispatch by the kind table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/power_cut.h"
#include "storage/log/xlog_int.h"
#include "storage/log/xrec.h"
#include "storage/recover/xrepair.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

constexpr uint64_t REDO_S = 1048576;

struct RedoRec {
  uint64_t pos;
  std::string body;
};

// A record of body length `len`, kind 18, bytes from `seed`.
RedoRec put_rec_body(uint16_t len, int seed) {
  std::string b(len, '\0');
  for (uint16_t i = 8; i < len; ++i) b[i] = (char)(seed * 31 + i);
  b[0] = 18;
  uint64_t pos = reg_redo_item(b.data(), len);
  return {pos, b};
}

// Registers filler records until the put position is exactly `target`
// (at least 12 bytes ahead).
void fill_to(uint64_t target) {
  while (target - xlog_put_pos > 65539 + 12) put_rec_body(60000, 1);
  uint64_t d = target - xlog_put_pos;
  if (d > 65539) {
    put_rec_body((uint16_t)(d - 4 - 20), 2);
    d = 20;
  }
  put_rec_body((uint16_t)(d - 4), 3);
  ASSERT_EQ(xlog_put_pos, target);
}

std::string redo_file(TxEnv &env, int idx) {
  return read_file(env.os(idx == 0 ? "XHOME/REDO/REDO1.LOG" : "XHOME/REDO/REDO2.LOG"));
}

std::vector<std::string> read_all(int dir, uint64_t from, uint64_t to) {
  std::vector<std::string> out;
  uint64_t pos = from;
  for (;;) {
    if (dir > 0 && pos >= to) break;
    if (dir <= 0 && pos <= to) break;
    uint16_t len = 0;
    uint8_t *b = read_x(dir, pos, &len);
    if (!b) break;
    out.emplace_back((const char *)b, len);
    mc_free(curr_mem(), b);
  }
  return out;
}

}  // namespace

TEST(RedoTest, Framing_AcrossBufferEnds) {
  TxEnv env;
  fill_to(32767);
  RedoRec r1 = put_rec_body(100, 4);                 // leading word split 32767 | 32768
  EXPECT_EQ(r1.pos, 32767u);
  RedoRec r2 = put_rec_body(65535 - 2 - 32871, 5);   // trailing word split 65535 | 65536
  EXPECT_EQ(r2.pos, 32871u);
  fill_to(98304);                           // ends exactly at a buffer's end
  RedoRec r3 = put_rec_body(40, 6);
  EXPECT_EQ(r3.pos, 98304u) << "the next record starts at offset 0 of the next buffer";
  flush_redo_log(0);
  std::string f = redo_file(env, 0);
  EXPECT_EQ((uint8_t)f[32767], 100);
  EXPECT_EQ((uint8_t)f[32768], 0);
  EXPECT_EQ(f.substr(32769, 100).substr(8), r1.body.substr(8));
  uint16_t l2 = (uint16_t)r2.body.size();
  EXPECT_EQ((uint8_t)f[65535], (uint8_t)l2);
  EXPECT_EQ((uint8_t)f[65536], (uint8_t)(l2 >> 8));
  EXPECT_EQ((uint8_t)f[98304], 40);
  // Stamps: the folded position of each record's leading length word.
  EXPECT_EQ(xrd32((const uint8_t *)f.data() + 32769, 4), xpos_stamp(32767));
  // Forwards and backwards give the same records.
  auto fw = read_all(1, 0, xlog_put_pos);
  auto bw = read_all(-1, xlog_put_pos, 0);
  ASSERT_EQ(fw.size(), bw.size());
  std::reverse(bw.begin(), bw.end());
  EXPECT_EQ(fw, bw);
  uint64_t pos = r2.pos;
  uint8_t *b = read_x(1, pos);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string((char *)b + 8, l2 - 8), r2.body.substr(8));
  EXPECT_EQ(pos, r2.pos + l2 + 4);
}

TEST(RedoTest, Framing_RecordCrossesIntoOtherFile) {
  TxEnv env;
  fill_to(REDO_S - 50);
  RedoRec r = put_rec_body(100, 7);
  EXPECT_EQ(r.pos, REDO_S - 50);
  flush_redo_log(0);
  EXPECT_EQ(g_ctl_var.last_xfn, 1) << "file 0 filled";
  std::string f1 = redo_file(env, 0), f2 = redo_file(env, 1);
  ASSERT_EQ(f1.size(), REDO_S);
  ASSERT_EQ(f2.size(), REDO_S);
  std::string framed = f1.substr(REDO_S - 50) + f2.substr(0, 54);
  EXPECT_EQ((uint8_t)framed[0], 100);
  EXPECT_EQ(framed.substr(10, 92), r.body.substr(8));
  EXPECT_EQ((uint8_t)framed[102], 100);
  uint64_t pos = r.pos;
  ASSERT_NE(read_x(1, pos), nullptr);
  EXPECT_EQ(pos, REDO_S + 54);
}

// Bytes of [off, off + len) of the file that the file system keeps as
// unwritten extents or holes; -1 when it cannot tell.
int64_t unwritten_bytes(const std::string &path, uint64_t off, uint64_t len) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  alignas(fiemap) char buf[sizeof(fiemap) + 256 * sizeof(fiemap_extent)] = {};
  auto *fm = (fiemap *)buf;
  fm->fm_start = off;
  fm->fm_length = len;
  fm->fm_flags = FIEMAP_FLAG_SYNC;
  fm->fm_extent_count = 256;
  int r = ioctl(fd, FS_IOC_FIEMAP, fm);
  close(fd);
  if (r != 0 || (fm->fm_mapped_extents == 256 && !(fm->fm_extents[255].fe_flags & FIEMAP_EXTENT_LAST))) return -1;
  int64_t written = 0;
  for (unsigned i = 0; i < fm->fm_mapped_extents; ++i) {
    const fiemap_extent &e = fm->fm_extents[i];
    uint64_t a = std::max<uint64_t>(e.fe_logical, off), b = std::min<uint64_t>(e.fe_logical + e.fe_length, off + len);
    if (a < b && !(e.fe_flags & FIEMAP_EXTENT_UNWRITTEN)) written += (int64_t)(b - a);
  }
  return (int64_t)len - written;
}

// The writer zeroes the files' reserved but unwritten blocks ahead of the
// log (a sync into them would commit the file system's journal as well),
// past the chunk it is writing in, and never changes a byte of the files:
// the records behind stay readable and the rest reads as zeros.
TEST(RedoTest, FormatAhead_UnwrittenBlocksZeroedBytesKept) {
  TxOpts o;
  o.redo_mb = 8;
  TxEnv env(o);
  const std::string f1 = env.os("XHOME/REDO/REDO1.LOG");
  const uint64_t mb = 1048576;
  std::vector<RedoRec> recs;
  for (int i = 0; i < 20; ++i) recs.push_back(put_rec_body(30000, i));
  ASSERT_EQ(flush_redo_log(0), 0u);
  ASSERT_LT(xlog_wrt_pos, mb);
  // The chunks [1, 5) MB become written within some passes of the writer.
  int64_t left = -1;
  for (int i = 0; i < 500 && left != 0; ++i) {
    left = unwritten_bytes(f1, mb, 4 * mb);
    if (left < 0) GTEST_SKIP() << "the file system does not map extents";
    if (left) usleep(10000);
  }
  EXPECT_EQ(left, 0) << "blocks ahead of the log left unwritten";
  EXPECT_GT(unwritten_bytes(f1, 6 * mb, 2 * mb), 0) << "formatted further than ahead";
  std::string file = redo_file(env, 0);
  ASSERT_EQ(file.size(), 8 * mb);
  EXPECT_EQ(file.find_first_not_of('\0', xlog_wrt_pos), std::string::npos) << "a byte past the log changed";
  uint64_t pos = recs[0].pos;
  for (const RedoRec &r : recs) {
    SCOPED_TRACE(r.pos);
    uint16_t len = 0;
    uint8_t *b = read_x(1, pos, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string((const char *)b + 8, len - 8), r.body.substr(8));
    mc_free(curr_mem(), b);
  }
}

TEST(RedoTest, Flush_ReturnsAtOnceWhenWritten) {
  TxEnv env;
  RedoRec r = put_rec_body(64, 1);
  EXPECT_EQ(flush_redo_log(r.pos), 0u) << "waited";
  EXPECT_GE(xlog_wrt_pos, r.pos + 68);
  EXPECT_EQ(flush_redo_log(0), xlog_wrt_pos) << "nothing put since";
  EXPECT_EQ(flush_redo_log(r.pos), xlog_wrt_pos);
}

// A post left on the thread's semaphore by an earlier wait (a reply come
// after its time-out) neither ends a flush early nor links the thread into
// the writer's list twice (the writer would walk that list forever).
TEST(RedoTest, Flush_WaitsForTheWriterPastAStalePost) {
  TxEnv env;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    thd_wake(curr_thd);
    RedoRec r = put_rec_body(64, round);
    EXPECT_EQ(flush_redo_log(0), 0u) << "waited";
    EXPECT_GE(xlog_wrt_pos, r.pos + 68) << "returned before the write";
  }
  thd_sem_drain(&curr_thd->sem);
}

TEST(RedoTest, Group_BeginTotalAndEnd) {
  TxEnv env;
  // Records of an index-organised split with their full sizes.
  uint8_t k47[52] = {}, k48[52] = {}, k49[28] = {}, k50[43] = {};
  xwr16(k47, 0, 47);
  xwr16(k47, 30, 10);
  xwr16(k48, 0, 48);
  xwr16(k48, 24, 20);
  xwr16(k49, 0, 49);
  xwr16(k50, 0, 50);
  xwr16(k50, 22, 5);
  xwr16(k50, 24, 6);
  void *bodies[] = {k47, k48, k49, k50};
  put_rec_body(30, 1);
  uint64_t p = reg_xgroup(bodies, 4);
  ASSERT_GT(p, 0u);
  const int32_t total = (52 + 4) + (52 + 4) + (28 + 4) + (43 + 4);
  EXPECT_EQ(xlog_put_pos, p + 28 + total + 28);
  flush_redo_log(0);
  uint64_t pos = p;
  uint16_t len = 0;
  uint8_t *b = read_x(1, pos, &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, XGROUP_LEN);
  EXPECT_EQ(xkind(b), XK_GROUP_BEGIN);
  int32_t id = (int32_t)xrd32(b, 16);
  EXPECT_EQ((int32_t)xrd32(b, 20), total);
  const uint16_t sizes[] = {52, 52, 28, 43};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(read_x(1, pos, &len), nullptr) << i;
    EXPECT_EQ(len, sizes[i]) << i;
  }
  EXPECT_EQ(pos, p + 28 + total) << "the end record lies T bytes after the begin record";
  b = read_x(1, pos, &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(xkind(b), XK_GROUP_END);
  EXPECT_EQ((int32_t)xrd32(b, 16), id);
  EXPECT_EQ((int32_t)xrd32(b, 20), total);
  // A kind without a size rule refuses the whole group.
  uint8_t bad[40] = {};
  bad[0] = 18;
  void *mixed[] = {k49, bad};
  uint64_t put = xlog_put_pos;
  EXPECT_EQ(TX_ERR((reg_xgroup(mixed, 2))), std::make_pair(7, 172));
  EXPECT_EQ(xlog_put_pos, put);
  EXPECT_NE(event_log().find("reg_xgroup未处理类型号为18的x日志项"), std::string::npos);
}

TEST(RedoTest, EndRecords_CommitWaitAndQueue) {
  TxEnv env;
  TransCtl t = {};
  t.root_node = 3;
  t.root_tid = 900;
  t.tid = 55;
  uint64_t p = xlog_put_pos;
  xlog_reg_trans_commit(&t, true);
  EXPECT_GE(xlog_wrt_pos, p + 44) << "on disk when the wait returns";
  uint64_t pos = p;
  uint16_t len = 0;
  uint8_t *b = read_x(1, pos, &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, XEND_LEN);
  EXPECT_EQ(xkind(b), XK_END_TRANS);
  EXPECT_EQ(xrd16(b, 16), 3);
  EXPECT_EQ(xrd64(b, 24), 900u);
  EXPECT_EQ(xrd64(b, 32), 55u);
  // A queued remote commit is handed back once it is on disk.
  static std::atomic<TransCtl *> done{nullptr};
  done = nullptr;   // a repeated run's t may lie where the last one's did
  set_rtrans_commited_fn([](TransCtl *c) { done = c; });
  uint64_t q = xlog_put_pos;
  xlog_reg_rtrans_commit(&t, true);
  EXPECT_TRUE(wait_for([&] { return done.load() == &t; }));
  EXPECT_GE(xlog_wrt_pos, q + 44);
  set_rtrans_commited_fn(nullptr);
}

TEST(RedoTest, Staging_UndoDataRecords) {
  TxEnv env;
  Thd *thd = env.thd();
  put_rec_body(30, 0);   // so that no record below sits at position 0 (stamp 0)
  uint64_t put = xlog_put_pos;
  sto_thd(thd)->in_undo_wrt = 1;
  RedoRec staged = put_rec_body(2043, 1);
  EXPECT_EQ(staged.pos, 0u) << "staged";
  EXPECT_EQ(xlog_put_pos, put);
  EXPECT_EQ(sto_thd(thd)->redo_stage_len, 2047);
  RedoRec big = put_rec_body(2044, 2);
  EXPECT_EQ(big.pos, put + 2047) << "written at once, after the staged bytes";
  EXPECT_EQ(sto_thd(thd)->redo_stage_len, 0);
  // Staged and next record go in together; the staged one has stamp 0.
  RedoRec s2 = put_rec_body(100, 3);
  sto_thd(thd)->in_undo_wrt = 0;
  RedoRec next = put_rec_body(50, 4);
  EXPECT_EQ(s2.pos, 0u);
  EXPECT_EQ(next.pos, put + 2047 + 2048 + 104);
  flush_redo_log(0);
  uint64_t pos = put;
  uint8_t *b = read_x(1, pos);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(xrd32(b, 4), 0u) << "a staged record carries no stamp";
  pos = put;
  EXPECT_EQ(read_xdata(1, pos), nullptr) << "read_xdata wants a stamp";
  pos = next.pos;
  uint8_t *f = read_xdata(1, pos);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(xrd16(f, 0), 50);
  EXPECT_EQ(xrd32(f + 4, 4), xpos_stamp(next.pos));
  // cache_undo_wrt 2 keeps undo-data records as 1 does: recovery needs
  // them to rebuild the undo it rolls back with.
  cache_undo_wrt = 2;
  sto_thd(thd)->in_undo_wrt = 1;
  uint64_t before = xlog_put_pos;
  EXPECT_EQ(put_rec_body(100, 5).pos, 0u);
  sto_thd(thd)->in_undo_wrt = 0;
  EXPECT_EQ(sto_thd(thd)->redo_stage_len, 104) << "staged, not dropped";
  EXPECT_EQ(xlog_put_pos, before);
  RedoRec after = put_rec_body(50, 6);
  EXPECT_EQ(after.pos, before + 104) << "written ahead of the next record";
  EXPECT_EQ(sto_thd(thd)->redo_stage_len, 0);
}

TEST(RedoTest, Persistence2_PositionsMoveNothingWritten) {
  TxEnv env;
  flush_redo_log(0);
  data_persistence = 2;
  uint64_t put = xlog_put_pos;
  EXPECT_EQ(put_rec_body(100, 1).pos, 0u);
  EXPECT_EQ(xlog_put_pos, put + 104);
  uint8_t k49[28] = {};
  k49[0] = 49;
  void *g[] = {k49};
  EXPECT_EQ(reg_xgroup(g, 1), 0u);
  EXPECT_EQ(xlog_put_pos, put + 104 + 28);
  TransCtl t = {};
  xlog_reg_trans_commit(&t, true);
  EXPECT_EQ(xlog_put_pos, put + 104 + 28 + 44);
  EXPECT_TRUE(wait_for([&] { return xlog_wrt_pos == xlog_put_pos; }));
  std::string f = redo_file(env, 0);
  EXPECT_EQ(f.substr(put, 200), std::string(200, '\0'));
  // No checkpoint is owed for redo that is not kept: the barrier, which
  // would hold back every block change, stays down however far put runs.
  g_ctl_var.chkpt_xpos = 0;
  while (xlog_put_pos < REDO_S * 2) put_rec_body(60000, 2);
  EXPECT_TRUE(wait_for([&] { return xlog_wrt_pos == xlog_put_pos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(xlog_barriar, 0);
  data_persistence = 0;
}

TEST(RedoTest, Barrier_RaisedPastFourThirdsOfAFile) {
  TxEnv env;
  static std::atomic<int> wakeups{0};
  wakeups = 0;
  set_xlog_chkpt_if({[] { ++wakeups; }, nullptr});
  fill_to(REDO_S * 4 / 3 - 1000);
  flush_redo_log(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(xlog_barriar, 0) << "below the limit";
  fill_to(REDO_S * 4 / 3 + 1000);
  EXPECT_TRUE(wait_for([] { return xlog_barriar == 1; }));
  // The writer raises the barrier before it wakes the checkpoint.
  EXPECT_TRUE(wait_for([] { return wakeups.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(wakeups.load(), 1) << "one wake per raise";
  // The checkpoint moves on: the next pass lowers the barrier.
  xlog_chkpt_moved(xlog_put_pos);
  EXPECT_TRUE(wait_for([] { return xlog_barriar == 0; }));
  set_xlog_chkpt_if({nullptr, nullptr});
}

// Mend: a failed write or sync fails the waiting commit and every later one
// and flush, never moves the written position, and the close is not clean.
TEST(RedoTest, WriteFailure_FailsCommitsAndLeavesLogDirty) {
  struct Case {
    const char *id;
    bool sync;
  } cases[] = {{"write", false}, {"sync", true}};
  for (const Case &c : cases) {
    TxEnv env;
    flush_redo_log(0);
    uint64_t w = xlog_wrt_pos;
    if (c.sync)
      file_ops.fdatasync = [](int) {
        errno = EIO;
        return -1;
      };
    else
      file_ops.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
      };
    put_rec_body(100, 1);
    TransCtl t = {};
    t.tid = 1;
    EXPECT_EQ(TX_ERR((xlog_reg_trans_commit(&t, true))), std::make_pair(7, 851)) << c.id;
    EXPECT_TRUE(xlog_failed) << c.id;
    file_ops = sys_file_ops;
    EXPECT_EQ(TX_ERR(flush_redo_log(0)), std::make_pair(7, 851)) << c.id << ": stays failed";
    EXPECT_EQ(TX_ERR((xlog_reg_trans_commit(&t, true))), std::make_pair(7, 851)) << c.id;
    EXPECT_EQ(xlog_wrt_pos, w) << c.id;
    EXPECT_NE(event_log().find("REDO_ERR"), std::string::npos) << c.id;
    g_ctl_var.open_state = 1;
    close_redo_log();
    EXPECT_EQ(g_ctl_var.open_state, 1) << c.id << ": no clean close";
  }
}

// With exit_when_redo_err on the node stops with status 3.
TEST(RedoTest, WriteFailure_ExitsWithStatus3) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TxEnv env;
        exit_when_redo_err = 1;
        file_ops.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
          errno = ENOSPC;
          return -1;
        };
        put_rec_body(100, 1);
        TransCtl t = {};
        try {
          xlog_reg_trans_commit(&t, true);
        } catch (ZMEx &) {
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        exit(0);
      },
      testing::ExitedWithCode(3), "");
}

TEST(RedoTest, Close_CleanAndTwice) {
  TxEnv env;
  put_rec_body(100, 1);
  uint64_t put = xlog_put_pos;
  g_ctl_var.open_state = 1;
  close_redo_log();
  EXPECT_EQ(g_ctl_var.open_state, 3);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)put);
  EXPECT_EQ(xlog_wrt_pos, put);
  EXPECT_FALSE(redo_log_open());
  close_redo_log();   // returns at once
  EXPECT_EQ(redo_file(env, 0).size(), REDO_S);
  EXPECT_EQ(reg_redo_item(std::string(20, '\x12').data(), 20), 0u) << "nothing registered once closed";
}

// A shutdown whose last checkpoint failed closes the log without marking
// the close clean: the next start must replay from the old checkpoint.
TEST(RedoTest, Close_NotCleanAfterFailedCheckpoint) {
  TxEnv env;
  put_rec_body(100, 1);
  g_ctl_var.open_state = 1;
  g_ctl_var.chkpt_xpos = 0;
  close_redo_log(false);
  EXPECT_FALSE(redo_log_open());
  EXPECT_EQ(g_ctl_var.open_state, 1);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, 0);
}

// A commit that joins the flush waiters during the writer's last pass
// before it ends (the log is closing) is still served, not left asleep.
namespace {
std::atomic<int> write_permits{1 << 30};
std::atomic<int> writes_entered{0};
// The redo files' descriptors, taken before the gate is set (the gate runs
// in writes of every file, most without the log's file lock).
std::atomic<int> gated_fd[2] = {-1, -1};
void note_gated_fds() {
  ReadLock g(xs.xfile_lock);
  gated_fd[0] = xs.xlog_hfile[0];
  gated_fd[1] = xs.xlog_hfile[1];
}
ssize_t permit_gate(int fd, const void *buf, size_t n, off_t off) {
  if (fd == gated_fd[0] || fd == gated_fd[1]) {
    ++writes_entered;
    while (write_permits.fetch_sub(1) <= 0) {
      ++write_permits;
      usleep(500);
    }
  }
  return ::pwrite(fd, buf, n, off);
}
}  // namespace

TEST(RedoTest, Close_ServesCommitJoiningTheLastPass) {
  TxEnv env;
  flush_redo_log(0);
  write_permits = 0;
  writes_entered = 0;
  note_gated_fds();
  file_ops.pwrite = permit_gate;
  put_rec_body(100, 1);
  ASSERT_TRUE(wait_for([] { return writes_entered == 1; })) << "first pass blocked in its write";
  TxWorker closer, committer;
  auto closed = closer.start([] { close_redo_log(); });
  ASSERT_TRUE(wait_for([] { return (xs.xthd_state & 0x80) != 0; }));
  // Passes 1 to 3 after the close request each have a record to write.
  for (int pass = 1; pass <= 2; ++pass) {
    put_rec_body(100, pass + 1);
    ++write_permits;
    ASSERT_TRUE(wait_for([&] { return writes_entered == pass + 1; })) << pass;
  }
  ASSERT_EQ(xs.stop_passes, 2);
  // The third pass is in its write; the commit joins after its snapshot.
  TransCtl t = {};
  t.tid = 9;
  auto committed = committer.start([&] { return TX_ERR(xlog_reg_trans_commit(&t, true)); });
  ASSERT_TRUE(wait_for([&] {
    MutexLock g(xs.x_buff_lock);
    return xs.wrt_waiters == committer.thd();
  }));
  write_permits = 1 << 30;
  bool served = committed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(served) << "the commit was left asleep";
  if (!served) sem_post(&committer.thd()->sem);
  EXPECT_EQ(committed.get(), ErrPair(0, 0));
  closed.get();
  EXPECT_EQ((uint32_t)xs.xthd_state, 0u);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_wrt_pos) << "the commit record is on disk";
  file_ops = sys_file_ops;
}

// Mend: a commit that is not strict (STRICTLY_COMMIT off) was answered as
// soon as its end record was in the buffers; a kill -9 before the writer's
// next pass lost the whole transaction (recovery rolled it back). It now
// returns once the record is written to the redo file (in the system's
// cache, where a kill of the process cannot take it), without waiting for
// the file's sync, which only a strict commit waits for.
namespace {
std::atomic<int> sync_permits{1 << 30};
std::atomic<int> syncs_entered{0};
int sync_gate(int fd) {
  if (fd == gated_fd[0] || fd == gated_fd[1]) {
    ++syncs_entered;
    while (sync_permits.fetch_sub(1) <= 0) {
      ++sync_permits;
      usleep(500);
    }
  }
  return ::fdatasync(fd);
}
}  // namespace

TEST(RedoTest, Commit_NotStrict_ReturnsOnceItsRecordIsWritten) {
  TxEnv env;
  flush_redo_log(0);
  write_permits = 0;
  writes_entered = 0;
  sync_permits = 0;
  syncs_entered = 0;
  note_gated_fds();
  file_ops.pwrite = permit_gate;
  file_ops.fdatasync = sync_gate;
  put_rec_body(100, 1);
  ASSERT_TRUE(wait_for([] { return writes_entered == 1; })) << "the writer's pass held in its write";
  const uint64_t end_pos = xlog_put_pos;
  TransCtl t = {};
  t.tid = 77;
  TxWorker committer;
  auto committed = committer.start([&] { return TX_ERR(xlog_reg_trans_commit(&t, false)); });
  ASSERT_TRUE(wait_for([&] { return xlog_put_pos == end_pos + XEND_LEN + 4; })) << "end record registered";
  EXPECT_NE(committed.wait_for(std::chrono::milliseconds(300)), std::future_status::ready)
      << "answered while its end record was only in the buffers: a kill now loses the commit";
  // The writes go on; the first pass syncs, the next one (the end record's)
  // is held in its sync: the commit returns all the same.
  sync_permits = 1;
  write_permits = 1 << 30;
  bool served = committed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(served) << "a commit that is not strict waited for the sync";
  if (served) {
    EXPECT_EQ(committed.get(), ErrPair(0, 0));
    std::string f = redo_file(env, 0);
    ASSERT_GE(f.size(), end_pos + XEND_LEN + 4);
    const uint8_t *rec = (const uint8_t *)f.data() + end_pos;
    EXPECT_EQ(xrd16(rec, 0), XEND_LEN);
    EXPECT_EQ(xkind(rec + 2), XK_END_TRANS);
    EXPECT_EQ(xrd64(rec + 2, 32), 77u) << "its end record is in the file";
    EXPECT_LT(xlog_wrt_pos, end_pos + XEND_LEN + 4) << "not yet synced";
  }
  sync_permits = 1 << 30;
  flush_redo_log(0);
  EXPECT_GE(xlog_wrt_pos, end_pos + XEND_LEN + 4);
  file_ops = sys_file_ops;
  if (!served) sem_post(&committer.thd()->sem);
}

// do_redo_item by the kind table: kinds without a replay, the group and
// undo-item kinds, results that do not count, the undo-space repair mark,
// unused kinds and kinds whose routine is not registered yet (among them
// the parts of an index-organised split).
TEST(RedoTest, Dispatch_KindTable) {
  TxEnv env;
  enum Fn { NONE, OK, FAILS };
  struct Case {
    const char *id;
    uint16_t kind;
    Fn fn;
    ErrPair err;
    bool result, undo_mark, redo_mark;
  } cases[] = {
      {"rtree rebuild", 17, NONE, {0, 0}, true, false, false},
      {"iot split root unbuilt", 47, NONE, {7, 172}, false, false, false},
      {"iot split cut unbuilt", 50, NONE, {7, 172}, false, false, false},
      {"group begin", 84, NONE, {0, 0}, true, false, false},
      {"group end", 85, NONE, {0, 0}, true, false, false},
      {"replace ov taken as success", 27, FAILS, {0, 0}, true, false, false},
      {"rec id taken as success", 82, FAILS, {0, 0}, true, false, false},
      {"heap insert fails", 22, FAILS, {0, 0}, false, false, false},
      {"heap insert unbuilt", 22, NONE, {7, 172}, false, false, false},
      {"alloc undo head", 86, OK, {0, 0}, true, false, false},
      {"set undo head", 88, OK, {0, 0}, true, true, false},
      {"undo data", 95, OK, {0, 0}, true, true, false},
      {"trunc undo unit", 93, OK, {0, 0}, true, false, false},
      {"free undo unit unbuilt", 92, NONE, {7, 172}, false, true, false},
      {"undo item first", 100, NONE, {0, 0}, true, false, true},
      {"undo item last", 115, NONE, {0, 0}, true, false, true},
      {"unused", 81, NONE, {0, 0}, false, false, false},
      {"above the table", 116, NONE, {0, 0}, false, false, false},
  };
  for (const Case &c : cases) {
    // Routines that earlier tests of this process registered step aside.
    const bool unbuilt = c.fn == NONE && c.err == ErrPair(7, 172);
    RedoFn saved = nullptr;
    if (unbuilt) saved = set_redo_handler(c.kind, nullptr);
    if (c.fn == OK) saved = set_redo_handler(c.kind, [](const uint8_t *) { return true; });
    if (c.fn == FAILS) saved = set_redo_handler(c.kind, [](const uint8_t *) { return false; });
    use_undo_repair = 0;
    use_redo_repair = 0;
    uint8_t rec[64] = {};
    xwr16(rec, 0, c.kind);
    bool result = false;
    EXPECT_EQ(TX_ERR(result = do_redo_item(rec)), c.err) << c.id;
    EXPECT_EQ(result, c.result) << c.id;
    EXPECT_EQ(use_undo_repair != 0, c.undo_mark) << c.id;
    EXPECT_EQ(use_redo_repair != 0, c.redo_mark) << c.id;
    if (c.fn != NONE || unbuilt) set_redo_handler(c.kind, saved);
  }
  use_undo_repair = 0;
  use_redo_repair = 0;
}

// Mend: the two files are a ring, so a record put 2S past the checkpoint
// position overwrites what recovery still needs. A thread that holds no
// buffer stops REDO_S/4 short of that and gets room from a checkpoint of its
// own; a thread inside a block change may use the last REDO_S/4 and then waits
// for the checkpoint thread; without any checkpoint service the
// registration fails instead of waiting for ever.
TEST(RedoTest, Room_NothingPutPastTheRing) {
  TxEnv env;
  static std::atomic<int> forced{0}, woken{0};
  forced = woken = 0;
  set_xlog_chkpt_if({[] { ++woken; }, [](bool all) {
                       EXPECT_FALSE(all);
                       ++forced;
                       flush_redo_log(0);
                       xlog_chkpt_moved(xlog_put_pos);
                     }});
  const uint64_t ring = 2 * REDO_S, reserve = REDO_S / 4;
  // Plain registrations: never past C + 2S - REDO_S/4; each time the room runs
  // out, one checkpoint.
  while (xlog_put_pos < 5 * ring) {
    RedoRec r = put_rec_body(30000, 4);
    ASSERT_LE(r.pos + 30004, xlog_chkpt_pos() + ring - reserve) << "put past the limit of a thread holding nothing";
  }
  EXPECT_GE(forced, 5);

  // A thread holding a buffer: through the reserve without a checkpoint,
  // then blocked at C + 2S until the checkpoint thread moves C.
  forced = 0;
  xlog_chkpt_moved(xlog_put_pos);
  const uint64_t c = xlog_chkpt_pos();
  TxWorker w;
  w.run([&] { w.thd()->latch_num = 1; });
  w.run([&] {
    while (xlog_put_pos + 30004 <= c + ring) put_rec_body(30000, 5);
  });
  EXPECT_GT(xlog_put_pos, c + ring - reserve) << "the reserve is usable";
  EXPECT_EQ(forced, 0);
  auto more = w.start([] { return put_rec_body(30000, 6).pos; });
  woken = 0;
  EXPECT_TRUE(blocked(more, 100)) << "would overwrite the record at C";
  EXPECT_GT(woken, 0) << "the checkpoint thread is asked";
  EXPECT_NE(trace_log().find("redo log full at XPOS="), std::string::npos);
  flush_redo_log(0);
  const uint64_t moved = xlog_put_pos;
  xlog_chkpt_moved(moved);
  EXPECT_EQ(more.get(), moved);
  w.run([&] { w.thd()->latch_num = 0; });

  // No checkpoint service: an error, not a hang.
  set_xlog_chkpt_if({nullptr, nullptr});
  int err = 0;
  while (!err && xlog_put_pos < c + 3 * ring) {
    try {
      put_rec_body(30000, 7);
    } catch (ZMEx &e) {
      err = e.no;
    }
  }
  EXPECT_EQ(err, 172);
}

// Mend: the new size was set without a sync, so a power cut right after
// could take it back while the control file already counts by it (and a
// start refuses files of two sizes).
TEST(RedoTest, SetRedoSize_SurvivesAPowerCut) {
  TxEnv env;
  set_xlog_chkpt_if({nullptr, [](bool) {
                       flush_redo_log(0);
                       g_ctl_var.chkpt_xpos = (int64_t)xlog_put_pos;
                       xlog_chkpt_moved(xlog_put_pos);
                     }});
  fill_to(REDO_S + 5000);
  power_cut::install();
  set_redo_size(2);
  power_cut::CutStats cut = power_cut::cut(3, false);
  file_ops = sys_file_ops;
  power_cut::forget();
  EXPECT_FALSE(cut.failed);
  EXPECT_EQ(redo_file(env, 0).size(), 2 * REDO_S);
  EXPECT_EQ(redo_file(env, 1).size(), 2 * REDO_S);
}

// Mend: changing the redo file size maps every position anew, so the log
// written under the old size must be needed by nobody: a full checkpoint
// comes first, and the log then goes on under the new size, readable
// after a reopen. A size the files cannot take leaves them as they were.
TEST(RedoTest, SetRedoSize_CheckpointFirstThenNewSize) {
  TxEnv env;
  static int fulls;
  fulls = 0;
  set_xlog_chkpt_if({nullptr, [](bool all) {
                       if (all) ++fulls;
                       flush_redo_log(0);
                       g_ctl_var.chkpt_xpos = (int64_t)xlog_put_pos;
                       xlog_chkpt_moved(xlog_put_pos);
                     }});
  fill_to(REDO_S + 5000);
  set_redo_size(2);
  EXPECT_EQ(fulls, 1);
  EXPECT_EQ(x_file_size, (int64_t)(2 * REDO_S));
  EXPECT_EQ(redo_file(env, 0).size(), 2 * REDO_S);
  EXPECT_EQ(redo_file(env, 1).size(), 2 * REDO_S);
  EXPECT_EQ(g_ctl_var.last_xfn, 0) << "REDO_S + 5000 lies in file 0 of 2 MiB";
  const uint64_t at = xlog_put_pos;
  RedoRec r = put_rec_body(3000, 8);
  flush_redo_log(0);
  close_redo_log(false);
  init_redo_mgr();
  x_file_size = 0;
  open_redo_log(at);
  uint64_t pos = at;
  uint16_t len = 0;
  uint8_t *b = read_x(1, pos, &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string((const char *)b, len), r.body);

  // The grown files hold their blocks (no sparse tail a write could find
  // the disk full in), where the file system can reserve.
  struct stat st;
  const std::string r1 = env.os("XHOME/REDO/REDO1.LOG");
  int probe = ::open((r1 + ".probe").c_str(), O_RDWR | O_CREAT, 0600);
  const bool reserves = probe >= 0 && ::fallocate(probe, 0, 0, 65536) == 0;
  if (probe >= 0) ::close(probe);
  ::unlink((r1 + ".probe").c_str());
  if (reserves) {
    ASSERT_EQ(stat(r1.c_str(), &st), 0);
    EXPECT_GE((int64_t)st.st_blocks * 512, (int64_t)(2 * REDO_S));
  }

  // The disk cannot hold the size, reserved or (a file system that cannot
  // reserve) set: error 47, both keep 2 MiB.
  static bool can_reserve;
  for (bool reserve : {true, false}) {
    SCOPED_TRACE(reserve ? "reservation fails" : "size change fails");
    can_reserve = reserve;
    file_ops.fallocate = [](int fd, int mode, off_t off, off_t len) -> int {
      if (len == (off_t)(4 * REDO_S)) {
        errno = can_reserve ? ENOSPC : EOPNOTSUPP;
        return -1;
      }
      return ::fallocate(fd, mode, off, len);
    };
    file_ops.ftruncate = [](int fd, off_t len) -> int {
      if (len == (off_t)(4 * REDO_S)) {
        errno = ENOSPC;
        return -1;
      }
      return ::ftruncate(fd, len);
    };
    int err = 0;
    try {
      set_redo_size(4);
    } catch (ZMEx &e) {
      err = e.no;
    }
    file_ops = sys_file_ops;
    EXPECT_EQ(err, ERR_DISK_SPACE);
    EXPECT_EQ(x_file_size, (int64_t)(2 * REDO_S));
    EXPECT_EQ(redo_file(env, 0).size(), 2 * REDO_S);
    EXPECT_EQ(redo_file(env, 1).size(), 2 * REDO_S);
    EXPECT_FALSE(xlog_failed.load()) << "the log goes on at its old size";
  }
  const uint64_t at2 = xlog_put_pos;
  RedoRec r2 = put_rec_body(3000, 9);
  flush_redo_log(0);
  pos = at2;
  b = read_x(1, pos, &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string((const char *)b, len), r2.body);
}
