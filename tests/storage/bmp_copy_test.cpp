// Bitmap piece copies: a second local store fed the sync messages of a
// random run of inserts, deletes and splits ends byte-identical to the
// major; a store without a copy to serve sends nothing; the split-insert
// message carries its path; a store that is no longer a copy takes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "bmp_env.h"
#include "storage/bmp/bmp_sync.h"
#include "storage/bmp/idx_sync.h"

using namespace bmp_test;
using bt_test::BtEnv;

namespace {

std::atomic<uint32_t> cp_bmp_copy{0};
std::atomic<int> cp_bmp_sent[64];
std::vector<uint8_t> cp_bmp_last28;

// The cluster stand-in: every message is applied to the copy at once.
void cp_bmp_loopback(Store *, int kind, const uint8_t *p, int len) {
  ++cp_bmp_sent[kind];
  if (kind == SYNC_BMP_SPLIT_INSERT) cp_bmp_last28.assign(p, p + len);
  IdxSyncApplyFn fn = idx_sync_apply(kind);
  ASSERT_TRUE(fn) << kind;
  fn(cp_bmp_copy, p, len);
}

int cp_bmp_total() {
  int n = 0;
  for (auto &c : cp_bmp_sent) n += c;
  return n;
}

std::vector<std::vector<uint8_t>> cp_bmp_blocks(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) {
    auto img = bmp_blk_img(s, b);
    img[8] = img[9] = 0;
    img[10] &= 0x7F;
    v.push_back(img);
  }
  return v;
}

}  // namespace

TEST(BmpCopy, CopyFedTheMessagesEndsIdentical) {
  BtEnv env(8);
  init_bmplet();
  set_idx_sync_send(cp_bmp_loopback);
  for (auto &c : cp_bmp_sent) c = 0;
  // No copy to serve: nothing is sent.
  Store *alone = env.new_store(140);
  ZM_OK(get_bmplet_info(0, alone->store_no, 1));
  ASSERT_EQ(bmp_ins(alone, 5, "a"), 0);
  alone->copy_flags = 3;
  ASSERT_EQ(bmp_ins(alone, 6, "a"), 0);
  EXPECT_EQ(cp_bmp_total(), 0);

  Store *major = env.new_store(141);
  Store *copy = env.new_store(141);
  set_store_state(copy->store_no, STO_MIRROR);
  ASSERT_EQ(major->lsn, copy->lsn);
  cp_bmp_copy = copy->store_no;
  major->copy_flags = 1;
  ZM_OK(get_bmplet_info(0, major->store_no, 1));
  EXPECT_EQ(cp_bmp_sent[SYNC_BMP_INIT], 1);
  std::mt19937_64 rng(9);
  for (int i = 0; i < 15000; ++i) {
    std::string key = bmp_pad_key_r((int)(rng() % 500), 150);
    int64_t pos = (int64_t)(rng() % 4000);
    int res = -1;
    if (i % 4 == 3)
      ZM_OK(res = bmp_del(major, pos, key));
    else
      ZM_OK(res = bmp_ins(major, pos, key));
    ASSERT_TRUE(res == 0 || (i % 4 == 3 && res == 802)) << res;
  }
  ASSERT_EQ(blk_type((const Block *)bmp_blk_img(major, 0).data()), BMP_NLEAF) << "the root split";
  for (int k : {SYNC_BMP_INSERT, SYNC_BMP_SPLIT_INSERT, SYNC_BMP_SET_BIT, SYNC_BMP_CLR_BIT})
    EXPECT_GT(cp_bmp_sent[k], 0) << k;
  EXPECT_EQ(copy->hot_blk_no, major->hot_blk_no);
  EXPECT_EQ(copy->root_blk_no, 0);
  EXPECT_EQ(copy->lsn, major->lsn);
  EXPECT_TRUE(cp_bmp_blocks(copy) == cp_bmp_blocks(major)) << "byte for byte";
  // The split-insert payload: depth D, 4D, the path, then block, slot, row.
  ASSERT_GE(cp_bmp_last28.size(), 6u);
  int32_t depth;
  memcpy(&depth, cp_bmp_last28.data(), 4);
  EXPECT_EQ(bmp_rd16(cp_bmp_last28.data(), 4), 4 * depth);
  int32_t path0;
  memcpy(&path0, cp_bmp_last28.data() + 6, 4);
  EXPECT_EQ(path0, -1) << "the path starts with (-1, -1)";
  int row_len = bmp_rd16(cp_bmp_last28.data(), 6 + 4 * depth + 4);
  EXPECT_EQ((int)cp_bmp_last28.size(), 6 + 4 * depth + 6 + row_len + 2);

  // A store that is no longer a copy takes nothing.
  set_store_state(copy->store_no, STO_MAJOR);
  auto before = cp_bmp_blocks(copy);
  ASSERT_EQ(bmp_ins(major, 70000, "zz"), 0);
  EXPECT_TRUE(cp_bmp_blocks(copy) == before);
  set_idx_sync_send(nullptr);
  EXPECT_EQ(bt_test::held_latches(), 0);
}
