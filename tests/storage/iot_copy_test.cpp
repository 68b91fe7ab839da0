// Iotlet copies: a major whose changes the sync door hands to the appliers
// of a copy on the same node keeps the copy identical through inserts that
// split to three levels, updates, deletes, changes without undo, and the
// roll-back of them all (each copy rolls back against its own undo); a
// store without a copy to serve sends nothing, and a store that is no
// longer a copy takes nothing.
#include <gtest/gtest.h>

#include <random>

#include "tests/storage/iot_env.h"

using namespace iot_test;

namespace {

std::atomic<uint32_t> cp_copy_no{0};
std::atomic<int> cp_sent{0};

// The cluster stand-in: every message goes to the copy at once.
IotSyncIf cp_loopback() {
  IotSyncIf d{};
  d.init = [](Store *, uint64_t v, int16_t b) { ++cp_sent, on_sync_iot_init(cp_copy_no, v, b); };
  d.insert = [](Store *, int16_t b, int16_t s, const uint8_t *r, int l, int f) {
    ++cp_sent, on_sync_iot_insert(cp_copy_no, b, s, r, l, f);
  };
  d.import = [](Store *, int16_t b, int16_t s, const uint8_t *r, int l) {
    ++cp_sent, on_sync_iot_import(cp_copy_no, b, s, r, l);
  };
  d.update = [](Store *, int16_t b, int16_t s, const uint8_t *r, int l, int f) {
    ++cp_sent, on_sync_iot_update(cp_copy_no, b, s, r, l, f);
  };
  d.del = [](Store *, int16_t b, int16_t s, int f) { ++cp_sent, on_sync_iot_delete(cp_copy_no, b, s, f); };
  d.split_insert = [](Store *, const VStack *p, int16_t b, int16_t s, const uint8_t *r, int l, int k, int f) {
    ++cp_sent, on_sync_iot_split_insert(cp_copy_no, p, b, s, r, l, k, f);
  };
  d.split_import = [](Store *, const VStack *p, int16_t b, int16_t s, const uint8_t *r, int l, int k) {
    ++cp_sent, on_sync_iot_split_import(cp_copy_no, p, b, s, r, l, k);
  };
  return d;
}

// Every block of the store, less the undo positions (each copy has its own
// undo) and the checksum bytes.
std::vector<std::vector<uint8_t>> cp_blocks(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) {
    auto img = heap_test::blk_image(s, b);
    Block *blk = (Block *)img.data();
    img[8] = img[9] = 0;
    img[10] &= 0x7F;
    if (blk_type(blk) == IOT_LEAF)
      for (int i = 0; i < blk_slot_num(blk); ++i) {
        int len = 0;
        uint8_t *r = (uint8_t *)blk_get_tup(blk, i, &len);
        if (r) memset(r + 6, 0, 8);
      }
    v.push_back(img);
  }
  return v;
}

}  // namespace

TEST(IotCopy, CopyFollowsTheMajorAndItsRollBack) {
  IotEnv env;
  Store *m = env.new_store(800);
  Store *c = env.heap.new_store(STO_MIRROR, 800);
  cp_copy_no = c->store_no;
  set_iot_sync_if(cp_loopback());
  TransCtl *t = env.heap.trans();
  cp_sent = 0;
  env.put_ok(m, "none yet");
  EXPECT_EQ(cp_sent, 0) << "no copy to serve: nothing sent";
  EXPECT_EQ(c->root_blk_no, -1);
  // Served from now on: a fresh major.
  Store *major = env.new_store(801);
  major->copy_flags = 1;
  std::mt19937_64 rng(3);
  std::vector<ROWID> ids;
  std::string pad(250, 'k');
  for (int i = 0; i < 700; ++i) ids.push_back(env.put_ok(major, iot_key(rng() % 900) + pad, "v"));
  {
    auto ins = iot_brow(iot_key(5) + pad, "no undo");
    ROWID id{};
    ASSERT_EQ(insert_iot_row(major, ins.data(), kIotRaw, 1, id, IOT_NO_UNDO), 0);
  }
  const int64_t after_inserts = t->last_undo_pos;
  for (int i = 0; i < 120; ++i) {
    ROWID &id = ids[rng() % ids.size()];
    int16_t blk = iot_rowid_blk(id.pos), slot = iot_rowid_slot(id.pos);
    if (i % 4 == 0) {
      ASSERT_EQ(delete_iot_row(major, blk, slot, (uint64_t)id.rec_id, i % 8 == 0 ? IOT_NO_UNDO : 0), 0);
    } else {
      Rec r({heap_test::null_col(), heap_test::null_col()});
      r.change(1, Col{std::string(rng() % 50, 'u')});
      int st = update_iot_row(major, blk, slot, (uint64_t)id.rec_id, &r.rec, 0);
      ASSERT_TRUE(st == 0 || st == 47 || st == 802) << st;  // 802: deleted before
    }
  }
  auto root = heap_test::blk_image(major, major->root_blk_no);
  EXPECT_EQ(blk_type((const Block *)root.data()), IOT_NLEAF) << "three levels";
  EXPECT_GT(cp_sent, 800);
  EXPECT_EQ(c->root_blk_no, major->root_blk_no);
  EXPECT_EQ(c->hot_blk_no, major->hot_blk_no);
  EXPECT_EQ(cp_blocks(c), cp_blocks(major));
  // The changes taken back: each item on its own store, the copy's too.
  ASSERT_NO_FATAL_FAILURE(undo_back_to(t, after_inserts));
  EXPECT_EQ(cp_blocks(c), cp_blocks(major));
  // A store that is no longer a copy takes nothing.
  set_store_state(c->store_no, STO_MAJOR);
  int before = (int)leaf_rows(c).size();
  env.put_ok(major, iot_key(7) + pad, "late");
  EXPECT_EQ((int)leaf_rows(c).size(), before);
  EXPECT_EQ((int)leaf_rows(major).size(), before + 1);
  set_iot_sync_if(IotSyncIf{});
  EXPECT_EQ(curr_thd->latch_num, 0);
}
