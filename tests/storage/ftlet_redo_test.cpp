// Ftlet redo and copies: record and payload layouts, a workload's records
// replayed over the blocks from before it (once, each twice, the whole log
// twice) giving the same blocks, single records against the version rule,
// and a copy fed the major's messages ending byte-identical.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "ft_env.h"
#include "storage/bmp/idx_sync.h"
#include "storage/btree/bt_int.h"
#include "storage/ftidx/ftlet_redo.h"
#include "storage/ftidx/ftlet_sync.h"
#include "storage/log/xdispatch.h"

using bt_test::bt_blk_image;
using bt_test::held_latches;

namespace {

struct FtMsg {
  int kind;
  std::vector<uint8_t> payload;
};
std::deque<FtMsg> ft_sent;
void ft_capture(Store *, int kind, const uint8_t *p, int len) { ft_sent.push_back({kind, {p, p + len}}); }

class FtletRedo : public ::testing::Test {
 protected:
  void SetUp() override {
    ft_sent.clear();
    init_ftlet();
  }
  void TearDown() override { set_idx_sync_send(nullptr); }
  bt_test::BtEnv env_{8};
  wal_test::WalEnv wal_;
  // A workload of inserts (splitting the root) and deletes.
  void workload(Store *s, int n) {
    std::mt19937 rng(3);
    std::string pad(300, 'r');
    std::vector<std::pair<std::string, int64_t>> done;
    for (int i = 0; i < n; ++i) {
      std::string w = std::to_string(rng() % 200) + pad;
      int64_t p = (int64_t)(rng() % 50000) + 1;
      ASSERT_EQ(ft_test::ft_ins(s, w, p, (uint16_t)(rng() % 300)), 0);
      done.emplace_back(w, p);
      if (i % 7 == 0) {
        auto &d = done[rng() % done.size()];
        ft_test::ft_del(s, d.first, d.second);
      }
    }
  }
};

TEST_F(FtletRedo, RecordAndPayloadLayouts) {
  uint8_t row14[14] = {0x81, 0, 'a', 'b'};
  uint8_t *r64 = make_xft_insert(9, 5, 1, 1, row14, 14);
  EXPECT_EQ(redo_kind(r64), 64);
  uint64_t lsn;
  uint32_t sno;
  memcpy(&lsn, r64 + 8, 8);
  memcpy(&sno, r64 + 16, 4);
  EXPECT_EQ(lsn, 9u);
  EXPECT_EQ(sno, 5u);
  EXPECT_EQ(memcmp(r64 + 28, row14, 14), 0);
  EXPECT_EQ(std::vector<uint8_t>(r64 + 42, r64 + 46), std::vector<uint8_t>(4, 0));
  mc_free(curr_mem(), r64);
  uint8_t l[13] = {}, rt[15] = {};
  rt[0] = 0x77;
  uint8_t *r63 = make_xft_root(9, 5, l, 13, rt, 15);
  int32_t l1, l2;
  memcpy(&l1, r63 + 20, 4);
  memcpy(&l2, r63 + 24, 4);
  EXPECT_EQ(l1 + l2 + 32, 60);
  EXPECT_EQ(r63[41], 0x77);
  mc_free(curr_mem(), r63);

  // The registered sizes, read back from the log.
  Store *s = env_.new_store();
  uint64_t p0 = xlog_put_pos.load();
  get_ftlet_info(0, s->store_no);
  ASSERT_EQ(ft_test::ft_ins(s, "ab", 100, 3), 0);
  ASSERT_EQ(ft_test::ft_ins(s, "ab", 200, 3), 0);
  ASSERT_EQ(ft_test::ft_del(s, "ab", 200), 0);
  std::vector<std::pair<int, int>> got;
  for (auto &r : ft_test::ft_records(p0))
    if (redo_kind(r.data()) >= 62 && redo_kind(r.data()) <= 69) got.emplace_back(redo_kind(r.data()), (int)r.size());
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{62, 20}, {64, 46}, {67, 44}, {69, 28}}));

  // Payloads: 35 and 36 are 16 bytes with the position at 6 and the count
  // at 14; 37 with a path of depth 4 carries 16 path bytes and no key count.
  s->copy_flags |= 1;
  set_idx_sync_send(ft_capture);
  sync_ftlet_append_item(s, 3, 4, 5, 0x1122334455667788LL, 77);
  sync_ftlet_insert_item(s, 3, 4, 5, 42, 7);
  VStack path;
  vstack_clear(&path);
  for (int i = 0; i < 4; ++i) path.v[i] = i + 1;
  path.depth = 4;
  sync_ftlet_split_insert(s, &path, 9, 2, row14, 14);
  ASSERT_EQ(ft_sent.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    auto &m = ft_sent[(size_t)i];
    ASSERT_EQ(m.payload.size(), 16u);
    int64_t pos;
    int16_t cnt;
    memcpy(&pos, m.payload.data() + 6, 8);
    memcpy(&cnt, m.payload.data() + 14, 2);
    EXPECT_EQ(pos, i ? 42 : 0x1122334455667788LL);
    EXPECT_EQ(cnt, i ? 7 : 77);
  }
  EXPECT_EQ(ft_sent[0].kind, 35);
  EXPECT_EQ(ft_sent[1].kind, 36);
  EXPECT_EQ(ft_sent[2].kind, 37);
  EXPECT_EQ(ft_sent[2].payload.size(), 4u + 2 + 16 + 2 + 2 + 2 + 14);
  // Without a copy to serve nothing is sent.
  s->copy_flags &= ~3;
  ft_sent.clear();
  sync_ftlet_delete_item(s, 1, 1, 0);
  EXPECT_TRUE(ft_sent.empty());
}

TEST_F(FtletRedo, CrashReplayReproducesBlocks) {
  Store *s = env_.new_store();
  const Store pre = *s;
  uint64_t p0 = xlog_put_pos.load();
  ZM_OK(get_ftlet_info(0, s->store_no));
  workload(s, 4000);
  ASSERT_EQ(blk_type((const Block *)bt_blk_image(s, 0).data()), FT_NLEAF) << "the root split";
  const auto after = ft_test::ft_images(s);
  const Store post = *s;
  auto recs = ft_test::ft_records(p0);
  int kinds[70] = {};
  for (auto &r : recs)
    if (redo_kind(r.data()) < 70) ++kinds[redo_kind(r.data())];
  for (int k = 62; k <= 69; ++k)
    if (k != 68) {
      EXPECT_GT(kinds[k], 0) << "kind " << k;
    }
  struct Pass {
    const char *id;
    int each, whole;
  };
  for (const Pass &p : {Pass{"once", 1, 1}, Pass{"each-twice", 2, 1}, Pass{"log-twice", 1, 2}}) {
    SCOPED_TRACE(p.id);
    for (int b = 0; b < (int)after.size(); ++b) {
      Buffer *buf = bt_lock_blk(s, b, 2);
      memset(buf->data, 0, (size_t)g_blk_size);
      unlock_buff(buf, 1, false);
    }
    s->hot_blk_no = pre.hot_blk_no;
    s->root_blk_no = pre.root_blk_no;
    s->lsn = post.lsn;  // a later save carried the counter to disk
    for (int w = 0; w < p.whole; ++w)
      for (auto &r : recs)
        for (int e = 0; e < p.each; ++e) {
          bool ok = false;
          ZM_OK(ok = do_redo_item(r.data()));
          ASSERT_TRUE(ok) << "kind " << redo_kind(r.data());
        }
    EXPECT_EQ(s->hot_blk_no, post.hot_blk_no);
    EXPECT_EQ(s->lsn, post.lsn);
    auto got = ft_test::ft_images(s);
    ASSERT_EQ(got.size(), after.size());
    for (size_t b = 0; b < got.size(); ++b) {
      // The replayed root keeps next -1 where the split wrote its right child.
      if (b == 0) {
        got[0][18] = after[0][18];
        got[0][19] = after[0][19];
      }
      EXPECT_EQ(got[b], after[b]) << "block " << b;
    }
  }
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(FtletRedo, SingleRecordsApplyOnce) {
  Store *s = env_.new_store();
  get_ftlet_info(0, s->store_no);
  auto leaf = [&] { return ft_test::ft_leaf_rows(s); };
  uint8_t row[14];
  ft_make_lrow((const uint8_t *)"ab", 2, 100, 3, row);
  uint64_t v = s->lsn + 1;
  uint8_t *r64 = make_xft_insert(v, s->store_no, 1, 1, row, 14);
  EXPECT_EQ(redo_ft_insert_row(r64), 1);
  EXPECT_EQ(redo_ft_insert_row(r64), 1);
  mc_free(curr_mem(), r64);
  ASSERT_EQ(leaf().size(), 2u);
  // 69 twice marks once.
  uint8_t rec69[28] = {};
  uint16_t k = 69;
  memcpy(rec69, &k, 2);
  uint64_t v2 = v + 1;
  memcpy(rec69 + 8, &v2, 8);
  memcpy(rec69 + 16, &s->store_no, 4);
  int16_t blk = 1, slot = 1, item = 0;
  memcpy(rec69 + 20, &blk, 2);
  memcpy(rec69 + 22, &slot, 2);
  memcpy(rec69 + 24, &item, 2);
  EXPECT_EQ(redo_ftlet_del_item(rec69), 1);
  EXPECT_EQ(redo_ftlet_del_item(rec69), 1);
  EXPECT_EQ(leaf()[1].items, (std::vector<ft_test::FtItem>{{-102, 3}}));
  EXPECT_EQ(s->lsn, v2);
  // A logged row that no longer fits is skipped (reported, not raised) and
  // the block still takes the record's version.
  std::vector<uint8_t> huge(8150, 0);
  ft_set_lrow_head(huge.data(), 0, 1023);
  uint8_t *big = make_xft_insert(v2 + 1, s->store_no, 1, 1, huge.data(), (int)huge.size());
  EXPECT_EQ(redo_ft_insert_row(big), 1);
  mc_free(curr_mem(), big);
  EXPECT_EQ(leaf().size(), 2u);
  EXPECT_EQ(blk_version((const Block *)bt_blk_image(s, 1).data()), v2 + 1);
  v2 += 1;
  // 66 raises the block count only upward.
  std::vector<uint8_t> img = bt_blk_image(s, 1);
  s->hot_blk_no = 3;
  for (int b : {5, 2}) {
    uint8_t *r66 = make_xft_split2(v2 + 1, s->store_no, (int16_t)b, (const Block *)img.data());
    EXPECT_EQ(redo_ftlet_split2(r66), 1);
    mc_free(curr_mem(), r66);
  }
  EXPECT_EQ(s->hot_blk_no, 5);
  // 63 leaves a type-12 root with the two separators and next -1.
  uint8_t sl[13] = {}, sr[15] = {};
  sl[8] = 1;
  sl[10] = 1;
  sr[8] = 2;
  sr[10] = 3;
  uint8_t *r63 = make_xft_root(v2 + 2, s->store_no, sl, 13, sr, 15);
  EXPECT_EQ(redo_ft_root(r63), 1);
  mc_free(curr_mem(), r63);
  auto root = bt_blk_image(s, 0);
  const Block *rb = (const Block *)root.data();
  EXPECT_EQ(blk_type(rb), FT_NLEAF);
  EXPECT_EQ(blk_slot_num(rb), 2);
  EXPECT_EQ(blk_next(rb), -1);
  // A record for a store that is not here.
  uint8_t gone[20] = {62};
  uint32_t none = 5 * STORE_BATCH + 1;  // its batch was never made
  memcpy(gone + 16, &none, 4);
  EXPECT_EQ(redo_ft_new_init(gone), 0);
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(FtletRedo, CopyFedTheMessagesIsIdentical) {
  Store *major = env_.new_store(80);
  Store *copy = env_.new_store(81);
  {
    MutexLock lk(store_latch(copy->store_no));
    copy->store_flags = (uint8_t)((copy->store_flags & ~0x60) | STO_MIRROR << 5);
  }
  major->copy_flags |= 1;
  set_idx_sync_send(ft_capture);
  get_ftlet_info(0, major->store_no);
  workload(major, 2500);
  EXPECT_GT(ft_sent.size(), 2500u);
  bool split_seen = false;
  for (auto &m : ft_sent) {
    split_seen |= m.kind == SYNC_FT_SPLIT_INSERT;
    // Through the applier the index sync door holds for the kind, as the
    // cluster's replica sync calls it.
    IdxSyncApplyFn fn = idx_sync_apply(m.kind);
    ASSERT_NE(fn, nullptr) << m.kind;
    ZM_OK(fn(copy->store_no, m.payload.data(), (int)m.payload.size()));
  }
  EXPECT_TRUE(split_seen);
  EXPECT_EQ(copy->hot_blk_no, major->hot_blk_no);
  auto a = ft_test::ft_images(major), b = ft_test::ft_images(copy);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "block " << i;
  // A store that is no longer a copy takes nothing.
  {
    MutexLock lk(store_latch(copy->store_no));
    copy->store_flags = (uint8_t)((copy->store_flags & ~0x60) | STO_MAJOR << 5);
  }
  auto before = ft_test::ft_images(copy);
  ASSERT_FALSE(ft_sent.empty());
  _sync_ftlet_apply(copy->store_no, ft_sent.back().kind, ft_sent.back().payload.data(),
                    (int)ft_sent.back().payload.size());
  EXPECT_EQ(ft_test::ft_images(copy), before);
  EXPECT_EQ(ZM_ERR(on_sync_ftlet_init(65000)), 847);
  EXPECT_EQ(held_latches(), 0);
}

}  // namespace
