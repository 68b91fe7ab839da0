// Rtlet redo (kinds 55-61): a random run replayed from the log over zeroed
// blocks reproduces the tree, also replayed twice; single records against
// the version rule, the slot rules and the whole-block kinds; group sizes;
// and a copy fed a random run's messages ends byte-identical to the major.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "base/mem_ctx.h"
#include "rt_env.h"
#include "storage/bmp/idx_sync.h"
#include "storage/log/xdispatch.h"
#include "storage/log/xlog.h"
#include "storage/log/xrec.h"
#include "storage/redo_if.h"
#include "storage/rtree/rt_redo.h"
#include "storage/rtree/rt_sync.h"
#include "wal_env.h"

using namespace rt_test;
using bt_test::BtEnv;

namespace {

// The used part of each block (a split image leaves the bytes past its
// entries), without the checksum, the backup mark and the version (a
// replayed init leaves its block's version 0).
std::vector<std::vector<uint8_t>> rtr_images(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) {
    auto img = rt_img(s, b);
    img.resize((size_t)(g_blk_size - blk_free_size(rt_blk(img))));
    memset(img.data(), 0, 10);
    img[10] &= 0x7F;
    v.push_back(img);
  }
  return v;
}

std::vector<std::vector<uint8_t>> rtr_records(uint64_t from) {
  flush_redo_log(0);
  std::vector<std::vector<uint8_t>> out;
  uint64_t pos = from;
  for (;;) {
    uint16_t len = 0;
    uint8_t *r = read_x(1, pos, &len);
    if (!r) break;
    out.emplace_back(r, r + len);
    mc_free(curr_mem(), r);
  }
  return out;
}

}  // namespace

TEST(RtletRedo, CrashReplay_ReproducesTheTree) {
  BtEnv env(8);
  wal_test::WalEnv wal;
  init_rt_redo();
  Store *s = env.new_store(340);
  const Store pre = *s;
  const uint64_t p0 = xlog_put_pos;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 9000; ++i) {
    int64_t p = (int64_t)(rng() & 0xFFFFFFFF);
    ASSERT_EQ(rtlet_insert(s, {rt_rect_of(p), p}), 0);
  }
  const auto after = rtr_images(s);
  const Store post = *s;
  std::vector<std::string> errs;
  const auto all = rt_walk(s, errs);
  const auto recs = rtr_records(p0);
  int kinds[80] = {};
  for (auto &r : recs)
    if (redo_kind(r.data()) < 80) ++kinds[redo_kind(r.data())];
  for (int k = 55; k <= 60; ++k) EXPECT_GT(kinds[k], 0) << "kind " << k;
  EXPECT_EQ(kinds[55], 1);
  for (int pass : {1, 2}) {
    SCOPED_TRACE(pass);
    for (int b = 0; b <= post.hot_blk_no; ++b) {
      Buffer *buf = ipg_lock_blk(s, b, 2);
      memset(buf->data, 0, (size_t)g_blk_size);
      unlock_buff(buf, 1, false);
    }
    s->hot_blk_no = pre.hot_blk_no;
    s->root_blk_no = pre.root_blk_no;
    s->lsn = pre.lsn;
    for (int w = 0; w < pass; ++w)
      for (auto &r : recs) {
        bool ok = false;
        ZM_OK(ok = do_redo_item(r.data()));
        ASSERT_TRUE(ok) << "kind " << redo_kind(r.data());
      }
    EXPECT_EQ(s->hot_blk_no, post.hot_blk_no);
    EXPECT_EQ(s->root_blk_no, post.root_blk_no);
    EXPECT_EQ(s->lsn, post.lsn);
    auto got = rtr_images(s);
    ASSERT_EQ(got.size(), after.size());
    for (size_t b = 0; b < got.size(); ++b) EXPECT_EQ(got[b], after[b]) << "block " << b;
    std::vector<std::string> e2;
    EXPECT_EQ(rt_walk(s, e2), all);
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

// A kill may leave a split's group on disk without the store record saved
// after it (other threads flush the log meanwhile): replay must still reach
// the new root, or the half the split moved out is lost. Cuts the log right
// after the group of each of the first two root splits (leaf, then branch).
TEST(RtletRedo, LogCutAfterRootSplitGroup_KeepsEveryEntry) {
  BtEnv env(8);
  wal_test::WalEnv wal;
  init_rt_redo();
  Store *s = env.new_store(342);
  const Store pre = *s;
  const uint64_t p0 = xlog_put_pos;
  std::vector<int64_t> done;
  // Each new root and the inserts done when it came.
  std::vector<std::pair<int16_t, size_t>> roots;
  for (int64_t p = 1; roots.size() < 3; ++p) {
    int16_t before = s->root_blk_no;
    ASSERT_EQ(rtlet_insert(s, {rt_rect_of(p), p}), 0);
    done.push_back(p);
    if (s->root_blk_no != before) roots.push_back({s->root_blk_no, done.size()});
  }
  const auto recs = rtr_records(p0);
  // The ends of the groups that hold a new root.
  std::vector<size_t> cuts;
  bool has_root = false;
  for (size_t i = 0; i < recs.size(); ++i) {
    uint16_t k = redo_kind(recs[i].data());
    if (k == XK_GROUP_BEGIN) has_root = false;
    if (k == XK_RT_ROOT) has_root = true;
    if (k == XK_GROUP_END && has_root) cuts.push_back(i + 1);
  }
  ASSERT_EQ(cuts.size(), 2u);
  for (size_t c = 0; c < cuts.size(); ++c) {
    SCOPED_TRACE(c);
    for (int b = 0; b <= s->hot_blk_no; ++b) {
      Buffer *buf = ipg_lock_blk(s, b, 2);
      memset(buf->data, 0, (size_t)g_blk_size);
      unlock_buff(buf, 1, false);
    }
    s->hot_blk_no = pre.hot_blk_no;
    s->root_blk_no = pre.root_blk_no;
    s->lsn = pre.lsn;
    for (size_t i = 0; i < cuts[c]; ++i) {
      bool ok = false;
      ZM_OK(ok = do_redo_item(recs[i].data()));
      ASSERT_TRUE(ok) << "kind " << redo_kind(recs[i].data());
    }
    EXPECT_EQ(s->root_blk_no, roots[c + 1].first);
    std::vector<std::string> errs;
    const auto got = rt_walk(s, errs);
    EXPECT_TRUE(errs.empty()) << errs.front();
    // Every insert up to the splitting one, each once.
    const size_t n = roots[c + 1].second;
    EXPECT_EQ(got.size(), n);
    size_t missing = 0;
    for (size_t i = 0; i < n; ++i) missing += got.count(done[i]) != 1;
    EXPECT_EQ(missing, 0u);
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

class RtletRedoRecords : public ::testing::Test {
 protected:
  BtEnv env_{1};
  Store *s_ = nullptr;
  void SetUp() override {
    s_ = env_.new_store(341);
    std::vector<RtLRow> leaf;
    for (int i = 0; i < 5; ++i) leaf.push_back(rt_row(i, i, i, i, i));
    rt_write(s_, 0, RT_LEAF, leaf);
    std::vector<RtNLRow> nl;
    for (int i = 0; i < 5; ++i) nl.push_back({{0, 0, 1, 1}, (int16_t)i});
    rt_write(s_, 1, RT_NLEAF, nl);
    for (int b : {0, 1}) {
      Buffer *buf = ipg_lock_blk(s_, b, 2);
      set_blk_version(buf->data, 100);
      unlock_buff(buf, 1, true);
    }
  }
  std::vector<uint8_t> rec(uint16_t kind, int len, uint64_t v, int blk, int slot) {
    std::vector<uint8_t> r((size_t)len, 0);
    redo_set_kind(r.data(), kind);
    memcpy(r.data() + 8, &v, 8);
    memcpy(r.data() + 16, &s_->store_no, 4);
    int16_t b16 = (int16_t)blk, s16 = (int16_t)slot;
    memcpy(r.data() + 20, &b16, 2);
    memcpy(r.data() + 22, &s16, 2);
    return r;
  }
  std::vector<uint8_t> insert_rec(uint64_t v, int slot, int64_t pos) {
    auto r = rec(XK_RT_INSERT, XRT_INSERT_LEN, v, 0, slot);
    RtLRow e = rt_row(50, 50, 60, 60, pos);
    memcpy(r.data() + 24, &e, 40);
    return r;
  }
  int64_t pos_at(int slot) {
    auto img = rt_img(s_, 0);
    int64_t p;
    memcpy(&p, rt_entry(rt_blk(img), slot, RT_LROW) + 32, 8);
    return p;
  }
  int count(int blk) { return blk_slot_num(rt_blk(rt_img(s_, blk))); }
  int free_bytes(int blk) { return blk_free_size(rt_blk(rt_img(s_, blk))); }
};

TEST_F(RtletRedoRecords, LeafInsertAndDelete_VersionAndSlotRules) {
  struct Case {
    const char *what;
    uint64_t v;
    int slot;
    int count;
    int64_t at_slot;  // position at `slot` afterwards
  } cases[] = {
      {"version not above the block's: nothing", 100, 5, 5, -1},
      {"slot 5 into 5 entries appends", 101, 5, 6, 1005},
      {"slot 3 overwrites", 102, 3, 6, 1003},
      {"slot past the count: skipped", 103, 9, 6, -1},
  };
  for (const Case &c : cases) {
    auto r = insert_rec(c.v, c.slot, 1000 + c.slot);
    EXPECT_EQ(redo_rtree_insert(r.data()), 1) << c.what;
    EXPECT_EQ(count(0), c.count) << c.what;
    EXPECT_EQ(free_bytes(0), 8192 - 24 - 40 * c.count) << c.what;
    EXPECT_EQ(s_->lsn, c.v) << c.what << ": the change counter takes the record's";
    if (c.at_slot >= 0) {
      EXPECT_EQ(pos_at(c.slot), c.at_slot) << c.what;
    }
  }
  EXPECT_EQ(blk_version(rt_blk(rt_img(s_, 0))), 102u);
  // 61: slot 1 removed, the later entries move down, the last 40 bytes zero.
  auto d = rec(XK_RT_DEL, XRT_DEL_LEN, 110, 0, 1);
  EXPECT_EQ(redo_rtree_del(d.data()), 1);
  EXPECT_EQ(redo_rtree_del(d.data()), 1) << "again: older than the block now";
  EXPECT_EQ(count(0), 5);
  EXPECT_EQ(pos_at(1), 2);
  EXPECT_EQ(pos_at(4), 1005);
  auto img = rt_img(s_, 0);
  std::vector<uint8_t> zero(40, 0);
  EXPECT_EQ(memcmp(rt_entry(rt_blk(img), 5, RT_LROW), zero.data(), 40), 0);
}

TEST_F(RtletRedoRecords, NonLeafBoundAndInsert) {
  auto b = rec(XK_RT_BOUND, XRT_BOUND_LEN, 101, 1, 2);
  Rect w{-1, -2, 3, 4};
  memcpy(b.data() + 24, &w, 32);
  EXPECT_EQ(redo_rtree_set_bound(b.data()), 1);
  EXPECT_TRUE(rect_same(rt_entry_rect(rt_blk(rt_img(s_, 1)), 2, RT_NLROW), w));
  auto old = rec(XK_RT_BOUND, XRT_BOUND_LEN, 100, 1, 3);
  memcpy(old.data() + 24, &w, 32);
  EXPECT_EQ(redo_rtree_set_bound(old.data()), 1);
  EXPECT_FALSE(rect_same(rt_entry_rect(rt_blk(rt_img(s_, 1)), 3, RT_NLROW), w)) << "older than the block";
  // One change number may bound a parent twice (the descent, then a split
  // below it): a record of the block's own version still applies.
  auto same = rec(XK_RT_BOUND, XRT_BOUND_LEN, 101, 1, 3);
  memcpy(same.data() + 24, &w, 32);
  EXPECT_EQ(redo_rtree_set_bound(same.data()), 1);
  EXPECT_TRUE(rect_same(rt_entry_rect(rt_blk(rt_img(s_, 1)), 3, RT_NLROW), w));
  // 58 at slot 7 of 5 entries: the count becomes 8, the free bytes follow
  // it; like the split's insert after its bound, of the same version.
  auto n = rec(XK_RT_NLINSERT, XRT_NLINSERT_LEN, 101, 1, 7);
  RtNLRow e{{9, 9, 9, 9}, 42};
  memcpy(n.data() + 24, &e, 34);
  EXPECT_EQ(redo_rtree_prow_insert(n.data()), 1);
  EXPECT_EQ(count(1), 8);
  EXPECT_EQ(free_bytes(1), 8192 - 24 - 8 * 34);
  // A bound record for a leaf block does not fit it: skipped.
  auto wrong = rec(XK_RT_BOUND, XRT_BOUND_LEN, 200, 0, 0);
  EXPECT_EQ(redo_rtree_set_bound(wrong.data()), 1);
  EXPECT_EQ(blk_version(rt_blk(rt_img(s_, 0))), 100u);
}

TEST_F(RtletRedoRecords, WholeBlockKindsAndSizes) {
  // 55 whatever the block held: one entry, version 0.
  auto i = rec(XK_RT_INIT, XRT_INIT_LEN, 50, 0, 0);
  RtLRow e = rt_row(1, 2, 3, 4, 8);
  memcpy(i.data() + 22, &e, 40);
  EXPECT_EQ(redo_rtree_init(i.data()), 1);
  EXPECT_EQ(count(0), 1);
  EXPECT_EQ(free_bytes(0), 8192 - 64);
  EXPECT_EQ(blk_version(rt_blk(rt_img(s_, 0))), 0u);
  EXPECT_EQ(s_->lsn, 50u);
  // 56: a non-leaf block of two entries at the record's version.
  RtNLRow a{{0, 0, 1, 1}, 3}, b{{2, 2, 3, 3}, 4};
  uint8_t *root = make_xrt_root(60, s_->store_no, 5, a, b);
  EXPECT_EQ(get_xsize(root), XRT_ROOT_LEN);
  EXPECT_EQ(redo_rtree_root(root), 1);
  mc_free(curr_mem(), root);
  auto img = rt_img(s_, 5);
  EXPECT_EQ(blk_type(rt_blk(img)), RT_NLEAF);
  EXPECT_EQ(blk_slot_num(rt_blk(img)), 2);
  EXPECT_EQ(blk_free_size(rt_blk(img)), 8192 - 24 - 68);
  EXPECT_EQ(blk_version(rt_blk(img)), 60u);
  EXPECT_GE(s_->hot_blk_no, 5);
  // 60 of a 10-entry non-leaf block: 24 + 340 image bytes, 392 in all.
  std::vector<RtNLRow> ten;
  for (int k = 0; k < 10; ++k) ten.push_back({{(double)k, 0, (double)k + 1, 1}, (int16_t)k});
  rt_write(s_, 6, RT_NLEAF, ten);
  auto img6 = rt_img(s_, 6);
  uint8_t *sp = make_xrt_split(70, s_->store_no, 6, rt_blk(img6), 24 + 10 * 34);
  EXPECT_EQ(get_xsize(sp), 392);
  EXPECT_EQ(redo_get<uint16_t>(sp, 22), 364);
  rt_write<RtNLRow>(s_, 6, RT_NLEAF, {});
  EXPECT_EQ(redo_rtree_split(sp), 1);
  mc_free(curr_mem(), sp);
  auto back = rt_img(s_, 6);
  EXPECT_EQ(memcmp(back.data() + 10, img6.data() + 10, 24 + 340 - 10), 0);
  uint8_t *nl = make_xrt_nlinsert(1, s_->store_no, 1, 0, a);
  EXPECT_EQ(get_xsize(nl), XRT_NLINSERT_LEN);
  mc_free(curr_mem(), nl);
  Rect ar = a.r;  // a packed entry's rectangle, copied out
  uint8_t *bd = make_xrt_bound(1, s_->store_no, 1, 0, ar);
  EXPECT_EQ(get_xsize(bd), XRT_BOUND_LEN);
  mc_free(curr_mem(), bd);
  // A store not here: 0.
  auto gone = rec(XK_RT_INSERT, XRT_INSERT_LEN, 500, 0, 0);
  uint32_t missing = 0xB0000000u;  // a batch of stores never made
  memcpy(gone.data() + 16, &missing, 4);
  EXPECT_EQ(redo_rtree_insert(gone.data()), 0);
  EXPECT_EQ(bt_test::held_latches(), 0);
}

namespace {

std::atomic<uint32_t> rtc_copy{0};
std::atomic<int> rtc_sent[64];

void rtc_loopback(Store *, int kind, const uint8_t *p, int len) {
  ++rtc_sent[kind];
  IdxSyncApplyFn fn = idx_sync_apply(kind);
  ASSERT_TRUE(fn) << kind;
  fn(rtc_copy, p, len);
}

std::vector<std::vector<uint8_t>> rtc_blocks(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) {
    auto img = rt_img(s, b);
    img[8] = img[9] = 0;
    img[10] &= 0x7F;
    v.push_back(img);
  }
  return v;
}

}  // namespace

TEST(RtletCopy, CopyFedTheMessagesEndsIdentical) {
  BtEnv env(8);
  init_rtlet();
  set_idx_sync_send(rtc_loopback);
  for (auto &c : rtc_sent) c = 0;
  Store *alone = env.new_store(350);
  ASSERT_EQ(rtlet_insert(alone, rt_row(0, 0, 1, 1, 1)), 0);
  EXPECT_EQ(rtc_sent[SYNC_RT_INIT], 0) << "no copy to serve: nothing sent";

  Store *major = env.new_store(351);
  Store *copy = env.new_store(351);
  set_store_state(copy->store_no, STO_MIRROR);
  rtc_copy = copy->store_no;
  major->copy_flags = 1;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 8000; ++i) {
    int64_t p = (int64_t)(rng() & 0xFFFFFFFF);
    ASSERT_EQ(rtlet_insert(major, {rt_rect_of(p), p}), 0);
  }
  for (int k = SYNC_RT_INIT; k <= SYNC_RT_SPLIT; ++k) EXPECT_GT(rtc_sent[k], 0) << k;
  EXPECT_EQ(copy->hot_blk_no, major->hot_blk_no);
  EXPECT_EQ(copy->root_blk_no, major->root_blk_no);
  EXPECT_EQ(copy->lsn, major->lsn);
  EXPECT_TRUE(rtc_blocks(copy) == rtc_blocks(major)) << "byte for byte";

  // A message reaching a store that is not a copy is ignored.
  set_store_state(copy->store_no, STO_MAJOR);
  auto before = rtc_blocks(copy);
  ASSERT_EQ(rtlet_insert(major, rt_row(5, 5, 6, 6, 7)), 0);
  EXPECT_TRUE(rtc_blocks(copy) == before);
  // A message for a store not here: 847.
  rtc_copy = copy->store_no + 7000;
  try {
    on_sync_rt_insert(rtc_copy, 0, 0, rt_row(0, 0, 0, 0, 0), 1);
    ADD_FAILURE() << "847 expected";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 847);
    clear_error();
  }
  set_idx_sync_send(nullptr);
  EXPECT_EQ(bt_test::held_latches(), 0);
}
