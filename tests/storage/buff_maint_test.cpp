// Buffer maintenance: the memory thread's eviction thresholds and its
// hand-over to threads waiting for memory, borrowing from the SGA, the age
// thread's limit (across the wrap of the millisecond clock), the flushers
// by clock, space and store, shutdown writing every dirty buffer, and the
// preloading of a store.
#include <gtest/gtest.h>

#include <libaio.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "runtime/sga.h"
#include "storage/block/buff_flush_int.h"
#include "storage/block/buff_int.h"
#include "storage/encry_if.h"
#include "storage/space/chunk_bmp.h"
#include "storage_env.h"

namespace {

// Figures of a group, read under its mutex.
int32_t grp_free(BuffGrp *g) {
  MutexLock lk(g->mutex);
  return g->free_num;
}
int32_t grp_owned(BuffGrp *g) {
  MutexLock lk(g->mutex);
  return g->owned;
}

bool is_dirty(uint32_t sp, uint32_t blk) {
  uint32_t h = buff_hash(sp, blk);
  BuffGrp *g = grp_of_hash(h);
  g->mutex.lock();
  Buffer *b = find_buff(bucket_of_hash(g, h), sp, blk);
  bool d = b && (b->state & BUF_DIRTY);
  g->mutex.unlock();
  return d;
}

void touch(uint32_t sp, uint32_t blk, int mode, int hint = 1) {
  Buffer *b = lock_space_buff(sp, blk, mode, 0);
  ASSERT_NE(b, nullptr) << blk;
  unlock_buff(b, hint, mode == 2);
}

// A one-group 2 MiB pool (256 memories; the bitmap takes 128, one more
// starts work) without the maintenance thread, lending from a fresh SGA
// for the life of the object, whatever a test's assertions leave undone.
struct SgaPool {
  StorageEnv env{opts()};
  BuffGrp *g = &buff_grps[0];
  Tablespace *ts = nullptr;

  SgaPool() {
    ena_share_sga = true;
    init_sga_mgr(64);
  }
  ~SgaPool() {
    ena_share_sga = false;
    init_sga_mgr(64);
  }
  static StorageOpts opts() {
    StorageOpts o;
    o.groups = 1;
    o.buff_mb = 2;
    o.maint = false;
    return o;
  }
  // Space D1, its block 300 read into the pool, then a memory pass (the
  // one that borrows).
  void fill() {
    ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
    flush_all_buffs();
    touch(ts->number, 300, 1);
    EXPECT_TRUE(buff_mem_pass());
  }
};

}  // namespace

// One group of 1,024 block memories (min_free 102): eviction starts below
// 128 free and stops above 229.
TEST(BuffMaint, MemoryPass_Thresholds) {
  struct Case {
    int used;
    bool acts;
  } cases[] = {{1024 - 128, false}, {1024 - 127, true}, {1000, true}};
  for (const Case &c : cases) {
    StorageOpts o;
    o.groups = 1;
    o.buff_mb = 8;
    o.maint = false;
    StorageEnv env(o);
    Tablespace *ts = nullptr;
    ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 16));
    flush_all_buffs();
    BuffGrp *g = &buff_grps[0];
    ASSERT_EQ(g->initial, 1024);
    ASSERT_EQ(g->min_free, 102);
    // The bitmap blocks hold some memories already.
    int have = 1024 - grp_free(g);
    for (int i = 0; have < c.used; ++i, ++have) touch(ts->number, 200 + i, 1);
    ASSERT_EQ(grp_free(g), 1024 - c.used);
    bool worked = buff_mem_pass();
    EXPECT_EQ(worked, c.acts) << c.used;
    if (c.acts) {
      EXPECT_GT(grp_free(g), 229) << c.used;
      EXPECT_LE(grp_free(g), 239) << c.used << ": stops after the batch that crossed";
    } else {
      EXPECT_EQ(grp_free(g), 1024 - c.used);
    }
  }
}

// The memory thread sleeps until an allocator leaves a group short: one
// that leaves it below 128 free but above min_free (102) wakes it too,
// and it evicts up to the stop threshold.
TEST(BuffMaint, MemoryThread_WokenByAnAllocatorBelowTheThreshold) {
  StorageOpts o;
  o.groups = 1;
  o.buff_mb = 8;
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 16));
  flush_all_buffs();
  BuffGrp *g = &buff_grps[0];
  ASSERT_TRUE(wait_for([&] { return grp_free(g) >= 128; }));
  // Blocks read until the group is seen short, or seen growing: only the
  // woken thread frees, and on a slow machine it may refill the group
  // before each check after the read that left it short.
  int i = 0, prev = grp_free(g);
  for (; i < 1500; ++i) {
    touch(ts->number, 200 + i, 1);
    int now = grp_free(g);
    if (now < 128 || now > prev) break;
    prev = now;
  }
  ASSERT_LT(i, 1500) << "the group never went short";
  EXPECT_TRUE(wait_for([&] { return grp_free(g) > 229; })) << grp_free(g);
}

// Threads asking for more blocks than the pool holds wait for memory that
// the memory thread frees, writing dirty buffers first.
TEST(BuffMaint, SmallPool_WaitersGetMemory) {
  StorageOpts o;
  o.groups = 2;
  o.buff_mb = 2;   // 128 block memories per group
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 16));
  std::vector<std::thread> ts_;
  std::atomic<int> fails{0};
  for (int t = 0; t < 4; ++t)
    ts_.emplace_back([&, t] {
      StoThdScope thd;
      for (int i = 0; i < 400; ++i) {
        uint32_t blk = 200 + (uint32_t)(t * 400 + i);
        Buffer *b = lock_space_buff(ts->number, blk, 2, 0);
        if (!b) {
          ++fails;
          continue;
        }
        memcpy(blk_bytes(b->data) + 300, &blk, 4);
        unlock_buff(b, i % 4, true);
      }
    });
  for (auto &t : ts_) t.join();
  EXPECT_EQ(fails.load(), 0);
  flush_all_buffs();
  // Every change reached disk, evicted or not.
  int fd = -1;
  for (uint32_t blk = 200; blk < 1800; blk += 97) {
    int64_t pos = get_blk_fpos((int)ts->number, (int)blk, &fd);
    uint32_t v = 0;
    ASSERT_EQ(pread(fd, &v, 4, pos + 300), 4);
    EXPECT_EQ(v, blk);
  }
}

TEST(BuffMaint, SgaBorrowing_GrowsAndShrinks) {
  SgaPool p;
  BuffGrp *g = p.g;
  ASSERT_NO_FATAL_FAILURE(p.fill());
  EXPECT_GT(grp_owned(g), g->initial) << "borrowed from the SGA";
  EXPECT_GT(grp_free(g), g->min_free + 127);
  int owned = grp_owned(g);
  void *m = shrink_buff_mem();
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(grp_owned(g), owned - 1);
  // Give everything borrowed back before the SGA is made again.
  while (grp_owned(g) > g->initial) shrink_buff_mem();
}

// Making the SGA anew frees its areas: what the pool borrowed from them
// must come back first (a buffer kept freed memory, and the exec tests'
// maintenance thread wrote into it).
TEST(BuffMaint, SgaRemade_TakesBackWhatThePoolBorrowed) {
  SgaPool p;
  BuffGrp *g = p.g;
  ASSERT_NO_FATAL_FAILURE(p.fill());
  ASSERT_GT(grp_owned(g), g->initial) << "borrowed from the SGA";
  init_sga_mgr(64);
  EXPECT_EQ(grp_owned(g), g->initial);
  int32_t total = 0, free_blks = 0, largest = 0, bs = 0;
  get_sga_mem_info(&total, &free_blks, &largest, &bs);
  EXPECT_EQ(free_blks, total) << "the new pool lends nothing yet";
  // The pool works on with its own memories.
  touch(p.ts->number, 301, 1);
  flush_all_buffs();
}

TEST(BuffMaint, AgePass_LimitAcrossClockWrap) {
  const uint32_t L = 15 * 60000 - 30000;
  struct Case {
    const char *id;
    uint32_t dirtied;
    uint32_t now;
    bool written;
  } cases[] = {
      {"14 minutes", 1000000, 1000000 + 14 * 60000, false},
      {"15 minutes", 1000000, 1000000 + 15 * 60000, true},
      {"14 minutes across the wrap", 0xFFFFFF00u, 0xFFFFFF00u + 14 * 60000, false},
      {"15 minutes across the wrap", 0xFFFFFF00u, 0xFFFFFF00u + 15 * 60000, true},
  };
  StorageOpts o;
  o.maint = false;
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  for (const Case &c : cases) {
    sys_clock = (int32_t)c.dirtied;
    touch(ts->number, 400, 2);
    uint32_t next = 0;
    EXPECT_EQ(buff_age_pass(c.now, L, &next), c.written ? 1 : 0) << c.id;
    // Left dirty: due one millisecond past the limit; written: none left.
    EXPECT_EQ(next, c.written ? L : L - (c.now - c.dirtied) + 1) << c.id;
    wait_wb_finish();
    EXPECT_EQ(is_dirty(ts->number, 400), !c.written) << c.id;
    flush_all_buffs();
  }
}

TEST(BuffMaint, FlushBuffs_ByClock) {
  StorageOpts o;
  o.maint = false;
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  sys_clock = 5000;
  touch(ts->number, 400, 2);
  sys_clock = 6000;
  touch(ts->number, 401, 2);
  flush_buffs(4999);
  EXPECT_TRUE(is_dirty(ts->number, 400)) << "earlier than every dirty clock: nothing written";
  flush_buffs(5000);
  EXPECT_FALSE(is_dirty(ts->number, 400));
  EXPECT_TRUE(is_dirty(ts->number, 401));
}

TEST(BuffMaint, FlushSpaceAndStore_OnlyTheirBlocks) {
  StorageOpts o;
  o.maint = false;
  StorageEnv env(o);
  Tablespace *a = nullptr, *b = nullptr;
  ZM_OK(a = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
  ZM_OK(b = make_space("D2", "/DATA/D2.DBF", SPACE_DATA, 8));
  flush_all_buffs();
  touch(a->number, 300, 2);
  touch(b->number, 300, 2);
  flush_space_buffs(a);
  EXPECT_FALSE(is_dirty(a->number, 300));
  EXPECT_TRUE(is_dirty(b->number, 300));
  Store s = {};
  s.space_id = b->number;
  s.chunk_no = 2;   // blocks 256-383 with 1 MiB chunks
  touch(b->number, 500, 2);
  flush_store_buffs(&s);
  EXPECT_FALSE(is_dirty(b->number, 300));
  EXPECT_TRUE(is_dirty(b->number, 500));
}

TEST(BuffMaint, Shutdown_AgeThreadWritesEveryDirtyBuffer) {
  StorageEnv env;
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
  Buffer *b = lock_space_buff(ts->number, 450, 2, 0);
  memcpy(blk_bytes(b->data) + 100, "bye", 3);
  unlock_buff(b, 1, true);
  env.stop_threads();
  int fd = -1;
  int64_t pos = get_blk_fpos((int)ts->number, 450, &fd);
  char got[4] = {};
  ASSERT_EQ(pread(fd, got, 3, pos + 100), 3);
  EXPECT_STREQ(got, "bye");
  env.start_threads();
}

TEST(BuffMaint, LoadStore_ReadsUsedBlocksInPieces) {
  static std::atomic<int> reads{0};
  StorageOpts o;
  o.chunk_mb = 4;    // 512 blocks per chunk: pieces of 128 blocks
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 16));
  Store s = {};
  s.store_no = 77;
  s.space_id = ts->number;
  s.chunk_no = 1;
  s.hot_blk_no = 199;   // 200 blocks: two pieces
  for (int i = 0; i < 200; ++i) {
    Buffer *b = lock_space_buff(ts->number, 512 + i, 2, BUFF_NEW);
    memcpy(blk_bytes(b->data) + 40, &i, 4);
    unlock_buff(b, 1, true);
  }
  flush_all_buffs();
  for (int i = 0; i < 256; ++i) yield_buff(ts->number, 512 + i);
  touch(ts->number, 512 + 5, 1);    // one block stays cached
  file_ops.pread = [](int fd, void *buf, size_t n, off_t off) -> ssize_t {
    ++reads;
    return ::pread(fd, buf, n, off);
  };
  reads = 0;
  ZM_OK(load_store_buffs(&s));
  EXPECT_EQ(reads.load(), 2) << "one read per 1 MiB piece";
  for (int i = 0; i < 200; i += 13) {
    Buffer *b = lock_cached_space_buff(ts->number, 512 + i, 1);
    ASSERT_NE(b, nullptr) << i;
    int v;
    memcpy(&v, blk_bytes(b->data) + 40, 4);
    EXPECT_EQ(v, i);
    EXPECT_FALSE(b->state & BUF_DIRTY);
    unlock_buff(b, 1, false);
  }
  reads = 0;
  ZM_OK(load_store_buffs(&s));
  EXPECT_EQ(reads.load(), 0) << "all cached: nothing read";
}

// A block written by an encryptor this node does not know makes the
// preload fail; neither that block's buffer nor the ones after it in the
// piece may stay held, so later readers get the error again or the block,
// never a hang.
TEST(BuffMaint, LoadStore_UnknownEncryptorReleasesThePiece) {
  StorageOpts o;
  o.chunk_mb = 4;
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 16));
  Store s = {};
  s.store_no = 78;
  s.space_id = ts->number;
  s.chunk_no = 1;
  s.hot_blk_no = 19;
  for (int i = 0; i < 20; ++i) {
    Buffer *b = lock_space_buff(ts->number, 512 + i, 2, BUFF_NEW);
    memcpy(blk_bytes(b->data) + 40, &i, 4);
    if (i == 5) set_blk_encryptor(b->data, 9);
    unlock_buff(b, 1, true);
  }
  flush_all_buffs();
  for (int i = 0; i < 20; ++i) yield_buff(ts->number, 512 + i);
  set_blk_cipher([](Block *, int, uint16_t, int) {},
                 [](Block *b, int, uint16_t, int) {
                   if (blk_encryptor(b) == 9) zm_raise(ERROR, 1171, 9);
                 });
  EXPECT_EQ(ZM_ERR(load_store_buffs(&s)), 1171);
  for (int i = 0; i < 20; ++i) {
    Buffer *b = nullptr;
    int err = ZM_ERR(b = lock_space_buff(ts->number, 512 + i, 1, 0));
    if (i == 5) {
      EXPECT_EQ(err, 1171);
      continue;
    }
    ASSERT_EQ(err, 0) << i;
    ASSERT_NE(b, nullptr) << i;
    int v;
    memcpy(&v, blk_bytes(b->data) + 40, 4);
    EXPECT_EQ(v, i);
    unlock_buff(b, 1, false);
  }
  set_blk_cipher(nullptr, nullptr);
}

// Writes that keep failing leave their buffers dirty and queued again; the
// memory pass (a group full of them) and the shutdown writer (more than
// one batch of them) must still come to an end, and the blocks must reach
// disk once the disk answers again.
TEST(BuffMaint, FailingWrites_PassesEndBlocksKept) {
  static std::atomic<bool> refuse{false};
  struct Case {
    const char *id;
    int dirty;                 // dirty blocks in the one group
    void (*run)();
  } cases[] = {
      {"memory pass", 120, [] { buff_mem_pass(); }},
      {"shutdown writer", 70, [] { write_all_dirty(); }},
  };
  for (const Case &c : cases) {
    StorageOpts o;
    o.groups = 1;
    o.buff_mb = 2;   // 256 memories: the bitmap holds 128 clean ones
    o.maint = false;
    StorageEnv env(o);
    Tablespace *ts = nullptr;
    ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 8));
    flush_all_buffs();
    for (int i = 0; i < c.dirty; ++i) {
      Buffer *b = lock_space_buff(ts->number, 300 + i, 2, BUFF_NEW);
      memcpy(blk_bytes(b->data) + 100, &i, 4);
      unlock_buff(b, 1, true);
    }
    refuse = false;
    file_ops.io_submit = [](io_context *ctx, long n, iocb **cbs) -> int {
      return refuse ? -EIO : io_submit(ctx, n, cbs);
    };
    refuse = true;
    std::atomic<bool> done{false};
    std::thread t([&] {
      StoThdScope thd;
      c.run();
      done = true;
    });
    bool ended = wait_for([&] { return done.load(); }, 3000);
    refuse = false;   // lets a spinning pass finish
    t.join();
    EXPECT_TRUE(ended) << c.id << ": still retrying failed writes";
    wait_wb_finish();
    for (int i = 0; i < c.dirty; i += 17) EXPECT_TRUE(is_dirty(ts->number, 300 + i)) << c.id << " " << i;
    flush_all_buffs();
    int fd = -1;
    for (int i = 0; i < c.dirty; i += 17) {
      EXPECT_FALSE(is_dirty(ts->number, 300 + i)) << c.id << " " << i;
      int64_t pos = get_blk_fpos((int)ts->number, 300 + i, &fd);
      int v = -1;
      ASSERT_EQ(pread(fd, &v, 4, pos + 100), 4);
      EXPECT_EQ(v, i) << c.id;
    }
    (void)SpaceEvents::drain();
  }
}

// Mend: with only the write-back threads running (a database or a space
// being made, before the maintenance threads start), asking for more
// blocks than the pool holds waited for ever for a memory thread. The
// caller now evicts and writes back itself; with every buffer held it gets
// error 64 instead of a hang.
TEST(BuffMaint, NoMemoryThread_CallerEvictsOrFails64) {
  StorageOpts o;
  o.groups = 1;
  o.buff_mb = 2;   // 256 memories; the bitmap takes 128
  o.maint = false;
  StorageEnv env(o);
  Tablespace *ts = nullptr;
  ZM_OK(ts = make_space("D1", "/DATA/D1.DBF", SPACE_DATA, 32));
  for (uint32_t blk = 200; blk < 900; ++blk) {
    Buffer *b = nullptr;
    ZM_OK(b = lock_space_buff(ts->number, blk, 2, 0));
    ASSERT_NE(b, nullptr) << blk;
    memcpy(blk_bytes(b->data) + 300, &blk, 4);
    unlock_buff(b, 1, true);
  }
  flush_all_buffs();
  int fd = -1;
  for (uint32_t blk = 200; blk < 900; blk += 37) {
    int64_t pos = get_blk_fpos((int)ts->number, (int)blk, &fd);
    uint32_t v = 0;
    ASSERT_EQ(pread(fd, &v, 4, pos + 300), 4);
    EXPECT_EQ(v, blk);
  }
  // Every memory held: the next block fails with 64 and leaves no buffer.
  std::vector<Buffer *> held;
  int err = 0;
  for (uint32_t blk = 1000; err == 0 && held.size() < 400; ++blk) {
    try {
      Buffer *b = lock_space_buff(ts->number, blk, 1, BUFF_NO_STACK);
      if (b) held.push_back(b);
    } catch (ZMEx &e) {
      err = e.no;
    }
  }
  EXPECT_EQ(err, ERR_MEM_ALLOC);
  EXPECT_LE(held.size(), 256u);
  for (Buffer *b : held) nochk_unlock_buff(b, 1);
  touch(ts->number, 950, 1);
}
