// A btlet copy kept in step by the appliers: the major's format, inserts,
// splits (the path as sent) and deletes replayed on a mirror store through
// the sync door leave the copy with the same blocks and rows; a store that
// is no copy takes nothing; a delete of a slot the copy lacks raises 17,
// an insert that does not fit 31 before anything is logged; block images
// of a split (kinds 23 and 24) rebuild the block.
#include <gtest/gtest.h>

#include <random>

#include "base/err.h"
#include "bt_env.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/btree/btlet_copy.h"
#include "storage/btree/btlet_rowop.h"

using namespace bt_test;

void set_bt_sync_del_fn(void (*fn)(Store *, int16_t, int16_t));

namespace {

uint32_t copy_no = 0;

BtSyncIf forward_door() {
  BtSyncIf d{};
  d.init = [](Store *) { on_sync_btlet_init(copy_no); };
  d.insert = [](Store *, int16_t b, int16_t s, const uint8_t *row, int len) {
    on_sync_btlet_insert(copy_no, b, s, row, len);
  };
  d.split_insert = [](Store *, const VStack *path, int16_t b, int16_t s, const uint8_t *row, int, int k) {
    VStack p = *path;
    on_sync_btlet_split_insert(copy_no, &p, b, s, row, k);
  };
  return d;
}

int copy_err(const std::function<void()> &fn) {
  try {
    fn();
  } catch (ZMEx &e) {
    clear_error();
    return e.no;
  }
  return 0;
}

class BtletCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    major_ = env_.new_store(77);
    copy_ = env_.new_store(77);
    set_store_state(copy_->store_no, STO_MIRROR);
    major_->copy_flags = STO_MIRROR;
    copy_no = copy_->store_no;
    set_bt_sync_if(forward_door());
    set_bt_sync_del_fn([](Store *, int16_t b, int16_t s) { on_sync_btlet_delete(copy_no, b, s); });
    get_btlet_info(0, major_->store_no, 1);
  }
  void TearDown() override {
    set_bt_sync_if(BtSyncIf{});
    set_bt_sync_del_fn(nullptr);
  }
  // Same block count, and block by block the same rows.
  void expect_same_blocks() {
    ASSERT_EQ(copy_->hot_blk_no, major_->hot_blk_no);
    for (int b = 0; b <= major_->hot_blk_no; ++b) {
      auto m = bt_blk_image(major_, b), c = bt_blk_image(copy_, b);
      const Block *mb = (const Block *)m.data(), *cb = (const Block *)c.data();
      ASSERT_EQ(blk_type(mb), blk_type(cb)) << b;
      ASSERT_EQ(blk_slot_num(mb), blk_slot_num(cb)) << b;
      for (int i = 0; i < blk_slot_num(mb); ++i) {
        int ml = 0, cl = 0;
        const uint8_t *mr = blk_get_tup(mb, i, &ml), *cr = blk_get_tup(cb, i, &cl);
        ASSERT_EQ(ml, cl) << b << "/" << i;
        EXPECT_EQ(memcmp(mr, cr, (size_t)ml), 0) << b << "/" << i;
      }
    }
    EXPECT_EQ(held_latches(), 0);
  }

  BtEnv env_;
  Store *major_ = nullptr, *copy_ = nullptr;
};

}  // namespace

TEST_F(BtletCopy, InsertsSplitsAndDeletesKeepTheCopyInStep) {
  std::mt19937 rng(7);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 4000; ++i) {
    keys.push_back(rng() % 100000);
    auto r = lrow1(i + 1, be_key(keys.back()));
    ASSERT_EQ(btlet_insert(major_, r.data(), kRaw, 1), 0);
  }
  ASSERT_GT(major_->hot_blk_no, 10) << "splits happened";
  for (int i = 0; i < 4000; i += 7) {
    auto r = lrow1(i + 1, be_key(keys[(size_t)i]));
    ASSERT_EQ(btlet_delete(major_, r.data(), kRaw, 1, nullptr), 0);
  }
  expect_same_blocks();
  auto m = leaf_entries(major_), c = leaf_entries(copy_);
  ASSERT_EQ(m.size(), c.size());
  for (size_t i = 0; i < m.size(); ++i) ASSERT_TRUE(m[i].key == c[i].key && m[i].pos == c[i].pos) << i;
}

TEST_F(BtletCopy, NoCopyAndRowErrors) {
  auto r = lrow1(5, be_key(5));
  // A major copy takes nothing.
  std::vector<uint8_t> before = bt_blk_image(major_, 1);
  on_sync_btlet_insert(major_->store_no, 1, 1, r.data(), (int)r.size());
  on_sync_btlet_delete(major_->store_no, 1, 0);
  EXPECT_EQ(bt_blk_image(major_, 1), before);
  // The copy: a slot it does not hold, a row where it cannot go.
  EXPECT_EQ(copy_err([&] { on_sync_btlet_delete(copy_no, 1, 9); }), 17);
  EXPECT_EQ(copy_err([&] { on_sync_btlet_insert(copy_no, 1, 5, r.data(), (int)r.size()); }), 31);
  EXPECT_EQ(copy_err([] { on_sync_btlet_insert(999999, 1, 0, nullptr, 0); }), 847);
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(BtletCopy, SplitImagesRebuildTheBlock) {
  for (int i = 0; i < 20; ++i) {
    auto r = lrow1(i + 1, be_key((uint64_t)i));
    ASSERT_EQ(btlet_insert(major_, r.data(), kRaw, 1), 0);
  }
  // Kind 23: the leaf keeps its first 5 rows and links to block 9.
  on_sync_btlet_split1(copy_no, 1, 9, 5);
  auto img = bt_blk_image(copy_, 1);
  EXPECT_EQ(blk_slot_num((const Block *)img.data()), 5);
  // Kind 24: the major's leaf as a new block 3 of the copy.
  auto leaf = bt_blk_image(major_, 1);
  const Block *lb = (const Block *)leaf.data();
  int d = 4 * blk_slot_num(lb), h = g_blk_size - d - blk_free_size(lb);
  on_sync_btlet_split2(copy_no, 3, blk_bytes(lb), h, blk_bytes(lb) + g_blk_size - d, d);
  auto got = bt_blk_image(copy_, 3);
  EXPECT_EQ(memcmp(got.data() + 8, leaf.data() + 8, (size_t)h - 8), 0);
  EXPECT_EQ(blk_slot_num((const Block *)got.data()), 21);
  EXPECT_EQ(copy_->hot_blk_no, 3);
}
