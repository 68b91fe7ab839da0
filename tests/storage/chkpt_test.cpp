// Checkpoints: the samples and their ring, smooth checkpoints over aged
// samples, forced ones (full, and for room in the redo log) moving
// CHKPT_XPOS with their events, the clock comparison across the 32-bit
// wrap, the checkpoint thread answering the redo barrier, a failed block
// write keeping the position, commit holds keeping it before a commit
// record, and the store counters on disk before it moves.
#include <gtest/gtest.h>

#include <libaio.h>
#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <vector>

#include "runtime/sys_state.h"
#include "storage/chkpt/chkpt.h"
#include "storage/space/chunk_bmp.h"
#include "storage/space/space_init.h"
#include "storage/store/store.h"
#include "storage/txn/txlog.h"
#include "storage/undo/undo.h"
#include "txn_env.h"
#include "wal_env.h"

using namespace wal_test;

namespace {

struct ChkptEnv {
  StorageEnv env;
  WalEnv wal;
  int32_t saved_delay = checkpoint_delay;
  uint8_t saved_undo = use_undo_space;
  explicit ChkptEnv(int redo_mb = 8, const StorageOpts &o = StorageOpts()) : env(o), wal(redo_mb) {
    init_checkpoint();
    set_sys_clock();
    g_ctl_var.chkpt_xpos = 0;
  }
  ~ChkptEnv() {
    checkpoint_delay = saved_delay;
    use_undo_space = saved_undo;
    set_xlog_chkpt_if({nullptr, nullptr});
  }
};


void put_redo(int n) {
  std::string b(1000, '\0');
  b[0] = 18;
  for (int i = 0; i < n; ++i) reg_redo_item(b.data(), (uint16_t)b.size());
}

int live() {
  MutexLock lk(chkpt_gath_lock);
  return max_chk_no - min_chk_no;
}

// Sample `no` of the ring, read under its lock.
ChkptEntry sample(int no) {
  MutexLock lk(chkpt_gath_lock);
  return chkpt_ctls[no];
}

// The sample taken last.
ChkptEntry newest_sample() {
  MutexLock lk(chkpt_gath_lock);
  return chkpt_ctls[(max_chk_no - 1) % CHKPT_RING];
}

}  // namespace

TEST(ChkptTest, Samples_PositionClockAndRing) {
  ChkptEnv e;
  put_redo(3);
  use_undo_space = 1;
  create_checkpoint();
  ChkptEntry s = sample(1);
  EXPECT_EQ(s.pos, xlog_put_pos);
  EXPECT_EQ(s.clock, (uint32_t)sys_clock + 50);
  EXPECT_EQ(s.minute, (uint32_t)(sys_time / 60));
  // Undo in the redo log and no active transaction: the same.
  use_undo_space = 0;
  create_checkpoint();
  EXPECT_EQ(sample(2).pos, xlog_put_pos);
  EXPECT_EQ(sample(2).clock, (uint32_t)sys_clock + 50);
  // The ring holds at most 718 live samples; the next is dropped, traced.
  while (live() < 718) create_checkpoint();
  create_checkpoint();
  EXPECT_EQ(live(), 718);
  EXPECT_NE(read_file("ZMLOG/TRACE.LOG").find("Create delay checkpoint item failure for wrapped"),
            std::string::npos);
}

TEST(ChkptTest, Smooth_OnlyAgedSamples) {
  ChkptEnv e;
  put_redo(5);
  create_checkpoint();
  uint64_t first = sample(1).pos;
  put_redo(5);
  // Nothing older than the delay, the log far from a file past the
  // checkpoint: nothing changes, no event.
  checkpoint_delay = 15;
  smoothly_checkpoint();
  EXPECT_EQ(g_ctl_var.chkpt_xpos, 0);
  EXPECT_EQ(read_file("ZMLOG/EVENT.LOG").find("CKPT1"), std::string::npos);
  // With a delay of 0 the sample is old enough.
  checkpoint_delay = 0;
  smoothly_checkpoint();
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)first);
  EXPECT_EQ(live(), 0);
  std::string ev = read_file("ZMLOG/EVENT.LOG");
  EXPECT_NE(ev.find("Checkpoint(" + std::to_string(first) + "),flush_clock("), std::string::npos) << ev;
  EXPECT_NE(ev.find("min_chkpt_no:2,max_chkpt_no:2"), std::string::npos) << ev;
}

// Far from room in the redo log, samples are consumed until the log has a
// file's room for the next 30 seconds, whatever their age.
TEST(ChkptTest, Smooth_RoomAheadOfTheLog) {
  ChkptEnv e(1);
  checkpoint_delay = 15;
  std::vector<uint64_t> pos;
  for (int i = 0; i < 6; ++i) {
    put_redo(200);
    create_checkpoint();
    pos.push_back((uint64_t)xlog_put_pos);
  }
  ASSERT_GE(xlog_put_pos, (uint64_t)x_file_size);
  uint64_t e30 = xlog_put_pos + (pos[5] - pos[2]);
  smoothly_checkpoint();
  uint64_t got = (uint64_t)g_ctl_var.chkpt_xpos;
  EXPECT_GE(got + (uint64_t)x_file_size, e30);
  EXPECT_LT(got, pos[5]) << "only as far as needed";
  EXPECT_TRUE(got == pos[2] || got == pos[3] || got == pos[4]) << got;
}

TEST(ChkptTest, ForcedFull_WritesEveryDirtyBlockAndMovesChkptXpos) {
  ChkptEnv e;
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  for (int i = 0; i < 3; ++i) create_checkpoint();
  int space = d->number;
  ZM_OK(alloc_chunk(0, &space));
  EXPECT_EQ(bmp_byte_on_disk(e.env), 0x01);
  set_sys_clock();
  forcibly_checkpoint(true);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_put_pos);
  EXPECT_EQ(live(), 0) << "every sample consumed";
  EXPECT_EQ(bmp_byte_on_disk(e.env), 0x03) << "written behind its redo";
  EXPECT_GE(xlog_wrt_pos, (uint64_t)g_ctl_var.chkpt_xpos);
  std::string ctl = read_file(e.env.os("XHOME/CATA/ZAMO.CTL"));
  int64_t saved = 0;
  memcpy(&saved, ctl.data() + 40, 8);
  EXPECT_EQ(saved, g_ctl_var.chkpt_xpos) << "CHKPT_XPOS saved";
  EXPECT_NE(read_file("ZMLOG/EVENT.LOG").find("CKPT"), std::string::npos);
  // Again with nothing new: the position stays, no second event.
  forcibly_checkpoint(true);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, saved);
}

// The store counters a checkpoint writes are the only record of the
// versions handed out by changes it moves past (their redo lies before
// the position): the block holding them is on disk before the position
// moves, though the checkpoint changed it after taking its clock, and
// though a save of the record without redo came between its clock and its
// counters (a commit saves its row counts so): the save once cleared the
// change mark, so the counters were not written through, and a restart
// after a kill found the counter below a version already in a block; a
// later change took that version again, and its replay was passed over.
namespace {
Store *chkpt_saved_sto = nullptr;
void (*chkpt_between)() = nullptr;
}  // namespace

TEST(ChkptTest, StoreCounters_OnDiskBeforeThePositionMoves) {
  struct Case {
    const char *what;
    void (*between)();   // after the checkpoint's clock, before its counters
  };
  const Case cases[] = {
      {"no save", [] {}},
      {"saved without redo", [] { save_store_ctl(chkpt_saved_sto, false, false); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ChkptEnv e;
    set_space_num(258);
    Tablespace *d = nullptr;
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8, -1, 8));
    ZM_OK(init_stores());
    Store *s = nullptr;
    ZM_OK(s = create_store(0, 0, STO_MAJOR, 0, 0, 0, d->number));
    flush_all_buffs();
    // A change took a version of the store (its record is in the log).
    uint64_t lsn;
    {
      MutexLock lk(store_latch(s->store_no));
      lsn = s->lsn += 5;
      s->store_flags |= STO_F_CHANGED;
    }
    put_redo(1);
    chkpt_saved_sto = s;
    chkpt_between = c.between;
    // The clock moves on between the checkpoint's clock and its counters.
    set_chkpt_free_dropped([](int32_t, bool) {
      sys_clock.fetch_add(100);
      chkpt_between();
    });
    forcibly_checkpoint(true);
    set_chkpt_free_dropped(nullptr);
    ASSERT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_put_pos);
    const int R = store_recs_per_blk();
    std::string rec = file_bytes(e.env.os("XHOME/CATA/LSYS1.SYS"),
                                 (int64_t)(s->store_no / (uint32_t)R) * g_blk_size + BLK_HEAD_SIZE +
                                     (int64_t)(s->store_no % (uint32_t)R) * STORE_REC,
                                 STORE_REC);
    ASSERT_EQ(rec.size(), (size_t)STORE_REC);
    uint64_t on_disk = 0;
    memcpy(&on_disk, rec.data() + 72, 8);
    EXPECT_EQ(on_disk, lsn);
  }
}

// A commit hold (from before a commit record until the undo head no
// longer names the transaction) keeps full and smooth checkpoints at the
// put position of its start; the holding thread does not wait for room.
TEST(ChkptTest, CommitHold_KeepsCheckpointsBeforeTheCommitRecord) {
  ChkptEnv e;
  put_redo(3);
  uint64_t at = xlog_put_pos;
  {
    std::optional<XlogCommitHold> hold(std::in_place);
    put_redo(3);
    create_checkpoint();
    put_redo(3);
    forcibly_checkpoint(true);
    EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)at) << "full checkpoint held";
    EXPECT_EQ(xlog_min_commit_hold(), at);
    hold.reset();
    EXPECT_EQ(xlog_min_commit_hold(), UINT64_MAX);
    checkpoint_delay = 0;
    {
      uint64_t held = xlog_put_pos;
      XlogCommitHold again;
      put_redo(3);
      create_checkpoint();
      ASSERT_GT(newest_sample().pos, held);
      smoothly_checkpoint();
      EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)held) << "smooth checkpoint held before its sample";
    }
  }
  forcibly_checkpoint(true);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_put_pos) << "no hold left";
}

// The later of two clocks is taken as a 32-bit serial number.
TEST(ChkptTest, Clocks_LaterAcrossTheWrap) {
  EXPECT_TRUE(clock_later(0x10, 0xFFFFFFF0u));
  EXPECT_FALSE(clock_later(0xFFFFFFF0u, 0x10));
  ChkptEnv e;
  checkpoint_delay = 0;
  put_redo(2);
  {
    MutexLock lk(chkpt_gath_lock);
    chkpt_ctls[1] = {0xFFFFFFF0u, 0, 100};
    chkpt_ctls[2] = {0x10, 0, 200};
    max_chk_no = 3;
  }
  smoothly_checkpoint();
  EXPECT_NE(read_file("ZMLOG/EVENT.LOG").find("Checkpoint(200),flush_clock(16),"), std::string::npos);
}

// The redo writer raises the barrier past 4/3 of a file; the checkpoint
// thread then forces a checkpoint and the barrier comes down.
TEST(ChkptTest, Barrier_ForcedCheckpointMakesRoom) {
  ChkptEnv e(1);
  use_undo_space = 1;
  make_chkpt_maint_thds();
  put_redo(1400);
  EXPECT_TRUE(wait_for([] { return g_ctl_var.chkpt_xpos > 0; }, 5000)) << "forced by the barrier";
  EXPECT_TRUE(wait_for([] { return xlog_barriar == 0; }, 5000));
  stop_chkpt_thds();
}

// Undo kept in the redo log: the oldest writing transaction holds samples
// and full checkpoints back at its first redo record; a checkpoint that
// would lag a whole file behind asks to kill transactions older than that.
// Once it ends, the position moves to the put position. On one node
// sys_checkpoint is the full checkpoint.
TEST(ChkptTest, UndoInRedo_OldestWriterHoldsThePosition) {
  txn_test::TxEnv env;
  init_buff_mgr(1);
  init_buff_io();
  init_checkpoint();
  set_sys_clock();
  g_ctl_var.chkpt_xpos = 0;
  static uint64_t killed_below;
  killed_below = 0;
  set_chkpt_if({nullptr, [](uint64_t pos) { killed_below = pos; }, nullptr});
  use_undo_space = 0;
  put_redo(3);
  TransCtl *w = take_trans_ctl(my_node_id);
  bind_trans(w);
  TX_OK(init_trans(w, false));
  bind_trans(sto_thd(env.thd())->own_trans);
  const uint64_t first = w->first_xpos;
  ASSERT_GT(first, 0u);
  put_redo(3);

  create_checkpoint();
  EXPECT_EQ(sample(1).pos, first);
  EXPECT_EQ(sample(1).clock, (uint32_t)((uint64_t)w->start_time * 1000));
  TX_OK(forcibly_checkpoint(true));
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)first) << "held at the writer's begin record";
  EXPECT_EQ(live(), 0);

  // More than one redo file past it: the kill is asked for, the writer
  // (not killed here) still holds the position.
  put_redo(1100);
  ASSERT_GT(xlog_put_pos, first + (uint64_t)x_file_size);
  TX_OK(forcibly_checkpoint(false));
  EXPECT_EQ(killed_below, xlog_put_pos - (uint64_t)x_file_size);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)first);

  bind_trans(w);
  TX_OK(clean_trans(w));
  bind_trans(sto_thd(env.thd())->own_trans);
  give_trans_ctl(w);
  TX_OK(sys_checkpoint());
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_put_pos) << "no writer left: the put position";
  set_chkpt_if({nullptr, nullptr, nullptr});
  set_xlog_chkpt_if({nullptr, nullptr});
}

// A block whose write failed stays dirty, dated by the failure, so the
// flush of a checkpoint passes over it while only the log holds its
// change: the position must stay (error 328, which makes the shutdown
// close uncleanly, and the event says so) until the block is written. A
// failure during the checkpoint's own flush or before it (the block then
// looks younger than a smooth checkpoint's samples) keeps it; a failed
// block of a condemned space does not.
TEST(ChkptTest, FailedBlockWrite_KeepsThePosition) {
  static std::atomic<bool> refuse{false};
  struct Case {
    const char *id;
    bool smooth;        // else a full forced checkpoint
    bool fail_before;   // the write failed before the checkpoint
    bool condemned;     // the space carries the media-error mark
  } cases[] = {
      {"failed in a full checkpoint", false, false, false},
      {"failed before a full checkpoint", false, true, false},
      {"failed before a smooth checkpoint", true, true, false},
      {"condemned space", false, false, true},
  };
  for (const Case &c : cases) {
    StorageOpts o;
    o.maint = false;   // no age thread writing the block behind the test
    ChkptEnv e(8, o);
    Tablespace *d = nullptr;
    ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
    flush_all_buffs();
    refuse = false;
    file_ops.io_submit = [](io_context *ctx, long n, iocb **cbs) -> int {
      return refuse ? -EIO : io_submit(ctx, n, cbs);
    };
    int space = d->number;
    ZM_OK(alloc_chunk(0, &space));   // bitmap block 0 dirty behind its redo
    create_checkpoint();
    refuse = true;
    if (c.fail_before) {
      sys_clock = sys_clock + 1000;
      flush_all_buffs();
    }
    if (c.condemned) d->media_error = 1;
    checkpoint_delay = 0;
    auto run = [&] {
      if (c.smooth)
        smoothly_checkpoint();
      else
        forcibly_checkpoint(true);
    };
    int err = ZM_ERR(run());
    if (c.condemned) {
      EXPECT_EQ(err, 0) << c.id;
      EXPECT_GT(g_ctl_var.chkpt_xpos, 0) << c.id << ": its blocks are given up";
      d->media_error = 0;
      refuse = false;
      (void)SpaceEvents::drain();
      continue;
    }
    EXPECT_EQ(err, ERR_SBLK_ERROR) << c.id;
    EXPECT_EQ(g_ctl_var.chkpt_xpos, 0) << c.id << ": moved past an unwritten change";
    EXPECT_EQ(bmp_byte_on_disk(e.env), 0x01) << c.id;
    EXPECT_NE(read_file("ZMLOG/EVENT.LOG").find("not moved,write of space " + std::to_string(d->number) + " block 0"),
              std::string::npos)
        << c.id;
    // The disk answers again: the next checkpoint writes the block and
    // moves.
    refuse = false;
    sys_clock = sys_clock + 1000;
    create_checkpoint();
    EXPECT_EQ(ZM_ERR(run()), 0) << c.id;
    EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_put_pos) << c.id;
    EXPECT_EQ(bmp_byte_on_disk(e.env), 0x03) << c.id;
    (void)SpaceEvents::drain();
  }
}

namespace {

// The path behind a descriptor.
std::string fd_path(int fd) {
  char link[64], buf[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

std::atomic<bool> fail_sync{false};
std::string fail_sync_suffix;

int failing_sync(int fd) {
  if (fail_sync) {
    std::string p = fd_path(fd);
    if (p.size() >= fail_sync_suffix.size() &&
        p.compare(p.size() - fail_sync_suffix.size(), std::string::npos, fail_sync_suffix) == 0) {
      errno = EIO;
      return -1;
    }
  }
  return ::fdatasync(fd);
}

int64_t ctl_chkpt_on_disk(StorageEnv &env) {
  std::string ctl = read_file(env.os("XHOME/CATA/ZAMO.CTL"));
  int64_t v = -1;
  if (ctl.size() >= 48) memcpy(&v, ctl.data() + 40, 8);
  return v;
}

}  // namespace

// Mend: a failed sync of a data file may have dropped written blocks that
// the kernel then counts as clean, and a later sync can succeed without
// them. The checkpoint does not move (error 328, its event says why), the
// space error is reported, and no later checkpoint of the run moves either,
// whatever the disk answers then: only a restart's replay covers the loss.
TEST(ChkptTest, FailedDataSync_KeepsThePositionForTheRun) {
  StorageOpts o;
  o.maint = false;
  ChkptEnv e(8, o);
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  (void)SpaceEvents::drain();
  int space = d->number;
  ZM_OK(alloc_chunk(0, &space));
  const int64_t before = g_ctl_var.chkpt_xpos;
  fail_sync_suffix = "/DATA1.DBF";
  fail_sync = true;
  file_ops.fdatasync = failing_sync;
  set_sys_clock();
  EXPECT_EQ(ZM_ERR(forcibly_checkpoint(true)), ERR_SBLK_ERROR);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, before);
  EXPECT_EQ(ctl_chkpt_on_disk(e.env), before);
  EXPECT_EQ(xlog_chkpt_pos(), (uint64_t)before) << "the log may not reuse what the replay needs";
  EXPECT_NE(read_file("ZMLOG/EVENT.LOG").find("not moved,sync of space " + std::to_string(d->number) + " failed"),
            std::string::npos);
  EXPECT_EQ(SpaceEvents::drain(), (std::vector<std::vector<int>>{{EV_SPACE_ERROR, d->number, 0}}));
  // The disk answers again: still no move in this run.
  fail_sync = false;
  set_sys_clock();
  EXPECT_EQ(ZM_ERR(forcibly_checkpoint(true)), ERR_SBLK_ERROR);
  EXPECT_EQ(ctl_chkpt_on_disk(e.env), before);
  file_ops = sys_file_ops;
}

// The commit clocks go to disk before the position passes the end records
// they belong to: a sync of the commit-clock log that fails keeps the
// position (event), and once it succeeds the entry is in the file.
TEST(ChkptTest, Forced_CommitClocksOnDiskBeforeTheMove) {
  ChkptEnv e;
  const int32_t saved[] = {def_txlog_file_size, def_txlog_buff_size, def_txlog_buff_gnum};
  def_txlog_file_size = def_txlog_buff_size = def_txlog_buff_gnum = 1;
  init_txlog_system();
  create_txlog_file();
  put_redo(3);
  reg_trans_commit(42, 4242);
  const int64_t before = g_ctl_var.chkpt_xpos;
  fail_sync_suffix = "/TRANSCMT.LOG";
  fail_sync = true;
  file_ops.fdatasync = failing_sync;
  set_sys_clock();
  EXPECT_EQ(ZM_ERR(forcibly_checkpoint(true)), ERR_SBLK_ERROR);
  EXPECT_EQ(ctl_chkpt_on_disk(e.env), before);
  EXPECT_NE(read_file("ZMLOG/EVENT.LOG").find("not moved,write of the commit-clock log failed"), std::string::npos);
  fail_sync = false;
  file_ops = sys_file_ops;
  reg_trans_commit(43, 4343);
  set_sys_clock();
  ZM_OK(forcibly_checkpoint(true));
  EXPECT_GT(ctl_chkpt_on_disk(e.env), before);
  close_txlog_file();
  init_txlog_system();
  open_txlog_file();
  for (uint64_t t : {42, 43}) {
    uint64_t clock = 0;
    get_trans_commit_clock(t, clock);
    EXPECT_EQ(clock, t * 101) << t;
  }
  close_txlog_file();
  def_txlog_file_size = saved[0];
  def_txlog_buff_size = saved[1];
  def_txlog_buff_gnum = saved[2];
}

// A growth of the undo files whose sync fails (failing the grown file once,
// and counting a block write issued meanwhile when `busy` is set).
std::atomic<bool> fail_grown{false};
DataFile *grown_file = nullptr;
bool grown_busy = false;
int failing_grown_sync(int fd) {
  struct stat st;
  if (fail_grown && grown_file && fd == grown_file->fd && fstat(fd, &st) == 0 && st.st_size > MB) {
    fail_grown = false;
    if (grown_busy) data_file_wr_begin(grown_file), data_file_wr_end(grown_file);
    errno = EIO;
    return -1;
  }
  return ::fdatasync(fd);
}

// Mend: a failed sync while an undo file grew was charged to space 0,
// named "system tablespace 0" and held every later checkpoint of the run.
// With no block write in the way the growth is undone, the file synced
// back at its old length, and checkpoints go on; a block write issued
// meanwhile may be lost with the sync: the undo space is charged, its
// error reported and the checkpoints held, naming that space.
TEST(ChkptTest, FailedUndoGrowthSync_UndoneOrChargedToTheUndoSpace) {
  StorageOpts o;
  o.maint = false;
  ChkptEnv e(8, o);
  const int32_t saved_size = def_undo_space_size, saved_step = def_file_step_size, saved_num = init_undo_space_num;
  def_undo_space_size = 1;
  def_file_step_size = 1;
  init_undo_space_num = 2;
  use_undo_space = 1;
  init_undo_redo();
  create_undo_tablespaces();
  init_undo_spaces();
  const uint32_t undo_no = undo_spaces[0]->number;
  // Every unit taken: the next growth is due.
  for (int32_t i = 1, n = undo_unit_num.load(); i < n; ++i) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
  grown_file = undo_spaces[0]->files;
  file_ops.fdatasync = failing_grown_sync;
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "a block write issued meanwhile" : "nothing else written");
    grown_busy = busy;
    fail_grown = true;
    (void)SpaceEvents::drain();
    const int32_t units = undo_unit_num.load();
    EXPECT_EQ(ZM_ERR(append_undo_spaces()), 826);
    EXPECT_FALSE(fail_grown) << "the growth's sync was failed";
    EXPECT_EQ(undo_unit_num.load(), units);
    struct stat st {};
    ASSERT_EQ(fstat(grown_file->fd, &st), 0);
    EXPECT_EQ(st.st_size, MB) << "the file is back at its old length";
    EXPECT_NE(read_file("ZMLOG/TRACE.LOG").find("of space " + std::to_string(undo_no) + " append"),
              std::string::npos);
    uint32_t sp = 0;
    put_redo(2);
    set_sys_clock();
    if (!busy) {
      EXPECT_EQ(space_sync_failed(&sp), 0);
      EXPECT_EQ(ZM_ERR(forcibly_checkpoint(true)), 0);
      EXPECT_EQ(ctl_chkpt_on_disk(e.env), (int64_t)xlog_put_pos) << "the checkpoint moved";
      EXPECT_TRUE(SpaceEvents::drain().empty());
    } else {
      EXPECT_EQ(space_sync_failed(&sp), 1);
      EXPECT_EQ(sp, undo_no);
      const int64_t before = ctl_chkpt_on_disk(e.env);
      EXPECT_EQ(ZM_ERR(forcibly_checkpoint(true)), ERR_SBLK_ERROR);
      EXPECT_NE(std::string(curr_thd->err_msg).find(std::to_string(undo_no)), std::string::npos)
          << curr_thd->err_msg;
      EXPECT_EQ(ctl_chkpt_on_disk(e.env), before);
      EXPECT_NE(read_file("ZMLOG/EVENT.LOG").find("not moved,sync of space " + std::to_string(undo_no) + " failed"),
                std::string::npos);
      EXPECT_EQ(SpaceEvents::drain(), (std::vector<std::vector<int>>{{EV_SPACE_ERROR, (int)undo_no, 0}}));
    }
  }
  file_ops = sys_file_ops;
  grown_file = nullptr;
  def_undo_space_size = saved_size;
  def_file_step_size = saved_step;
  init_undo_space_num = saved_num;
}

// Mend: a checkpoint whose control-file save does not reach the disk has
// not moved: the error reaches the caller, the position in memory stays,
// and the log goes on counting from the old one.
TEST(ChkptTest, FailedControlFileSave_NotCounted) {
  ChkptEnv e;
  put_redo(3);
  const int64_t before = g_ctl_var.chkpt_xpos;
  fail_sync_suffix = "/ZAMO.CTL";
  fail_sync = true;
  file_ops.fdatasync = failing_sync;
  EXPECT_EQ(ZM_ERR(forcibly_checkpoint(true)), ERR_DISK_SPACE);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, before);
  EXPECT_EQ(xlog_chkpt_pos(), (uint64_t)before);
  fail_sync = false;
  EXPECT_EQ(ZM_ERR(forcibly_checkpoint(true)), 0);
  EXPECT_EQ(g_ctl_var.chkpt_xpos, (int64_t)xlog_put_pos);
  EXPECT_EQ(xlog_chkpt_pos(), xlog_put_pos);
  EXPECT_EQ(ctl_chkpt_on_disk(e.env), g_ctl_var.chkpt_xpos);
  file_ops = sys_file_ops;
}

// Mend: with 1 MiB redo files and no checkpoint thread, registering many
// times the ring's size never overwrites what a replay from the durable
// checkpoint position needs: the registering thread runs the checkpoints,
// which write the dirty block behind its redo and save each new position.
TEST(ChkptTest, RedoRoom_RegistrationRunsTheCheckpoint) {
  StorageOpts o;
  o.maint = false;
  ChkptEnv e(1, o);
  use_undo_space = 1;
  Tablespace *d = nullptr;
  ZM_OK(d = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  int space = d->number;
  ZM_OK(alloc_chunk(0, &space));
  const uint64_t ring = 2 * (uint64_t)x_file_size;
  while (xlog_put_pos < 4 * ring) {
    ZM_OK(put_redo(1));
    ASSERT_LE(xlog_put_pos, (uint64_t)ctl_chkpt_on_disk(e.env) + ring) << "put past the saved position's ring";
  }
  EXPECT_GT(g_ctl_var.chkpt_xpos, (int64_t)(2 * ring));
  EXPECT_EQ(bmp_byte_on_disk(e.env), 0x03) << "the block reached its file before its redo was reused";
}
