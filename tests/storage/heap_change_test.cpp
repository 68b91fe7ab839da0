// Heap row delete, update and replace: 802 on the second delete with the
// first deleter's stamp kept, partial updates in place (zero tail, NULL),
// slots that never shrink, an overflow tail when a row outgrows its block,
// continued rows keeping their chain, the no-undo flag and 1132.
#include <gtest/gtest.h>

#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

// The uncompressed image of cols as the builder makes it.
std::vector<uint8_t> image_of(const std::vector<Col> &cols) {
  Row *r = make_row(cols);
  return std::vector<uint8_t>((uint8_t *)r, (uint8_t *)r + row_len(r));
}

// Field i of a row image as text, or "NULL".
std::string field(const std::vector<uint8_t> &row, int i) {
  const uint8_t *d = nullptr;
  int len = 0;
  if (!srow_field(row.data() + ROW_HEAD_LEN, i, &d, &len)) return "NULL";
  return std::string((const char *)d, (size_t)len);
}

}  // namespace

TEST(HeapChange, DeleteTwiceReturns802AndKeepsTheFirstStamp) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{"abc"}});
  int64_t undo_before = env.trans()->last_undo_pos;
  ASSERT_EQ(delete_heap_row(s, pos_blk(p), pos_slot(p), 0), 0);
  auto row = slot_bytes(s, 0, 0);
  EXPECT_TRUE(row[ROW_HEAD_LEN] & ROW_DELETED);
  EXPECT_EQ(writer_of(row), env.tid());
  EXPECT_EQ(undo_of(row), env.trans()->last_undo_pos);
  EXPECT_NE(undo_of(row), undo_before);
  // A later transaction tries again: 802, the first deleter's stamp stays.
  env.trans()->tid = 1234;
  EXPECT_EQ(delete_heap_row(s, pos_blk(p), pos_slot(p), 0), HEAP_NO_ROW);
  EXPECT_EQ(slot_bytes(s, 0, 0), row);
  // No such slot, and a slot holding a continuation piece: 802 as well.
  EXPECT_EQ(delete_heap_row(s, 0, 9, 0), HEAP_NO_ROW);
  int64_t q = put(s, {Col{std::string(20000, 'q')}});
  ASSERT_EQ(pos_blk(q), 0);
  EXPECT_EQ(delete_heap_row(s, 1, 0, 0), HEAP_NO_ROW);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(HeapChange, PartialUpdateInPlace) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{"12345678"}, Col{"abc"}, Col{"zz"}});
  auto before = slot_bytes(s, 0, 0);
  Rec r(blank(3));
  r.change(0, Col{"99"});        // shorter: zero bytes behind it
  r.change(2, null_col());       // NULL: the bit, the bytes stay
  ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, HF_PARTIAL), 0);
  auto after = slot_bytes(s, 0, 0);
  ASSERT_EQ(after.size(), before.size()) << "length and offsets never change";
  EXPECT_EQ(field(after, 0), std::string("99\0\0\0\0\0\0", 8));
  EXPECT_EQ(field(after, 1), "abc");
  EXPECT_EQ(field(after, 2), "NULL");
  EXPECT_EQ(undo_of(after), env.trans()->last_undo_pos);
  EXPECT_EQ(env.kinds(25), 1);
  // A value longer than the field is cut to its stored length.
  Rec r2(blank(3));
  r2.change(1, Col{"ABCDEFG"});
  r2.change(2, Col{"yy"});
  ASSERT_EQ(update_heap_row(s, 0, 0, &r2.rec, HF_PARTIAL), 0);
  after = slot_bytes(s, 0, 0);
  EXPECT_EQ(field(after, 1), "ABC");
  EXPECT_EQ(field(after, 2), "yy");
  // Without flag bit 0 the same change replaces the whole image.
  Rec r3(blank(3));
  r3.change(1, Col{"a much longer value"});
  ASSERT_EQ(update_heap_row(s, 0, 0, &r3.rec, 0), 0);
  auto whole = whole_row(s, 0, 0);
  EXPECT_EQ(field(whole, 0), std::string("99\0\0\0\0\0\0", 8));
  EXPECT_EQ(field(whole, 1), "a much longer value");
  EXPECT_EQ(field(whole, 2), "yy");
  EXPECT_EQ(env.kinds(24), 1);
}

TEST(HeapChange, ReplaceKeepsTheSlotLength) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{std::string(277, 'a')}});
  put(s, {Col{"behind"}});
  ASSERT_EQ(slot_bytes(s, 0, 0).size(), 300u);
  Rec shrink(blank(1));
  shrink.change(0, Col{std::string(78, 'b')});
  ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &shrink.rec, 0), 0);
  EXPECT_EQ(slot_bytes(s, 0, 0).size(), 300u) << "a slot never shrinks";
  EXPECT_EQ(whole_row(s, 0, 0).size(), 100u);
  uint16_t free_before = blk_free_size((const Block *)blk_image(s, 0).data());
  Rec grow(blank(1));
  grow.change(0, Col{std::string(277, 'c')});
  ASSERT_EQ(update_heap_row(s, 0, 0, &grow.rec, 0), 0);
  EXPECT_EQ(blk_free_size((const Block *)blk_image(s, 0).data()), free_before) << "no free space needed";
  EXPECT_TRUE(field(whole_row(s, 0, 0), 0) == std::string(277, 'c'));
  EXPECT_EQ(field(whole_row(s, 0, 1), 0), "behind");
  // Flags bit 1: the row's undo address becomes -1, nothing registered.
  int64_t last = env.trans()->last_undo_pos;
  Rec again(blank(1));
  again.change(0, Col{"d"});
  ASSERT_EQ(update_heap_row(s, 0, 0, &again.rec, HF_NO_UNDO), 0);
  EXPECT_EQ(undo_of(whole_row(s, 0, 0)), -1);
  EXPECT_EQ(env.trans()->last_undo_pos, last);
}

TEST(HeapChange, GrowingBeyondTheBlockMovesTheTailToAChain) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{std::string(300, 'a')}, Col{"x"}});
  // Fill the rest of the block so that the row cannot grow in place.
  while (true) {
    ROWID id{};
    ASSERT_EQ(insert_heap_row(s, row_of_len(1000), 0, id, 0), 0);
    if (pos_blk(id.pos) != 0) break;
  }
  int L = (int)slot_bytes(s, 0, 0).size();
  uint16_t F = blk_free_size((const Block *)blk_image(s, 0).data());
  std::vector<Col> big = {Col{std::string(3000, 'b')}, Col{"y"}};
  ASSERT_GT((int)image_of(big).size(), L + F - 4);
  Rec r(blank(2));
  r.change(0, big[0]);
  r.change(1, big[1]);
  ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, 0), 0);
  auto first = slot_bytes(s, 0, 0);
  EXPECT_EQ((int)first.size(), L) << "the first piece keeps exactly the slot's length";
  EXPECT_TRUE(first[ROW_HEAD_LEN] & ROW_CONTINUED);
  auto whole = whole_row(s, 0, 0);
  EXPECT_TRUE(field(whole, 0) == std::string(3000, 'b'));
  EXPECT_EQ(field(whole, 1), "y");
  EXPECT_EQ(writer_of(whole), env.tid());
  // Shorter again, no longer than L - 8: the chain and the flag stay.
  int64_t next;
  memcpy(&next, first.data() + L - 8, 8);
  Rec small(blank(2));
  small.change(0, Col{"tiny"});
  ASSERT_EQ(update_heap_row(s, 0, 0, &small.rec, 0), 0);
  auto now = slot_bytes(s, 0, 0);
  EXPECT_TRUE(now[ROW_HEAD_LEN] & ROW_CONTINUED);
  int64_t next2;
  memcpy(&next2, now.data() + L - 8, 8);
  EXPECT_EQ(next2, next);
  EXPECT_EQ(field(whole_row(s, 0, 0), 0), "tiny");
  // Growing once more rewrites the existing chain.
  Rec big2(blank(2));
  big2.change(0, Col{std::string(5000, 'e')});
  ASSERT_EQ(update_heap_row(s, 0, 0, &big2.rec, 0), 0);
  EXPECT_TRUE(field(whole_row(s, 0, 0), 0) == std::string(5000, 'e'));
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(HeapChange, PartialFlagOnAContinuedRowReplacesTheImage) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{std::string(12000, 'a')}, Col{"k"}});
  ASSERT_TRUE(slot_bytes(s, 0, 0)[ROW_HEAD_LEN] & ROW_CONTINUED);
  Rec r(blank(2));
  r.change(1, Col{"K"});
  ASSERT_EQ(update_heap_row(s, pos_blk(p), pos_slot(p), &r.rec, HF_PARTIAL), 0);
  EXPECT_EQ(env.kinds(25), 0);
  EXPECT_EQ(env.kinds(24), 1);
  auto whole = whole_row(s, 0, 0);
  EXPECT_TRUE(field(whole, 0) == std::string(12000, 'a'));
  EXPECT_EQ(field(whole, 1), "K");
}

TEST(HeapChange, NotTheMajorCopy) {
  HeapEnv env;
  Store *s = env.new_store(STO_MIRROR);
  Rec r(blank(1));
  r.change(0, Col{"v"});
  EXPECT_EQ(delete_heap_row(s, 0, 0, 0), HEAP_NOT_MAJOR);
  EXPECT_EQ(update_heap_row(s, 0, 0, &r.rec, HF_PARTIAL), HEAP_NOT_MAJOR);
  EXPECT_EQ(s->hot_blk_no, -1);
}
