// SGA work memory: the large-request threshold, carving and reuse after a
// reset, the per-ctl limit and the charges counted in it, exhaustion with and without sharing, lending
// to and taking back from the buffer pool, and release through the
// thread's held-resource list.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "runtime/held_res.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "tests/runtime/thd_env.h"

namespace {

struct Info {
  int32_t total, free, largest, blk;
};

Info info() {
  Info i;
  get_sga_mem_info(&i.total, &i.free, &i.largest, &i.blk);
  return i;
}

class SgaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_thd_mgr();
    saved_share_ = ena_share_sga;
    saved_hash_ = max_hash_mem;
    saved_time_ = sys_time;
    sys_time = 1000000;
  }
  void TearDown() override {
    ena_share_sga = saved_share_;
    max_hash_mem = saved_hash_;
    sys_time = saved_time_;
    set_sga_shrink(nullptr);
  }
  // A pool of one 64 MiB area.
  void make_pool(bool share, int32_t hash_mb) {
    ena_share_sga = share;
    max_hash_mem = hash_mb;
    init_sga_mgr(64);
    init_sga_ctl(ctl_, nullptr);
  }
  // Takes n blocks into ctl, each with a piece too big to share a block
  // with the next; false when one could not be had.
  bool take_blocks(SGACtl &ctl, int n) {
    uint32_t big = info().blk * 2 / 3 - 100;
    for (int i = 0; i < n; ++i)
      if (!alloc_sga_mem(ctl, big)) return false;
    return true;
  }
  ThdScope thd_;
  SGACtl ctl_;
  uint8_t saved_share_;
  int32_t saved_hash_;
  int64_t saved_time_;
};

}  // namespace

TEST_F(SgaTest, Init_ParametersBySharing) {
  struct Case {
    bool share;
    int32_t blk, total;
  } cases[] = {{true, 8192, 8192}, {false, 262144, 256}};
  for (const Case &c : cases) {
    make_pool(c.share, 32);
    Info i = info();
    EXPECT_EQ(i.blk, c.blk) << c.share;
    EXPECT_EQ(i.total, c.total) << c.share;
    EXPECT_EQ(i.free, c.total) << c.share;
    EXPECT_EQ(i.largest, 0) << c.share;
  }
}

TEST_F(SgaTest, Alloc_ThresholdGoesToLinkMem) {
  struct Case {
    bool share;
    uint32_t len;
    bool carved;
  } cases[] = {
      {true, 5461, false}, {true, 5460, true}, {true, 8, true},
      {false, 174762, false}, {false, 174761, true}, {false, 200000, false},
  };
  for (const Case &c : cases) {
    make_pool(c.share, 32);
    void *p = alloc_sga_mem(ctl_, c.len);
    ASSERT_NE(p, nullptr) << c.len;
    EXPECT_EQ((uintptr_t)p % 8, 0u) << c.len;
    EXPECT_EQ(ctl_.blk_num, c.carved ? 1 : 0) << c.share << " " << c.len;
    EXPECT_EQ(info().free, info().total - (c.carved ? 1 : 0)) << c.len;
    if (!c.carved) {
      EXPECT_EQ(mc_owner(p), &ctl_.mem) << c.len;
    }
    free_sga_mems(ctl_);
    EXPECT_EQ(info().free, info().total);
  }
}

TEST_F(SgaTest, Reset_SameRequestsReuseSameBlocksInOrder) {
  make_pool(true, 32);
  uint32_t sizes[] = {100, 3000, 4000, 2000, 5000, 7, 5000, 1000, 4096};
  std::vector<void *> first;
  for (uint32_t n : sizes) first.push_back(alloc_sga_mem(ctl_, n));
  int32_t held = ctl_.blk_num;
  int32_t free_after = info().free;
  EXPECT_GT(held, 3);
  // Pieces are bumped within a block, 8-byte aligned, without overlap.
  EXPECT_EQ((char *)first[1] - (char *)first[0], 104);
  reset_sga_mems(ctl_);
  for (size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_EQ(alloc_sga_mem(ctl_, sizes[i]), first[i]) << "request " << i;
  EXPECT_EQ(ctl_.blk_num, held);
  EXPECT_EQ(info().free, free_after) << "took blocks from the pool";
  EXPECT_EQ(info().largest, held);
  free_sga_mems(ctl_);
  EXPECT_EQ(info().free, info().total);
}

TEST_F(SgaTest, Limit_CtlHoldsAtMostItsShare) {
  make_pool(true, 1);  // (1 MiB / 8 KiB) x 1 = 128 blocks
  EXPECT_TRUE(take_blocks(ctl_, 128));
  EXPECT_FALSE(take_blocks(ctl_, 1));
  EXPECT_EQ(info().free, info().total - 128);
  free_sga_mems(ctl_);
}

TEST_F(SgaTest, Charges_CountAgainstTheLimitBesideTheBlocks) {
  make_pool(true, 1);  // 128 blocks of 8 KiB
  ASSERT_TRUE(sga_charge(ctl_, 10 * 8192 + 1));
  EXPECT_TRUE(take_blocks(ctl_, 117));
  EXPECT_FALSE(take_blocks(ctl_, 1));
  // What is left below the limit can be charged, a byte more cannot.
  EXPECT_FALSE(sga_charge(ctl_, 8192));
  EXPECT_TRUE(sga_charge(ctl_, 8191));
  EXPECT_FALSE(sga_charge(ctl_, 1));
  sga_uncharge(ctl_, 10 * 8192 + 1 + 8191);
  EXPECT_TRUE(take_blocks(ctl_, 11));
  EXPECT_FALSE(take_blocks(ctl_, 1));
  EXPECT_FALSE(sga_charge(ctl_, 1));
  // Blocks go back without the charges.
  free_sga_mems(ctl_);
  ASSERT_TRUE(sga_charge(ctl_, 64 * 8192));
  free_sga_mems(ctl_);
  EXPECT_TRUE(take_blocks(ctl_, 64));
  EXPECT_FALSE(take_blocks(ctl_, 1));
  free_sga_mems(ctl_);
  EXPECT_EQ(info().free, info().total);
}

TEST_F(SgaTest, Exhausted_WithoutSharingNullAtOnce) {
  make_pool(false, 64);  // 256 blocks, 256 may be held
  static int shrinks;
  shrinks = 0;
  set_sga_shrink([]() -> void * {
    ++shrinks;
    return nullptr;
  });
  EXPECT_TRUE(take_blocks(ctl_, 256));
  EXPECT_FALSE(take_blocks(ctl_, 1));
  EXPECT_EQ(shrinks, 0);
  // No failure was recorded: lending is not held back.
  free_sga_mems(ctl_);
  EXPECT_NE(borrow_sga_blk(), nullptr);
}

TEST_F(SgaTest, Borrow_KeepsTwoHundredAndWaitsAfterFailure) {
  make_pool(true, 64);  // 8,192 blocks, all may be held by one ctl
  int32_t total = info().total;
  ASSERT_TRUE(take_blocks(ctl_, total - 201));
  ASSERT_EQ(info().free, 201);
  void *lent = borrow_sga_blk();
  EXPECT_NE(lent, nullptr);
  EXPECT_EQ(info().free, 200);
  EXPECT_EQ(info().total, total - 1);
  EXPECT_EQ(borrow_sga_blk(), nullptr) << "200 free";

  // Running out records a failure; for 120 s nothing is lent.
  SGACtl other;
  init_sga_ctl(other, nullptr);
  ASSERT_TRUE(take_blocks(other, 200));
  static void *back;
  back = lent;
  set_sga_shrink([]() -> void * {
    void *b = back;
    back = nullptr;
    return b;
  });
  // The pool lent one block: it takes it back from the buffer pool.
  EXPECT_NE(alloc_sga_mem(other, 4000), nullptr);
  EXPECT_EQ(info().total, total);
  EXPECT_EQ(alloc_sga_mem(other, 5000), nullptr) << "nothing left to take back";
  free_sga_mems(other);
  EXPECT_EQ(borrow_sga_blk(), nullptr) << "failed 0 s ago";
  sys_time = sys_time + 119;
  EXPECT_EQ(borrow_sga_blk(), nullptr) << "failed 119 s ago";
  sys_time = sys_time + 1;
  EXPECT_NE(borrow_sga_blk(), nullptr) << "failed 120 s ago";
  free_sga_mems(ctl_);
}

// A block the buffer pool's memory thread has borrowed but not yet taken
// in cannot be shrunk back at once: a new pool waits for it before the old
// areas go; a block never given back keeps its area allocated.
TEST_F(SgaTest, Remake_WaitsForABlockInFlightAndNeverFreesALentOne) {
  make_pool(true, 64);
  static void *in_flight;
  static int calls;
  in_flight = borrow_sga_blk();
  calls = 0;
  ASSERT_NE(in_flight, nullptr);
  set_sga_shrink([]() -> void * {
    if (++calls <= 2) return nullptr;  // not in the pool yet
    void *b = in_flight;
    in_flight = nullptr;
    return b;
  });
  init_sga_mgr(64);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(in_flight, nullptr) << "the area went with the block still lent";

  set_sga_shrink([]() -> void * { return nullptr; });
  auto *kept = (char *)borrow_sga_blk();
  ASSERT_NE(kept, nullptr);
  init_sga_mgr(64);
  // A use after free under AddressSanitizer if the area had gone.
  memset(kept, 0x5a, 8192);
  EXPECT_EQ(info().free, info().total);
}

TEST_F(SgaTest, HeldResources_ReleaseBlocksOfAFailedRequest) {
  make_pool(true, 32);
  ASSERT_TRUE(take_blocks(ctl_, 3));
  EXPECT_EQ(info().free, info().total - 3);
  // What a catcher does after an error: the blocks go back to the pool and
  // leave the ctl's ring, so a later free_sga_mems gives nothing twice.
  run_held_res(thd_.get());
  EXPECT_EQ(info().free, info().total);
  EXPECT_EQ(ctl_.ring.next, &ctl_.ring);
  free_sga_mems(ctl_);
  EXPECT_EQ(info().free, info().total);
  // Freed blocks are handed out again, oldest free first.
  std::set<void *> seen;
  for (int i = 0; i < 3; ++i) seen.insert(alloc_sga_mem(ctl_, 5000));
  EXPECT_EQ(seen.size(), 3u);
  free_sga_mems(ctl_);
  EXPECT_EQ(thd_->res_list.next, &thd_->res_list);
}
