// Heap row insert: the stored length rule, the first block of an empty
// store, PCTFREE (the 177-byte room), continued rows over new blocks, a
// full store (47, nothing written), error 230, bulk imports (1132 on a
// mirror, the local flag, nothing sent) and the in-memory store image.
#include <gtest/gtest.h>

#include "storage/heap/heap_sync_if.h"
#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

// Counts the replica messages the door is asked to send.
struct SyncCount {
  static int &n() {
    static int v = 0;
    return v;
  }
  SyncCount() {
    n() = 0;
    HeapSyncIf sif{};
    sif.insert = [](Store *, int16_t, int16_t, const uint8_t *, int, int, bool) { ++n(); };
    sif.insert_ov = [](Store *, int16_t, int16_t, const uint8_t *, int, bool) { ++n(); };
    sif.import = [](Store *, int16_t, int16_t, const uint8_t *, int, int) { ++n(); };
    sif.import_ov = [](Store *, int16_t, int16_t, const uint8_t *, int, int) { ++n(); };
    set_heap_sync_if(sif);
  }
  ~SyncCount() { set_heap_sync_if(HeapSyncIf{}); }
};

// Counts the waits for the log and the block writes through that the
// counting thread itself makes.
struct OwnWaits {
  static inline thread_local bool on = false;
  static inline int waits = 0;
  OwnWaits() {
    waits = 0;
    set_redo_if(RedoIf{keep_redo, [](uint64_t) -> uint64_t {
                         if (on) ++waits;
                         return 0;
                       },
                       [](uint64_t) {
                         if (on) ++waits;
                         return true;
                       }});
    on = true;
  }
  ~OwnWaits() {
    on = false;
    set_redo_if(RedoIf{keep_redo, nullptr});
  }
};

}  // namespace

// A logged insert that appends blocks neither waits for the log nor writes
// the store record through on its own thread: the record goes to disk with the write-back (replaying
// XHeapBlk restores hot_blk_no, and the write-ahead rule holds the block
// back until the record is durable). An import's rows carry no redo: its
// appends still write the record through.
TEST(HeapInsert, AppendedBlocks_RecordLeftToTheWriteBackUnlessImported) {
  struct Case {
    const char *what;
    bool import;
    bool io_expected;
  };
  for (const Case &c : {Case{"insert", false, false}, Case{"import", true, true}}) {
    SCOPED_TRACE(c.what);
    HeapEnv env;
    Store *s = env.new_store();
    int waits;
    {
      OwnWaits w;
      ROWID id{};
      for (int i = 0; i < 12; ++i)
        ASSERT_EQ(c.import ? import_heap_row(s, row_of_len(3000), 0, id, HF_LOCAL)
                           : insert_heap_row(s, row_of_len(3000), 0, id, 0),
                  0);
      waits = w.waits;
    }
    EXPECT_GE(s->hot_blk_no, 4) << "blocks appended";
    EXPECT_EQ(env.kinds(19), s->hot_blk_no + 1) << "one XHeapBlk per block";
    if (c.io_expected)
      EXPECT_GT(waits, 0) << "the record written through, behind its redo";
    else
      EXPECT_EQ(waits, 0) << "the inserting thread waited for the log";
  }
}

TEST(HeapInsert, StoredLengthRule) {
  HeapEnv env;
  struct Case {
    int cols, data_each, want;
  } cases[] = {
      {1, 1, 33},      // 18 + 2 + 1 + 1 + 1 = 23 image bytes: ceil(1/8) + 32
      {10, 0, 34},     // 18 + 2 + 2 + 10 = 32: ceil(10/8) + 32
      {1, 100, 122},   // the image itself
      {20, 10, 243},   // 18 + 2 + 3 + 20 + 200
      {1, 300, 323},   // 18 + 2 + 1 + 2 + 300 (two-byte offsets)
  };
  for (const Case &c : cases) {
    std::vector<Col> cols((size_t)c.cols, Col{std::string((size_t)c.data_each, 'x')});
    Row *r = make_row(cols);
    EXPECT_EQ(heap_stored_len(r), c.want) << c.cols << " x " << c.data_each;
  }
  // A short image takes its stored length in the slot, zero-padded.
  Store *s = env.new_store();
  Row *r = make_row({Col{"a"}});
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, r, 0, id, 0), 0);
  auto slot = slot_bytes(s, 0, 0);
  ASSERT_EQ(slot.size(), 33u);
  EXPECT_EQ(0, memcmp(slot.data(), r, 23)) << "writer stamped into the caller's row too";
  EXPECT_EQ(std::vector<uint8_t>(slot.begin() + 23, slot.end()), std::vector<uint8_t>(10, 0));
}

TEST(HeapInsert, FirstInsertAppendsBlockZero) {
  HeapEnv env;
  Store *s = env.new_store(STO_MAJOR, 0x1234);
  ASSERT_EQ(s->hot_blk_no, -1);
  Row *r = row_of_len(50);
  ROWID id{7, 7};
  ASSERT_EQ(insert_heap_row(s, r, 10, id, 0), 0);
  EXPECT_EQ(id.pos, (int64_t)0x1234 << 32);
  EXPECT_EQ(id.rec_id, 0);
  EXPECT_EQ(env.kinds(19), 1);
  EXPECT_EQ(env.kinds(22), 1);
  EXPECT_EQ(s->hot_blk_no, 0);
  auto img = blk_image(s, 0);
  const Block *b = (const Block *)img.data();
  EXPECT_EQ(blk_type(b), BLK_T_HEAP);
  EXPECT_EQ(blk_next(b), -2);
  EXPECT_EQ(blk_version(b), s->lsn);
  auto row = slot_bytes(s, 0, 0);
  EXPECT_EQ(writer_of(row), env.tid());
  EXPECT_EQ(row[14] << 16 | row[15] << 8 | row[16], (int)(env.tid() & 0xFFFFFF));
  EXPECT_EQ(undo_of(row), -1) << "the builder's undo address stays";
  EXPECT_NE(env.trans()->last_undo_pos, -1) << "undo item registered";
  // Flags bit 1: no undo item.
  int64_t before = env.trans()->last_undo_pos;
  ASSERT_EQ(insert_heap_row(s, row_of_len(50), 10, id, HF_NO_UNDO), 0);
  EXPECT_EQ(env.trans()->last_undo_pos, before);
  EXPECT_EQ(pos_slot(id.pos), 1);
}

TEST(HeapInsert, PctfreeRoomOfNonEmptyBlocks) {
  HeapEnv env;
  Store *s = env.new_store();
  ROWID id{};
  // Two rows of stored length 3580 leave 8168 - 2 * 3584 = 1000 free.
  ASSERT_EQ(insert_heap_row(s, row_of_len(3557), 10, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s, row_of_len(3557), 10, id, 0), 0);
  ASSERT_EQ(blk_free_size((const Block *)blk_image(s, 0).data()), 1000);
  // 1000 - 819 - 4 = 177 bytes of room: a 200-byte row goes to a new block,
  // a 177-byte one still fits.
  ASSERT_EQ(insert_heap_row(s, row_of_len(178), 10, id, 0), 0);
  EXPECT_EQ(pos_blk(id.pos), 1);
  ASSERT_EQ(insert_heap_row(s, row_of_len(155), 10, id, 0), 0);
  EXPECT_EQ(pos_blk(id.pos), 1) << "block 1 is the last block now";
  Store *s2 = env.new_store(STO_MAJOR, 501);
  ASSERT_EQ(insert_heap_row(s2, row_of_len(3557), 10, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s2, row_of_len(3557), 10, id, 0), 0);
  ASSERT_EQ(insert_heap_row(s2, row_of_len(155), 10, id, 0), 0);
  EXPECT_EQ(pos_blk(id.pos), 0);
  EXPECT_EQ(pos_slot(id.pos), 2);
}

TEST(HeapInsert, RowTwiceTheBlockBecomesThreePieces) {
  HeapEnv env;
  Store *s = env.new_store();
  Row *r = row_of_len(2 * 8192 - 23);
  int S = heap_stored_len(r);
  ASSERT_EQ(S, 16384);
  ROWID id{};
  ASSERT_EQ(insert_heap_row(s, r, 0, id, 0), 0);
  std::vector<uint8_t> want((uint8_t *)r, (uint8_t *)r + S);
  EXPECT_EQ(id.pos, (int64_t)500 << 32);
  EXPECT_TRUE(row_srow(r)[0] & ROW_CONTINUED) << "the caller's row keeps the continued flag";
  EXPECT_EQ(s->hot_blk_no, 2);
  EXPECT_EQ(env.kinds(19), 3);
  EXPECT_EQ(env.kinds(22), 1);
  EXPECT_EQ(env.kinds(23), 2);
  // First piece: the block's whole room, next position (1 << 16).
  auto first = slot_bytes(s, 0, 0);
  ASSERT_EQ(first.size(), 8164u);
  int64_t next;
  memcpy(&next, first.data() + first.size() - 8, 8);
  EXPECT_EQ(next, 1 << 16);
  // Pieces at slot 0 with the overflow mark; the last one ends with 0.
  for (int blk = 1; blk <= 2; ++blk) {
    auto img = blk_image(s, blk);
    const Block *b = (const Block *)img.data();
    ASSERT_EQ(blk_slot_num(b), 1);
    uint32_t w = blk_slot_word(b, 0);
    EXPECT_TRUE(w & SLOT_OV);
    int len = (int)((w >> 16) & 0x7FFF);
    memcpy(&next, img.data() + (w & SLOT_OFF_MASK) + len - 8, 8);
    EXPECT_EQ(next, blk == 1 ? 2 << 16 : 0);
    EXPECT_EQ(len, blk == 1 ? 8164 : 16384 - 8156 - 8156 + 8);
  }
  EXPECT_EQ(whole_row(s, 0, 0), want);
}

TEST(HeapInsert, FullStoreWritesNoPartOfTheRow) {
  HeapEnv env;
  Store *s = env.new_store();
  ROWID id{};
  int r = 0, n = 0;
  while ((r = insert_heap_row(s, row_of_len(50000), 0, id, 0)) == 0) ++n;
  EXPECT_EQ(r, HEAP_FULL);
  EXPECT_EQ(id.pos, -1);
  EXPECT_GT(n, 10);
  int16_t hot = s->hot_blk_no;
  std::vector<std::vector<uint8_t>> before;
  for (int b = 0; b <= hot; ++b) before.push_back(blk_image(s, b));
  EXPECT_EQ(insert_heap_row(s, row_of_len(50000), 0, id, 0), HEAP_FULL);
  EXPECT_EQ(s->hot_blk_no, hot);
  for (int b = 0; b <= hot; ++b) EXPECT_EQ(blk_image(s, b), before[(size_t)b]) << b;
  // Small rows still fill the room that is left.
  EXPECT_EQ(insert_heap_row(s, row_of_len(100), 0, id, 0), 0);
}

TEST(HeapInsert, StoredLengthAbove65536IsError230) {
  HeapEnv env;
  Store *s = env.new_store();
  // One column of 65535 data bytes with two-byte offsets: 65558 bytes.
  std::vector<uint8_t> img(65558 + 8, 0);
  img[ROW_HEAD_LEN] = (uint8_t)(1 << 6 | SR_WIDE);
  img[ROW_HEAD_LEN + 3] = 0xFF;
  img[ROW_HEAD_LEN + 4] = 0xFF;
  Row *r = (Row *)img.data();
  ASSERT_EQ(heap_stored_len(r), 65558);
  ROWID id{};
  EXPECT_EQ(ZM_ERR(insert_heap_row(s, r, 0, id, 0)), 230);
  EXPECT_EQ(ZM_ERR(import_heap_row(s, r, 0, id, 0)), 230);
  EXPECT_EQ(s->hot_blk_no, -1) << "nothing changed";
}

TEST(HeapInsert, CopyStateAndImportFlags) {
  HeapEnv env;
  SyncCount sent;
  Store *mirror = env.new_store(STO_MIRROR);
  mirror->copy_flags = 1;  // a served copy slot: senders would send
  ROWID id{};
  EXPECT_EQ(insert_heap_row(mirror, row_of_len(10), 0, id, 0), HEAP_NOT_MAJOR);
  EXPECT_EQ(import_heap_row(mirror, row_of_len(10), 0, id, 0), HEAP_NOT_MAJOR);
  EXPECT_EQ(mirror->hot_blk_no, -1);
  int rows = mirror->row_num;
  ASSERT_EQ(import_heap_row(mirror, row_of_len(10), 0, id, HF_LOCAL), 0);
  ASSERT_EQ(import_heap_row(mirror, row_of_len(20000), 0, id, HF_LOCAL | 64), 0);
  EXPECT_EQ(sent.n(), 0) << "a local import sends nothing";
  EXPECT_EQ(mirror->row_num, rows + 2);
  auto row = slot_bytes(mirror, 0, 0);
  EXPECT_EQ(writer_of(row), 0u) << "imports write no stamp";
  EXPECT_EQ(env.kinds(22) + env.kinds(23), 0) << "and no row redo";
  Store *major = env.new_store(STO_MAJOR, 502);
  major->copy_flags = 1;
  ASSERT_EQ(import_heap_row(major, row_of_len(20000), 0, id, 0), 0);
  EXPECT_EQ(sent.n(), 3) << "first piece and two continuation pieces";
  ASSERT_EQ(insert_heap_row(major, row_of_len(10), 0, id, 0), 0);
  EXPECT_EQ(sent.n(), 4);
  auto whole = whole_row(major, 0, 0);
  ASSERT_EQ(whole.size(), 20023u);
  EXPECT_EQ(whole[1000], 'r');
}

TEST(HeapInsert, InMemoryStoreImage) {
  HeapEnv env;
  int B = blks_per_chunk();
  std::vector<uint8_t> blks((size_t)B * (size_t)g_blk_size, 0);
  MStore m{9, -1, 0, 0, blks.data()};
  ROWID id{};
  ASSERT_EQ(insert_mem_heap(&m, row_of_len(100), 0, id), 0);
  ASSERT_EQ(insert_mem_heap(&m, row_of_len(20000), 0, id), 0);
  EXPECT_EQ(m.row_num, 2);
  EXPECT_EQ(m.last_blk, 2) << "the long row starts in block 0";
  EXPECT_EQ(m.lsn, 4u) << "one version per block written";
  const Block *b0 = (const Block *)blks.data();
  EXPECT_EQ(blk_type(b0), BLK_T_HEAP);
  EXPECT_EQ(blk_next(b0), -2);
  EXPECT_EQ(blk_slot_num(b0), 2);
  int len = 0;
  const uint8_t *r = blk_get_tup(b0, 0, &len);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[13], 1) << "written by transaction 1";
  EXPECT_EQ(r[16], 1);
  int64_t undo;
  memcpy(&undo, r, 8);
  EXPECT_EQ(undo, -1);
  // The last block of a full image lacks room: 47.
  MStore full{9, (int16_t)(B - 1), 0, 0, blks.data()};
  Block *last = (Block *)(blks.data() + (size_t)(B - 1) * g_blk_size);
  init_slotted_blk(last, BLK_T_HEAP, 0, -2, 0);
  set_blk_slot_num(last, 1);
  set_blk_free_size(last, 100);
  EXPECT_EQ(insert_mem_heap(&full, row_of_len(200), 0, id), HEAP_FULL);
}
