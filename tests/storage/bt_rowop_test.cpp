// Btlet row operations beside the insert: 100,000 random and ascending keys
// pass the order check with equal keys in insert order; the counts; the
// delete (a dead row in slot 0, 802 on a second delete, a key whose equal
// rows run over several leaves, 1132 on a copy) and the existence test; the
// order check reporting a row out of order and a length that does not match.
#include <gtest/gtest.h>

#include <random>

#include "bt_env.h"
#include "storage/btree/btlet_rowop.h"

using namespace bt_test;

namespace {


class BtRowOp : public ::testing::Test {
 protected:
  BtEnv env_;
  Store *fresh() {
    Store *s = env_.new_store();
    get_btlet_info(0, s->store_no, 1);
    return s;
  }
  int insert(Store *s, const std::string &key, int64_t pos) {
    auto r = lrow1(pos, key);
    return btlet_insert(s, r.data(), kRaw, 1);
  }
  int del(Store *s, const std::string &key, int64_t pos) {
    auto r = lrow1(pos, key);
    return btlet_delete(s, r.data(), kRaw, 1);
  }
  int exists(Store *s, const std::string &key, int64_t pos) {
    auto r = lrow1(pos, key);
    return check_irow_exist(s, r.data(), kRaw, 1);
  }
  // Runs the order check; what it printed.
  std::string check(Store *s, int *live) {
    ::testing::internal::CaptureStdout();
    *live = btlet_check_irows(s, kRaw, 1);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(BtRowOp, ManyKeys_OrderCheckPassesEqualKeysInInsertOrder) {
  for (bool ascending : {false, true}) {
    SCOPED_TRACE(ascending ? "ascending" : "random");
    Store *s = fresh();
    std::mt19937_64 rng(5);
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
      // Random keys repeat (a few rows per key) so insert order is tested.
      uint64_t k = ascending ? (uint64_t)i : rng() % 30000;
      ASSERT_EQ(insert(s, be_key(k), i + 1), 0);
    }
    int live = 0;
    EXPECT_EQ(check(s, &live), "");
    EXPECT_EQ(live, n);
    EXPECT_EQ(btlet_check_irows(s), n);
    EXPECT_EQ(btlet_get_irow_num(s), n + 1) << "the minimum row counts";
    auto rows = leaf_entries(s);
    ASSERT_EQ(rows.size(), (size_t)n);
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i - 1].key == rows[i].key) {
        ASSERT_LT(rows[i - 1].pos, rows[i].pos) << "insert order at " << i;
      }
    }
    EXPECT_EQ(held_latches(), 0);
  }
}

TEST_F(BtRowOp, Delete_DeadRowSecondDelete802AndExists) {
  Store *s = fresh();
  std::string pad(300, 'x');
  // Equal keys spread over several leaves, between other keys.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(insert(s, be_key((uint64_t)(i % 3)) + pad, i + 1), 0);
  int before = btlet_get_irow_num(s);
  // The first row of the second leaf: deleting it leaves a dead row.
  auto img = bt_blk_image(s, 1);
  int16_t leaf2 = blk_next((const Block *)img.data());
  ASSERT_GT(leaf2, 1);
  auto img2 = bt_blk_image(s, leaf2);
  int len = 0;
  const uint8_t *r0 = blk_get_tup((const Block *)img2.data(), 0, &len);
  std::string k0((const char *)r0 + 12, (size_t)(len - 12));
  int64_t p0 = bt_lrow_pos(r0);
  int slots = blk_slot_num((const Block *)img2.data());

  struct Case {
    const char *id;
    std::string key;
    int64_t pos;
    int want;
  };
  std::string k2 = be_key(2) + pad;
  const Case cases[] = {
      {"slot 0 of a later leaf", k0, p0, 0},
      {"same again", k0, p0, 802},
      {"last equal row, in a later leaf", k2, 198, 0},
      {"a middle row", be_key(1) + pad, 2, 0},
      {"key present, other position", be_key(1) + pad, 3, 802},
      {"key absent", be_key(9) + pad, 1, 802},
      {"key below every row", std::string("\x00", 1), 1, 802},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(exists(s, c.key, c.pos), c.want == 0 ? 1 : 0);
    EXPECT_EQ(del(s, c.key, c.pos), c.want);
    EXPECT_EQ(exists(s, c.key, c.pos), 0);
    EXPECT_EQ(held_latches(), 0);
  }
  // The dead row keeps its key and its slot; the others are gone.
  img2 = bt_blk_image(s, leaf2);
  EXPECT_EQ(blk_slot_num((const Block *)img2.data()), slots);
  r0 = blk_get_tup((const Block *)img2.data(), 0, &len);
  EXPECT_EQ(bt_lrow_pos(r0), -1);
  EXPECT_EQ(std::string((const char *)r0 + 12, (size_t)(len - 12)), k0);
  EXPECT_EQ(btlet_get_irow_num(s), before - 2);
  EXPECT_EQ(btlet_check_irows(s), 200 - 3);
  int live = 0;
  EXPECT_EQ(check(s, &live), "");
  EXPECT_EQ(live, 197);
}

TEST_F(BtRowOp, DeleteOnCopy_Answers1132) {
  Store *s = fresh();
  ASSERT_EQ(insert(s, "k", 1), 0);
  set_state_bits(s, STO_MIRROR);
  EXPECT_EQ(del(s, "k", 1), 1132);
  set_state_bits(s, STO_MAJOR);
  EXPECT_EQ(exists(s, "k", 1), 1);
}

// The check reports a row below its predecessor and a length field that
// disagrees with the slot; equal keys are no fault.
TEST_F(BtRowOp, OrderCheck_ReportsOrderAndLengthFaults) {
  Store *s = fresh();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(insert(s, be_key((uint64_t)i / 2), i + 1), 0);
  int live = 0;
  EXPECT_EQ(check(s, &live), "");
  Buffer *b = lock_space_buff(s->space_id, (uint32_t)(s->chunk_no * blks_per_chunk() + 1), 2, 0);
  int len = 0;
  // Slot 4 holds key 1 (third row): make it key 0 after key 1.
  auto *r = const_cast<uint8_t *>(blk_get_tup(b->data, 4, &len));
  r[12 + 7] = 0;
  r[12 + 6] = 0;
  // Slot 5: a length field that the slot does not match.
  auto *r5 = const_cast<uint8_t *>(blk_get_tup(b->data, 5, &len));
  bt_wr16(r5, 8, (int16_t)(len - 1));
  unlock_buff(b, 1, true);
  std::string out = check(s, &live);
  EXPECT_EQ(live, 5);
  EXPECT_NE(out.find("Btree order error: btlet=77,blk_no=1,row_no=4\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("irow_len not match(19,20),gsto_no:77,sto_no:" + std::to_string(s->store_no) +
                     ",blk_no:1,row_no:5\r\n"),
            std::string::npos)
      << out;
}

}  // namespace
