// The shared block buffer pool under one and many threads: mode
// compatibility, strict arrival order of waiters, a failed read waking
// every waiter with null, dirty marking and its clock, new blocks, the
// held-latch stack, lock changes, LRU placement by hint, and a many-thread
// run that checks exclusive holds really exclude.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/held_res.h"
#include "runtime/thd_wait.h"
#include "storage/block/buff_int.h"
#include "tests/storage/buff_lru.h"
#include "storage_env.h"

namespace {

// Each test starts from an empty dirty list of its own making: SetUp creates the space and then
// flushes, so the blocks written while creating it do not count in what a test observes. A fatal
// assertion in SetUp keeps the test body from running, so the bodies use sp_ without checking it.
class BuffPool : public ::testing::Test {
 protected:
  StorageEnv env_;
  Tablespace *ts_ = nullptr;
  uint32_t sp_ = 0;
  void SetUp() override {
    ZM_OK(ts_ = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
    ASSERT_NE(ts_, nullptr);
    sp_ = ts_->number;
    flush_all_buffs();
  }
  // A block well past the bitmap chunk, so that no one has it cached.
  uint32_t blk(int i) { return 512u + (uint32_t)i; }
};

// Looks the block up under its group's mutex without taking a hold, so the answer may be stale as
// soon as it returns. Ask it after the threads using the block have been joined.
bool cached(uint32_t space, uint32_t blk) {
  uint32_t h = buff_hash(space, blk);
  BuffGrp *g = grp_of_hash(h);
  g->mutex.lock();
  bool r = find_buff(bucket_of_hash(g, h), space, blk) != nullptr;
  g->mutex.unlock();
  return r;
}

// Counts the queue by following wait_next under the group's mutex. Tests poll this to learn that a
// thread has really queued, instead of guessing with a sleep. The caller keeps its own hold on b
// meanwhile, so the buffer goes on standing for the same block.
int waiters(Buffer *b) {
  b->grp->mutex.lock();
  int n = 0;
  for (Thd *t = b->waiters.first; t; t = sto_thd(t)->wait_next) ++n;
  b->grp->mutex.unlock();
  return n;
}

}  // namespace

TEST_F(BuffPool, Modes_SharedCompatibleExclusiveExcludes) {
  Buffer *a = lock_space_buff(sp_, blk(0), 1, 0);
  ASSERT_NE(a, nullptr);
  std::atomic<int> stage{0};
  Buffer *got_s = nullptr;
  std::thread t1([&] {
    StoThdScope thd;
    got_s = lock_space_buff(sp_, blk(0), 1, 0);   // shared with shared: at once
    stage = 1;
    unlock_buff(got_s, 1, false);
  });
  // The join is part of the check: a still holds the block shared, so if the second shared request
  // had to wait, this would never return.
  t1.join();
  EXPECT_EQ(stage, 1);
  EXPECT_EQ(got_s, a);
  std::thread t2([&] {
    StoThdScope thd;
    Buffer *x = lock_space_buff(sp_, blk(0), 2, 0);   // waits for the shared hold
    stage = 2;
    unlock_buff(x, 1, false);
  });
  ASSERT_TRUE(wait_for([&] { return waiters(a) == 1; }));
  // The thread is in the queue and stage is still 1, so it waits without having been let in. The
  // value 2 may appear after the unlock below.
  EXPECT_EQ(stage, 1);
  unlock_buff(a, 1, false);
  t2.join();
  EXPECT_EQ(stage, 2);
}

// A post left on a thread's semaphore by an earlier wait (a waker that
// posted after its waiter had given up) does not pass for the grant: the
// waiter sleeps on until the holder lets go.
TEST_F(BuffPool, Wait_LeftOverPostIsNotAGrant) {
  Buffer *a = lock_space_buff(sp_, blk(7), 2, 0);
  ASSERT_NE(a, nullptr);
  std::atomic<bool> released{false}, got{false}, early{false};
  std::thread t([&] {
    StoThdScope thd;
    thd_wake(curr_thd);
    Buffer *s = lock_space_buff(sp_, blk(7), 1, 0);
    // Read straight after the lock returns. A wake by the leftover post would come while released
    // is still false and set early.
    early = !released.load();
    got = true;
    unlock_buff(s, 1, false);
  });
  ASSERT_TRUE(wait_for([&] { return waiters(a) == 1; }));
  // Here the false result is the good one: for 300 ms the waiter must not get through, although
  // its semaphore was posted before it slept.
  EXPECT_FALSE(wait_for([&] { return got.load(); }, 300));
  // Set before the unlock. In the other order the waiter could be granted, read released as false
  // and be counted as early.
  released = true;
  unlock_buff(a, 1, false);
  t.join();
  EXPECT_FALSE(early);
}

// Waiters are granted in arrival order: a waiting exclusive request holds
// back later shared ones although the buffer is only held shared.
TEST_F(BuffPool, Waiters_StrictArrivalOrder) {
  Buffer *b = lock_space_buff(sp_, blk(1), 1, 0);
  ASSERT_NE(b, nullptr);
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](const char *s) {
    std::lock_guard<std::mutex> g(m);
    order.push_back(s);
  };
  std::thread x([&] {
    StoThdScope thd;
    Buffer *h = lock_space_buff(sp_, blk(1), 2, 0);
    note("X");
    // Holds the block long enough for a wrongly admitted reader to put its "S" between "X" and
    // "X-end", where the order check below would see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    note("X-end");
    unlock_buff(h, 1, false);
  });
  ASSERT_TRUE(wait_for([&] { return waiters(b) == 1; }));
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      StoThdScope thd;
      Buffer *h = lock_space_buff(sp_, blk(1), 1, 0);
      note("S");
      unlock_buff(h, 1, false);
    });
    // X is already queued, so the count is 2 after the first reader and 3 after the second.
    // Waiting for it before starting the next thread fixes the arrival order.
    int want = 2 + i;
    ASSERT_TRUE(wait_for([&] { return waiters(b) == want; })) << "shared request queued behind X";
  }
  unlock_buff(b, 1, false);
  x.join();
  for (auto &t : readers) t.join();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "X");
  EXPECT_EQ(order[1], "X-end");
  EXPECT_EQ(order[2], "S");
  EXPECT_EQ(order[3], "S");
}

TEST_F(BuffPool, FailedRead_EveryWaiterGetsNullAndBlockNotCached) {
  // The replacement read function captures nothing, so what it shares with the test has to be
  // static. Statics keep their values between runs of the test, hence the reset below.
  static std::atomic<int> reads{0};
  static std::atomic<bool> fail{true};
  file_ops.pread = [](int fd, void *buf, size_t n, off_t off) -> ssize_t {
    ++reads;
    // Keeps the read open for 100 ms so that the other threads arrive while it is under way and
    // have to wait for its outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fail) {
      errno = EIO;
      return -1;
    }
    return ::pread(fd, buf, n, off);
  };
  reads = 0;
  fail = true;
  // The value 1 is no real buffer; it tells a returned null from a result that was never stored.
  Buffer *results[3] = {(Buffer *)1, (Buffer *)1, (Buffer *)1};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&, i] {
      StoThdScope thd;
      // Thread 0 asks for exclusive and the other two for shared, so the failure is seen by
      // requests of both modes.
      results[i] = lock_space_buff(sp_, blk(2), i == 0 ? 2 : 1, 0);
      if (results[i]) unlock_buff(results[i], 1, false);
    });
  for (auto &t : ts) t.join();
  for (Buffer *r : results) EXPECT_EQ(r, nullptr);
  // Two rather than one: a thread that arrives after the failure finds the block uncached and has
  // to try a read itself.
  EXPECT_LE(reads.load(), 2) << "the others waited for the reading thread";
  EXPECT_FALSE(cached(sp_, blk(2)));
  auto ev = SpaceEvents::drain();
  EXPECT_FALSE(ev.empty()) << "the failed read is reported";

  fail = false;
  Buffer *ok = lock_space_buff(sp_, blk(2), 1, 0);
  EXPECT_NE(ok, nullptr) << "read again once the disk answers";
  unlock_buff(ok, 1, false);
}

TEST_F(BuffPool, ChecksumMismatch_ReadFails) {
  // Set before the block is built and flushed, so that the copy on disk is written with a checksum
  // of its undamaged bytes.
  block_data_crc = 1;
  Buffer *b = lock_space_buff(sp_, blk(3), 2, BUFF_NEW);
  init_slotted_blk(b->data, BLK_T_HEAP, 0, -1, 1);
  blk_insert_tup(b->data, "payload", 7);
  unlock_buff(b, 1, true);
  flush_all_buffs();
  // The block must leave the pool, or the lock below would find the good copy in memory and never
  // read the changed byte.
  yield_buff(sp_, blk(3));
  // Flip one byte of the row on disk.
  int fd = -1;
  int64_t pos = get_blk_fpos((int)sp_, (int)blk(3), &fd);
  char c;
  ASSERT_EQ(pread(fd, &c, 1, pos + 25), 1);
  // Exclusive-or with 0x40 changes one bit whatever the byte held, so the data cannot happen to
  // stay the same.
  c ^= 0x40;
  ASSERT_EQ(pwrite(fd, &c, 1, pos + 25), 1);
  EXPECT_EQ(lock_space_buff(sp_, blk(3), 1, 0), nullptr);
  // The same damaged bytes can be read with the check left out, which shows that the null above
  // came from the checksum and not from the read.
  Buffer *unchecked = lock_space_buff(sp_, blk(3), 1, BUFF_NO_CHECK);
  EXPECT_NE(unchecked, nullptr);
  unlock_buff(unchecked, 1, false);
}

TEST_F(BuffPool, Dirty_MarkedAtExclusiveLockClockKept) {
  sys_clock = 1000;
  Buffer *b = lock_space_buff(sp_, blk(4), 2, 0);
  // The mark is there before a byte has been changed: taking the lock in mode 2 is enough.
  EXPECT_TRUE(b->state & BUF_DIRTY);
  EXPECT_EQ(b->dirty_clock, 1000u);
  unlock_buff(b, 1, true);
  sys_clock = 2000;
  b = lock_space_buff(sp_, blk(4), 2, 0);
  // The clock dates the oldest change not yet written. Moved to 2000, it would make the block look
  // younger than its first change, and a flush of blocks dated up to 1500 would pass over it.
  EXPECT_EQ(b->dirty_clock, 1000u) << "still dirty: the old clock stays";
  unlock_buff(b, 1, true);
  // A shared lock of a clean block does not dirty it.
  Buffer *s = lock_space_buff(sp_, blk(5), 1, 0);
  EXPECT_FALSE(s->state & BUF_DIRTY);
  unlock_buff(s, 1, false);
}

TEST_F(BuffPool, NewBlock_ZeroedWithoutReadCachedUnchanged) {
  static std::atomic<int> reads{0};
  file_ops.pread = [](int fd, void *buf, size_t n, off_t off) -> ssize_t {
    ++reads;
    return ::pread(fd, buf, n, off);
  };
  reads = 0;
  // Asks for mode 1 on purpose: with BUFF_NEW the hold is expected to be exclusive all the same.
  Buffer *b = lock_space_buff(sp_, blk(6), 1, BUFF_NEW);
  EXPECT_EQ(reads.load(), 0);
  EXPECT_EQ(b->state & (BUF_S | BUF_X), BUF_X) << "exclusive whatever the mode";
  EXPECT_TRUE(b->state & BUF_DIRTY);
  const uint8_t *p = blk_bytes(b->data);
  EXPECT_EQ(std::count(p, p + 8192, 0), 8192);
  blk_bytes(b->data)[100] = 42;
  unlock_buff(b, 1, true);
  // BUFF_NEW zeroes a block that is not cached. Zeroing here too would wipe the 42, a change that
  // has not been flushed.
  b = lock_space_buff(sp_, blk(6), 2, BUFF_NEW);
  EXPECT_EQ(blk_bytes(b->data)[100], 42) << "a cached block comes back unchanged";
  unlock_buff(b, 1, true);
}

TEST_F(BuffPool, HeldStack_DoubleReleaseTracedMiddleReleaseKeepsOrder) {
  Thd *t = curr_thd;
  // Counts are taken relative to what the thread already held; FreeAllRs below empties the whole
  // stack, so there the expected number is 0.
  int base = t->latch_num;
  Buffer *b[3];
  for (int i = 0; i < 3; ++i) b[i] = lock_space_buff(sp_, blk(10 + i), 1, 0);
  ASSERT_EQ(t->latch_num, base + 3);
  unlock_buff(b[1], 1, false);
  ASSERT_EQ(t->latch_num, base + 2);
  EXPECT_EQ(t->latches[base].obj, b[0]);
  // Releasing the middle entry moves the later one down: b[0], b[1], b[2] becomes b[0], b[2], with
  // no gap.
  EXPECT_EQ(t->latches[base + 1].obj, b[2]);
  uint16_t ref = b[1]->ref;
  // The hold is no longer on this thread's stack, so the count must stay. Lowering it again could
  // take away a hold belonging to another thread.
  unlock_buff(b[1], 1, false);
  EXPECT_EQ(b[1]->ref, ref) << "second release changes nothing";
  // A hold not on the stack (flag 4) is released without it.
  Buffer *quiet = lock_space_buff(sp_, blk(13), 1, BUFF_NO_STACK);
  EXPECT_EQ(t->latch_num, base + 2);
  nochk_unlock_buff(quiet, 1);
  // After an error the catcher releases whatever is left.
  FreeAllRs(t);
  EXPECT_EQ(t->latch_num, 0);
  EXPECT_EQ(b[0]->ref, 0);
  EXPECT_EQ(b[2]->ref, 0);
  close_err_mgr();
  std::string trace = read_file("ZMLOG/TRACE.LOG");
  char want[64];
  // blk(11) is 512 + 11 = 523, the block of b[1] that was released twice.
  snprintf(want, sizeof want, "Not owned(space=%u blk=%u)", sp_, blk(11));
  EXPECT_NE(trace.find(want), std::string::npos) << trace;
  init_err_mgr();
}

TEST_F(BuffPool, ChgLock_UpgradeAloneOrAfterOtherHolder) {
  Buffer *b = lock_space_buff(sp_, blk(20), 1, 0);
  // Returns 0 when the change needed no waiting and 1 when it had to wait, as the second half of
  // the test shows.
  EXPECT_EQ(chg_buff_lock(b, 2), 0);
  EXPECT_EQ(b->state & (BUF_S | BUF_X), BUF_X);
  EXPECT_EQ(chg_buff_lock(b, 1), 0);
  EXPECT_EQ(b->state & (BUF_S | BUF_X), BUF_S);
  EXPECT_EQ(chg_buff_lock(b, 1), 0) << "downgrade of a shared hold: traced, no change";
  EXPECT_EQ(b->ref, 1);

  std::atomic<bool> other_holds{false}, release{false};
  std::thread t([&] {
    StoThdScope thd;
    Buffer *h = lock_space_buff(sp_, blk(20), 1, 0);
    other_holds = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unlock_buff(h, 1, false);
  });
  ASSERT_TRUE(wait_for([&] { return other_holds.load(); }));
  // The main thread is about to block inside chg_buff_lock and cannot let the reader go itself.
  // The 20 ms give it time to start waiting, which the expected result of 1 depends on.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  EXPECT_EQ(chg_buff_lock(b, 2), 1) << "had to wait for the other holder";
  EXPECT_EQ(b->state & (BUF_S | BUF_X), BUF_X);
  unlock_buff(b, 1, false);
  t.join();
  releaser.join();
}

TEST_F(BuffPool, Release_LruSlotByHintSmallerOfTwo) {
  struct Case {
    int hint;
  } cases[] = {{0}, {1}, {2}, {3}};
  for (const Case &c : cases) {
    Buffer *b = lock_space_buff(sp_, blk(30 + c.hint), 1, 0);
    int hand = lru_hand_of(b);
    unlock_buff(b, c.hint, false);
    // The slot lies 1 + 3 * hint places behind the hand on a ring of 32. With the hand at 5, hint
    // 0 gives 4 and hint 3 gives (5 - 9 + 31) % 32 = 27. Adding 31 keeps the sum from going
    // negative before the remainder is taken.
    EXPECT_EQ(lru_slot_of(b), (hand - 3 * c.hint + 31) % 32) << "hint " << c.hint;
  }
  // Two shared holders: hint 0 then hint 3; the last release uses 0.
  Buffer *b = lock_space_buff(sp_, blk(40), 1, 0);
  Buffer *b2 = nullptr;
  std::thread t([&] {
    StoThdScope thd;
    b2 = lock_space_buff(sp_, blk(40), 1, 0);
    unlock_buff(b2, 0, false);
  });
  t.join();
  int hand = lru_hand_of(b);
  unlock_buff(b, 3, false);
  // The last release passed 3, but the earlier 0 is smaller and wins: one place behind the hand,
  // not ten.
  EXPECT_EQ(lru_slot_of(b), (hand + 31) % 32);
}

// Many threads lock a few blocks in random modes; each exclusive holder
// bumps a counter kept inside the block and checks nobody else is in.
TEST_F(BuffPool, ManyThreads_ExclusiveExcludesCountsAdd) {
  constexpr int THREADS = 8, ROUNDS = 3000, BLOCKS = 4;
  std::atomic<int> inside[BLOCKS] = {};
  std::atomic<int> shared_in[BLOCKS] = {};
  std::atomic<int> violations{0};
  std::atomic<int> adds{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < THREADS; ++i)
    ts.emplace_back([&, i] {
      StoThdScope thd;
      unsigned seed = (unsigned)i * 7919u + 1;
      for (int r = 0; r < ROUNDS; ++r) {
        // The low bits of such a generator repeat after a few steps, so the block is taken from
        // bits 8 and 9 and the mode from bits 16 and 17. About one lock in four is exclusive.
        seed = seed * 1103515245u + 12345u;
        int k = (int)((seed >> 8) % BLOCKS);
        bool excl = ((seed >> 16) % 4) == 0;
        Buffer *b = lock_space_buff(sp_, blk(50 + k), excl ? 2 : 1, 0);
        if (!b) {
          // A null buffer counts as a violation, so a failed lock cannot pass unnoticed as a
          // skipped round.
          ++violations;
          continue;
        }
        if (excl) {
          if (inside[k]++ != 0 || shared_in[k] != 0) ++violations;
          // A plain read, add and write, not atomic: two exclusive holders at once could lose an
          // add, and the sum at the end would fall short of adds.
          blk_put<uint64_t>(b->data, 100, blk_get<uint64_t>(b->data, 100) + 1);
          ++adds;
          --inside[k];
        } else {
          // A reader announces itself before looking at inside, and a writer raises inside before
          // looking at shared_in, so whichever of two overlapping holders looks second sees the
          // other.
          ++shared_in[k];
          if (inside[k] != 0) ++violations;
          --shared_in[k];
        }
        unlock_buff(b, 1, excl);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(violations.load(), 0);
  uint64_t sum = 0;
  for (int k = 0; k < BLOCKS; ++k) {
    Buffer *b = lock_space_buff(sp_, blk(50 + k), 1, 0);
    sum += blk_get<uint64_t>(b->data, 100);
    unlock_buff(b, 1, false);
  }
  EXPECT_EQ(sum, (uint64_t)adds.load());
}

TEST_F(BuffPool, Flush_DirtyBlocksReachDisk) {
  Buffer *b = lock_space_buff(sp_, blk(60), 2, 0);
  memcpy(blk_bytes(b->data) + 200, "on disk", 7);
  unlock_buff(b, 1, true);
  int fd = -1;
  int64_t pos = get_blk_fpos((int)sp_, (int)blk(60), &fd);
  // Eight zeroed bytes with seven read into them, so the text stays terminated for the string
  // comparison.
  char got[8] = {};
  // Reads through the file descriptor and past the pool, since a lock would return the changed
  // copy in memory.
  ASSERT_EQ(pread(fd, got, 7, pos + 200), 7);
  EXPECT_NE(std::string(got), "on disk") << "not written before the flush";
  flush_all_buffs();
  ASSERT_EQ(pread(fd, got, 7, pos + 200), 7);
  EXPECT_EQ(std::string(got), "on disk");
  int64_t owned, free_blks, dirty, lru;
  get_buffer_info(&owned, &free_blks, &dirty, &lru);
  EXPECT_EQ(dirty, 0);
  EXPECT_GT(get_buff_rn(), 0u);
}
