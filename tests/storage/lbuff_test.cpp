// The temporary-file buffer pool: 256 KiB blocks going out and coming back
// equal when the pool is smaller than the data, new blocks without reads,
// holds, waits and lock changes, holds in a BuffHandle, the eviction
// thresholds, a store drop waiting for a write in progress, and failed
// writes (an error or a short write) that must never pass for written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "runtime/held_res.h"
#include "storage/block/lbuff.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "storage_env.h"
#include "write_fault.h"

namespace {

// The storage base with one temporary space and a temporary-file pool of
// `pool_mb`; its thread runs when `threads` (else tests drive passes).
class TempPool {
 public:
  TempPool(int pool_mb, bool threads, bool aio = true, int space_mb = 32) : env_(opts(aio, threads)) {
    set_space_num(258);
    init_lbuff_mgr(pool_mb);
    init_tmp_store_mgr();
    // Without `threads`, the write-back threads only: the test drives the
    // passes.
    env_.start_threads();
    if (threads) wait_for([] { return lbuff_thd_running(); });
    ts = make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, space_mb, space_mb);
  }
  ~TempPool() {
    file_ops = sys_file_ops;
    stop_lbuff_thds();
    wait_wb_finish();
    set_thd_body(THD_LBUFF_MAINT, nullptr);
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
  }

  // A type-5 temporary store with a chunk of the temporary space.
  Store *store() {
    Store *s = nullptr;
    [&] { ZM_OK(s = create_store(0, 5, STO_MAJOR, 0, 0, 0, ts->number)); }();
    return s;
  }
  std::string file() const { return env_.os("XHOME/TEMP/TEMP1.DBF"); }

  StorageEnv env_;
  Tablespace *ts = nullptr;

 private:
  static StorageOpts opts(bool aio, bool maint) {
    StorageOpts o;
    o.aio = aio;
    o.threads = false;
    o.maint = maint;
    o.chunk_mb = 1;
    return o;
  }
};

void fill(Buffer *b, int seed) {
  uint8_t *p = (uint8_t *)b->data;
  for (int i = 0; i < g_lblk_size; i += 4096) memset(p + i, (seed * 7 + i / 4096) & 0xFF, 4096);
  memcpy(p, &seed, sizeof seed);
}

bool holds(const Buffer *b, int seed) {
  std::vector<uint8_t> want((size_t)g_lblk_size);
  uint8_t *p = want.data();
  for (int i = 0; i < g_lblk_size; i += 4096) memset(p + i, (seed * 7 + i / 4096) & 0xFF, 4096);
  memcpy(p, &seed, sizeof seed);
  return memcmp(b->data, want.data(), want.size()) == 0;
}

bool all_zero(const Buffer *b) {
  const uint8_t *p = (const uint8_t *)b->data;
  for (int i = 0; i < g_lblk_size; ++i)
    if (p[i]) return false;
  return true;
}

int64_t free_blks() {
  int64_t t, f, d, l;
  get_lbuff_info(&t, &f, &d, &l);
  return f;
}

// Writes every dirty temporary buffer and waits for the writes.
void write_dirty() {
  lbuff_maint_pass();
  wait_wb_finish();
}

}  // namespace

// More data than the pool holds: blocks are evicted (written) and read
// back whole, with 256 KiB transfers, by one thread or several at once.
TEST(TempFilePool, SpillLargerThanPool_ComesBackEqual) {
  struct Case {
    const char *id;
    int pool_mb;   // 2: 8 block memories and a free minimum of 0
    bool aio;
    int threads;
  } cases[] = {{"tiny pool aio", 2, true, 1}, {"tiny pool sync", 2, false, 1}, {"five MiB, 3 threads", 5, true, 3}};
  for (const Case &c : cases) {
    TempPool tp(c.pool_mb, true, c.aio);
    int64_t total, f, d, l;
    get_lbuff_info(&total, &f, &d, &l);
    ASSERT_EQ(total, c.pool_mb * 4) << c.id;
    const int per_thread = (int)total * 3 / c.threads + 1;
    const int per_store = (int)(g_chunk_size / g_lblk_size);
    std::vector<Store *> stores;
    for (int i = 0; i < c.threads * ((per_thread + per_store - 1) / per_store); ++i) stores.push_back(tp.store());
    int64_t reads0 = disk_r_n.load(), bytes0 = disk_r_bytes.load();
    std::atomic<int> bad{0}, missing{0};
    auto work = [&](int t) {
      StoThdScope thd;
      auto blk = [&](int i) {
        int k = t * per_thread + i;
        Store *s = stores[(size_t)(k / per_store)];
        return std::make_pair((uint32_t)s->space_id, lbuff_blk_no(s, k % per_store));
      };
      for (int i = 0; i < per_thread; ++i) {
        auto [sp, bn] = blk(i);
        Buffer *b = lock_space_lbuff(sp, bn, 2, BUFF_NEW);
        if (!b) {
          ++missing;
          continue;
        }
        fill(b, t * 1000 + i + 1);
        unlock_lbuff(b, 1);
      }
      for (int i = 0; i < per_thread; ++i) {
        auto [sp, bn] = blk(i);
        Buffer *b = lock_space_lbuff(sp, bn, 1, 0);
        if (!b) {
          ++missing;
          continue;
        }
        if (!holds(b, t * 1000 + i + 1)) ++bad;
        unlock_lbuff(b, 1);
      }
    };
    std::vector<std::thread> ths;
    for (int t = 0; t < c.threads; ++t) ths.emplace_back(work, t);
    for (auto &th : ths) th.join();
    EXPECT_EQ(missing.load(), 0) << c.id;
    EXPECT_EQ(bad.load(), 0) << c.id;
    int64_t reads = disk_r_n.load() - reads0, bytes = disk_r_bytes.load() - bytes0;
    EXPECT_GT(reads, 0) << c.id << ": the pool was too small to keep everything";
    EXPECT_EQ(bytes, reads * g_lblk_size) << c.id;
    // The file holds what was spilled: the first block, once written.
    write_dirty();
    Store *s0 = stores[0];
    std::string img = file_bytes(tp.file(), (int64_t)lbuff_blk_no(s0, 0) * g_blk_size, 8);
    int seed = 0;
    ASSERT_EQ(img.size(), 8u) << c.id;
    memcpy(&seed, img.data(), sizeof seed);
    EXPECT_EQ(seed, 1) << c.id;
    EXPECT_EQ((uint8_t)img[4], 7) << c.id;
  }
}

// A new block is handed out zeroed, dirty and exclusive without a read; a
// cached one comes back unchanged; an uncached one is read whole.
TEST(TempFilePool, NewBlock_ZeroedWithoutRead_CachedUnchanged) {
  TempPool tp(4, false);
  Store *s = tp.store();
  uint32_t sp = s->space_id, bn = lbuff_blk_no(s, 1);
  Buffer *b = lock_space_lbuff(sp, bn, 2, BUFF_NEW);
  ASSERT_NE(b, nullptr);
  fill(b, 5);
  unlock_lbuff(b, 1);
  write_dirty();
  yield_store_lbuffs(s);

  int64_t reads0 = disk_r_n.load();
  b = lock_space_lbuff(sp, bn, 1, BUFF_NEW);   // the mode becomes exclusive
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(disk_r_n.load(), reads0) << "no read for a new block";
  EXPECT_TRUE(all_zero(b));
  EXPECT_EQ(b->state & (BUF_X | BUF_DIRTY), BUF_X | BUF_DIRTY);
  EXPECT_EQ(b->pool_kind, 1);
  fill(b, 6);
  unlock_lbuff(b, 1);
  b = lock_space_lbuff(sp, bn, 2, BUFF_NEW);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(holds(b, 6)) << "a cached block is not zeroed again";
  unlock_lbuff(b, 1);

  // Dropped unwritten: the file still holds the first image, read whole.
  yield_store_lbuffs(s);
  b = lock_space_lbuff(sp, bn, 1, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(disk_r_n.load(), reads0 + 1);
  EXPECT_TRUE(holds(b, 5));
  EXPECT_EQ(b->state & (BUF_S | BUF_X | BUF_DIRTY), BUF_S);
  unlock_lbuff(b, 1);
}

// Shared holds together, exclusive after them, lock changes, a release
// of a buffer not held, and FreeAllRs releasing a temporary-file hold.
TEST(TempFilePool, HoldsWaitsAndLockChanges) {
  TempPool tp(4, false);
  Store *s = tp.store();
  uint32_t sp = s->space_id, bn = lbuff_blk_no(s, 0);
  Buffer *b = lock_space_lbuff(sp, bn, 2, BUFF_NEW);
  ASSERT_NE(b, nullptr);
  unlock_lbuff(b, 1);

  // Downgrading a shared hold changes nothing and leaves the pool usable.
  Buffer *a = lock_space_lbuff(sp, bn, 1, 0);
  ASSERT_EQ(a, b);
  EXPECT_EQ(chg_lbuff_lock(a, 1), 0);
  EXPECT_EQ(a->state & (BUF_S | BUF_X), BUF_S);
  EXPECT_EQ(a->ref, 1);
  // The only shared holder upgrades at once.
  EXPECT_EQ(chg_lbuff_lock(a, 2), 0);
  EXPECT_EQ(a->state & (BUF_S | BUF_X), BUF_X);
  EXPECT_EQ(chg_lbuff_lock(a, 1), 0);

  // A second shared holder makes the upgrade wait until it lets go; an
  // exclusive request waits for both.
  std::atomic<int> step{0};
  std::thread other([&] {
    StoThdScope thd;
    Buffer *o = lock_space_lbuff(sp, bn, 1, 0);
    step = o == b ? 1 : -1;
    while (step < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    step = 3;
    unlock_lbuff(o, 1);
  });
  ASSERT_TRUE(wait_for([&] { return step != 0; }));
  ASSERT_EQ(step.load(), 1);
  step = 2;
  EXPECT_EQ(chg_lbuff_lock(a, 2), 1) << "the upgrade waited";
  EXPECT_EQ(step.load(), 3) << "granted only after the other holder let go";
  EXPECT_EQ(a->state & (BUF_S | BUF_X), BUF_X);
  other.join();
  unlock_lbuff(a, 1);

  // Releasing a buffer this thread does not hold changes nothing.
  unlock_lbuff(a, 1);
  EXPECT_EQ(a->ref, 0);
  Buffer *again = lock_space_lbuff(sp, bn, 2, 0);
  ASSERT_EQ(again, a);
  EXPECT_EQ(again->ref, 1);

  // A failed request's holds are released by FreeAllRs.
  Thd *t = curr_thd;
  int before = t->latch_num;
  FreeAllRs(t);
  EXPECT_EQ(t->latch_num, 0);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(again->ref, 0);
  EXPECT_TRUE(again->state & BUF_IN_LRU);
}

// A BuffHandle on a temporary-file buffer releases it through this pool
// (its hint kept) at scope end and when an error unwinds; after FreeAllRs
// released its hold it releases nothing more, so another thread's hold
// of the block stays.
TEST(TempFilePool, Handle_ReleasesThroughThisPoolOnce) {
  TempPool tp(4, false);
  Store *s = tp.store();
  uint32_t sp = s->space_id, bn = lbuff_blk_no(s, 0);
  Thd *t = curr_thd;
  int base = t->latch_num;
  Buffer *b = nullptr;
  {
    BuffHandle h(lock_space_lbuff(sp, bn, 2, BUFF_NEW), 2, true);
    b = h.get();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->pool_kind, 1);
  }
  EXPECT_EQ(b->ref, 0);
  EXPECT_EQ(b->lru_hint, 2);
  EXPECT_EQ(t->latch_num, base);
  EXPECT_TRUE(b->state & BUF_IN_LRU);
  try {
    BuffHandle h(lock_space_lbuff(sp, bn, 1, 0), 1, false);
    zm_raise(ERROR, 23);
  } catch (ZMEx &) {
  }
  EXPECT_EQ(b->ref, 0);
  EXPECT_EQ(b->lru_hint, 1);
  EXPECT_EQ(t->latch_num, base);

  std::atomic<int> step{0};
  std::thread other([&] {
    StoThdScope thd;
    Buffer *o = lock_space_lbuff(sp, bn, 1, 0);
    step = o == b ? 1 : -1;
    while (step < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    unlock_lbuff(o, 1);
  });
  ASSERT_TRUE(wait_for([&] { return step != 0; }));
  ASSERT_EQ(step.load(), 1);
  {
    BuffHandle h(lock_space_lbuff(sp, bn, 1, 0), 1, false);
    EXPECT_EQ(b->ref, 2);
    FreeAllRs(t);
    EXPECT_EQ(b->ref, 1);
  }
  EXPECT_EQ(b->ref, 1) << "the other thread's hold is kept";
  step = 2;
  other.join();
  EXPECT_EQ(b->ref, 0);
}

// With the default 64 MiB (256 block memories, free minimum 25) eviction
// starts below 22 free memories and stops at 25.
TEST(TempFilePool, EvictionThresholds) {
  TempPool tp(64, false, true, 64);
  ASSERT_EQ(free_blks(), 256);
  auto take = [&](int from, int n) {
    for (int i = from; i < from + n; ++i) {
      Buffer *b = lock_space_lbuff(tp.ts->number, (uint32_t)(i + 4) * 32, 2, BUFF_NEW);
      ASSERT_NE(b, nullptr);
      unlock_lbuff(b, 1);
    }
  };
  take(0, 256 - 22);
  ASSERT_EQ(free_blks(), 22);
  lbuff_maint_pass();
  wait_wb_finish();
  EXPECT_EQ(free_blks(), 22) << "22 free: nothing evicted";
  take(256 - 22, 1);
  ASSERT_EQ(free_blks(), 21);
  lbuff_maint_pass();
  wait_wb_finish();
  EXPECT_EQ(free_blks(), 25) << "21 free: evicted up to the minimum";
}

// Dropping a temporary store while one of its blocks is being written
// waits for the write, then frees the buffer.
TEST(TempFilePool, DropWaitsForWriteInProgress) {
  static std::atomic<bool> slow{false}, written{false};
  TempPool tp(4, false, false);
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    if (slow && n == (size_t)g_lblk_size) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      ssize_t r = ::pwrite(fd, buf, n, off);
      written = true;
      return r;
    }
    return ::pwrite(fd, buf, n, off);
  };
  Store *s = tp.store();
  Buffer *b = lock_space_lbuff(s->space_id, lbuff_blk_no(s, 2), 2, BUFF_NEW);
  ASSERT_NE(b, nullptr);
  fill(b, 9);
  unlock_lbuff(b, 1);
  int64_t free0 = free_blks();
  slow = true;
  written = false;
  lbuff_maint_pass();   // the write is queued; a write-back thread runs it
  drop_tmp_store(s->store_no);
  EXPECT_TRUE(written.load()) << "the drop waited for the write";
  EXPECT_EQ(free_blks(), free0 + 1) << "the buffer left the pool";
  slow = false;
}

// A temporary-file write that fails (an error, or a short write whose
// rest finds no room) is never taken for written: the spiller's next lock
// of the block fails instead of reading what the file holds, until the
// block is written anew. A block someone still holds keeps its contents
// and is written again once the disk answers. An error is reported as the
// space's media error; a full disk is no media error (which would stop a
// node alone) but marks the space as having run full.
TEST(TempFilePool, FailedWrite_ReportedNeverTakenForWritten) {
  for (const WriteFaultCase &c : WRITE_FAULT_CASES) {
    write_fault = WRITE_OK;
    TempPool tp(4, false, c.aio);
    inject_write_fault(c.aio);
    Store *s = tp.store();
    uint32_t sp = s->space_id, lost = lbuff_blk_no(s, 0), held = lbuff_blk_no(s, 1);
    // The file's old image of the lost block, which must never come back.
    Buffer *b = lock_space_lbuff(sp, lost, 2, BUFF_NEW);
    ASSERT_NE(b, nullptr);
    fill(b, 1);
    unlock_lbuff(b, 1);
    write_dirty();
    b = lock_space_lbuff(sp, lost, 2, 0);
    ASSERT_NE(b, nullptr);
    fill(b, 2);
    unlock_lbuff(b, 1);
    Buffer *h = lock_space_lbuff(sp, held, 2, BUFF_NEW);
    ASSERT_NE(h, nullptr);
    fill(h, 3);
    ASSERT_EQ(chg_lbuff_lock(h, 1), 0);   // held shared: the write may run
    SpaceEvents::drain();
    int64_t free0 = free_blks();

    write_fault = c.fault;
    write_dirty();
    auto ev = SpaceEvents::drain();
    if (c.fault == WRITE_EIO) {
      ASSERT_FALSE(ev.empty()) << c.id << ": failure reported";
      EXPECT_EQ(ev[0][1], (int)sp) << c.id;
      EXPECT_FALSE(space_ran_full(sp)) << c.id;
    } else {
      EXPECT_TRUE(ev.empty()) << c.id << ": a full disk is no media error";
      EXPECT_TRUE(space_ran_full(sp)) << c.id;
    }
    EXPECT_EQ(free_blks(), free0 + 1) << c.id << ": the lost block's memory went back";
    EXPECT_EQ(lock_space_lbuff(sp, lost, 1, 0), nullptr) << c.id << ": not read back as written";
    EXPECT_EQ(lock_space_lbuff(sp, lost, 2, 0), nullptr) << c.id << ": still lost";
    EXPECT_TRUE(h->state & BUF_DIRTY) << c.id << ": a held block stays dirty";
    EXPECT_TRUE(holds(h, 3)) << c.id;
    unlock_lbuff(h, 1);

    // The disk answers again: the held block is written; the lost one is
    // usable once written anew.
    write_fault = WRITE_OK;
    write_dirty();
    b = lock_space_lbuff(sp, lost, 2, BUFF_NEW);
    ASSERT_NE(b, nullptr) << c.id;
    EXPECT_TRUE(all_zero(b)) << c.id;
    fill(b, 4);
    unlock_lbuff(b, 1);
    write_dirty();
    yield_store_lbuffs(s);
    for (auto [bn, seed] : {std::pair<uint32_t, int>{lost, 4}, {held, 3}}) {
      b = lock_space_lbuff(sp, bn, 1, 0);
      ASSERT_NE(b, nullptr) << c.id;
      EXPECT_TRUE(holds(b, seed)) << c.id << " seed " << seed;
      unlock_lbuff(b, 1);
    }
  }
}

// A failing disk under memory pressure: evicted blocks whose writes fail
// free their memories, so the spiller never hangs, and each of them is
// reported lost when read back.
TEST(TempFilePool, FailingDiskUnderPressure_NoHangLostReported) {
  TempPool tp(2, true, false);
  file_ops.pwrite = [](int fd, const void *buf, size_t n, off_t off) -> ssize_t {
    if (n == (size_t)g_lblk_size) {
      errno = EIO;
      return -1;
    }
    return ::pwrite(fd, buf, n, off);
  };
  const int n = 24;
  std::vector<Store *> stores;
  for (int i = 0; i < n / 4; ++i) stores.push_back(tp.store());
  auto blk = [&](int i) { return lbuff_blk_no(stores[(size_t)(i / 4)], i % 4); };
  for (int i = 0; i < n; ++i) {
    Buffer *b = lock_space_lbuff(tp.ts->number, blk(i), 2, BUFF_NEW);
    ASSERT_NE(b, nullptr) << i;
    fill(b, i);
    unlock_lbuff(b, 1);
  }
  int lost = 0, good = 0;
  for (int i = 0; i < n; ++i) {
    Buffer *b = lock_space_lbuff(tp.ts->number, blk(i), 1, 0);
    if (!b) {
      ++lost;
      continue;
    }
    good += holds(b, i);
    unlock_lbuff(b, 1);
  }
  EXPECT_GE(lost, n - 8) << "at most the pool's 8 blocks kept";
  EXPECT_EQ(lost + good, n) << "every block either intact or reported lost";
}
