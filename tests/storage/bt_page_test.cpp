// Btlet pages: the key order rule (descending columns, NULLs, the minimum
// row), formatting a new btlet and its descriptor, descriptors of keyed
// first rows, a btlet being built, and the smallest and largest key with
// dead rows and NULL columns.
#include <gtest/gtest.h>

#include "bt_env.h"
#include "types/zm_var.h"

using namespace bt_test;

namespace {

struct CmpCase {
  const char *id;
  uint8_t type;
  const char *a;           // null: NULL
  const char *b;
  int want;
};

TEST(BtletOrder, ColumnCompare_AscDescAndNulls) {
  const CmpCase cases[] = {
      {"asc-less", 0, "ab", "ac", -1},
      {"asc-prefix", 0, "ab", "abc", -1},
      {"asc-equal", 0, "ab", "ab", 0},
      {"asc-null-high", 0, nullptr, "zz", 1},
      {"asc-null-null", 0, nullptr, nullptr, 0},
      {"desc-less", BT_DESC_FLAG, "ab", "ac", 1},
      {"desc-null-first", BT_DESC_FLAG, nullptr, "zz", -1},
      {"desc-equal", BT_DESC_FLAG, "x", "x", 0},
  };
  for (const auto &c : cases) {
    int la = c.a ? (int)strlen(c.a) : 0, lb = c.b ? (int)strlen(c.b) : 0;
    EXPECT_EQ(bt_col_cmp(c.type, c.a, la, c.b, lb), c.want) << c.id;
  }
}

TEST(BtletOrder, RowCompare_ColumnsMinimumRowAndKZero) {
  std::string a = "a", b = "b";
  auto r_a_b = lrow(1, {&a, &b}), r_a_a = lrow(2, {&a, &a}), r_a_null = lrow(3, {&a, nullptr});
  // The minimum row has no key columns: just position -1 and its own length, 12.
  std::vector<uint8_t> minrow(12, 0);
  bt_set_lrow_pos(minrow.data(), -1);
  bt_wr16(minrow.data(), 8, 12);
  const uint8_t asc[2] = {0, 0}, desc2[2] = {0, BT_DESC_FLAG};
  auto K = [](const std::vector<uint8_t> &r) { return bt_leaf_key(r.data()); };
  // Column 0 is equal in these three rows, so column 1 decides: b is above a when ascending and
  // below it when descending, and NULL is above b when ascending.
  EXPECT_GT(bt_key_cmp(K(r_a_b), K(r_a_a), asc, 2), 0);
  EXPECT_LT(bt_key_cmp(K(r_a_b), K(r_a_a), desc2, 2), 0);
  EXPECT_GT(bt_key_cmp(K(r_a_null), K(r_a_b), asc, 2), 0);
  EXPECT_LT(bt_key_cmp(K(minrow), K(r_a_a), asc, 2), 0);
  EXPECT_GT(bt_key_cmp(K(r_a_a), K(minrow), desc2, 2), 0) << "the minimum row is below every key, DESC too";
  EXPECT_EQ(bt_key_cmp(K(r_a_b), K(r_a_a), asc, 0), 0);
}

class BtletPage : public ::testing::Test {
 protected:
  BtEnv env_;
};

TEST_F(BtletPage, NewStore_FormattedOnceWithMinimumRows) {
  Store *s = env_.new_store(91);
  // -1 marks a store whose piece has not been formatted. The first get_btlet_info formats it and
  // raises this to 1, the number of the last block in use.
  EXPECT_EQ(s->hot_blk_no, -1);
  uint8_t *d = nullptr;
  ZM_OK(d = get_btlet_info(0, s->store_no, 2));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(bt_desc_gsto(d), 91u);
  // The shortest form: the store number, the length, and a zero where a keyed descriptor has its
  // first column offset.
  EXPECT_EQ(bt_desc_len(d), 8);
  EXPECT_EQ(bt_rd16(d, 6), 0);
  EXPECT_EQ(s->root_blk_no, 0);
  EXPECT_EQ(s->hot_blk_no, 1);
  auto root = bt_blk_image(s, 0), leaf = bt_blk_image(s, 1);
  const Block *r = (const Block *)root.data(), *l = (const Block *)leaf.data();
  EXPECT_EQ(blk_type(r), BT_NLEAF1);
  EXPECT_EQ(blk_type(l), BT_LEAF);
  EXPECT_EQ(blk_slot_num(r), 1);
  EXPECT_EQ(blk_slot_num(l), 1);
  EXPECT_EQ(blk_next(l), -1);
  EXPECT_EQ(blk_version(r), s->lsn);
  int len = 0;
  const uint8_t *sep = blk_get_tup(r, 0, &len);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(bt_nlrow_child(sep), 1);
  const uint8_t *mr = blk_get_tup(l, 0, &len);
  EXPECT_EQ(len, 12);
  EXPECT_EQ(bt_lrow_pos(mr), -1);
  // Formatting again would move the store's change number, so an unchanged s->lsn shows that the
  // second call only read.
  uint64_t lsn = s->lsn;
  ZM_OK(d = get_btlet_info(0, s->store_no, 2));
  EXPECT_EQ(s->lsn, lsn) << "a second request formats nothing";
  EXPECT_EQ(bt_desc_len(d), 8);
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(BtletPage, Descriptor_KeyedFirstRowOffsetsMove) {
  Store *s = env_.new_store(5);
  // This call formats the piece, and block 1 is then overwritten by hand; the later call builds
  // its descriptor from the row found there.
  ZM_OK(get_btlet_info(0, s->store_no, 2));
  // Block 1 starting with a keyed row (as a cut-off btlet does).
  std::string a = "key";
  // Position -1 alone does not make this the minimum row: it has key columns, and the descriptor
  // must carry them.
  auto row = lrow(-1, {&a, nullptr});
  Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + 1), 2, 0);
  init_slotted_blk(b->data, BT_LEAF, 0, -1, 1);
  blk_insert_tup(b->data, row.data(), (int16_t)row.size());
  unlock_buff(b, 1, true);
  uint8_t *d = nullptr;
  ZM_OK(d = get_btlet_info(0, s->store_no, 2));
  // 6 + 2k + key bytes; column 0 at 6 + 2k (10 + 2k in the row), column 1
  // NULL at the running offset, negated.
  const uint8_t want[] = {5, 0, 0, 0, 13, 0, 10, 0, (uint8_t)-13, 0xFF, 'k', 'e', 'y'};
  ASSERT_EQ(bt_desc_len(d), (int)sizeof want);
  EXPECT_EQ(memcmp(d, want, sizeof want), 0);
}

TEST_F(BtletPage, BeingBuiltOrMissing_Errors329And847) {
  Store *s = env_.new_store();
  // A root of -1 with blocks already counted is the state during a build. It has to be refused,
  // not taken for an unformatted store.
  s->root_blk_no = -1;
  s->hot_blk_no = 3;
  EXPECT_EQ(ZM_ERR(get_btlet_info(0, s->store_no, 1)), ERR_BLK_ERROR);
  EXPECT_EQ(ZM_ERR(get_btlet_info(0, 0xFFFFFFF, 1)), 847);
  EXPECT_EQ(held_latches(), 0);
}

// Puts rows into block 1 of a fresh btlet by hand.
void fill_leaf(Store *s, const std::vector<std::vector<uint8_t>> &rows) {
  Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + 1), 2, 0);
  // Rows go in as given, with no sorting here, so the caller has to pass them in key order.
  for (auto &r : rows) blk_insert_tup(b->data, r.data(), (int16_t)r.size());
  unlock_buff(b, 1, true);
}

// Fault mended: the smallest key was taken from a dead row, and a NULL
// column came back as an empty value.
TEST_F(BtletPage, MinMax_SkipDeadRowsNullStaysNull) {
  Store *s = env_.new_store();
  ZM_OK(get_btlet_info(0, s->store_no, 2));
  ZMVar cells[2] = {};
  btlet_get_min_val(s->store_no, cells, 2);
  EXPECT_TRUE(var_is_null(&cells[0]) && var_is_null(&cells[1])) << "only the minimum row";
  std::string a = "a", b = "b", c = "c", longv(40, 'z');
  // After the minimum row come a dead a, a live b, a live run of z and a dead one. Both ends are
  // dead, so the minimum must step forward to b and the maximum must step back to the row whose
  // second column is c.
  fill_leaf(s, {lrow(-1, {&a, &a}), lrow(7, {&b, nullptr}), lrow(8, {&longv, &c}), lrow(-1, {&longv, &longv})});
  btlet_get_min_val(s->store_no, cells, 2);
  ASSERT_FALSE(var_is_null(&cells[0]));
  EXPECT_EQ(std::string(var_ptr(&cells[0]), var_len(&cells[0])), "b");
  EXPECT_TRUE(var_is_null(&cells[1]));
  btlet_get_max_val(s->store_no, cells, 2);
  ASSERT_FALSE(var_is_null(&cells[0]));
  EXPECT_EQ(std::string(var_ptr(&cells[0]), var_len(&cells[0])), longv);
  EXPECT_EQ(std::string(var_ptr(&cells[1]), var_len(&cells[1])), "c");
  // The cells still hold the maximum here; a store that is not found must overwrite them with
  // NULL, not leave them.
  btlet_get_min_val(0xFFFFFFF, cells, 2);
  EXPECT_TRUE(var_is_null(&cells[0]));
  for (auto &v : cells) var_release(&v);
  EXPECT_EQ(held_latches(), 0);
}

}  // namespace
