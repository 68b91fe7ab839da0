// Btlet redo (kinds 40-45): a workload of inserts and splits replayed from
// the log over the blocks from before it reproduces the tree byte for byte
// (also when the store's counter was saved later than the items, and when
// each item or the whole log is replayed twice); single items against the
// version rule, a kind-42 row that does not fit, a delete of slot 0 and of
// another slot, and stores that are not here.
#include <gtest/gtest.h>

#include <random>

#include "bt_env.h"
#include "base/mem_ctx.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/btlet_redo.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrepair.h"
#include "wal_env.h"

using namespace bt_test;

namespace {


// Block images compared without the checksum and the backup mark.
std::vector<uint8_t> masked(std::vector<uint8_t> v) {
  v[8] = v[9] = 0;
  v[10] &= 0x7F;
  return v;
}

std::vector<std::vector<uint8_t>> images(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) v.push_back(masked(bt_blk_image(s, b)));
  return v;
}

// The redo records from `from` to the end of the log.
std::vector<std::vector<uint8_t>> records(uint64_t from) {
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

// The crash: the store's blocks are as before the workload (never
// written) and its record as before, except the counter, which a later
// save may have carried to disk.
void crash(Store *s, const Store &pre, uint64_t saved_lsn, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    Buffer *buf = bt_lock_blk(s, b, 2);
    memset(buf->data, 0, (size_t)g_blk_size);
    unlock_buff(buf, 1, false);
  }
  s->hot_blk_no = pre.hot_blk_no;
  s->root_blk_no = pre.root_blk_no;
  s->lsn = saved_lsn;
}

TEST(BtletRedo, CrashReplay_ReproducesTreeAndIsIdempotent) {
  BtEnv env;
  wal_test::WalEnv wal;
  Store *s = env.new_store();
  const Store pre = *s;
  const uint64_t p0 = xlog_put_pos;
  ZM_OK(get_btlet_info(0, s->store_no, 1));
  std::mt19937_64 rng(11);
  std::string pad(90, 'x');
  for (int i = 0; i < 6000; ++i) {
    auto r = lrow1(i + 1, be_key(rng() % 3000) + pad);
    int res = -1;
    ZM_OK(res = btlet_insert(s, r.data(), kRaw, 1));
    ASSERT_EQ(res, 0);
  }
  ASSERT_EQ(blk_type((const Block *)bt_blk_image(s, 0).data()), BT_NLEAF) << "the workload splits the root";
  const auto after = images(s);
  const Store post = *s;
  const auto recs = records(p0);
  int kinds[46] = {};
  for (auto &r : recs)
    if (redo_kind(r.data()) < 46) ++kinds[redo_kind(r.data())];
  for (int k : {40, 41, 42, 43, 44}) EXPECT_GT(kinds[k], 0) << "kind " << k;

  struct Pass {
    const char *id;
    int each;              // replays of each record in a row
    int whole;             // replays of the whole log
  };
  for (const Pass &p : {Pass{"once", 1, 1}, Pass{"each-twice", 2, 1}, Pass{"log-twice", 1, 2}}) {
    SCOPED_TRACE(p.id);
    // Mended: kind 40 used to take a version from the counter (here the
    // later saved one), so the items after it were skipped as old.
    crash(s, pre, post.lsn, (int)after.size());
    for (int w = 0; w < p.whole; ++w)
      for (auto &r : recs)
        for (int e = 0; e < p.each; ++e) {
          bool ok = false;
          ZM_OK(ok = do_redo_item(r.data()));
          ASSERT_TRUE(ok) << "kind " << redo_kind(r.data());
        }
    EXPECT_EQ(s->hot_blk_no, post.hot_blk_no);
    EXPECT_EQ(s->root_blk_no, 0);
    EXPECT_EQ(s->lsn, post.lsn);
    auto got = images(s);
    ASSERT_EQ(got.size(), after.size());
    for (size_t b = 0; b < got.size(); ++b) EXPECT_EQ(got[b], after[b]) << "block " << b;
  }
  EXPECT_EQ(held_latches(), 0);
}

class BtletRedoItems : public ::testing::Test {
 protected:
  BtEnv env_;
  Store *s_ = nullptr;
  void SetUp() override {
    s_ = env_.new_store();
    get_btlet_info(0, s_->store_no, 1);
  }
  const Block *leaf(std::vector<uint8_t> &img) {
    img = bt_blk_image(s_, 1);
    return (const Block *)img.data();
  }
  int replay(uint8_t *item, int (*fn)(const uint8_t *)) {
    int res = fn(item);
    mc_free(curr_mem(), item);
    return res;
  }
};

TEST_F(BtletRedoItems, Insert_AppliedOnceByVersion) {
  uint64_t v = s_->lsn + 1;
  auto row = lrow1(5, "k");
  uint8_t *it = make_xbt_insert(v, s_->store_no, 1, 1, row.data(), (int)row.size());
  std::vector<uint8_t> item(it, it + 32 + row.size());
  mc_free(curr_mem(), it);
  EXPECT_EQ(redo_btlet_insert(item.data()), 1);
  EXPECT_EQ(redo_btlet_insert(item.data()), 1);
  std::vector<uint8_t> img;
  EXPECT_EQ(blk_slot_num(leaf(img)), 2) << "the second replay finds the version equal and skips";
  EXPECT_EQ(blk_version(leaf(img)), v);
  EXPECT_EQ(s_->lsn, v);
}

// Mended: a row that did not fit was dropped and the block marked current.
TEST_F(BtletRedoItems, InsertThatDoesNotFit_StopsRecoveryBlockUnchanged) {
  std::string big(1000, 'b');
  auto row = lrow1(5, big);
  std::vector<uint8_t> img;
  while ((int)row.size() + 4 < blk_free_size(leaf(img))) {
    uint8_t *it = make_xbt_insert(s_->lsn + 1, s_->store_no, 1, 1, row.data(), (int)row.size());
    ASSERT_EQ(replay(it, redo_btlet_insert), 1);
  }
  auto before = bt_blk_image(s_, 1);
  uint64_t v = s_->lsn + 1;
  uint8_t *it = make_xbt_insert(v, s_->store_no, 1, 1, row.data(), (int)row.size());
  EXPECT_EQ(ZM_ERR(redo_btlet_insert(it)), ERR_BLK_ERROR);
  mc_free(curr_mem(), it);
  EXPECT_EQ(bt_blk_image(s_, 1), before);
  EXPECT_LT(blk_version(leaf(img)), v);
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(BtletRedoItems, Delete_SlotZeroDiesOtherSlotGoes) {
  auto a = lrow1(5, "a"), b = lrow1(6, "b");
  ASSERT_EQ(replay(make_xbt_insert(s_->lsn + 1, s_->store_no, 1, 1, a.data(), (int)a.size()), redo_btlet_insert), 1);
  ASSERT_EQ(replay(make_xbt_insert(s_->lsn + 1, s_->store_no, 1, 2, b.data(), (int)b.size()), redo_btlet_insert), 1);
  // Slot 2 removed, then the row now first after the minimum row... slot 0
  // is the minimum row's place: its position stays -1 and the row stays.
  struct Step {
    int slot;
    int rows;
  };
  std::vector<uint8_t> img;
  for (const Step &st : {Step{2, 2}, Step{0, 2}, Step{7, 2}}) {
    uint8_t body[XBT_DEL_LEN] = {};
    uint64_t v = s_->lsn + 1;
    redo_set_kind(body, XK_BT_DEL);
    memcpy(body + 8, &v, 8);
    memcpy(body + 16, &s_->store_no, 4);
    int16_t blk = 1, slot = (int16_t)st.slot;
    memcpy(body + 20, &blk, 2);
    memcpy(body + 22, &slot, 2);
    EXPECT_EQ(redo_btlet_del(body), 1);
    EXPECT_EQ(redo_btlet_del(body), 1) << "twice";
    EXPECT_EQ(blk_slot_num(leaf(img)), st.rows) << st.slot;
    EXPECT_EQ(blk_version(leaf(img)), v) << "the version rises, also for a slot out of range";
  }
  int len = 0;
  const uint8_t *r = blk_get_tup(leaf(img), 1, &len);
  EXPECT_EQ(bt_lrow_pos(r), 5);
}

TEST_F(BtletRedoItems, Split2_RewritesWholeBlockAndRaisesHighest) {
  std::vector<uint8_t> src(g_blk_size, 0);
  Block *b = (Block *)src.data();
  init_slotted_blk(b, BT_LEAF, 0, -1, 0);
  auto a = lrow1(9, "zz");
  blk_insert_tup(b, a.data(), (int16_t)a.size());
  uint8_t *it = make_xbt_split2(3, s_->store_no, 7, b);
  // Lower LSN than the store's: kind 44 ignores versions.
  ASSERT_EQ(replay(it, redo_btlet_split2), 1);
  EXPECT_EQ(s_->hot_blk_no, 7);
  auto img = bt_blk_image(s_, 7);
  EXPECT_EQ(blk_slot_num((const Block *)img.data()), 1);
  EXPECT_EQ(blk_version((const Block *)img.data()), 3u);
}

TEST_F(BtletRedoItems, StoreNotHere_SkippedOrZero) {
  auto row = lrow1(5, "k");
  set_state_bits(s_, STO_DROPPED);
  std::vector<uint8_t> img;
  EXPECT_EQ(replay(make_xbt_insert(s_->lsn + 1, s_->store_no, 1, 1, row.data(), (int)row.size()), redo_btlet_insert),
            1);
  EXPECT_EQ(blk_slot_num(leaf(img)), 1) << "a spoiled copy is skipped";
  set_state_bits(s_, STO_MAJOR);
  EXPECT_EQ(replay(make_xbt_insert(1, 40u * 65536, 1, 1, row.data(), (int)row.size()), redo_btlet_insert), 0);
  // Every kind has a replay routine in the dispatcher.
  uint8_t body[XBT_INIT_LEN] = {};
  redo_set_kind(body, XK_BT_INIT);
  uint32_t none = 40u * 65536;
  memcpy(body + 16, &none, 4);
  for (uint16_t k = XK_BT_INIT; k <= XK_BT_DEL; ++k) {
    uint8_t rec[64] = {};
    redo_set_kind(rec, k);
    memcpy(rec + 16, &none, 4);
    EXPECT_EQ(ZM_ERR(do_redo_item(rec)), 0) << "kind " << k << " is known";
  }
}

}  // namespace
