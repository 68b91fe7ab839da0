// The commit-clock log: entries at their file offsets, the double-recording
// warning, the ring, which blocks the threads write, an entry recorded
// while its block is being written, a new file over a leftover one, a
// reader waiting for a block being read, and a lookup waiting for a free
// buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "storage/txn/txlog_int.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

TxOpts txlog_only() {
  TxOpts o;
  o.locks = o.pclock = o.redo = false;
  return o;
}

uint64_t u64_at(const std::string &f, size_t off) {
  uint64_t v = 0;
  memcpy(&v, f.data() + off, 8);
  return v;
}

std::string txlog_file(TxEnv &env) { return read_file(env.os("XHOME/REDO/TRANSCMT.LOG")); }

uint32_t free_buffs(TBuffGrp *g) {
  ReadLock r(g->lock);
  return g->free_num;
}

}  // namespace

TEST(TxlogTest, Entries_AtTheirOffsets) {
  TxEnv env(txlog_only());
  ASSERT_EQ(txlog_file(env).size(), 1048576u);
  struct Case {
    uint64_t tid, clock;
  } cases[] = {{0, 7}, {1, 5}, {499, 9}, {500, 11}, {1234, 0xFFFF0000}, {255 * 500 + 3, 42}};
  for (const Case &c : cases) reg_trans_commit(c.tid, c.clock);
  ASSERT_TRUE(flush_txlog_buffs());
  std::string f = txlog_file(env);
  for (const Case &c : cases) {
    uint64_t b = c.tid / 500, e = c.tid % 500;
    size_t base = (size_t)((b * 4096) % 1048576);
    EXPECT_EQ(u64_at(f, base) & 0x00FFFFFFFFFFFFFFull, b) << c.tid;
    EXPECT_EQ(u64_at(f, base + 96 + 8 * e), c.clock) << c.tid;
    EXPECT_TRUE((uint8_t)f[base + 32 + e / 8] & (1u << (e % 8))) << c.tid;
  }
  // Block 0: three entries, clocks 5..9; it was an all-zero block whose
  // number matched, so its smallest clock started at 0.
  EXPECT_EQ(u64_at(f, 8) & 0x3FF, 3u);
  EXPECT_EQ(u64_at(f, 24), 9u);
  // Block 1 started empty: reuse count 1, smallest 11, largest 11.
  EXPECT_EQ(u64_at(f, 4096 + 8), (1ull << 10) | 1);
  EXPECT_EQ(u64_at(f, 4096 + 16), 11u);
  EXPECT_EQ(u64_at(f, 4096 + 24), 11u);
  uint64_t clock = 1;
  get_trans_commit_clock(2, clock);
  EXPECT_EQ(clock, 0u) << "not recorded";
}

TEST(TxlogTest, DoubleRecording_WarnsAndKeepsFirst) {
  TxEnv env(txlog_only());
  reg_trans_commit(10, 100);
  testing::internal::CaptureStdout();
  reg_trans_commit(10, 200);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "set_commit_clock warning\r\n");
  uint64_t clock = 0;
  get_trans_commit_clock(10, clock);
  EXPECT_EQ(clock, 100u);
}

TEST(TxlogTest, Ring_OlderIdReadsZero) {
  TxEnv env(txlog_only());
  const uint64_t old_tid = 3, new_tid = 256 * 500 + 3;   // same file position
  reg_trans_commit(old_tid, 77);
  ASSERT_TRUE(flush_txlog_buffs());
  reg_trans_commit(new_tid, 88);
  ASSERT_TRUE(flush_txlog_buffs());
  // A fresh cache reads both from the file.
  init_txlog_system();
  open_txlog_file();
  uint64_t clock = 1;
  get_trans_commit_clock(old_tid, clock);
  EXPECT_EQ(clock, 0u);
  get_trans_commit_clock(new_tid, clock);
  EXPECT_EQ(clock, 88u);
  // Block 0 was taken as the all-zero block it matched; block 256 started
  // the position once.
  EXPECT_EQ(u64_at(txlog_file(env), 8) >> 10, 1u);
}

// The threads write a full block even while older transactions run, and a
// block below the oldest active transaction; not a partial one above it.
TEST(TxlogTest, Threads_WriteFullAndOldBlocks) {
  TxEnv env(txlog_only());
  min_act_trans_id = 3000;
  for (uint64_t t = 5000; t < 5500; ++t) reg_trans_commit(t, t);   // block 10, full
  reg_trans_commit(1000, 1);                                       // block 2, below 3000
  reg_trans_commit(6000, 2);                                       // block 12, partial
  start_txlog_server_thds();
  EXPECT_TRUE(wait_for([&] {
    std::string f = txlog_file(env);
    return u64_at(f, 10 * 4096 + 96 + 8 * 499) == 5499 && u64_at(f, 2 * 4096 + 96) == 1;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(u64_at(txlog_file(env), 12 * 4096), 0u) << "partial block above the oldest stays cached";
  stop_txlog_buff_maint_thds();
  stop_txlog_wback_thds();
  min_act_trans_id = 0;
}

// Mend: an entry recorded while its block is being written is written too.
TEST(TxlogTest, EntryDuringWrite_WrittenAgain) {
  TxEnv env(txlog_only());
  reg_trans_commit(20, 1);
  static bool injected;
  injected = false;
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    if (!injected) {
      injected = true;
      reg_trans_commit(21, 2);   // the group lock is not held by the writer
    }
    return ::pwrite(fd, buf, n, off);
  };
  ASSERT_TRUE(flush_txlog_buffs());
  file_ops = sys_file_ops;
  EXPECT_TRUE(injected);
  std::string f = txlog_file(env);
  EXPECT_EQ(u64_at(f, 96 + 8 * 21), 2u) << "written by the same flush, as the block became dirty again";
  EXPECT_EQ(u64_at(f, 8) & 0x3FF, 2u);
}

// A checkpoint's flush beside the running threads, while another thread
// keeps recording (the writer thread writes the same blocks meanwhile):
// every entry recorded before a flush began is in the file once the flush
// has synced it, and the writing list stays whole for the threads.
TEST(TxlogTest, FlushBesideTheThreads_EarlierEntriesDurable) {
  TxEnv env(txlog_only());
  static std::atomic<int> syncs;
  syncs = 0;
  file_ops.fdatasync = [](int fd) {
    ++syncs;
    return ::fdatasync(fd);
  };
  min_act_trans_id = 1;   // the blocks count as below the oldest: queued
  start_txlog_server_thds();
  std::atomic<uint64_t> next{1000};
  std::atomic<bool> stop{false};
  std::thread rec([&] {
    while (!stop.load()) {
      uint64_t t = next.load();
      reg_trans_commit(t, t + 7);
      next.store(t + 1);
      if (t % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  uint64_t before = 0;
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    before = next.load();
    const int synced = syncs.load();
    ASSERT_TRUE(flush_txlog_buffs());
    EXPECT_GT(syncs.load(), synced) << "the flush syncs the file";
  }
  stop.store(true);
  rec.join();
  stop_txlog_buff_maint_thds();
  stop_txlog_wback_thds();
  file_ops = sys_file_ops;
  min_act_trans_id = 0;
  ASSERT_GT(before, 1000u);
  // A fresh cache reads what the file holds.
  init_txlog_system();
  open_txlog_file();
  for (uint64_t t = 1000; t < before; ++t) {
    uint64_t clock = 0;
    get_trans_commit_clock(t, clock);
    ASSERT_EQ(clock, t + 7) << t;
  }
}

// Mend: a new database's log starts empty; blocks left in the file by an
// earlier database carry the same block numbers as the new ids.
TEST(TxlogTest, Create_EmptiesLeftoverFile) {
  TxEnv env(txlog_only());
  reg_trans_commit(2000, 5);
  ASSERT_TRUE(flush_txlog_buffs());
  close_txlog_file();
  init_txlog_system();
  create_txlog_file();
  EXPECT_EQ(u64_at(txlog_file(env), 4 * 4096), 0u) << "block 4 gone from the file";
  testing::internal::CaptureStdout();
  reg_trans_commit(2000, 9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  uint64_t clock = 0;
  get_trans_commit_clock(2000, clock);
  EXPECT_EQ(clock, 9u);
}

// A reader of a block that another thread is reading in waits for it and
// gets the same entry.
TEST(TxlogTest, ReadInProgress_SecondReaderWaits) {
  TxEnv env(txlog_only());
  reg_trans_commit(7 * 500 + 1, 31);
  ASSERT_TRUE(flush_txlog_buffs());
  init_txlog_system();   // a cold cache over the same file
  TxWorker a, b;
  static sem_t entered, go;
  sem_init(&entered, 0, 0);
  sem_init(&go, 0, 0);
  file_ops.pread = [](int fd, void *buf, size_t n, off_t off) -> ssize_t {
    sem_post(&entered);
    while (sem_wait(&go) != 0) {
    }
    return ::pread(fd, buf, n, off);
  };
  auto fa = a.start([] {
    uint64_t c = 0;
    get_trans_commit_clock(7 * 500 + 1, c);
    return c;
  });
  while (sem_wait(&entered) != 0) {
  }
  auto fb = b.start([] {
    uint64_t c = 0;
    get_trans_commit_clock(7 * 500 + 1, c);
    return c;
  });
  EXPECT_TRUE(wait_for([&] { return b.thd()->wait_state == 2 && b.thd()->wait_item == 7; }));
  EXPECT_TRUE(blocked(fb));
  sem_post(&go);
  EXPECT_EQ(fa.get(), 31u);
  EXPECT_EQ(fb.get(), 31u);
  file_ops = sys_file_ops;
  EXPECT_EQ(b.thd()->wait_state, 1);
  sem_destroy(&entered);
  sem_destroy(&go);
}

// Every buffer of the group changed and none may be written yet: a lookup
// of another block waits until the write-back frees one; written blocks
// below the oldest active transaction then leave the cache.
TEST(TxlogTest, AllBuffersChanged_LookupWaitsForWriteBack) {
  TxEnv env(txlog_only());
  TBuffGrp *g = &txlog_buff_grps[0];
  const uint32_t n = g->buff_num;
  min_act_trans_id = 1;   // every block is at or above the oldest
  init_global_clock_check_tid(1);
  init_eliminate_check_tid(0);
  for (uint32_t b = 1; b <= n; ++b) reg_trans_commit((uint64_t)b * 500, b);
  ASSERT_EQ(free_buffs(g), 0u);
  start_txlog_server_thds();
  TxWorker w;
  const uint64_t late = (uint64_t)(n + 50) * 500;
  auto f = w.start([&] { reg_trans_commit(late, 77); });
  EXPECT_TRUE(blocked(f, 200)) << "no buffer may be taken";
  // The oldest moves past them all: written back, then one is taken.
  init_global_clock_check_tid(late + 500);
  min_act_trans_id = late + 500;
  EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  uint64_t clock = 0;
  get_trans_commit_clock(late, clock);
  EXPECT_EQ(clock, 77u);
  // The first n blocks leave the cache once written (the late one may have
  // been read in after the drop passed it; it stays until evicted).
  EXPECT_TRUE(wait_for([&] {
    ReadLock r(g->lock);
    bool cached = false;
    for (uint32_t b = 1; b <= n && !cached; ++b) cached = tbuff_find(g, b) != nullptr;
    return !cached;
  })) << free_buffs(g);
  EXPECT_GE(free_buffs(g), n - 1);
  std::string f2 = txlog_file(env);
  EXPECT_EQ(u64_at(f2, (size_t)((n * 4096ull) % 1048576) + 96), (uint64_t)n) << "the last block written";
  stop_txlog_buff_maint_thds();
  stop_txlog_wback_thds();
  min_act_trans_id = 0;
  init_global_clock_check_tid(0);
}
