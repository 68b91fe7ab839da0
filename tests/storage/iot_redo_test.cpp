// Iotlet redo (kinds 46-54) with the redo log running: a workload of
// inserts that split up to three levels, updates, deletes and their
// roll-back, replayed from the log over blocks from before it (nothing, or
// the leaves a dropped store of the same chunk left), gives the
// same tree (also when replayed twice); single records against the version
// rule, a mark on an empty slot, and a store that is neither major nor copy.
#include <gtest/gtest.h>

#include <random>

#include "storage/space/space_init.h"
#include "tests/storage/iot_env.h"
#include "tests/storage/undo_env.h"

using namespace iot_test;

namespace {

class RedoIotEnv {
 public:
  RedoIotEnv() : env_(undo_test::UndoOpts{false, 2, 0}) {
    set_space_num(300);
    make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8);
    data_ = make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 24, -1, 8);
    init_stores();
    // The log starts after the stores are made, as at a server's start.
    wal_ = std::make_unique<wal_test::WalEnv>();
    init_iotlet();
    set_iot_rec_id_fn(iot_next_rec_id);
  }
  ~RedoIotEnv() {
    set_iot_rec_id_fn(nullptr);
    wal_.reset();
  }
  Store *new_store() { return create_store(700, 0, STO_MAJOR, 0, 0, 0, data_->number); }
  TransCtl *trans() { return env_.trans(); }

 private:
  undo_test::UndoEnv env_;
  std::unique_ptr<wal_test::WalEnv> wal_;
  Tablespace *data_ = nullptr;
};

// What replay must bring back of a block: its type, chain, rows and their
// record ids, writers and column parts. (A delete mark's replay restores
// the deleter, not the undo position or lock bytes, which only the
// deleter's roll-back reads, from its own undo item.)
std::vector<uint8_t> iot_digest(const Store *s, int blk) {
  auto img = heap_test::blk_image(s, blk);
  const Block *b = (const Block *)img.data();
  std::vector<uint8_t> d = {(uint8_t)blk_type(b), (uint8_t)blk_next(b), (uint8_t)(blk_next(b) >> 8),
                            (uint8_t)blk_slot_num(b), (uint8_t)(blk_slot_num(b) >> 8)};
  for (int i = 0; i < blk_slot_num(b); ++i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(b, i, &len);
    if (!r) continue;
    if (blk_type(b) != IOT_LEAF) {
      d.insert(d.end(), r, r + bt_nlrow_len(r));
      continue;
    }
    d.insert(d.end(), r, r + 6);
    d.insert(d.end(), r + 14, r + 20);
    d.insert(d.end(), r + 24, r + GetRowLen(r));
  }
  return d;
}

std::vector<std::vector<uint8_t>> iot_tree(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) v.push_back(iot_digest(s, b));
  return v;
}

void iot_replay_recs(const std::vector<std::vector<uint8_t>> &recs) {
  for (auto &r : recs) {
    uint16_t k = redo_kind(r.data());
    if (k >= XK_IOT_INIT && k <= XK_IOT_UPDATE) {
      ASSERT_TRUE(do_redo_item(r.data())) << k;
    }
  }
}

// What the disk holds of block b before the store writes it: nothing, or
// the leaf a dropped store of the same chunk left there, at a version far
// above this store's, chained into a loop.
std::vector<uint8_t> leftover(bool dropped, int b) {
  std::vector<uint8_t> img((size_t)g_blk_size, 0);
  if (!dropped) return img;
  Block *blk = (Block *)img.data();
  init_slotted_blk(blk, IOT_LEAF, 0, (int16_t)((b + 1) % blks_per_chunk()), (uint64_t)1 << 40);
  auto row = iot_brow(iot_key(0xFFFFFFFFull) + "old", "old");
  blk_insert_tup(blk, row.data(), (int16_t)GetRowLen(row.data()));
  return img;
}

void put_leftovers(Store *s, bool dropped, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    Buffer *buf = iot_lock_blk(s, b, 2);
    auto img = leftover(dropped, b);
    memcpy(buf->data, img.data(), img.size());
    unlock_buff(buf, 1, false);
  }
}

// The crash: the store's blocks never written (the leftovers back), its
// record as at creation.
void iot_crash(Store *s, bool dropped, int blocks) {
  put_leftovers(s, dropped, blocks);
  s->hot_blk_no = s->root_blk_no = -1;
  s->lsn = 0;
}

}  // namespace

// A store on a fresh chunk, and one on a chunk whose blocks a dropped
// store left (whose versions replay must not trust over this store's).
class IotCrashReplay : public testing::TestWithParam<bool> {};

TEST_P(IotCrashReplay, ReplayReproducesTheTree) {
  const bool dropped = GetParam();
  RedoIotEnv env;
  Store *s = env.new_store();
  put_leftovers(s, dropped, blks_per_chunk());
  TransCtl *t = env.trans();
  const uint64_t p0 = xlog_put_pos;
  std::mt19937_64 rng(5);
  std::vector<ROWID> ids;
  std::string pad(200, 'k');
  for (int i = 0; i < 900; ++i) {
    auto r = iot_brow(iot_key(rng() % 2000) + pad, std::string(rng() % 60, 'v'));
    ROWID id{};
    ZM_OK(ASSERT_EQ(insert_iot_row(s, r.data(), kIotRaw, 1, id, i % 7 == 0 ? IOT_NO_UNDO : 0), 0));
    ids.push_back(id);
  }
  const int64_t before_changes = t->last_undo_pos;
  for (int i = 0; i < 300; ++i) {
    ROWID &id = ids[rng() % ids.size()];
    int16_t blk = iot_rowid_blk(id.pos), slot = iot_rowid_slot(id.pos);
    if (i % 3 == 0) {
      ZM_OK(delete_iot_row(s, blk, slot, (uint64_t)id.rec_id, 0));
    } else {
      Rec r({heap_test::null_col(), heap_test::null_col()});
      r.change(1, Col{std::string(rng() % 90, 'u')});
      int st = -1;
      ZM_OK(st = update_iot_row(s, blk, slot, (uint64_t)id.rec_id, &r.rec, 0));
      EXPECT_TRUE(st == 0 || st == 47 || st == 802) << st;  // 802: deleted before
    }
  }
  // The changes taken back to the end of the inserts.
  ASSERT_NO_FATAL_FAILURE(undo_back_to(t, before_changes));
  auto root = heap_test::blk_image(s, s->root_blk_no);
  ASSERT_EQ(blk_type((const Block *)root.data()), IOT_NLEAF) << "three levels";
  auto want = iot_tree(s);
  const int blocks = s->hot_blk_no + 1;
  const int16_t root_no = s->root_blk_no;
  const uint64_t lsn = s->lsn;
  auto recs = undo_test::read_log(p0);
  ASSERT_FALSE(recs.empty());

  iot_crash(s, dropped, blocks);
  iot_replay_recs(recs);
  EXPECT_EQ(s->hot_blk_no, blocks - 1);
  EXPECT_EQ(s->root_blk_no, root_no);
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_EQ(iot_tree(s), want);
  iot_replay_recs(recs);
  EXPECT_EQ(iot_tree(s), want) << "a second replay changes nothing";
  // Every inserted row is found by key after the replay.
  for (const ROWID &id : ids) {
    int16_t blk = iot_rowid_blk(id.pos), slot = iot_rowid_slot(id.pos);
    Buffer *b = iot_repos(s, iot_lock_blk(s, blk, 2), &blk, &slot, (uint64_t)id.rec_id);
    ASSERT_NE(b, nullptr) << id.rec_id;
    unlock_buff(b, 1, false);
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

INSTANTIATE_TEST_SUITE_P(IotRedo, IotCrashReplay, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "ReusedChunk" : "FreshChunk"; });

TEST(IotRedo, SingleRecordsAndTheVersionRule) {
  RedoIotEnv env;
  Store *s = env.new_store();
  const uint64_t p0 = xlog_put_pos;
  ROWID id{};
  auto r = iot_brow("k", "v");
  ZM_OK(ASSERT_EQ(insert_iot_row(s, r.data(), kIotRaw, 1, id, 0), 0));
  auto recs = undo_test::read_log(p0);
  std::vector<uint8_t> ins;
  for (auto &x : recs)
    if (redo_kind(x.data()) == XK_IOT_INSERT) ins = x;
  ASSERT_FALSE(ins.empty());
  auto img = iot_digest(s, 0);
  // Not newer than the block: left alone (the row is not inserted twice).
  EXPECT_TRUE(do_redo_item(ins.data()));
  EXPECT_EQ(iot_digest(s, 0), img);
  // A mark on a slot without a row cannot be applied.
  ASSERT_TRUE(xlog_reg_iot_mkdel(s->lsn + 5, s->store_no, 0, 9, 77) > 0);
  auto tail = undo_test::read_log(p0);
  EXPECT_EQ(redo_iot_mark_del(tail.back().data()), 0);
  // A kind-46 record over a root that moved on leaves it as it is.
  std::vector<uint8_t> init;
  for (auto &x : recs)
    if (redo_kind(x.data()) == XK_IOT_INIT) init = x;
  ASSERT_FALSE(init.empty());
  EXPECT_TRUE(do_redo_item(init.data()));
  EXPECT_EQ(iot_digest(s, 0), img);
  // Imported rows log nothing of their own: a replay of the root's record
  // after they reached the block leaves them.
  Store *imp = env.new_store();
  const uint64_t p1 = xlog_put_pos;
  for (int i = 0; i < 20; ++i) {
    auto row = iot_brow(iot_key((uint64_t)i), "imported");
    ROWID iid{};
    ZM_OK(ASSERT_EQ(import_iot_row(imp, row.data(), kIotRaw, 1, iid), 0));
  }
  std::vector<uint8_t> init2;
  for (auto &x : undo_test::read_log(p1))
    if (redo_kind(x.data()) == XK_IOT_INIT) init2 = x;
  ASSERT_FALSE(init2.empty());
  auto imported = iot_digest(imp, 0);
  EXPECT_TRUE(do_redo_item(init2.data()));
  EXPECT_EQ(iot_digest(imp, 0), imported);
  // A store that is neither major nor copy takes nothing and answers 1.
  set_store_state(s->store_no, STO_DROPPED);
  EXPECT_EQ(redo_iot_insert(ins.data()), 1);
  EXPECT_EQ(redo_iot_init(init.data()), 1);
  set_store_state(s->store_no, STO_MAJOR);
  EXPECT_EQ(iot_digest(s, 0), img);
}
