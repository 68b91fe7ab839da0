// Btlet inserts and splits: many random and ascending keys give an ordered
// leaf chain with equal keys in insert order and a balanced tree; a root
// split; the full answer when fewer than 10 blocks are free; a split that
// fails at its start or in its middle leaves the blocks as they were and
// no latch held; the rebuild of upper levels and the conversion of an old
// leaf chain. A piece split waits at the redo barrier holding no block.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "base/mem_ctx.h"
#include "bt_env.h"
#include "runtime/held_res.h"
#include "storage/btree/bt_int.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"

using namespace bt_test;

namespace {


class BtletSplit : public ::testing::Test {
 protected:
  BtEnv env_;
  Store *fresh() {
    Store *s = env_.new_store();
    get_btlet_info(0, s->store_no, 1);
    return s;
  }
  int insert(Store *s, const std::string &key, int64_t pos) {
    auto r = lrow1(pos, key);
    return btlet_insert(s, r.data(), kRaw, 1);
  }
  // The chain is ordered, equal keys keep insert order (positions rise),
  // every path has one length.
  void check_tree(const Store *s, size_t want_rows) {
    auto rows = leaf_entries(s);
    ASSERT_EQ(rows.size(), want_rows);
    for (size_t i = 1; i < rows.size(); ++i) {
      ASSERT_LE(rows[i - 1].key, rows[i].key) << "order at " << i;
      if (rows[i - 1].key == rows[i].key) {
        ASSERT_LT(rows[i - 1].pos, rows[i].pos) << "insert order at " << i;
      }
    }
    std::vector<int> depths;
    std::vector<std::string> errs;
    tree_depths(s, 0, 0, 0, depths, errs);
    EXPECT_TRUE(errs.empty()) << errs.front();
    ASSERT_FALSE(depths.empty());
    EXPECT_EQ(*std::min_element(depths.begin(), depths.end()), *std::max_element(depths.begin(), depths.end()));
    EXPECT_EQ(held_latches(), 0);
  }
};

TEST_F(BtletSplit, RandomAndAscending_OrderedBalanced) {
  struct Case {
    const char *id;
    bool ascending;
    int n;
  };
  for (const Case &c : {Case{"random", false, 100000}, Case{"ascending", true, 100000}}) {
    SCOPED_TRACE(c.id);
    Store *s = fresh();
    std::mt19937_64 rng(7);
    for (int i = 0; i < c.n; ++i) {
      // Random keys from a range small enough to repeat.
      uint64_t v = c.ascending ? (uint64_t)i : rng() % 40000;
      ASSERT_EQ(insert(s, be_key(v), i + 1), 0) << i;
    }
    check_tree(s, (size_t)c.n);
    // Ascending keys leave half-full leaves: their separators overflow the root.
    if (c.ascending) {
      EXPECT_EQ(blk_type((const Block *)bt_blk_image(s, 0).data()), BT_NLEAF) << "the root was split";
    }
  }
}

// In-place inserts run side by side under the store lock IX; the splits
// among them take it X.
TEST_F(BtletSplit, ConcurrentInserts_AllPresentInOrder) {
  Store *s = fresh();
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      StoThdScope thd;
      std::mt19937_64 rng((uint64_t)t + 1);
      for (int i = 0; i < kEach; ++i) {
        auto r = lrow1((int64_t)t * kEach + i + 1, be_key(rng() % 10000));
        try {
          if (btlet_insert(s, r.data(), kRaw, 1) != 0) ++bad;
        } catch (ZMEx &) {
          ++bad;
        }
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  auto rows = leaf_entries(s);
  ASSERT_EQ(rows.size(), (size_t)kThreads * kEach);
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_LE(rows[i - 1].key, rows[i].key) << i;
  std::vector<int> depths;
  std::vector<std::string> errs;
  tree_depths(s, 0, 0, 0, depths, errs);
  EXPECT_TRUE(errs.empty());
  EXPECT_EQ(*std::min_element(depths.begin(), depths.end()), *std::max_element(depths.begin(), depths.end()));
}

TEST_F(BtletSplit, RootSplit_TwoRowsFirstIsMinimum) {
  Store *s = fresh();
  std::string pad(300, 'p');
  for (int i = 0;; ++i) {
    ASSERT_LT(i, 20000);
    ASSERT_EQ(insert(s, be_key((uint64_t)i * 7919 % 100003) + pad, i + 1), 0);
    if (blk_type((const Block *)bt_blk_image(s, 0).data()) == BT_NLEAF) break;
  }
  auto img = bt_blk_image(s, 0);
  const Block *root = (const Block *)img.data();
  ASSERT_EQ(blk_slot_num(root), 2);
  int len = 0;
  ASSERT_NE(blk_get_tup(root, 0, &len), nullptr);
  EXPECT_EQ(len, 6) << "the old root's first row, the minimum separator";
  check_tree(s, leaf_entries(s).size());
}

TEST_F(BtletSplit, FewerThanTenFreeBlocks_Answers47AndStaysFull) {
  struct Case {
    int free_blks;
    int want;
  };
  for (const Case &c : {Case{10, 0}, Case{9, 47}}) {
    SCOPED_TRACE(c.free_blks);
    Store *s = fresh();
    s->hot_blk_no = (int16_t)(blks_per_chunk() - 1 - c.free_blks);
    std::string pad(500, 'q');
    int16_t hot = s->hot_blk_no;
    int res = 0;
    // Up to the first insert that needs a split.
    for (int i = 0; i < 100 && res == 0 && s->hot_blk_no == hot; ++i) res = insert(s, be_key((uint64_t)i) + pad, i + 1);
    EXPECT_EQ(res, c.want);
    EXPECT_EQ(s->hot_blk_no, c.want ? hot : hot + 1);
    if (c.want == 47) {
      EXPECT_TRUE(s->copy_flags & STO_C_FULL);
      EXPECT_EQ(insert(s, be_key(0), 999), 47) << "answered before descending";
    }
    EXPECT_EQ(held_latches(), 0);
  }
}

TEST_F(BtletSplit, NotMajor_Answers1132) {
  Store *s = fresh();
  set_state_bits(s, STO_MIRROR);
  EXPECT_EQ(insert(s, "k", 1), 1132);
  std::string big(1100, 'b');
  auto r = lrow1(1, big);
  EXPECT_EQ(ZM_ERR(btlet_insert(s, r.data(), kRaw, 1)), ERR_IDX_DATA);
}

// Fault mended: a split that failed in its middle kept its latches and
// left half-made, unlogged changes in the blocks.
TEST_F(BtletSplit, FailedSplit_BlocksUnchangedNoLatchHeld) {
  Store *s = fresh();
  std::string pad(200, 'r');
  int i = 0;
  // Fill leaf 1 until the next row no longer fits.
  for (;; ++i) {
    auto img = bt_blk_image(s, 1);
    if (blk_free_size((const Block *)img.data()) < 300) break;
    ASSERT_EQ(insert(s, be_key((uint64_t)i) + pad, i + 1), 0);
  }
  auto before = bt_blk_image(s, 1);
  auto root_before = bt_blk_image(s, 0);
  int latches = held_latches();
  auto r = lrow1(999, be_key(1) + pad);
  // A path without the root's pair: the cut is made, then no parent is found.
  VStack path;
  vstack_clear(&path);
  vstack_push(&path, s, -1, -1);
  Buffer *leaf = bt_lock_blk(s, 1, 2);
  EXPECT_EQ(ZM_ERR(btlet_split_insert(s, &path, 1, 2, leaf, r.data(), 1)), ERR_BLK_ERROR);
  EXPECT_EQ(held_latches(), latches);
  EXPECT_EQ(bt_blk_image(s, 1), before);
  EXPECT_EQ(bt_blk_image(s, 0), root_before);
  // No memory for the leaf's image: the leaf handed over is released, not
  // left latched until the catcher's FreeAllRs (it was).
  MemCtx no_mem = {};
  no_mem.alloc = [](MemCtx *, uint32_t) -> void * { return nullptr; };
  MemCtx *saved = curr_thd->curr_mem;
  curr_thd->curr_mem = &no_mem;
  leaf = bt_lock_blk(s, 1, 2);
  int err = ZM_ERR(btlet_split_insert(s, &path, 1, 2, leaf, r.data(), 1));
  curr_thd->curr_mem = saved;
  EXPECT_EQ(err, ERR_MEM_ALLOC);
  EXPECT_EQ(held_latches(), latches);
  FreeRsTo(curr_thd, latches);  // as a catcher would: a leak must not hang what follows
  EXPECT_EQ(bt_blk_image(s, 1), before);
  // Too few free blocks for the levels: refused before anything changes.
  s->hot_blk_no = (int16_t)(blks_per_chunk() - 2);
  vstack_clear(&path);
  vstack_push(&path, s, -1, -1);
  vstack_push(&path, s, 0, 0);
  leaf = bt_lock_blk(s, 1, 2);
  EXPECT_EQ(ZM_ERR(btlet_split_insert(s, &path, 1, 2, leaf, r.data(), 1)), ERR_DISK_SPACE);
  EXPECT_EQ(held_latches(), latches);
  EXPECT_EQ(bt_blk_image(s, 1), before);
}

// Writes a leaf at `blk` holding rows with the given keys and next-block.
void put_leaf(Store *s, int blk, const std::vector<std::string> &keys, int16_t next, int64_t pos0) {
  Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + blk), 2, BUFF_NEW);
  init_slotted_blk(b->data, BT_LEAF, 0, next, 1);
  for (size_t i = 0; i < keys.size(); ++i) {
    auto r = lrow1(pos0 + (int64_t)i, keys[i]);
    blk_insert_tup(b->data, r.data(), (int16_t)r.size());
  }
  unlock_buff(b, 1, true);
}

TEST_F(BtletSplit, Convert_ThreeLeavesInChainOrder) {
  Store *s = env_.new_store();
  // Old layout: leaf chain 0 -> 5 -> 2.
  put_leaf(s, 0, {"a", "b"}, 5, 1);
  put_leaf(s, 5, {"c", "d"}, 2, 3);
  put_leaf(s, 2, {"e"}, -1, 5);
  s->hot_blk_no = 5;
  ZM_OK(convert_btlet_format(s, 1, false));
  EXPECT_EQ(s->root_blk_no, 0);
  const int16_t want_next[] = {2, 3, -1};
  for (int i = 0; i < 3; ++i) {
    auto img = bt_blk_image(s, i + 1);
    EXPECT_EQ(blk_type((const Block *)img.data()), BT_LEAF);
    EXPECT_EQ(blk_next((const Block *)img.data()), want_next[i]) << i;
  }
  auto root = bt_blk_image(s, 0);
  EXPECT_EQ(blk_type((const Block *)root.data()), BT_NLEAF1);
  EXPECT_EQ(blk_slot_num((const Block *)root.data()), 3);
  check_tree(s, 5);
  // Inserts into the converted btlet keep it ordered.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(insert(s, be_key((uint64_t)i * 31 % 997), 100 + i), 0);
  check_tree(s, 2005);
}

// Fault mended: an insert into a btlet still in the old layout changed
// block 0 while holding it shared; it is now held exclusively, and a full
// block 0 converts the btlet instead of being cut in place.
TEST_F(BtletSplit, OldLayout_InsertConvertsWhenFull) {
  Store *s = env_.new_store();
  put_leaf(s, 0, {"m"}, -1, 1);
  s->hot_blk_no = 0;
  s->root_blk_no = 0;
  std::string pad(100, 's');
  for (int i = 0; i < 300; ++i) ASSERT_EQ(insert(s, be_key((uint64_t)i) + pad, 10 + i), 0) << i;
  EXPECT_NE(blk_type((const Block *)bt_blk_image(s, 0).data()), BT_LEAF);
  check_tree(s, 301);
}

TEST_F(BtletSplit, Rebuild_SingleLeafGivesOneSeparator) {
  struct Case {
    const char *id;
    bool keyed;
    int sep_len;
  };
  for (const Case &c : {Case{"minimum", false, 6}, Case{"keyed", true, 4 + 2 + 3}}) {
    SCOPED_TRACE(c.id);
    Store *s = env_.new_store();
    Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + 1), 2, BUFF_NEW);
    init_slotted_blk(b->data, BT_LEAF, 0, -1, 1);
    std::vector<uint8_t> first(12, 0);
    bt_set_lrow_pos(first.data(), -1);
    bt_wr16(first.data(), 8, 12);
    if (c.keyed) first = lrow1(4, "abc");
    blk_insert_tup(b->data, first.data(), (int16_t)first.size());
    unlock_buff(b, 1, true);
    s->hot_blk_no = 1;
    s->root_blk_no = -1;
    ZM_OK(btlet_rebuild_nlblks(s, 1, 20, true));
    EXPECT_EQ(s->root_blk_no, 0);
    auto root = bt_blk_image(s, 0);
    const Block *r = (const Block *)root.data();
    EXPECT_EQ(blk_type(r), BT_NLEAF1);
    ASSERT_EQ(blk_slot_num(r), 1);
    int len = 0;
    const uint8_t *sep = blk_get_tup(r, 0, &len);
    EXPECT_EQ(len, c.sep_len);
    EXPECT_EQ(bt_nlrow_child(sep), 1);
  }
}

// The checkpoint that lowers the redo barrier writes blocks, so nothing
// may wait at the barrier holding one. A stand-in checkpoint holds the
// upper half's first leaf, raises the barrier once the split reaches it
// (the lower half's leaves made, its own first wait passed), lets it go
// and then locks every block of the upper half shared before lowering the
// barrier again. Waiting with the upper half's open leaf held would stall
// both; a watchdog lowers the barrier after 20 s so that the test fails
// rather than hangs.
TEST_F(BtletSplit, PieceSplit_WaitsAtTheBarrierHoldingNoBlock) {
  Store *from = fresh();
  const int n = 3000;
  const std::string pad(40, 'p');
  for (int i = 0; i < n; ++i) ASSERT_EQ(insert(from, be_key((uint64_t)i) + pad, i + 1), 0);
  Store *lo = env_.new_store(78), *hi = env_.new_store(79);
  const uint32_t hi_first = (uint32_t)(hi->chunk_no * blks_per_chunk());
  xlog_barriar.store(0, std::memory_order_relaxed);

  std::atomic<bool> gated{false}, split_done{false}, ckpt_done{false}, stuck{false};
  bool got_desc = false;
  std::thread ckpt([&] {
    StoThdScope thd;
    // Block 1 is the first leaf a loader takes.
    Buffer *gate = lock_space_buff(hi->space_id, hi_first + 1, 2, BUFF_NEW);
    gated = true;
    usleep(200000);   // the split is blocked on the gate by now
    xlog_barriar.store(1, std::memory_order_relaxed);
    unlock_buff(gate, 1, false);
    usleep(100000);   // the split reaches the lower half's rebuild
    for (int b = 1; b < blks_per_chunk(); ++b) {
      Buffer *x = lock_space_buff(hi->space_id, hi_first + (uint32_t)b, 1, BUFF_NO_CHECK);
      unlock_buff(x, 1, false);
    }
    xlog_barriar.store(0, std::memory_order_relaxed);
    ckpt_done = true;
  });
  while (!gated) usleep(1000);
  std::thread split([&] {
    StoThdScope thd;
    uint8_t *d = split_btlet(from, lo, hi, 1);
    got_desc = d != nullptr;
    if (d) mc_free(mc_owner(d), d);
    split_done = true;
  });
  for (int i = 0; i < 2000 && !(split_done && ckpt_done); ++i) usleep(10000);
  if (!(split_done && ckpt_done)) {
    stuck = true;
    xlog_barriar.store(0, std::memory_order_relaxed);
  }
  split.join();
  ckpt.join();
  EXPECT_FALSE(stuck.load()) << "the split waited at the barrier holding a block the checkpoint needs";
  EXPECT_TRUE(got_desc);
  EXPECT_EQ(btlet_check_irows(lo, kRaw, 1) + btlet_check_irows(hi, kRaw, 1), n);
}

}  // namespace
