// The undo spaces' head and unit tables: the order heads and units are
// handed out in, last-in-first-out reuse, the in-use list, growth of the
// undo spaces (once, also when two threads run out together), and replay
// of the table records rebuilding the same tables.
#include <gtest/gtest.h>

#include <thread>

#include "storage/block/buff.h"
#include "tests/storage/undo_env.h"

using namespace undo_test;

namespace {

int32_t first_file_mb(Tablespace *ts) { return (int32_t)(ts->files->size / MB); }

std::vector<uint8_t> table_blk(int32_t blk) {
  Buffer *b = lock_space_buff((uint32_t)undo_sys_id, (uint32_t)blk, 1, 0);
  EXPECT_NE(b, nullptr);
  if (!b) return {};
  std::vector<uint8_t> v((uint8_t *)b->data, (uint8_t *)b->data + g_blk_size);
  unlock_buff(b, 1, false);
  return v;
}

}  // namespace

TEST(UndoSpaceTest, Heads_ColumnOrderInUseListAndLifoReuse) {
  UndoEnv env;
  ASSERT_EQ(g_blk_size, 8192);
  const int32_t H = 255;
  std::vector<int32_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(alloc_undo_head(100 + i, 1, 100 + i, 7));
  EXPECT_EQ(got, (std::vector<int32_t>{2, H, 2 * H, 3 * H})) << "one head per table block in turn";
  // In-use list: newest first through head 0, with back links.
  EXPECT_EQ(load_undo_head(0).next, 3 * H);
  UndoHead h = load_undo_head(2 * H);
  EXPECT_EQ(h.tid, 102u);
  EXPECT_EQ(h.first_unit, 7);
  EXPECT_EQ(h.prev, 3 * H);
  EXPECT_EQ(h.next, H);
  // Unlinking a middle head joins its neighbours; it is handed out next.
  free_undo_head(2 * H);
  EXPECT_EQ(load_undo_head(3 * H).next, H);
  EXPECT_EQ(load_undo_head(H).prev, 3 * H);
  EXPECT_EQ(load_undo_head(2 * H).tid, 0u);
  EXPECT_EQ(alloc_undo_head(200, 1, 200, 9), 2 * H);
  // Reset keeps links and first unit; set rewrites identity and unit.
  reset_undo_head(H);
  h = load_undo_head(H);
  EXPECT_EQ(h.tid, 0u);
  EXPECT_EQ(h.first_unit, 7);
  EXPECT_EQ(h.prev, 3 * H) << "2H went back to the front of the in-use list";
  set_undo_head(H, 300, 2, 301, 11);
  h = load_undo_head(H);
  EXPECT_EQ(h.tid, 300u);
  EXPECT_EQ(h.root_tid, 301u);
  EXPECT_EQ(h.root_node, 2);
  EXPECT_EQ(h.first_unit, 11);
}

TEST(UndoSpaceTest, Heads_TheWholeFreeListIsEveryHeadOnce) {
  UndoEnv env;
  const int32_t H = 255, total = UNDO_UNIT_OFF * H;
  // Walk the free list from head 1 as built: every head but the anchors,
  // each once, ending at 0.
  std::vector<uint8_t> seen((size_t)total, 0);
  int32_t n = 0;
  for (int32_t h = load_undo_head(1).next; h != 0; h = load_undo_head(h).next) {
    ASSERT_GT(h, 1);
    ASSERT_LT(h, total);
    ASSERT_EQ(seen[(size_t)h], 0) << "head " << h << " twice";
    seen[(size_t)h] = 1;
    ++n;
  }
  EXPECT_EQ(n, total - 2);
}

TEST(UndoSpaceTest, Units_InOrderStripedAndLifo) {
  UndoEnv env;
  ASSERT_EQ(undo_space_num.load(), 2);
  EXPECT_EQ(undo_unit_num.load(), 2 * 128);
  UndoUnit u{};
  EXPECT_EQ(alloc_undo_unit(0, &u), 1) << "unit 1 first";
  EXPECT_EQ(u.space, (int32_t)undo_spaces[1]->number);
  EXPECT_EQ(u.blk, 0);
  EXPECT_EQ(alloc_undo_unit(1, &u), 2);
  EXPECT_EQ(u.space, (int32_t)undo_spaces[0]->number);
  EXPECT_EQ(u.blk, 1);
  EXPECT_EQ(u.next, 1);
  EXPECT_EQ(alloc_undo_unit(2, nullptr), 3);
  // Chain 3 -> 2 -> 1: freeing walks it and returns each next.
  EXPECT_EQ(trunc_undo_unit(2), 1);
  EXPECT_EQ(load_undo_unit(2).next, 0);
  EXPECT_EQ(free_undo_unit(3, true), 2);
  EXPECT_EQ(free_undo_unit(1, false), 0);
  EXPECT_EQ(alloc_undo_unit(0, nullptr), 1) << "last freed, first handed out";
  EXPECT_EQ(alloc_undo_unit(0, nullptr), 3);
  EXPECT_EQ(alloc_undo_unit(0, nullptr), 4);
}

TEST(UndoSpaceTest, Growth_WhenUnitsRunOut_AllSpacesGrowOnce) {
  UndoEnv env;
  const int32_t old = undo_unit_num.load();
  for (int32_t i = 1; i < old; ++i) ASSERT_EQ(alloc_undo_unit(0, nullptr), i);
  // Two threads that both find the list empty grow the spaces once.
  std::atomic<int> taken{0};
  auto worker = [&] {
    StoThdScope thd;
    for (int i = 0; i < 40; ++i)
      if (alloc_undo_unit(0, nullptr) >= old) taken.fetch_add(1);
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(taken.load(), 80);
  EXPECT_EQ(undo_unit_num.load(), 2 * old);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(first_file_mb(undo_spaces[i]), 2);
  // The new units lie in the grown halves of the files.
  UndoUnit u = load_undo_unit(old + 5);
  EXPECT_EQ(u.space, (int32_t)undo_spaces[(old + 5) % 2]->number);
  EXPECT_EQ(u.blk, (old + 5) / 2);
}

TEST(UndoSpaceTest, Replay_OfTheTableRecords_RebuildsTheSameTables) {
  UndoEnv env(UndoOpts{.redo = true});
  uint64_t from = xlog_put_pos;
  // A mix of every kind of table change, growth included.
  int32_t h1 = alloc_undo_head(11, 1, 11, 1);
  int32_t h2 = alloc_undo_head(12, 1, 12, 2);
  int32_t h3 = alloc_undo_head(13, 1, 13, 3);
  set_undo_head(h2, 22, 3, 23, 5);
  reset_undo_head(h3);
  free_undo_head(h1);
  const int32_t old = undo_unit_num.load();
  std::vector<int32_t> units;
  for (int32_t i = 1; i < old + 3; ++i) units.push_back(alloc_undo_unit(units.empty() ? 0 : units.back(), nullptr));
  trunc_undo_unit(units[10]);
  free_undo_unit(units[20], false);
  free_undo_unit(units[3], false);
  std::vector<std::vector<uint8_t>> before;
  for (int32_t b : {0, 1, 2, UNDO_UNIT_OFF, UNDO_UNIT_OFF + 1}) before.push_back(table_blk(b));
  int32_t num = undo_unit_num.load();
  // Fresh tables (the spaces back to 1 MiB), then the log replayed.
  init_undo_spaces();
  int n = 0;
  for (auto &r : read_log(from)) {
    uint16_t k = xkind(r.data());
    if (k >= 86 && k <= 93) {
      ASSERT_TRUE(do_redo_item(r.data())) << "kind " << k;
      ++n;
    }
  }
  EXPECT_GT(n, old);
  EXPECT_EQ(undo_unit_num.load(), num);
  int i = 0;
  for (int32_t b : {0, 1, 2, UNDO_UNIT_OFF, UNDO_UNIT_OFF + 1}) {
    std::vector<uint8_t> now = table_blk(b);
    EXPECT_TRUE(std::equal(before[i].begin() + 12, before[i].end(), now.begin() + 12)) << "table block " << b;
    ++i;
  }
}

// Rebuilding tables that keep what is stored: a block that already holds
// its fresh image is not written again (it stays clean), a block changed
// since is; either way the tables read as fresh ones.
TEST(UndoSpaceTest, RebuildKeepingEqualBlocks_WritesOnlyChangedOnes) {
  UndoEnv env;
  flush_all_buffs();
  const std::vector<int32_t> probe = {0, 1, 2, 3, UNDO_UNIT_OFF - 1, UNDO_UNIT_OFF, UNDO_UNIT_OFF + 1};
  std::vector<std::vector<uint8_t>> fresh;
  for (int32_t b : probe) fresh.push_back(table_blk(b));
  auto dirty_now = [] {
    int64_t o, f, d, l;
    get_buffer_info(&o, &f, &d, &l);
    return d;
  };
  // One head and one unit taken and one head given back: head blocks 0
  // and 1 and unit block 514 change; a second head stays in use.
  int32_t h = alloc_undo_head(100, 1, 100, 0);
  int32_t kept = alloc_undo_head(101, 1, 101, 0);
  alloc_undo_unit(0, nullptr);
  free_undo_head(h);
  flush_all_buffs();
  ASSERT_EQ(dirty_now(), 0);
  init_undo_spaces(true);
  int64_t rewritten = dirty_now();
  EXPECT_GT(rewritten, 0) << "the changed blocks are rewritten";
  EXPECT_LE(rewritten, 4) << "the unchanged ones are left as they are";
  EXPECT_EQ(load_undo_head(kept).tid, 0u) << "the head in use is gone from the fresh table";
  EXPECT_EQ(load_undo_head(0).next, 0);
  for (size_t i = 0; i < probe.size(); ++i) {
    std::vector<uint8_t> now = table_blk(probe[i]);
    EXPECT_TRUE(std::equal(fresh[i].begin() + 12, fresh[i].end(), now.begin() + 12)) << "table block " << probe[i];
  }
  // Without keeping, every block is written.
  flush_all_buffs();
  init_undo_spaces(false);
  EXPECT_GT(dirty_now(), rewritten + 100);
}
