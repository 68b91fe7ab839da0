// Iotlet pages: the first row of a new iotlet and the minimum row, the
// descriptor, equal keys placed behind, the strict fit of an in-place
// insert, splits up to a type-6 root with every row re-found by its record
// id, the 1024-byte limits, a full store answering 47 with nothing
// changed, and the rebuild of the upper levels.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "storage/btree/bt_int.h"
#include "tests/storage/iot_env.h"

using namespace iot_test;

namespace {

int pg_slot_len(const Store *s, int blk, int slot) { return (int)heap_test::slot_bytes(s, blk, slot).size(); }

// The value length that gives a row of exactly `want` bytes.
std::string pg_val_for_len(const std::string &key, int want) {
  for (int v = 0; v < 1100; ++v) {
    std::string s((size_t)v, 'v');
    if (GetRowLen(iot_brow(key, s).data()) == want) return s;
  }
  ADD_FAILURE() << "no value gives " << want;
  return "";
}

int pg_blk_free(const Store *s, int blk) {
  auto img = heap_test::blk_image(s, blk);
  return blk_free_size((const Block *)img.data());
}

}  // namespace

TEST(IotPage, FirstRowFormatsTheRootLeaf) {
  IotEnv env;
  Store *s = env.new_store();
  EXPECT_EQ(iotlet_get_irow_num(s), 0);
  size_t r0 = redo_log().size();
  ROWID id = env.put_ok(s, "k1", "value");
  EXPECT_EQ(s->root_blk_no, 0);
  EXPECT_EQ(iot_rowid_blk(id.pos), 0);
  EXPECT_EQ(iot_rowid_slot(id.pos), 1);
  EXPECT_EQ((uint32_t)((uint64_t)id.pos >> 32), s->gsto_no);
  auto min = heap_test::slot_bytes(s, 0, 0);
  ASSERT_EQ(min.size(), 27u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(min[(size_t)i], 0) << i;
  EXPECT_EQ(min[24], 0x43);
  EXPECT_EQ(min[25], 0);
  EXPECT_EQ(min[26], 0);
  auto row = heap_test::slot_bytes(s, 0, 1);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(iot_rec_id(row.data()), (uint64_t)id.rec_id);
  EXPECT_EQ(iot_row_writer(row.data()), env.heap.tid());
  EXPECT_EQ(iot_row_lid(row.data()), (uint32_t)(env.heap.tid() & 0xFFFFFF));
  EXPECT_EQ(iot_row_undo(row.data()), -1);
  EXPECT_EQ(col_of(row.data(), 0), "k1");
  EXPECT_EQ(iotlet_get_irow_num(s), 2);
  EXPECT_EQ(env.heap.kinds(XK_IOT_INIT, r0), 1);
  EXPECT_EQ(env.heap.kinds(XK_IOT_INSERT, r0), 1);
  uint32_t ilen = 0;
  int64_t up = env.heap.trans()->last_undo_pos;
  uint8_t *it = read_undo_item(up, env.heap.tid(), &ilen);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(undo_kind(it), UK_IOT_INSERT);
  EXPECT_EQ(ilen, 52u);

  uint8_t *d = get_iotlet_info(0, s->store_no, 1);
  EXPECT_EQ(bt_desc_len(d), 8);
  EXPECT_EQ(bt_desc_gsto(d), s->gsto_no);
  EXPECT_EQ(bt_rd16(d, 6), 0);
  // A new store is formatted by the descriptor request.
  Store *t = env.new_store(601);
  uint8_t *d2 = get_iotlet_info(0, t->store_no, 1);
  EXPECT_EQ(bt_desc_len(d2), 8);
  EXPECT_EQ(t->root_blk_no, 0);
  EXPECT_EQ(iotlet_get_irow_num(t), 1);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(IotPage, SplitsKeepOrderAndRowsAreReFound) {
  IotEnv env;
  Store *s = env.new_store();
  std::mt19937_64 rng(7);
  std::vector<std::pair<std::string, ROWID>> put;
  // Long keys make long separators, so that three levels fit the store.
  std::string pad(290, 'k');
  for (int i = 0; i < 1000; ++i) {
    std::string k = iot_key(rng() % 400) + pad;
    put.push_back({k, env.put_ok(s, k, "v")});
  }
  // Equal keys sit behind each other in insert order (record ids grow).
  auto rows = leaf_rows(s);
  ASSERT_EQ(rows.size(), put.size());
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_LE(rows[i - 1].key, rows[i].key) << i;
    if (rows[i - 1].key == rows[i].key) {
      EXPECT_LT(rows[i - 1].rec_id, rows[i].rec_id) << i;
    }
  }
  // Three levels: a type-6 root above type-7 blocks above the leaves;
  // block 0 stays the first leaf with the minimum row.
  auto root = heap_test::blk_image(s, s->root_blk_no);
  EXPECT_EQ(blk_type((const Block *)root.data()), IOT_NLEAF);
  int len = 0;
  const uint8_t *sep0 = blk_get_tup((const Block *)root.data(), 0, &len);
  EXPECT_TRUE(bt_nlrow_is_min(sep0));
  auto b0 = heap_test::blk_image(s, 0);
  EXPECT_EQ(blk_type((const Block *)b0.data()), IOT_LEAF);
  EXPECT_EQ(pg_slot_len(s, 0, 0), 27);
  // Every ROWID, a hint taken before later splits moved the row, leads to
  // its row by the record id.
  for (auto &p : put) {
    int16_t blk = iot_rowid_blk(p.second.pos), slot = iot_rowid_slot(p.second.pos);
    Buffer *b = iot_repos(s, iot_lock_blk(s, blk, 2), &blk, &slot, (uint64_t)p.second.rec_id);
    ASSERT_NE(b, nullptr) << p.second.rec_id;
    int l = 0;
    const uint8_t *r = blk_get_tup(b->data, slot, &l);
    EXPECT_EQ(iot_rec_id(r), (uint64_t)p.second.rec_id);
    EXPECT_EQ(col_of(r, 0), p.first);
    unlock_buff(b, 1, false);
  }
  // An unknown record id ends at the chain's end with nothing held.
  int16_t blk = 0, slot = 5;
  EXPECT_EQ(iot_repos(s, iot_lock_blk(s, 0, 2), &blk, &slot, 0xABCDEF), nullptr);
  EXPECT_EQ(curr_thd->latch_num, 0);
  // Key checks see every equal key, also across leaves.
  std::map<std::string, int> n;
  for (auto &p : put) ++n[p.first];
  for (auto &kv : n) {
    Key1 k(kv.first);
    EXPECT_EQ(iot_check_ukey(s, &k.key, 1), kv.second >= 2 ? 2 : 1);
  }
  Key1 none(iot_key(100000) + pad);
  EXPECT_EQ(iot_check_fkey(s, &none.key, 1), 0);

  // The upper levels rebuilt over the leaf chain lead to the same rows.
  s->root_blk_no = 0;
  iotlet_rebuild_nlblks(s, kIotRaw, 1);
  EXPECT_NE(s->root_blk_no, 0);
  for (auto &kv : n) {
    Key1 k(kv.first);
    EXPECT_EQ(iot_check_ukey(s, &k.key, 1), kv.second >= 2 ? 2 : 1);
  }
  EXPECT_GT(env.put_ok(s, iot_key(3) + pad, "after").rec_id, 0);
  EXPECT_EQ(leaf_rows(s).size(), put.size() + 1);
}

TEST(IotPage, InPlaceFitIsStrict) {
  // Two stores with the same rows; the last row needs exactly the free
  // size - 8 in one (it splits) and one byte less in the other (in place).
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    IotEnv env;
    Store *s = env.new_store();
    int i = 0;
    while (pg_blk_free(s, 0) > 700 || s->root_blk_no < 0) env.put_ok(s, iot_key((uint64_t)i++), std::string(200, 'x'));
    ASSERT_EQ(s->hot_blk_no, 0);
    int f = pg_blk_free(s, 0);
    std::string key = iot_key(99999);
    std::string v = pg_val_for_len(key, f - 8 - extra);
    ROWID id{};
    ASSERT_EQ(env.put(s, key, v, id), 0);
    EXPECT_EQ(s->hot_blk_no, extra ? 0 : 2) << "split: a new leaf and a type-7 root";
    if (!extra) {
      auto root = heap_test::blk_image(s, s->root_blk_no);
      EXPECT_EQ(blk_type((const Block *)root.data()), IOT_NLEAF1);
      EXPECT_EQ(blk_slot_num((const Block *)root.data()), 2);
      int l = 0;
      const uint8_t *sep0 = blk_get_tup((const Block *)root.data(), 0, &l);
      EXPECT_TRUE(bt_nlrow_is_min(sep0));
      EXPECT_EQ(bt_nlrow_child(sep0), 0) << "the old root stays block 0, the first leaf";
    }
  }
}

TEST(IotPage, LimitsAndAFullStore) {
  IotEnv env;
  Store *s = env.new_store();
  // Separators: 1024 bytes pass, 1025 raise 15.
  struct Case {
    int key_len;
    int err;
  } cases[] = {{1024 - 6, 0}, {1025 - 6, 15}};
  for (auto &c : cases) {
    auto r = iot_brow({Col{std::string((size_t)c.key_len, 'k')}});
    int err = 0;
    try {
      uint8_t *sep = make_prow(r.data(), 3, 1);
      EXPECT_EQ(bt_nlrow_len(sep), 1024);
      EXPECT_EQ(bt_nlrow_child(sep), 3);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, c.err) << c.key_len;
  }
  // Rows: 1024 bytes pass, 1025 raise 268.
  for (int want : {1024, 1025}) {
    std::string key = iot_key((uint64_t)want);
    std::string v = pg_val_for_len(key, want);
    ROWID id{};
    int err = 0;
    try {
      EXPECT_EQ(env.put(s, key, v, id), 0);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, want > 1024 ? 268 : 0);
  }
  // Fill the store until an insert needs a split with fewer than 10 blocks
  // left: 47, the no-row ROWID, nothing changed.
  int st = 0;
  uint64_t i = 0;
  ROWID id{};
  while ((st = env.put(s, iot_key(i * 7919 % 100003), std::string(700, 'f'), id)) == 0) ++i;
  EXPECT_EQ(st, 47);
  EXPECT_EQ(id.pos, -1);
  EXPECT_EQ(id.rec_id, IOT_NO_REC);
  EXPECT_GE(s->hot_blk_no, blks_per_chunk() - 10);
  size_t rows = leaf_rows(s).size();
  int16_t hot = s->hot_blk_no;
  EXPECT_EQ(env.put(s, iot_key(i * 7919 % 100003), std::string(700, 'f'), id), 47);
  EXPECT_EQ(leaf_rows(s).size(), rows);
  EXPECT_EQ(s->hot_blk_no, hot);
  // A slot without a row read as the current image: 20, the block let go.
  for (int slot : {-1, 0x7FFF}) {
    IotCell c;
    Buffer *b = iot_lock_blk(s, 0, 1);
    int err = 0;
    try {
      copy_ai_brow(b, slot, &c.v);
      unlock_buff(b, 1, false);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, 20) << slot;
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}
