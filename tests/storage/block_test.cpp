// Slotted blocks: the primitives' space accounting and errors, readers'
// view of marked slots, the block checksum (which bytes it covers), CRC
// values, check_block repairs, and a randomised run against a model.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/test_dir.h"
#include "base/err.h"
#include "runtime/log.h"
#include "storage/block/block.h"

namespace {

struct Blk {
  alignas(8) uint8_t bytes[8192];
  Block *b() { return (Block *)bytes; }
};

Blk fresh(int type = BLK_T_HEAP) {
  Blk k;
  init_slotted_blk(k.b(), type, 0, -1, 7);
  return k;
}

std::string row(int len, char c) { return std::string((size_t)len, c); }

// Runs f and returns the error number it raised (0 when none).
template <typename F>
int raised(F f, int *level = nullptr) {
  try {
    f();
  } catch (ZMEx &e) {
    if (level) *level = e.level;
    return e.no;
  }
  return 0;
}

std::string tup(Blk &k, int n) {
  int len = 0;
  const uint8_t *p = blk_get_tup(k.b(), n, &len);
  return p ? std::string((const char *)p, (size_t)len) : std::string("<none>");
}

// The invariants of a slotted block: rows inside 24 .. used_end, free
// space zero.
void expect_sound(Blk &k, const char *id) {
  int end = blk_used_end(k.b());
  ASSERT_GE(end, SLOT_HEAD_SIZE) << id;
  for (int i = 0; i < blk_slot_num(k.b()); ++i) {
    uint32_t w = blk_slot_word(k.b(), i);
    EXPECT_LE((int)(w & 0x7FFF) + (int)((w >> 16) & 0x7FFF), end) << id << " slot " << i;
  }
  for (int i = end; i < 8192 - 4 * blk_slot_num(k.b()); ++i)
    ASSERT_EQ(k.bytes[i], 0) << id << " free byte " << i;
}

}  // namespace

TEST(SlottedBlock, Insert_SpaceLimitsAndError31) {
  ThdScope thd;
  struct Case {
    const char *id;
    int first;     // row inserted first (0 none)
    int len;       // then this one
    int err;       // expected error
    int free_after;
  } cases[] = {
      {"largest row of an empty block", 0, 8164, 0, 0},
      {"one byte too many", 0, 8165, ERR_ROW_SIZE, 8168},
      {"exactly free - 4 after a row", 100, 8168 - 104 - 4, 0, 0},
      {"free - 3 after a row", 100, 8168 - 104 - 3, ERR_ROW_SIZE, 8168 - 104},
      {"empty row", 0, 0, 0, 8164},
  };
  for (const Case &c : cases) {
    Blk k = fresh();
    EXPECT_EQ(blk_free_size(k.b()), 8168) << c.id;
    if (c.first) blk_insert_tup(k.b(), row(c.first, 'a').data(), (int16_t)c.first);
    std::string r = row(c.len, 'b');
    int level = 0;
    EXPECT_EQ(raised([&] { blk_insert_tup(k.b(), r.data(), (int16_t)c.len); }, &level), c.err) << c.id;
    if (c.err) {
      EXPECT_EQ(level, SYSEX) << c.id;
    }
    EXPECT_EQ(blk_free_size(k.b()), c.free_after) << c.id;
    expect_sound(k, c.id);
  }
}

TEST(SlottedBlock, InsertNth_AppendsOrRenumbers) {
  ThdScope thd;
  Blk k = fresh();
  for (char c : {'a', 'b', 'c'}) blk_insert_tup(k.b(), row(10, c).data(), 10);
  EXPECT_EQ(blk_insert_nth_tup_i(k.b(), 3, row(5, 'd').data(), 5), 3);
  EXPECT_EQ(tup(k, 3), row(5, 'd'));
  EXPECT_EQ(blk_insert_nth_tup_i(k.b(), 0, row(7, 'z').data(), 7), 4);
  const char *order[] = {"zzzzzzz", "aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "ddddd"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tup(k, i), order[i]) << "slot " << i;
  EXPECT_EQ(blk_free_size(k.b()), 8168 - 42 - 20);
  expect_sound(k, "insert nth");
}

TEST(SlottedBlock, Replace_ShorterKeepsLengthLongerShiftsLaterRows) {
  ThdScope thd;
  Blk k = fresh();
  for (char c : {'a', 'b', 'c'}) blk_insert_tup(k.b(), row(10, c).data(), 10);
  uint16_t free0 = blk_free_size(k.b());
  uint32_t w0 = blk_slot_word(k.b(), 0), w2 = blk_slot_word(k.b(), 2);

  EXPECT_EQ(blk_replace_nth_tup(k.b(), 1, "xyz", 3), 1);
  EXPECT_EQ(blk_free_size(k.b()), free0);
  EXPECT_EQ((blk_slot_word(k.b(), 1) >> 16) & 0x7FFF, 10u) << "recorded length kept";
  EXPECT_EQ(tup(k, 1).substr(0, 3), "xyz");

  EXPECT_EQ(blk_replace_nth_tup(k.b(), 1, row(16, 'B').data(), 16), 1);
  EXPECT_EQ(tup(k, 1), row(16, 'B'));
  EXPECT_EQ(blk_free_size(k.b()), free0 - 6);
  EXPECT_EQ(blk_slot_word(k.b(), 0), w0) << "row before it stays";
  EXPECT_EQ(blk_slot_word(k.b(), 2), w2 + 6) << "row after it moves up";
  EXPECT_EQ(tup(k, 2), row(10, 'c'));
  expect_sound(k, "replace");

  int no_slot = raised([&] { blk_replace_nth_tup(k.b(), 3, "x", 1); });
  EXPECT_EQ(no_slot, ERR_ROW_NO);
  EXPECT_EQ(curr_thd->err_no, ERR_ROW_NO);
  EXPECT_NE(std::string(curr_thd->err_msg).find("3"), std::string::npos) << curr_thd->err_msg;
  std::string big = row(10 + blk_free_size(k.b()) + 1, 'q');
  EXPECT_EQ(raised([&] { blk_replace_nth_tup(k.b(), 0, big.data(), (int16_t)big.size()); }), ERR_ROW_SIZE);
  EXPECT_EQ(tup(k, 0), row(10, 'a')) << "unchanged after the error";
}

TEST(SlottedBlock, Delete_KeepSlotOrRemoveIt) {
  ThdScope thd;
  Blk k = fresh();
  for (int i = 0; i < 5; ++i) blk_insert_tup(k.b(), row(10 + i, (char)('a' + i)).data(), (int16_t)(10 + i));
  Blk keep = k, drop = k;
  uint16_t free0 = blk_free_size(k.b());

  // Slot 3 of 5 deleted with its slot kept.
  uint32_t w4 = blk_slot_word(keep.b(), 4);
  blk_delete_nth_tup(keep.b(), 3);
  EXPECT_EQ(blk_slot_num(keep.b()), 5);
  uint32_t w3 = blk_slot_word(keep.b(), 3);
  EXPECT_TRUE(w3 & SLOT_EMPTY);
  EXPECT_EQ((w3 >> 16) & 0x7FFF, 0u);
  EXPECT_EQ(tup(keep, 3), "<none>");
  EXPECT_EQ(blk_slot_word(keep.b(), 4), w4 - 13) << "later row moved down by 13";
  EXPECT_EQ(tup(keep, 4), row(14, 'e'));
  EXPECT_EQ(blk_free_size(keep.b()), free0 + 13);
  expect_sound(keep, "delete keep");

  // The same slot removed: later slots renumber.
  blk_delete_nth_tup_i(drop.b(), 3);
  EXPECT_EQ(blk_slot_num(drop.b()), 4);
  EXPECT_EQ(tup(drop, 3), row(14, 'e'));
  EXPECT_EQ(blk_free_size(drop.b()), free0 + 13 + 4);
  EXPECT_EQ(blk_get<uint32_t>(drop.b(), 8192 - 20), 0u) << "vacated directory entry zeroed";
  expect_sound(drop, "delete remove");

  EXPECT_EQ(raised([&] { blk_delete_nth_tup_i(drop.b(), 4); }), ERR_ROW_NO);
  EXPECT_EQ(raised([&] { blk_delete_nth_tup(drop.b(), -1); }), ERR_ROW_NO);
}

TEST(SlottedBlock, OverflowPieceAndDamagedSlot_NoRowForReaders) {
  ThdScope thd;
  Blk k = fresh();
  blk_insert_tup(k.b(), "row", 3);
  EXPECT_EQ(blk_insert_ov_tup(k.b(), 1, "piece", 5), 1);
  EXPECT_TRUE(blk_slot_word(k.b(), 1) & SLOT_OV);
  EXPECT_EQ(tup(k, 1), "<none>");
  EXPECT_EQ(raised([&] { blk_insert_ov_tup(k.b(), 3, "x", 1); }), ERR_ROW_NO);
  // A slot whose offset lies beyond the rows' end is damage: error 30.
  set_blk_slot_word(k.b(), 0, 0x0003FF00);
  EXPECT_EQ(raised([&] { blk_replace_nth_tup(k.b(), 0, "abcd", 4); }), ERR_REP_TUP_SIZE);
  EXPECT_EQ(raised([&] { blk_delete_nth_tup(k.b(), 0); }), ERR_REP_TUP_SIZE);
}

// A header whose free size and directory leave the rows' end in front of
// the rows (a damaged block read without a checksum): every insert raises
// error 30 before anything is written, also in front of the block.
TEST(SlottedBlock, DamagedHeader_InsertsRaise30) {
  ThdScope thd;
  struct Guarded {
    uint8_t pad[64];
    Blk k;
  };
  struct Case {
    const char *id;
    uint16_t free_size;   // with one slot: rows' end = 8188 - free_size
    std::function<void(Block *)> insert;
  } cases[] = {
      {"insert", 8190, [](Block *b) { blk_insert_tup(b, "hello", 5); }},
      {"insert nth", 8190, [](Block *b) { blk_insert_nth_tup_i(b, 0, "hello", 5); }},
      {"overflow piece, new slot", 8190, [](Block *b) { blk_insert_ov_tup(b, 1, "hello", 5); }},
      {"overflow piece, reused slot", 8190, [](Block *b) { blk_insert_ov_tup(b, 0, "hello", 5); }},
      {"free size far past the block", 65535, [](Block *b) { blk_insert_nth_tup_i(b, 1, "", 0); }},
  };
  for (const Case &c : cases) {
    Guarded g;
    memset(g.pad, 0xA5, sizeof g.pad);
    g.k = fresh();
    blk_insert_tup(g.k.b(), "row", 3);
    set_blk_free_size(g.k.b(), c.free_size);
    Blk before = g.k;
    int level = 0;
    EXPECT_EQ(raised([&] { c.insert(g.k.b()); }, &level), ERR_REP_TUP_SIZE) << c.id;
    EXPECT_EQ(level, SYSEX) << c.id;
    EXPECT_EQ(memcmp(g.k.bytes, before.bytes, sizeof before.bytes), 0) << c.id;
    for (uint8_t x : g.pad) ASSERT_EQ(x, 0xA5) << c.id << ": written in front of the block";
  }
}

TEST(BlockCrc, KnownValues) {
  struct Case {
    const char *text;
    uint32_t crc;
  } cases[] = {{"abc", 0x9DD6}, {"123456789", 0x31C3}, {"", 0}};
  for (const Case &c : cases) EXPECT_EQ(crc(c.text, (int)strlen(c.text)), c.crc) << c.text;
}

TEST(BlockCrc, CoveredBytesByType) {
  // Slotted: a change inside the free space does not count; a row byte does.
  Blk k = fresh();
  blk_insert_tup(k.b(), "hello", 5);
  block_crc(k.b());
  Blk free_changed = k, row_changed = k;
  free_changed.bytes[4000] = 1;
  row_changed.bytes[SLOT_HEAD_SIZE + 1] ^= 1;
  EXPECT_TRUE(check_blk(free_changed.b()));
  EXPECT_EQ(blk_cksum(free_changed.b()), 0) << "left zero in the image";
  EXPECT_FALSE(check_blk(row_changed.b()));

  // Type 0: the whole block.
  Blk t0;
  memset(t0.bytes, 0, sizeof t0.bytes);
  t0.bytes[8000] = 9;
  block_crc(t0.b());
  Blk t0c = t0;
  t0c.bytes[8191] = 1;
  EXPECT_TRUE(check_blk(t0.b()));
  EXPECT_FALSE(check_blk(t0c.b()));

  // Fixed entries: slot_num * entry size (40 in an R-tree leaf, 34 in an
  // R-tree branch) must equal 8192 - 24 - free_size.
  struct Case {
    int type;
    int free_size;
    bool ok;
  } cases[] = {{BLK_T_RTREE_LEAF, 8048, true},
               {BLK_T_RTREE_LEAF, 8066, false},
               {BLK_T_RTREE_BRANCH, 8066, true},
               {BLK_T_RTREE_BRANCH, 8048, false}};
  for (const Case &c : cases) {
    Blk r = fresh(c.type);
    set_blk_slot_num(r.b(), 3);
    set_blk_free_size(r.b(), (uint16_t)c.free_size);
    block_crc(r.b());
    EXPECT_EQ(check_blk(r.b()), c.ok) << c.type << " " << c.free_size;
  }
  // A slotted block whose rows would end inside the header fails at once.
  Blk bad = fresh();
  set_blk_free_size(bad.b(), 8190);
  EXPECT_FALSE(check_blk(bad.b()));
}

// A copy taken under a share hold while a write stamps the checksum in
// place: every other byte as the block holds it, the checksum 0, and (in
// the race-checking build) no read of the bytes the stamp writes.
TEST(BlockCrc, SharedCopyLeavesTheStampOut) {
  Blk k = fresh();
  for (uint32_t i = 10; i < sizeof k.bytes; ++i) k.bytes[i] = (uint8_t)(i * 7);
  std::atomic<bool> stop{false};
  std::thread stamper([&] {
    for (uint16_t v = 1; !stop.load(std::memory_order_relaxed); ++v) set_blk_cksum(k.b(), v);
  });
  std::vector<uint8_t> img(sizeof k.bytes);
  for (int n = 0; n < 2000; ++n) copy_shared_blk(img.data(), k.b(), sizeof k.bytes);
  stop.store(true, std::memory_order_relaxed);
  stamper.join();
  EXPECT_EQ(blk_cksum((const Block *)img.data()), 0);
  EXPECT_EQ(memcmp(img.data(), k.bytes, 8), 0);
  EXPECT_EQ(memcmp(img.data() + 10, k.bytes + 10, sizeof k.bytes - 10), 0);
}

TEST(CheckBlock, RepairsDirectoryAndFreeSize) {
  TempDir dir;
  init_err_mgr();
  ThdScope thd;
  Blk k = fresh();
  for (int i = 0; i < 3; ++i) blk_insert_tup(k.b(), row(20, (char)('a' + i)).data(), 20);
  Blk sound = k;
  EXPECT_FALSE(check_block(9, 1, 1025, sound.b()));
  EXPECT_EQ(memcmp(sound.bytes, k.bytes, sizeof k.bytes), 0);

  Blk wrong_free = k;
  set_blk_free_size(wrong_free.b(), (uint16_t)(blk_free_size(k.b()) - 8));
  EXPECT_TRUE(check_block(9, 1, 1025, wrong_free.b()));
  EXPECT_EQ(blk_free_size(wrong_free.b()), blk_free_size(k.b()));

  Blk long_row = k;
  set_blk_slot_word(long_row.b(), 2, blk_slot_word(k.b(), 2) | 0x7FFF0000u);
  EXPECT_TRUE(check_block(9, 1, 1025, long_row.b()));
  EXPECT_EQ(tup(long_row, 2), "<none>");
  EXPECT_EQ(tup(long_row, 1), row(20, 'b'));

  Blk no_slots = fresh();
  no_slots.bytes[100] = 5;
  EXPECT_TRUE(check_block(9, 1, 1025, no_slots.b()));
  EXPECT_EQ(no_slots.bytes[100], 0);
  close_err_mgr();
  std::string trace = read_file("ZMLOG/TRACE.LOG");
  EXPECT_NE(trace.find("Free size error(STORE_NO=9 BLK_NO=1,BLK_SN=1025)"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Row len error(STORE_NO=9 BLK_NO=1,BLK_SN=1025,ROW_NO=3)"), std::string::npos);
  EXPECT_NE(trace.find("Tup num error(STORE_NO=9,BLK_NO=1,BLK_SN=1025)"), std::string::npos);
}

// A random run of the primitives against a model of the rows: every
// reachable row keeps its bytes and the block stays sound.
TEST(SlottedBlock, RandomOps_MatchModel) {
  ThdScope thd;
  std::mt19937 rng(7);
  Blk k = fresh();
  std::vector<std::string> model;    // by slot; "" for an empty-marked slot
  std::vector<bool> empty;
  for (int step = 0; step < 4000; ++step) {
    int op = (int)(rng() % 4);
    int n = model.empty() ? 0 : (int)(rng() % model.size());
    std::string r = row(1 + (int)(rng() % 300), (char)('A' + rng() % 26));
    char id[64];
    snprintf(id, sizeof id, "step %d op %d", step, op);
    if (op == 0 || model.empty()) {
      if (blk_free_size(k.b()) - 4 < (int)r.size()) {
        EXPECT_EQ(raised([&] { blk_insert_tup(k.b(), r.data(), (int16_t)r.size()); }), ERR_ROW_SIZE) << id;
        continue;
      }
      int pos = (int)(rng() % (model.size() + 1));
      blk_insert_nth_tup_i(k.b(), pos, r.data(), (int)r.size());
      model.insert(model.begin() + pos, r);
      empty.insert(empty.begin() + pos, false);
    } else if (op == 1 && !empty[n]) {
      uint32_t w = blk_slot_word(k.b(), n);
      int old_len = (int)((w >> 16) & 0x7FFF);
      if ((int)r.size() - old_len > blk_free_size(k.b())) continue;
      blk_replace_nth_tup(k.b(), n, r.data(), (int16_t)r.size());
      if ((int)r.size() <= old_len)
        model[n] = r + model[n].substr(r.size());
      else
        model[n] = r;
    } else if (op == 2) {
      blk_delete_nth_tup_i(k.b(), n);
      model.erase(model.begin() + n);
      empty.erase(empty.begin() + n);
    } else {
      blk_delete_nth_tup(k.b(), n);
      model[n].clear();
      empty[n] = true;
    }
    ASSERT_EQ((int)blk_slot_num(k.b()), (int)model.size()) << id;
    for (size_t i = 0; i < model.size(); ++i)
      ASSERT_EQ(tup(k, (int)i), empty[i] ? "<none>" : model[i]) << id << " slot " << i;
    expect_sound(k, id);
  }
}
