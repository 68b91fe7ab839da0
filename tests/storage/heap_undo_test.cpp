// Heap undo items: each change taken back through the undo dispatcher
// restores the row's exact bytes (delete, partial update with NULL, an
// update of no fields, a shrinking replace, a replace that moved the tail
// into a chain); a rolled-back insert stays as a row deleted by
// transaction 1 and later inserts take new slots; the appliers' own redo
// records replay without changing anything more.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

int64_t put(Store *s, const std::vector<Col> &cols) {
  ROWID id{};
  Row *r = make_row(cols);
  EXPECT_EQ(insert_heap_row(s, r, 0, id, 0), 0);
  return id.pos;
}

std::vector<Col> blank(int n) { return std::vector<Col>((size_t)n, null_col()); }

uint32_t last_item_len(TransCtl *t) {
  int64_t pos = t->last_undo_pos;
  uint32_t len = 0;
  read_undo_item(pos, t->tid, &len);
  return len;
}

}  // namespace

TEST(HeapUndo, RolledBackInsertStaysDeletedByTransactionOne) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{"gone"}});
  auto row = slot_bytes(s, 0, 0);
  EXPECT_EQ(last_item_len(env.trans()), 44u);
  undo_last(env.trans());
  auto after = slot_bytes(s, 0, 0);
  ASSERT_EQ(after.size(), row.size());
  EXPECT_TRUE(after[ROW_HEAD_LEN] & ROW_DELETED);
  EXPECT_EQ(writer_of(after), 1u);
  EXPECT_TRUE(std::equal(after.begin() + 14, after.begin() + 17, row.begin() + 14)) << "lid bytes stay";
  EXPECT_EQ(undo_of(after), undo_of(row));
  int64_t q = put(s, {Col{"next"}});
  EXPECT_EQ(pos_slot(q), pos_slot(p) + 1);
}

TEST(HeapUndo, ChangesTakenBackRestoreExactBytes) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{"12345678"}, Col{"abc"}, Col{std::string(300, 'z')}});
  put(s, {Col{"neighbour"}});
  struct Step {
    const char *name;
    std::function<void()> change;
    uint32_t item_len;
  };
  int16_t b = pos_blk(p), sl = pos_slot(p);
  std::vector<Step> steps = {
      {"delete", [&] { ASSERT_EQ(delete_heap_row(s, b, sl, 0), 0); }, 60},
      {"partial update with NULL",
       [&] {
         Rec r(blank(3));
         r.change(0, Col{"9"});
         r.change(1, null_col());
         ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, HF_PARTIAL), 0);
       },
       72 + 8 + 8 + 3},
      {"update of no field",
       [&] {
         Rec r(blank(3));
         ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, HF_PARTIAL), 0);
       },
       72},
      {"shrinking replace",
       [&] {
         Rec r(blank(3));
         r.change(2, Col{"short"});
         ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, 0), 0);
       },
       0},
  };
  for (Step &st : steps) {
    auto before = slot_bytes(s, b, sl);
    auto other = slot_bytes(s, 0, 1);
    st.change();
    if (st.item_len) {
      EXPECT_EQ(last_item_len(env.trans()), st.item_len) << st.name;
    }
    EXPECT_NE(slot_bytes(s, b, sl), before) << st.name;
    undo_last(env.trans());
    EXPECT_EQ(slot_bytes(s, b, sl), before) << st.name;
    EXPECT_EQ(slot_bytes(s, 0, 1), other) << st.name;
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
  // The appliers' redo records: replayed again, they change nothing.
  std::vector<std::vector<uint8_t>> blks = {blk_image(s, 0)};
  env.replay();
  EXPECT_TRUE(blk_image(s, 0) == blks[0]);
}

TEST(HeapUndo, ReplaceWithATailTakenBack) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put(s, {Col{std::string(200, 'a')}, Col{"x"}});
  while (true) {
    ROWID id{};
    ASSERT_EQ(insert_heap_row(s, row_of_len(1000), 0, id, 0), 0);
    if (pos_blk(id.pos) != 0) break;
  }
  int16_t b = pos_blk(p), sl = pos_slot(p);
  auto before = slot_bytes(s, b, sl);
  Rec r(blank(2));
  r.change(0, Col{std::string(4000, 'b')});
  ASSERT_EQ(update_heap_row(s, b, sl, &r.rec, 0), 0);
  auto grown = slot_bytes(s, b, sl);
  ASSERT_TRUE(grown[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_EQ(last_item_len(env.trans()), before.size() + 52);
  undo_last(env.trans());
  // The before image is back in the first piece; the slot keeps its chain
  // and the continued flag, readers take the image's own length.
  auto now = slot_bytes(s, b, sl);
  ASSERT_EQ(now.size(), grown.size());
  EXPECT_TRUE(now[ROW_HEAD_LEN] & ROW_CONTINUED);
  EXPECT_TRUE(std::equal(now.end() - 8, now.end(), grown.end() - 8)) << "next position kept";
  auto want = before;
  want[ROW_HEAD_LEN] |= ROW_CONTINUED;
  EXPECT_TRUE(std::equal(want.begin(), want.end() - 8, now.begin())) << "slot length - 8 bytes in the row";
  EXPECT_EQ(whole_row(s, b, sl), want) << "the rest in the chain";
  // A second change of the same row, longer than the first piece, and its
  // undo: the before image's tail goes back into the chain.
  auto before2 = whole_row(s, b, sl);
  Rec r2(blank(2));
  r2.change(0, Col{std::string(6000, 'c')});
  ASSERT_EQ(update_heap_row(s, b, sl, &r2.rec, 0), 0);
  Rec r3(blank(2));
  r3.change(0, Col{std::string(7000, 'd')});
  ASSERT_EQ(update_heap_row(s, b, sl, &r3.rec, 0), 0);
  undo_last(env.trans());
  auto back = whole_row(s, b, sl);
  ASSERT_EQ(back.size(), 18u + 2 + 1 + 4 + 6000 + 1);
  EXPECT_EQ(back[5000], 'c');
  EXPECT_EQ(curr_thd->latch_num, 0);
  (void)before2;
}
