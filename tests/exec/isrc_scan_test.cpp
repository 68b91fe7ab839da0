// ISrcScan over a three-partition table whose middle partition has no
// store: the index form's targets (ROWPOS, then the key column), every
// store of every chain in order from the start partition, an empty
// partition passed over, the visible version of each row.
#include "exec/scan/isrc_scan.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

struct IsrcRun {
  std::vector<std::string> vals;
  std::vector<uint32_t> gstos;
};

IsrcRun run_isrc(ScanEnv &env, Index *idx, int32_t start) {
  exec_reset_planning(exec_thd());
  ISrcScan *s = new (env.plan) ISrcScan(&env.tab, idx, start);
  IsrcRun out;
  drive_scan(s, [&](char *frame) {
    s->pause(frame);
    ZMVar *c = scan_cells(s, frame);
    uint64_t pos = 0;
    memcpy(&pos, var_ptr(&c[0]), 8);
    EXPECT_EQ(pos, exec_thd()->row_pos);
    out.gstos.push_back((uint32_t)(pos >> 32));
    out.vals.push_back(bytes_of(c[1]));
  });
  return out;
}

}  // namespace

TEST(ISrcScanTest, EveryPartitionFromTheStart) {
  ScanEnv env;
  ThreeParts parts(env);
  parts.heads[1] = 0;  // partition 1 has no store
  int64_t doomed = 0;
  {
    Writer w;
    w.insert(env.store, "a");
    doomed = w.insert(env.store, "b");
    w.insert(parts.s701, "c");
    w.insert(parts.s703, "d");
    w.commit();
  }
  Writer open_w;  // open: its insert is not seen, its delete undone
  open_w.insert(parts.s703, "unseen");
  open_w.remove(env.store, doomed);

  int32_t key = 0;
  Index idx{};
  idx.key_num = 1;
  idx.key_cols = &key;
  Reader r(1);
  IsrcRun all = run_isrc(env, &idx, -1);
  EXPECT_EQ(all.vals, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(all.gstos, (std::vector<uint32_t>{GSTO, GSTO, 701, 703}));
  EXPECT_EQ(run_isrc(env, &idx, 2).vals, (std::vector<std::string>{"d"}));
  EXPECT_EQ(run_isrc(env, &idx, 1).vals, (std::vector<std::string>{"d"}));
  exec_reset_planning(exec_thd());
  EXPECT_EQ(rows_per_pass(new (env.plan) ISrcScan(&env.tab, &idx, -1), 2), (std::vector<int>{4, 4}));
  parts.heads[2] = 0;
  EXPECT_TRUE(run_isrc(env, &idx, 1).vals.empty());
  open_w.commit();
}
