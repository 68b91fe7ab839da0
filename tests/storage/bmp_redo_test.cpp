// Bitmap piece redo (kinds 70-76): a workload of inserts, deletes and splits
// replayed from the log over the blocks from before it reproduces the tree
// byte for byte, also with every record or the whole log replayed twice and
// with the store's change number saved later than the records; single
// records against the version rule, whole-block records and the block
// count, a kind-72 row that no longer fits, stores that are not here.
#include <gtest/gtest.h>

#include <random>

#include "base/mem_ctx.h"
#include "bmp_env.h"
#include "storage/bmp/bmp_redo.h"
#include "storage/log/xdispatch.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"
#include "wal_env.h"

using namespace bmp_test;
using bt_test::BtEnv;

namespace {

// Block images without the checksum, the backup mark and the version: the
// replay of a bit change leaves the version as it was, where the change
// itself raised it.
std::vector<uint8_t> bmp_masked(std::vector<uint8_t> v) {
  memset(v.data(), 0, 8);
  v[8] = v[9] = 0;
  v[10] &= 0x7F;
  return v;
}

std::vector<std::vector<uint8_t>> bmp_images(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) v.push_back(bmp_masked(bmp_blk_img(s, b)));
  return v;
}

// Flushes first so that read_x can reach the latest records. Nothing in the loop moves pos, so the
// loop relies on read_x to advance it, and a null result ends it. Each record is copied before its
// buffer goes back to the current memory context.
std::vector<std::vector<uint8_t>> bmp_records(uint64_t from) {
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

// Stands for a crash in which no block was written: all are zeroed and the header goes back to
// pre, except for the change number, which is passed separately. blocks has to be the count of the
// grown store, since pre.hot_blk_no would leave the newer blocks filled.
void bmp_crash(Store *s, const Store &pre, uint64_t saved_lsn, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    Buffer *buf = ipg_lock_blk(s, b, 2);
    memset(buf->data, 0, (size_t)g_blk_size);
    unlock_buff(buf, 1, false);
  }
  s->hot_blk_no = pre.hot_blk_no;
  s->root_blk_no = pre.root_blk_no;
  s->lsn = saved_lsn;
}

}  // namespace

TEST(BmpRedo, CrashReplay_ReproducesTreeAndIsIdempotent) {
  BtEnv env(8);
  wal_test::WalEnv wal;
  init_bmp_redo();
  Store *s = env.new_store(130);
  // The header copy and the log position are both taken before get_bmplet_info, so whatever
  // formatting logs falls inside the replayed range. The replay starts from zeroed blocks and
  // needs it.
  const Store pre = *s;
  const uint64_t p0 = xlog_put_pos;
  ZM_OK(get_bmplet_info(0, s->store_no, 1));
  std::mt19937_64 rng(5);
  // Every fifth step deletes, which makes 9600 inserts and 2400 deletes. With 400 keys and 3000
  // positions a random pair seldom names a bit that is set, so 802 is an expected result, but for
  // deletes only.
  for (int i = 0; i < 12000; ++i) {
    std::string key = bmp_pad_key_r((int)(rng() % 400), 150);
    int64_t pos = (int64_t)(rng() % 3000);
    int res = -1;
    if (i % 5 == 4)
      ZM_OK(res = bmp_del(s, pos, key));
    else
      ZM_OK(res = bmp_ins(s, pos, key));
    ASSERT_TRUE(res == 0 || (i % 5 == 4 && res == 802)) << res;
  }
  ASSERT_EQ(blk_type((const Block *)bmp_blk_img(s, 0).data()), BMP_NLEAF) << "the workload splits the root";
  const auto after = bmp_images(s);
  std::vector<uint64_t> versions;
  // Versions are kept apart because bmp_masked removes them from the images.
  for (int b = 0; b <= s->hot_blk_no; ++b) versions.push_back(blk_version((const Block *)bmp_blk_img(s, b).data()));
  const Store post = *s;
  const auto recs = bmp_records(p0);
  int kinds[80] = {};
  for (auto &r : recs)
    if (redo_kind(r.data()) < 80) ++kinds[redo_kind(r.data())];
  // The block comparison below proves nothing about a kind that the workload never logged, so each
  // of the seven must occur.
  for (int k = 70; k <= 76; ++k) EXPECT_GT(kinds[k], 0) << "kind " << k;

  // each is how often a record is applied in a row, whole how often the complete log is run. The
  // second full run starts with old records over blocks that already carry later changes.
  struct Pass {
    const char *id;
    int each;
    int whole;
  };
  for (const Pass &p : {Pass{"once", 1, 1}, Pass{"each-twice", 2, 1}, Pass{"log-twice", 1, 2}}) {
    SCOPED_TRACE(p.id);
    // The header gets the final change number although its blocks are empty. A replay that skipped
    // records by comparing them with s->lsn would leave the blocks zeroed; the version in each
    // block has to decide.
    bmp_crash(s, pre, post.lsn, (int)after.size());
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
    auto got = bmp_images(s);
    ASSERT_EQ(got.size(), after.size());
    for (size_t b = 0; b < got.size(); ++b) {
      EXPECT_EQ(got[b], after[b]) << "block " << b;
      // At most, not equal: a block whose last change was to a bit keeps an older version after
      // the replay. A higher version would make it refuse later records that it still needs.
      EXPECT_LE(blk_version((const Block *)bmp_blk_img(s, (int)b).data()), versions[b]) << "block " << b;
    }
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

class BmpRedoRecords : public ::testing::Test {
 protected:
  BtEnv env_{1};
  Store *s_ = nullptr;
  void SetUp() override {
    s_ = env_.new_store(131);
    get_bmplet_info(0, s_->store_no, 1);
  }
  // The result points into img, which each call refills, so a row pointer taken from it shows the
  // block as it was then. The row has to be fetched again after a replay.
  const Block *blk(int b, std::vector<uint8_t> &img) {
    img = bmp_blk_img(s_, b);
    return (const Block *)img.data();
  }
  // Replays a record made in the current memory context, then frees it.
  int replay(uint8_t *rec, int (*fn)(const uint8_t *)) {
    int res = fn(rec);
    mc_free(curr_mem(), rec);
    return res;
  }
  std::vector<uint8_t> bit_rec(uint16_t kind, uint64_t lsn, int blk, int slot, int bit) {
    std::vector<uint8_t> r(XBMP_BIT_LEN, 0);
    redo_set_kind(r.data(), kind);
    memcpy(r.data() + 8, &lsn, 8);
    memcpy(r.data() + 16, &s_->store_no, 4);
    bmp_wr16(r.data(), 20, blk);
    bmp_wr16(r.data(), 22, slot);
    bmp_wr16(r.data(), 24, bit);
    return r;
  }
};

TEST_F(BmpRedoRecords, InsertAndBits_AppliedOncePerBlockVersion) {
  std::vector<uint8_t> img;
  auto a = bmp_row1(0, "a"), b = bmp_row1(64, "b");
  uint64_t v = s_->lsn + 1;
  uint8_t *rec = make_xbmp_insert(v, s_->store_no, 1, 1, a.data(), (int)a.size());
  std::vector<uint8_t> r72(rec, rec + a.size() + 32);
  mc_free(curr_mem(), rec);
  EXPECT_EQ(redo_bmplet_insert(r72.data()), 1);
  EXPECT_EQ(redo_bmplet_insert(r72.data()), 1);
  EXPECT_EQ(blk_slot_num(blk(1, img)), 2) << "twice inserts once";
  EXPECT_EQ(blk_version(blk(1, img)), v);
  EXPECT_EQ(s_->lsn, v);
  ASSERT_EQ(replay(make_xbmp_insert(s_->lsn + 1, s_->store_no, 1, 2, b.data(), (int)b.size()), redo_bmplet_insert),
            1);
  // Bit 63 of slot 2: bit 7 of byte 15. Set and clear leave the version.
  uint64_t ver = blk_version(blk(1, img));
  auto set = bit_rec(XK_BMP_SET_BIT, ver + 1, 1, 2, 63);
  EXPECT_EQ(redo_bmp_set_bit(set.data()), 1);
  EXPECT_EQ(redo_bmp_set_bit(set.data()), 1);
  int len = 0;
  const uint8_t *row = blk_get_tup(blk(1, img), 2, &len);
  EXPECT_EQ(row[15], 0x80);
  EXPECT_EQ(blk_version(blk(1, img)), ver);
  auto clr = bit_rec(XK_BMP_CLR_BIT, ver + 2, 1, 2, 63);
  EXPECT_EQ(redo_bmp_clr_bit(clr.data()), 1);
  row = blk_get_tup(blk(1, img), 2, &len);
  EXPECT_EQ(row[15], 0);
  // A record not newer than the block changes nothing.
  auto old = bit_rec(XK_BMP_SET_BIT, ver, 1, 2, 0);
  EXPECT_EQ(redo_bmp_set_bit(old.data()), 1);
  row = blk_get_tup(blk(1, img), 2, &len);
  EXPECT_EQ(row[8], 0);
  // A slot without a row changes nothing.
  auto none = bit_rec(XK_BMP_SET_BIT, ver + 3, 1, 9, 0);
  EXPECT_EQ(redo_bmp_set_bit(none.data()), 1);
  EXPECT_EQ(bt_test::held_latches(), 0);
}

TEST_F(BmpRedoRecords, InsertThatNoLongerFits_ReportedAndVersionAdvances) {
  std::vector<uint8_t> img;
  auto big = bmp_row1(0, std::string(1000, 'b'));
  // Fills block 1 until the free space no longer exceeds the row plus 4 bytes. Each record takes a
  // fresh change number, since one not newer than the block would be skipped and the loop would
  // not end.
  while ((int)big.size() + 4 < blk_free_size(blk(1, img)))
    ASSERT_EQ(replay(make_xbmp_insert(s_->lsn + 1, s_->store_no, 1, 1, big.data(), (int)big.size()),
                     redo_bmplet_insert),
              1);
  int rows = blk_slot_num(blk(1, img));
  uint64_t v = s_->lsn + 1;
  // The row is left out but the version still moves to v, so a repeat of this record counts as
  // already applied.
  EXPECT_EQ(replay(make_xbmp_insert(v, s_->store_no, 1, 1, big.data(), (int)big.size()), redo_bmplet_insert), 1);
  EXPECT_EQ(blk_slot_num(blk(1, img)), rows);
  EXPECT_EQ(blk_version(blk(1, img)), v);
}

TEST_F(BmpRedoRecords, WholeBlockRecords_RootAndSplit2) {
  std::vector<uint8_t> img;
  // 71: block 0 of type 9 with exactly the two separators.
  uint8_t l[BMP_MIN_NLROW_LEN] = {}, r[BMP_MIN_NLROW_LEN] = {};
  bmp_wr16(l, 8, 2);
  bmp_wr16(l, 10, BMP_MIN_NLROW_LEN);
  bmp_set_row_pos(r, 640);
  bmp_wr16(r, 8, 3);
  bmp_wr16(r, 10, BMP_MIN_NLROW_LEN);
  uint64_t v = s_->lsn + 1;
  uint8_t *rec = make_xbmp_root(v, s_->store_no, l, 14, r, 14);
  std::vector<uint8_t> r71(rec, rec + 14 + 14 + 28);
  mc_free(curr_mem(), rec);
  // A second replay must leave two separators, not four: the record sets the whole content of
  // block 0 and does not add to it.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(redo_bmp_root(r71.data()), 1);
    const Block *root = blk(0, img);
    EXPECT_EQ(blk_type(root), BMP_NLEAF);
    ASSERT_EQ(blk_slot_num(root), 2);
    int len = 0;
    EXPECT_EQ(bmp_nlrow_child(blk_get_tup(root, 0, &len)), 2);
    EXPECT_EQ(bmp_nlrow_child(blk_get_tup(root, 1, &len)), 3);
    EXPECT_EQ(blk_version(root), v);
  }
  // 74: for block 5 the count 3 becomes 5; for block 2 it stays.
  s_->hot_blk_no = 3;
  std::vector<uint8_t> src((size_t)g_blk_size, 0);
  Block *sb = (Block *)src.data();
  init_slotted_blk(sb, BMP_LEAF, 0, 7, 0);
  auto row = bmp_row1(0, "q");
  blk_insert_tup(sb, row.data(), (int16_t)row.size());
  struct Case {
    int blk;
    int count;
  };
  // Block 2 goes first, while the count is still 3. Block 5 lies beyond the count and raises it to
  // 5, passing over block 4, so the result is the larger of the old count and the block number.
  for (const Case &c : {Case{2, 3}, Case{5, 5}}) {
    uint64_t lsn = s_->lsn + 1;
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(replay(make_xbmp_split2(lsn, s_->store_no, (int16_t)c.blk, sb), redo_bmplet_split2), 1);
    EXPECT_EQ(s_->hot_blk_no, c.count) << c.blk;
    const Block *b = blk(c.blk, img);
    // The version comes from the record, while the link to block 7 and the single row come from
    // the source image.
    EXPECT_EQ(blk_version(b), lsn);
    EXPECT_EQ(blk_next(b), 7);
    EXPECT_EQ(blk_slot_num(b), 1);
  }
}

TEST_F(BmpRedoRecords, StoresNotHere_ZeroForMissingOneForDropped) {
  auto rec = bit_rec(XK_BMP_SET_BIT, 5, 1, 0, 0);
  uint32_t missing = 0x00FFFFF0u;
  memcpy(rec.data() + 16, &missing, 4);
  // A store number that is not found gives 0; a dropped store gives 1, the same result as a record
  // that has been dealt with.
  EXPECT_EQ(redo_bmp_set_bit(rec.data()), 0);
  memcpy(rec.data() + 16, &s_->store_no, 4);
  set_store_state(s_->store_no, STO_DROPPED);
  EXPECT_EQ(redo_bmp_set_bit(rec.data()), 1);
  set_store_state(s_->store_no, STO_MAJOR);
}
