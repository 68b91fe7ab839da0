// A copy kept in step with its major by the heap appliers: every change of
// the major (inserts filling blocks, a row continued over new blocks,
// deletes, partial updates, replaces growing into a chain) replayed on a
// mirror store through the sync door gives the same rows, the copy making
// and logging its blocks; a store that is no mirror takes nothing; a
// missing row raises 20; the no-undo flag; imports count without row redo.
#include <gtest/gtest.h>

#include "base/err.h"
#include "storage/heap/heap_copy.h"
#include "storage/heap/heap_sync_if.h"
#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

constexpr uint16_t XHEAP_BLK = 19, XINSERT = 22;

Store *copy_store = nullptr;

TransCtl *cur_trans() { return curr_thd->sto->curr_trans; }

// A door that hands every change straight to the copy's applier.
HeapSyncIf forward_door() {
  HeapSyncIf d{};
  d.insert = [](Store *, int16_t b, int16_t s, const uint8_t *row, int len, int flags, bool) {
    on_sync_insert_heap(copy_store, b, s, row, len, cur_trans()->cmd_no, flags);
  };
  d.insert_ov = [](Store *, int16_t b, int16_t s, const uint8_t *p, int len, bool) {
    on_sync_insert_heap_ov(copy_store, b, s, p, len);
  };
  d.import = [](Store *, int16_t b, int16_t s, const uint8_t *row, int len, int f) {
    on_sync_import_heap(copy_store, b, s, row, len, f);
  };
  d.import_ov = [](Store *, int16_t b, int16_t s, const uint8_t *p, int len, int f) {
    on_sync_import_heap_ov(copy_store, b, s, p, len, f);
  };
  d.del = [](Store *, int16_t b, int16_t s, int f) { on_sync_delete_heap_row(copy_store, b, s, cur_trans()->cmd_no, f); };
  d.update = [](Store *, int16_t b, int16_t s, Record *rec, int f) {
    on_sync_part_update(copy_store, b, s, rec, cur_trans()->cmd_no, f);
  };
  d.replace = [](Store *, int16_t b, int16_t s, const uint8_t *row, int len, int f) {
    on_sync_replace_row(copy_store, b, s, row, len, cur_trans()->cmd_no, f);
  };
  return d;
}

class HeapCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    major_ = env_.new_store(STO_MAJOR, 700);
    copy_store = env_.new_store(STO_MIRROR, 700);
    major_->copy_flags = STO_MIRROR;   // slot 1 served
    set_heap_sync_if(forward_door());
  }
  void TearDown() override {
    set_heap_sync_if(HeapSyncIf{});
    copy_store = nullptr;
  }
  // Every slot of the major's blocks reads the same on the copy (the undo
  // address aside: each copy registers its own items).
  void expect_same_rows() {
    ASSERT_EQ(copy_store->hot_blk_no, major_->hot_blk_no);
    for (int b = 0; b <= major_->hot_blk_no; ++b) {
      auto mb = blk_image(major_, b), cb = blk_image(copy_store, b);
      int n = blk_slot_num((const Block *)mb.data());
      ASSERT_EQ(n, blk_slot_num((const Block *)cb.data())) << "block " << b;
      for (int s = 0; s < n; ++s) {
        auto m = whole_row(major_, b, s), c = whole_row(copy_store, b, s);
        ASSERT_EQ(m.size(), c.size()) << b << "/" << s;
        if (m.size() > 8) {
          EXPECT_TRUE(std::equal(m.begin() + 8, m.end(), c.begin() + 8)) << b << "/" << s;
        }
      }
    }
    EXPECT_EQ(curr_thd->latch_num, 0);
  }

  HeapEnv env_;
  Store *major_ = nullptr;
};

}  // namespace

TEST_F(HeapCopy, ChangesReplayedGiveTheSameRows) {
  size_t from = redo_log().size();
  std::vector<int64_t> pos;
  for (int i = 0; i < 30; ++i) pos.push_back(put(major_, {Col{std::string(300, (char)('a' + i % 26))}, Col{"k"}}));
  int64_t longp = put(major_, {Col{std::string(20000, 'L')}});   // continued over new blocks
  ASSERT_GE(major_->hot_blk_no, 2);
  EXPECT_GE(env_.kinds(XHEAP_BLK, from), 2 * (major_->hot_blk_no + 1)) << "each copy logs the blocks it makes";
  ASSERT_EQ(delete_heap_row(major_, pos_blk(pos[3]), pos_slot(pos[3]), 0), 0);
  Rec part(blank(2));
  part.change(1, Col{"z"});
  ASSERT_EQ(update_heap_row(major_, pos_blk(pos[5]), pos_slot(pos[5]), &part.rec, HF_PARTIAL), 0);
  Rec grow(blank(2));
  grow.change(0, Col{std::string(7000, 'G')});   // outgrows its block: a chain
  ASSERT_EQ(update_heap_row(major_, pos_blk(pos[7]), pos_slot(pos[7]), &grow.rec, 0), 0);
  Rec shrink(blank(1));
  shrink.change(0, Col{"short"});
  ASSERT_EQ(update_heap_row(major_, pos_blk(longp), pos_slot(longp), &shrink.rec, 0), 0);
  expect_same_rows();
  auto del = slot_bytes(copy_store, pos_blk(pos[3]), pos_slot(pos[3]));
  EXPECT_TRUE(del[ROW_HEAD_LEN] & ROW_DELETED);
  EXPECT_EQ(writer_of(del), env_.tid());
}

TEST_F(HeapCopy, NotAMirrorTakesNothing) {
  for (int state : {STO_MAJOR, STO_DROPPED}) {
    set_store_state(copy_store->store_no, state);
    Row *r = row_of_len(40);
    int len = heap_stored_len(r);
    EXPECT_EQ(on_sync_insert_heap(copy_store, 0, 0, (const uint8_t *)r, len, 1, 0), 0);
    EXPECT_EQ(on_sync_delete_heap_row(copy_store, 0, 0, 1, 0), 0);
    EXPECT_EQ(on_sync_import_heap(copy_store, 0, 0, (const uint8_t *)r, len, 0), state);
    EXPECT_EQ(on_sync_import_heap_ov(copy_store, 0, 0, (const uint8_t *)r, len, 0), state);
    EXPECT_EQ(copy_store->hot_blk_no, -1) << state;
    EXPECT_EQ(copy_store->row_num, 0);
  }
}

TEST_F(HeapCopy, MissingRowRaises20) {
  put(major_, {Col{"one"}});
  Rec r(blank(1));
  r.change(0, Col{"x"});
  std::vector<uint8_t> img(64, 0);
  auto raised = [&](auto fn) {
    try {
      fn();
    } catch (ZMEx &e) {
      clear_error();
      return e.no;
    }
    return 0;
  };
  EXPECT_EQ(raised([&] { on_sync_delete_heap_row(copy_store, 0, 5, 1, 0); }), 20);
  EXPECT_EQ(raised([&] { on_sync_part_update(copy_store, 0, 5, &r.rec, 1, 0); }), 20);
  EXPECT_EQ(raised([&] { on_sync_replace_row(copy_store, 0, 5, img.data(), 40, 1, 0); }), 20);
  EXPECT_EQ(curr_thd->latch_num, 0) << "the block is let go first";
}

TEST_F(HeapCopy, NoUndoFlagAndImports) {
  int64_t p = put(major_, {Col{"abc"}});
  int64_t last = env_.trans()->last_undo_pos;
  Rec r(blank(1));
  r.change(0, Col{"replaced"});
  ASSERT_EQ(update_heap_row(major_, pos_blk(p), pos_slot(p), &r.rec, HF_NO_UNDO), 0);
  EXPECT_EQ(undo_of(whole_row(copy_store, pos_blk(p), pos_slot(p))), -1);
  EXPECT_EQ(env_.trans()->last_undo_pos, last);
  size_t from = redo_log().size();
  int rows = copy_store->row_num;
  ROWID id{};
  ASSERT_EQ(import_heap_row(major_, row_of_len(50), 0, id, 0), 0);
  EXPECT_EQ(copy_store->row_num, rows + 1);
  EXPECT_EQ(env_.kinds(XINSERT, from), 0) << "an import logs no row";
  expect_same_rows();
}
