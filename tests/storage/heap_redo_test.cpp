// Heap redo records: a workload's records replayed over blocks lost in a
// crash rebuild them byte for byte and a second replay changes nothing;
// replay over blocks that reached disk changes nothing; a bulk-imported
// block that reached disk survives the replay of its XHeapBlk while a
// stale block of an earlier use of the chunk is formatted anew; and the
// rules of single kinds (block type, m = 0, undel, vacuum bound).
#include <gtest/gtest.h>

#include "storage/store/import_mark.h"
#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

std::vector<std::vector<uint8_t>> store_blocks(const Store *s) {
  std::vector<std::vector<uint8_t>> v;
  for (int b = 0; b <= s->hot_blk_no; ++b) v.push_back(blk_image(s, b));
  return v;
}

// The crash: every block of the store as it was before anything reached
// disk (zero), the store record back at its start.
void lose_blocks(Store *s, int nblks) {
  for (int b = 0; b < nblks; ++b) {
    Buffer *buf = lock_store_buff(s, b, 2);
    memset(buf->data, 0, (size_t)g_blk_size);
    unlock_buff(buf, 1, true);
  }
  s->hot_blk_no = -1;
  s->lsn = 1;
}

// XHeapMkDel carries no undo address: after a replay a deleted row keeps
// the one it had before the delete (rollback takes the delete's item from
// the transaction's chain, not from the row). Blank it in both images.
std::vector<std::vector<uint8_t>> mask_deleted_undo(std::vector<std::vector<uint8_t>> blks) {
  for (auto &img : blks) {
    Block *b = (Block *)img.data();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      uint8_t *r = (uint8_t *)blk_get_tup(b, i, &len);
      if (r && (r[ROW_HEAD_LEN] & ROW_DELETED)) memset(r, 0, 8);
    }
  }
  return blks;
}

int64_t put_len(Store *s, int data, int flags = 0) {
  ROWID id{};
  EXPECT_EQ(insert_heap_row(s, row_of_len(data), 0, id, flags), 0);
  return id.pos;
}

std::vector<uint8_t> rec19(uint32_t store, int16_t blk, uint32_t stamp) {
  std::vector<uint8_t> r(24, 0);
  redo_set_kind(r.data(), 19);
  memcpy(r.data() + 4, &stamp, 4);
  memcpy(r.data() + 16, &store, 4);
  memcpy(r.data() + 20, &blk, 2);
  return r;
}

}  // namespace

TEST(HeapRedo, CrashReplayRebuildsTheBlocksByteForByte) {
  HeapEnv env;
  Store *s = env.new_store();
  std::vector<int64_t> pos;
  for (int i = 0; i < 40; ++i) pos.push_back(put_len(s, 50 + 37 * i));
  pos.push_back(put_len(s, 20000));  // continued over new blocks
  for (int i = 0; i < 40; i += 3) ASSERT_EQ(delete_heap_row(s, pos_blk(pos[i]), pos_slot(pos[i]), 0), 0);
  for (int i = 1; i < 40; i += 4) {
    Rec r({null_col()});
    r.change(0, Col{"new value"});
    ASSERT_EQ(update_heap_row(s, pos_blk(pos[i]), pos_slot(pos[i]), &r.rec, HF_PARTIAL), 0);
  }
  for (int i = 2; i < 40; i += 5) {
    Rec r({null_col()});
    r.change(0, Col{std::string((size_t)(10 + i), 'w')});
    ASSERT_EQ(update_heap_row(s, pos_blk(pos[i]), pos_slot(pos[i]), &r.rec, 0), 0);
  }
  auto live = store_blocks(s);
  uint64_t lsn = s->lsn;
  int16_t hot = s->hot_blk_no;
  // Over the blocks as they are (all reached disk): nothing changes.
  env.replay();
  EXPECT_EQ(store_blocks(s), live);
  EXPECT_EQ(s->lsn, lsn);
  // Over lost blocks: rebuilt exactly, twice.
  lose_blocks(s, hot + 1);
  env.replay();
  EXPECT_EQ(s->hot_blk_no, hot);
  EXPECT_EQ(s->lsn, lsn);
  auto replayed = mask_deleted_undo(store_blocks(s));
  live = mask_deleted_undo(live);
  ASSERT_EQ(replayed.size(), live.size());
  for (size_t b = 0; b < live.size(); ++b) {
    size_t off = 0;
    while (off < live[b].size() && replayed[b][off] == live[b][off]) ++off;
    EXPECT_EQ(off, live[b].size()) << "block " << b << " differs first at " << off;
  }
  env.replay();
  EXPECT_TRUE(mask_deleted_undo(store_blocks(s)) == live);
}

TEST(HeapRedo, ImportedBlockOnDiskSurvivesTheReplayOfItsFormat) {
  HeapEnv env;
  Store *s = env.new_store();
  ROWID id{};
  for (int i = 0; i < 30; ++i) ASSERT_EQ(import_heap_row(s, row_of_len(300 + i), 0, id, 0), 0);
  ASSERT_EQ(import_heap_row(s, row_of_len(15000), 0, id, 0), 0);
  ASSERT_GE(s->hot_blk_no, 2);
  EXPECT_EQ(env.kinds(22) + env.kinds(23), 0) << "no row redo";
  EXPECT_EQ(env.kinds(19), s->hot_blk_no + 1);
  auto loaded = store_blocks(s);
  int rows = blk_slot_num((const Block *)loaded[0].data());
  ASSERT_GT(rows, 20);
  // The crash came after the blocks reached disk: replaying their formats
  // keeps every imported row.
  env.replay();
  EXPECT_TRUE(store_blocks(s) == loaded);
  env.replay();
  EXPECT_TRUE(store_blocks(s) == loaded);
  // A block holding rows of an earlier use of the chunk carries another
  // record's stamp: it is formatted anew.
  auto rec = rec19(s->store_no, 0, 0xABCDEF);
  ASSERT_TRUE(do_redo_item(rec.data()));
  auto img = blk_image(s, 0);
  const Block *b = (const Block *)img.data();
  EXPECT_EQ(blk_slot_num(b), 0);
  EXPECT_EQ(blk_free_size(b), g_blk_size - 24);
  EXPECT_EQ(blk_version(b), 0u);
  EXPECT_EQ(blk_next(b), -2);
  EXPECT_EQ(s->hot_blk_no, 0);
  // And that record, replayed again, keeps what it made.
  ASSERT_EQ(import_heap_row(s, row_of_len(10), 0, id, HF_LOCAL), 0);
  auto once = blk_image(s, 0);
  ASSERT_TRUE(do_redo_item(rec.data()));
  EXPECT_TRUE(blk_image(s, 0) == once);
}

TEST(HeapRedo, RulesOfSingleKinds) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t p = put_len(s, 40);
  size_t mark = redo_log().size();
  // An insert record for a block that is no longer a heap block: skipped,
  // the store's counter still rises.
  {
    Buffer *b = lock_store_buff(s, 0, 2);
    set_blk_type(b->data, 2);
    unlock_buff(b, 1, true);
    uint8_t img[40] = {1, 2, 3};
    std::vector<uint8_t> rec(72, 0);
    redo_set_kind(rec.data(), 22);
    uint64_t v = s->lsn + 5;
    memcpy(rec.data() + 8, &v, 8);
    memcpy(rec.data() + 16, &s->store_no, 4);
    uint16_t n = 40;
    memcpy(rec.data() + 24, &n, 2);
    memcpy(rec.data() + 26, img, 40);
    auto before = blk_image(s, 0);
    ASSERT_TRUE(do_redo_item(rec.data()));
    EXPECT_EQ(s->lsn, v);
    auto after = blk_image(s, 0);
    EXPECT_EQ(blk_slot_num((const Block *)after.data()), 1);
    Buffer *b2 = lock_store_buff(s, 0, 2);
    set_blk_type(b2->data, 1);
    unlock_buff(b2, 1, true);
  }
  // An insert record naming a slot other than the block's next: the
  // replay stops with 329 and leaves the block alone, never placing the row
  // at another slot than its ROWID names (it used to, and reported success).
  for (int16_t slot : {0, 3}) {
    uint8_t img[40] = {1, 2, 3};
    std::vector<uint8_t> rec(72, 0);
    redo_set_kind(rec.data(), 22);
    uint64_t v = s->lsn + 5;
    memcpy(rec.data() + 8, &v, 8);
    memcpy(rec.data() + 16, &s->store_no, 4);
    memcpy(rec.data() + 22, &slot, 2);
    uint16_t n = 40;
    memcpy(rec.data() + 24, &n, 2);
    memcpy(rec.data() + 26, img, 40);
    auto before = blk_image(s, 0);
    int err = 0;
    try {
      do_redo_item(rec.data());
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, 329) << slot;
    EXPECT_EQ(curr_thd->latch_num, 0) << slot;
    EXPECT_EQ(blk_image(s, 0), before) << slot;
  }
  // XPartUpdate with m = 0: result 0, nothing changed, not even the lsn.
  {
    std::vector<uint8_t> rec(56, 0);
    redo_set_kind(rec.data(), 25);
    uint64_t v = s->lsn + 10;
    memcpy(rec.data() + 8, &v, 8);
    memcpy(rec.data() + 16, &s->store_no, 4);
    uint64_t lsn = s->lsn;
    auto before = blk_image(s, 0);
    EXPECT_EQ(redo_part_update(rec.data()), 0);
    EXPECT_EQ(s->lsn, lsn);
    EXPECT_EQ(blk_image(s, 0), before);
  }
  // XHeapUnDel restores the writer and keeps the undo address the delete
  // wrote.
  ASSERT_EQ(delete_heap_row(s, pos_blk(p), pos_slot(p), 0), 0);
  auto deleted = slot_bytes(s, 0, 0);
  uint64_t v = s->lsn + 1;
  xlog_reg_heap_undel(v, s->store_no, 0, 0, 77);
  env.replay(redo_log().size() - 1);
  auto undel = slot_bytes(s, 0, 0);
  EXPECT_FALSE(undel[ROW_HEAD_LEN] & ROW_DELETED);
  EXPECT_EQ(writer_of(undel), 77u);
  EXPECT_EQ(undel[16], 77);
  EXPECT_EQ(undo_of(undel), undo_of(deleted));
  // XVacuumBlk: a deleted row of writer 5 goes with bound 6, stays with 5.
  auto vacuum = [&](uint64_t bound) {
    std::vector<uint8_t> rec(32, 0);
    redo_set_kind(rec.data(), 78);
    uint64_t ver = s->lsn + 1;
    memcpy(rec.data() + 8, &ver, 8);
    memcpy(rec.data() + 16, &s->store_no, 4);
    memcpy(rec.data() + 24, &bound, 8);
    ASSERT_TRUE(do_redo_item(rec.data()));
  };
  uint64_t ver = s->lsn + 1;
  xlog_reg_heap_mkdel(ver, s->store_no, 0, 0, 5, 0);
  env.replay(redo_log().size() - 1);
  ASSERT_EQ(writer_of(slot_bytes(s, 0, 0)), 5u);
  vacuum(5);
  EXPECT_FALSE(slot_bytes(s, 0, 0).empty());
  vacuum(6);
  EXPECT_TRUE(slot_bytes(s, 0, 0).empty());
  auto img = blk_image(s, 0);
  EXPECT_EQ(blk_slot_num((const Block *)img.data()), 1) << "the slot count stays";
  EXPECT_TRUE(blk_slot_word((const Block *)img.data(), 0) & SLOT_EMPTY);
  // A record of a store that does not exist here: 0.
  auto rec = rec19(0x00FF0000, 0, 1);
  EXPECT_EQ(redo_new_heap_blk(rec.data()), 0);
  (void)mark;
}

// Rows imported (no row redo) behind a logged insert, and a crash before
// the block reached disk: a logged insert placed behind the imported rows
// would replay at another slot than its position names (329). So while the
// store is marked as imported into, an ordinary insert is refused as by a
// full store, leaving block and log alone, and the replay finds the
// logged row where its position says.
TEST(HeapRedo, LoggedInsertsKeepOutOfAStoreBeingImportedInto) {
  HeapEnv env;
  Store *s = env.new_store();
  int64_t a = put_len(s, 40);
  auto want_a = whole_row(s, pos_blk(a), pos_slot(a));
  ROWID id{};
  {
    ImportMarks marks;
    marks.add(s->gsto_no);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(import_heap_row(s, row_of_len(60 + i), 0, id, 0), 0);
    auto before = blk_image(s, pos_blk(a));
    size_t logged = redo_log().size();
    EXPECT_EQ(insert_heap_row(s, row_of_len(80), 0, id, 0), HEAP_FULL);
    EXPECT_EQ(curr_thd->latch_num, 0);
    EXPECT_EQ(blk_image(s, pos_blk(a)), before);
    EXPECT_EQ(redo_log().size(), logged) << "nothing logged";
    // Another store is not held up.
    Store *other = env.new_store(STO_MAJOR, 501);
    EXPECT_EQ(insert_heap_row(other, row_of_len(80), 0, id, 0), 0);
    // A second import's marks on the same store outlive the first's end.
    ImportMarks second;
    second.add(s->gsto_no);
    marks.clear();
    EXPECT_TRUE(store_importing(s->gsto_no));
  }
  EXPECT_FALSE(store_importing(s->gsto_no)) << "the marks end with their guards";
  // The crash lost the block with the imported rows: the logged one comes back.
  lose_blocks(s, s->hot_blk_no + 1);
  try {
    env.replay();
  } catch (ZMEx &e) {
    FAIL() << "replay raised " << e.no << ": " << curr_thd->err_msg;
  }
  EXPECT_EQ(whole_row(s, pos_blk(a), pos_slot(a)), want_a);
  EXPECT_EQ(insert_heap_row(s, row_of_len(80), 0, id, 0), 0) << "unmarked: inserts go in again";
}
