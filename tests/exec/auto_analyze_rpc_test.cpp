// The many-column statistics pipes served by this node and their merge:
// code 55 (sampled rows of several columns), code 56 (key values read from
// a B-tree store's blocks in each mode, every value or each store's bounds),
// the arithmetic of the automatic analysis (interval, sampling mode,
// batches, repeat rate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/err_of.h"
#include "exec/statis/ana_merge.h"
#include "exec/statis/ana_srv.h"
#include "exec/statis/auto_analyze.h"
#include "exec/statis/auto_analyze_rpc.h"
#include "exec/statis/idx_analyze_rpc.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "tests/exec/bt_idx_env.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "tests/exec/work_mem_scope.h"

using namespace heap_scan_test;

namespace {

struct AutoAnaEnv {
  // The sampling sorts take their work memory from a pool of the test's
  // own, as the server's do from its own: never one an earlier test
  // emptied.
  WorkMemScope work;
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  AutoAnaEnv() {
    rpc.start();
    set_rpc_code_fn(RPC_AUTO_ANALYZE_TABLETS, scan_rpc_env::on_worker<_rpc_auto_analyze_tablets>);
    set_rpc_code_fn(RPC_IDX_ANALYZE_TABLETS, scan_rpc_env::on_worker<_rpc_idx_analyze_tablets>);
    exec_reset_planning(exec_thd());
  }
  ~AutoAnaEnv() {
    set_rpc_code_fn(RPC_AUTO_ANALYZE_TABLETS, nullptr);
    set_rpc_code_fn(RPC_IDX_ANALYZE_TABLETS, nullptr);
  }
  void fill(Store *s, const std::vector<std::string> &vals) {
    Writer w;
    for (const std::string &v : vals) w.insert(s, v);
    w.commit();
  }
  TabletTab tablets(const std::vector<uint32_t> &stores) {
    TabletTab t{};
    for (uint32_t s : stores) t.push_back(Tablet{(uint16_t)my_node_id, s});
    return t;
  }
};

struct Merged {
  uint64_t total, distinct;
  std::string min, max;
};

std::string var_text(const ZMVar &v) {
  return var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
}

// Reads `cols` columns from one pipe per store list and stops them.
template <class Open>
std::vector<Merged> merge_all(const std::vector<std::vector<uint32_t>> &lists, int cols, Open open) {
  std::vector<Merged> out;
  AnaPipeSet set;
  for (const auto &l : lists) set.add(open(l));
  for (int k = 0; k < cols; ++k) {
    MergedColumn m;
    merge_next_column(set.v, get_type_by_id(TID_CHAR), m);
    out.push_back({m.total, m.distinct, var_text(m.min), var_text(m.max)});
  }
  set.stop_all();
  return out;
}

}  // namespace

TEST(AutoAnalyzeRpcTest, SampledColumnsMergeOverPipes) {
  AutoAnaEnv a;
  Store *s2 = a.env.heap.new_store(STO_MAJOR, 712);
  Store *s3 = a.env.heap.new_store(STO_MAJOR, 713);
  a.fill(a.env.store, {"1", "3", "3"});
  a.fill(s2, {"2", "3", ""});
  uint32_t s1 = a.env.store->store_no;
  Eval *exprs[2] = {make_row_img_col(a.env.plan, 0, 0, TID_CHAR), make_row_img_col(a.env.plan, 0, 0, TID_CHAR)};
  int32_t types[2] = {TID_CHAR, TID_CHAR};
  auto open = [&](int cols) {
    return [&, cols](const std::vector<uint32_t> &l) {
      TabletTab t = a.tablets(l);
      RpcPipe *p = rpc_auto_analyze_tablets((uint16_t)my_node_id, cols, types, exprs, 1, 1, t, 0, t.size());
      t.release();
      return p;
    };
  };
  // Two columns answered one after the other; a small store is sampled by
  // rows whatever the mode, so spacing 1 takes every row.
  for (const auto &lists : std::vector<std::vector<std::vector<uint32_t>>>{{{s1}, {s2->store_no}},
                                                                          {{s1, s2->store_no}},
                                                                          {{s3->store_no}, {s1, s2->store_no}}}) {
    std::vector<Merged> m = merge_all(lists, 2, open(2));
    for (const Merged &c : m) {
      EXPECT_EQ(c.total, 5u) << "the empty value is not taken";
      EXPECT_EQ(c.distinct, 3u);
      EXPECT_EQ(c.min, "1");
      EXPECT_EQ(c.max, "3");
    }
  }
  // No value anywhere: count 0, bounds NULL.
  std::vector<Merged> none = merge_all({{s3->store_no}}, 1, open(1));
  EXPECT_EQ(none[0].total, 0u);
  EXPECT_EQ(none[0].min, "<null>");
  // No column: nothing before the end answer.
  merge_all({{s1}}, 0, open(0));
  // A store missing here, and a spacing out of range.
  EXPECT_EQ(err_of([&] { merge_all({{9999}}, 1, open(1)); }), 847);
  clear_error();
  EXPECT_EQ(err_of([&] {
              AnaPipeSet set;
              TabletTab t = a.tablets({s1});
              set.add(rpc_auto_analyze_tablets((uint16_t)my_node_id, 1, types, exprs, 0, 1, t, 0, t.size()));
              t.release();
              MergedColumn m;
              merge_next_column(set.v, get_type_by_id(TID_CHAR), m);
            }),
            570);
  clear_error();
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

// A B-tree store of keys k0000 .. k2999 grows past one leaf: the root's
// separators (mode 1), the blocks above the leaves (mode 2) and the leaves
// (mode 3), each as every value or as the store's bounds.
TEST(AutoAnalyzeRpcTest, IndexStoreModes) {
  AutoAnaEnv a;
  bt_idx_env::IdxEnv ie(a.env, 720, false);
  const int n = 3000;
  bt_idx_env::fill(a.env, {&ie}, n);
  uint32_t sn = ie.piece->store_no;
  int32_t key_pos[1] = {0}, types[1] = {TID_CHAR};
  auto run = [&](int mode, bool all) {
    return merge_all({{sn}}, 1, [&](const std::vector<uint32_t> &l) {
      TabletTab t = a.tablets(l);
      RpcPipe *p = rpc_idx_analyze_tablets((uint16_t)my_node_id, 1, 1, key_pos, types, mode, 5, all, t, 0, t.size());
      t.release();
      return p;
    })[0];
  };
  Merged leaves = run(3, true);
  EXPECT_EQ(leaves.total, (uint64_t)n);
  EXPECT_EQ(leaves.distinct, (uint64_t)n);
  EXPECT_EQ(leaves.min, "k0000");
  EXPECT_EQ(leaves.max, "k2999");
  Merged bounds = run(3, false);
  EXPECT_EQ(bounds.total, 2u);
  EXPECT_EQ(bounds.min, "k0000");
  EXPECT_EQ(bounds.max, "k2999");
  // The separators: fewer keys than the leaves, none outside them.
  for (int mode : {1, 2}) {
    Merged m = run(mode, true);
    EXPECT_GT(m.total, 0u) << mode;
    EXPECT_LT(m.total, (uint64_t)n) << mode;
    EXPECT_GE(m.min, "k0000") << mode;
    EXPECT_LE(m.max, "k2999") << mode;
  }
  // Mode 4 reads nothing; a store missing here adds nothing.
  EXPECT_EQ(run(4, true).total, 0u);
  EXPECT_EQ(merge_all({{9999}}, 1,
                      [&](const std::vector<uint32_t> &l) {
                        TabletTab t = a.tablets(l);
                        RpcPipe *p = rpc_idx_analyze_tablets((uint16_t)my_node_id, 1, 1, key_pos, types, 3, 0, true, t,
                                                             0, t.size());
                        t.release();
                        return p;
                      })[0]
                .total,
            0u);
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

// A leaf whose next link points past the store's chunk is a damaged tree:
// the store's reading stops with 329 at the system level, in both forms.
TEST(AutoAnalyzeRpcTest, DamagedLeafChainIs329AtSystemLevel) {
  AutoAnaEnv a;
  bt_idx_env::IdxEnv ie(a.env, 723, false);
  bt_idx_env::fill(a.env, {&ie}, 3000);
  const Store *s = get_store(ie.piece->store_no);
  ASSERT_NE(s, nullptr);
  const uint32_t leaf = (uint32_t)((int64_t)s->chunk_no * blks_per_chunk() + 1);
  int16_t saved = 0;
  {
    BuffHandle h(lock_space_buff(s->space_id, leaf, 2, 0), 1, true);
    ASSERT_TRUE(h);
    saved = blk_next(h.blk());
    ASSERT_GT(saved, 0) << "the store grows past one leaf";
    set_blk_next(h.blk(), (int16_t)(blks_per_chunk() + 3));
  }
  int32_t key_pos[1] = {0}, types[1] = {TID_CHAR};
  AnaSorts sorts(curr_mem(), 1, types);
  for (auto read : {analyze_idx_store_all, analyze_idx_store}) {
    int level = 0, no = 0;
    try {
      read(ie.piece->store_no, 1, 1, key_pos, types, 3, 0, sorts);
    } catch (ZMEx &e) {
      level = e.level;
      no = e.no;
    }
    EXPECT_EQ(no, 329);
    EXPECT_EQ(level, 7);
    clear_error();
  }
  BuffHandle h(lock_space_buff(s->space_id, leaf, 2, 0), 1, true);
  ASSERT_TRUE(h);
  set_blk_next(h.blk(), saved);
}

// Bounds per store: two stores give four values, CHAR blanks are dropped
// and a key of blanks only counts as empty.
TEST(AutoAnalyzeRpcTest, StoreBoundsAndBlankKeys) {
  AutoAnaEnv a;
  bt_idx_env::IdxEnv one(a.env, 721, false);
  bt_idx_env::IdxEnv two(a.env, 722, false);
  one.add(1, "b  ");
  one.add(2, "d");
  one.add(3, "   ");
  two.add(4, "a");
  two.add(5, std::string("c\0", 2));
  two.add(6, "e");
  MemCtx *mem = curr_mem();
  int32_t key_pos[1] = {0}, types[1] = {TID_CHAR};
  AnaSorts sorts(mem, 1, types);
  analyze_idx_store(one.piece->store_no, 1, 1, key_pos, types, 3, 0, sorts);
  analyze_idx_store(two.piece->store_no, 1, 1, key_pos, types, 3, 0, sorts);
  EXPECT_EQ(sorts.counts[0], 4u);
  AnaSorts all(mem, 1, types);
  analyze_idx_store_all(one.piece->store_no, 1, 1, key_pos, types, 3, 0, all);
  EXPECT_EQ(all.counts[0], 2u) << "the blank key is empty";
  do_sort(all.sorts[0]);
  sort_begin(all.sorts[0]);
  int len = 0;
  const uint8_t *d = sort_next_data(all.sorts[0], &len);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string((const char *)d, (size_t)len), "b") << "trailing blanks dropped";
  // A key position outside the key is refused.
  int32_t bad[1] = {1};
  EXPECT_EQ(err_of([&] { analyze_idx_store_all(one.piece->store_no, 1, 1, bad, types, 3, 0, all); }), 570);
  clear_error();
}

TEST(AutoAnalyzeArithTest, IntervalModeAndAdjustment) {
  struct Case {
    const char *what;
    int64_t rows;
    int interval;
    bool adj;
    int64_t tablets, q;
    int mode, want;
  } cases[] = {
      {"small table: at most 2", 100000, 10, true, 1, 100, 1, 2},
      {"small table keeps 1", 131071, 1, true, 1, 100, 1, 1},
      {"row sampling above 131,071", 131072, 10, true, 1, 100, 1, 10},
      {"4,194,304 rows still by rows", 4194304, 10, true, 1, 100, 1, 10},
      {"blocks, raised to fit Q", 5000000, 10, true, 200, 100, 2, 16},
      {"blocks, no adjustment asked", 5000000, 10, false, 200, 100, 2, 10},
      {"blocks, stops at 20", 5000000, 10, true, 100000, 1, 2, 20},
      {"blocks, above 19 unchanged", 5000000, 25, true, 100000, 1, 2, 25},
  };
  for (const Case &c : cases) {
    AnaSampling s = ana_sampling(c.rows, c.interval, c.adj, c.tablets, c.q);
    EXPECT_EQ(s.mode, c.mode) << c.what;
    EXPECT_EQ(s.interval, c.want) << c.what;
  }
  EXPECT_EQ(ana_clamp_interval(0), 1);
  EXPECT_EQ(ana_clamp_interval(-4), 1);
  EXPECT_EQ(ana_clamp_interval(500), 100);
}

TEST(AutoAnalyzeArithTest, RepeatRate) {
  EXPECT_DOUBLE_EQ(ana_repet_rate(10, 7, 2), 7.5);
  EXPECT_DOUBLE_EQ(ana_repet_rate(1, 12, 3), 4) << "interval 1 gives V";
  EXPECT_DOUBLE_EQ(ana_repet_rate(16, 50, 50), 1) << "V = 1 gives 1";
  EXPECT_DOUBLE_EQ(ana_repet_rate(2, 3, 0), 0);
}

TEST(AutoAnalyzeArithTest, BatchesKeepTheSampleWithinTheBudget) {
  const int64_t mb = 1048576;
  struct Case {
    const char *what;
    std::vector<int64_t> widths;
    int64_t sampled, p;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {"all fit", {6, 6, 10}, 1000, 0, {{0, 3}}},
      {"exactly at the budget fits", {1, 1}, mb, 2, {{0, 2}}},
      {"split before the column that passes", {1, 1, 1}, mb, 2, {{0, 2}, {2, 1}}},
      {"a column alone past the budget", {5, 1, 1}, mb, 2, {{0, 1}, {1, 2}}},
      {"every column its own batch", {3, 3, 3}, mb, 2, {{0, 1}, {1, 1}, {2, 1}}},
      {"none", {}, mb, 2, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(ana_batches(c.widths, c.sampled, c.p), c.want) << c.what;
}
