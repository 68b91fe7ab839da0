// UASrcScan over a real heap store: the skip pattern, row mode and block
// mode following it from a random entry, small stores read in row mode,
// deleted rows by the visibility horizon, and pause keeping the row.
#include <map>

#include "exec/scan/uasrc_scan.h"
#include "storage/block/block.h"
#include "runtime/sys_state.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

struct Sampled {
  std::vector<int> rows;    // row numbers (the column's value)
  std::vector<int> blocks;  // block of each
};

Sampled run_sample(ScanEnv &env, int32_t k, int32_t mode, bool pause_each = false) {
  exec_reset_planning(exec_thd());
  UASrcScan *u = new (env.plan) UASrcScan(col0(env.plan), 1, k, mode);
  Sampled out;
  auto row = [&](char *frame) {
    std::string v = bytes_of(scan_cells(u, frame)[0]);
    if (pause_each) {
      u->pause(frame);
      EXPECT_EQ(bytes_of(scan_cells(u, frame)[0]), v) << "the row outlives the block";
    }
    out.rows.push_back(std::stoi(v));
    out.blocks.push_back((int)(exec_thd()->row_pos >> 16 & 0xFFFF));
  };
  EXPECT_TRUE(drive_scan(u, row, [&](char *frame) { u->set_store(frame, (uint16_t)my_node_id, env.store->store_no); }));
  return out;
}

// Whether the gaps (skips) before each taken item are successive entries
// of the pattern from some entry point; `first` is the first item's number.
bool follows_pattern(const std::vector<int> &taken, int32_t k) {
  std::vector<int32_t> pat((size_t)(2 * k));
  uasrc_pattern(k, pat.data());
  for (size_t start = 0; start < pat.size(); ++start) {
    bool ok = true;
    int prev = -1;
    for (size_t i = 0; ok && i < taken.size(); ++i) {
      ok = taken[i] - prev - 1 == pat[(start + i) % pat.size()];
      prev = taken[i];
    }
    if (ok) return true;
  }
  return false;
}

void fill(ScanEnv &env, int n, const std::string &pad = "") {
  Writer w;
  w.w.run([&] {
    for (int i = 0; i < n; ++i) {
      ROWID id{};
      ASSERT_EQ(insert_heap_row(env.store, make_row({Col{std::to_string(i) + pad}}), 0, id, 0), 0);
    }
  });
  w.commit();
}

}  // namespace

TEST(UASrcScanTest, SkipPattern) {
  struct Case {
    int32_t k;
    std::vector<int32_t> want;
  } cases[] = {{1, {0, 0}}, {2, {0, 1, 1, 2}}, {3, {0, 1, 2, 2, 3, 4}}};
  for (const Case &c : cases) {
    std::vector<int32_t> got((size_t)(2 * c.k), -1);
    uasrc_pattern(c.k, got.data());
    EXPECT_EQ(got, c.want) << "k=" << c.k;
  }
}

// A small store: block mode is read in row mode; spacing 1 takes every
// row, a wider spacing follows the pattern; an empty store yields none.
TEST(UASrcScanTest, RowModeAndSmallStores) {
  ScanEnv env;
  Reader r(1);
  EXPECT_TRUE(run_sample(env, 3, 1).rows.empty());
  fill(env, 200);
  std::vector<int> every(200);
  for (int i = 0; i < 200; ++i) every[(size_t)i] = i;
  EXPECT_EQ(run_sample(env, 1, 1).rows, every);
  EXPECT_EQ(run_sample(env, 1, 2, true).rows, every);
  for (int round = 0; round < 4; ++round) {
    Sampled s = run_sample(env, 3, 2);
    EXPECT_TRUE(follows_pattern(s.rows, 3)) << "round " << round;
    EXPECT_GE(s.rows.size(), 200u / 5);
  }
}

// Over 1999 rows block mode takes whole blocks, skipping blocks by the
// pattern.
TEST(UASrcScanTest, BlockMode) {
  ScanEnv env;
  Reader r(1);
  fill(env, 2400, std::string(40, 'p'));
  ASSERT_GT(env.store->hot_blk_no, 8);
  // The store's row count as an import keeps it (transactional inserts
  // leave it to the table's counts).
  env.store->row_num = 2400;
  for (int round = 0; round < 3; ++round) {
    Sampled s = run_sample(env, 2, 2);
    ASSERT_FALSE(s.rows.empty());
    std::vector<int> entered;
    std::map<int, int> per_block;
    for (int b : s.blocks) {
      if (entered.empty() || entered.back() != b) entered.push_back(b);
      ++per_block[b];
    }
    EXPECT_TRUE(follows_pattern(entered, 2)) << "round " << round;
    // Every row of an entered block, in order.
    for (size_t i = 1; i < s.rows.size(); ++i) {
      if (s.blocks[i] == s.blocks[i - 1]) {
        EXPECT_EQ(s.rows[i], s.rows[i - 1] + 1);
      }
    }
    for (auto [b, n] : per_block) EXPECT_EQ(n, (int)blk_slot_num((const Block *)blk_image(env.store, b).data()));
  }
}

// A row deleted by a writer below the horizon is certainly gone; one an
// open writer deleted is still sampled.
TEST(UASrcScanTest, DeletedRowsByHorizon) {
  ScanEnv env;
  Store *s = env.store;
  int64_t p1 = 0, p2 = 0;
  {
    Writer w;
    w.insert(s, "0");
    p1 = w.insert(s, "1");
    p2 = w.insert(s, "2");
    w.commit();
  }
  {
    Writer del;
    del.remove(s, p1);
    del.commit();
  }
  Writer open_del;
  open_del.remove(s, p2);
  Reader r(1);
  EXPECT_EQ(run_sample(env, 1, 1).rows, (std::vector<int>{0, 2}));
  open_del.commit();
}
