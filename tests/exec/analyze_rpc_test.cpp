// Column sampling over pipe code 54 served by this node, and the merge of
// the sorted streams: bounds, totals and distinct counts over one or
// several stores and pipes, the sampling step, NULL and empty values,
// long values (the head buffer's growth, the 32,767-byte cut), refused
// requests, and the pipe ordering helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/err_of.h"
#include "exec/expr/eval_pipe.h"
#include "exec/statis/analyze_column.h"
#include "exec/statis/analyze_pipe.h"
#include "exec/statis/analyze_rpc.h"
#include "runtime/sys_state.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "tests/exec/work_mem_scope.h"

using namespace heap_scan_test;

namespace {

struct AnaEnv {
  // The sampling sorts take their work memory from a pool of the test's
  // own, as the server's do from its own: never one an earlier test
  // emptied.
  WorkMemScope work;
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  AnaEnv() {
    rpc.start();
    set_rpc_code_fn(RPC_ANALYZE_TABLETS, scan_rpc_env::on_worker<_rpc_analyze_tablets>);
    exec_reset_planning(exec_thd());
  }
  ~AnaEnv() { set_rpc_code_fn(RPC_ANALYZE_TABLETS, nullptr); }

  void fill(Store *s, const std::vector<std::string> &vals) {
    Writer w;
    for (const std::string &v : vals) w.insert(s, v);
    w.commit();
  }
  Eval *col() { return make_row_img_col(env.plan, 0, 0, TID_CHAR); }
  RpcPipe *open(std::vector<uint32_t> stores, int step, int32_t type = TID_CHAR) {
    TabletTab t{};
    for (uint32_t s : stores) t.push_back(Tablet{(uint16_t)my_node_id, s});
    RpcPipe *p = rpc_analyze_tablets((uint16_t)my_node_id, col(), type, step, t, 0, t.size());
    t.release();
    return p;
  }
  // Merges the answers of one pipe per store list.
  ColumnSample merge(const std::vector<std::vector<uint32_t>> &pipes, int step) {
    AnalyzePipeTab v{};
    for (const auto &stores : pipes) v.push_back(AnalyzePipe{open(stores, step), ZMVar{}});
    ColumnSample s;
    merge_analyze_pipes(v, get_type_by_id(TID_CHAR), s);
    for (int64_t i = 0; i < v.size(); ++i) {
      rpc_stop(v[i].pipe);
      if (v[i].head.buf) mc_free(mc_owner(v[i].head.buf), v[i].head.buf);
    }
    v.release();
    return s;
  }
};

std::string text(const ZMVar &v) { return var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v)); }

std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) {
    char b[16];
    snprintf(b, sizeof b, "%04d", i);
    out.push_back(b);
  }
  return out;
}

}  // namespace

TEST(AnalyzeRpcTest, MergeCountsTotalsDistinctsAndBounds) {
  AnaEnv a;
  Store *s2 = a.env.heap.new_store(STO_MAJOR, 702);
  Store *s3 = a.env.heap.new_store(STO_MAJOR, 703);
  Store *s4 = a.env.heap.new_store(STO_MAJOR, 704);
  a.fill(a.env.store, {"1", "3", "3"});
  a.fill(s2, {"2", "3"});
  a.fill(s3, numbered(100));
  // NULL-free but empty values only: nothing is sampled.
  a.fill(s4, {"", ""});
  uint32_t s1 = a.env.store->store_no;
  struct Case {
    const char *what;
    std::vector<std::vector<uint32_t>> pipes;
    int step;
    double total, distinct;
    const char *min, *max;
  } cases[] = {
      {"two interleaving streams", {{s1}, {s2->store_no}}, 1, 5, 3, "1", "3"},
      {"both stores on one pipe", {{s1, s2->store_no}}, 1, 5, 3, "1", "3"},
      {"every 10th row", {{s3->store_no}}, 10, 10, 10, "0010", "0100"},
      // Rows are counted over all the pipe's stores: the 5th is "3"
      // (store 1's third row is the 3rd, store 2's second the 5th).
      {"step over store borders", {{s1, s2->store_no}}, 5, 1, 1, "3", "3"},
      {"empty values skipped", {{s4->store_no}}, 1, 0, 0, "<null>", "<null>"},
      {"three pipes, one empty", {{s4->store_no}, {s2->store_no}, {s1}}, 1, 5, 3, "1", "3"},
  };
  for (const Case &c : cases) {
    ColumnSample s = a.merge(c.pipes, c.step);
    EXPECT_EQ(s.total, c.total) << c.what;
    EXPECT_EQ(s.distinct, c.distinct) << c.what;
    EXPECT_EQ(text(s.min), c.min) << c.what;
    EXPECT_EQ(text(s.max), c.max) << c.what;
    var_release(&s.min);
    var_release(&s.max);
  }
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

TEST(AnalyzeRpcTest, SampleColumnWalksEveryChainOfTheTable) {
  AnaEnv a;
  ThreeParts parts(a.env);
  a.fill(a.env.store, {"b", "a"});
  a.fill(parts.s701, {"c"});
  a.fill(parts.s703, {"a", "z"});
  a.env.tab.fields[0].type = get_type_by_id(TID_CHAR);
  ColumnSample s = sample_column(&a.env.tab, 0, 1);
  EXPECT_EQ(s.total, 5);
  EXPECT_EQ(s.distinct, 4);
  EXPECT_EQ(text(s.min), "a");
  EXPECT_EQ(text(s.max), "z");
  var_release(&s.min);
  var_release(&s.max);
  // Another kind of table has no tablets: nothing is sampled.
  a.env.tab.table_type = TAB_IOT;
  EXPECT_EQ(sample_column(&a.env.tab, 0, 1).total, 0);
  a.env.tab.table_type = TAB_HEAP;
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

// One pipe per node: partition 1's store recorded on node 2 (this node
// under a second name) is sampled through a pipe of its own and merged
// with node 1's; a store missing on its node ends the analysis with 847
// and leaves no pipe open.
TEST(AnalyzeRpcTest, OnePipePerNodeAndAMissingStore) {
  AnaEnv a;
  ThreeParts parts(a.env);
  scan_rpc_env::LoopNode node2;
  a.fill(a.env.store, {"1", "3"});
  a.fill(parts.s701, {"3"});
  a.fill(parts.s702, {"2", "3"});
  put_gstore(702, 702, 0, true, parts.s702);
  cache_one_copy({.gsto_no = 702, .store_no = parts.s702->store_no, .node = 2, .obj_id = (uint64_t)1 << 32 | 4242,
                  .head = true, .head_no = 702, .next_no = 0});
  ColumnSample s = sample_column(&a.env.tab, 0, 1);
  EXPECT_GT(node2.posted(), 0) << "node 2's store was read through its own pipe";
  EXPECT_EQ(s.total, 5);
  EXPECT_EQ(s.distinct, 3);
  EXPECT_EQ(text(s.min), "1");
  EXPECT_EQ(text(s.max), "3");
  var_release(&s.min);
  var_release(&s.max);

  cache_one_copy({.gsto_no = 703, .store_no = 9999, .obj_id = (uint64_t)1 << 32 | 4242, .head = true,
                  .head_no = 703, .next_no = 0});
  EXPECT_EQ(err_of([&] { sample_column(&a.env.tab, 0, 1); }), 847);
  clear_error();
  EXPECT_EQ(a.rpc.ends_left(), 0);
  put_gstore(702, 702, 0, true, parts.s702);
  put_gstore(703, 703, 0, true, parts.s703);
}

TEST(AnalyzeRpcTest, LongValuesGrowTheHeadAndAreCut) {
  AnaEnv a;
  std::string v12(12, 'a'), v40(40, 'b'), huge(40000, 'z');
  a.fill(a.env.store, {v12, v40, huge});
  RpcPipe *p = a.open({a.env.store->store_no}, 1);
  AnalyzePipe ap{p, ZMVar{}};
  ZMVar lo{}, hi{};
  rpc_read_var(p, &lo);
  rpc_read_var(p, &hi);
  EXPECT_EQ(text(lo), v12);
  EXPECT_EQ(text(hi), std::string(ANALYZE_MAX_VAL_LEN, 'z'));
  sort_pipe_read(ap);
  EXPECT_EQ(text(ap.head), v12);
  EXPECT_EQ(var_cap(&ap.head), 12u);
  sort_pipe_read(ap);
  EXPECT_EQ(text(ap.head), v40);
  EXPECT_EQ(var_cap(&ap.head), 80u);
  sort_pipe_read(ap);
  EXPECT_EQ(var_len(&ap.head), (uint32_t)ANALYZE_MAX_VAL_LEN);
  sort_pipe_read(ap);
  EXPECT_TRUE(var_is_null(&ap.head));
  EXPECT_EQ(ap.head.buf, nullptr);
  rpc_stop(p);
  var_release(&lo);
  var_release(&hi);
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

TEST(AnalyzeRpcTest, RequestsThatNameNoTypeOrStoreAreRefused) {
  AnaEnv a;
  struct Case {
    int32_t type;
    std::vector<uint32_t> stores;
    int step;
    int err;
  } cases[] = {
      {100, {a.env.store->store_no}, 1, 71},
      {1010, {a.env.store->store_no}, 1, 71},
      {TID_CHAR, {a.env.store->store_no}, 0, 570},
      {TID_CHAR, {a.env.store->store_no}, 101, 570},
      {TID_CHAR, {9999}, 1, 847},
  };
  for (const Case &c : cases) {
    RpcPipe *p = a.open(c.stores, c.step, c.type);
    ZMVar v{};
    EXPECT_EQ(err_of([&] { rpc_read_var(p, &v); }), c.err) << c.type << " " << c.step;
    rpc_abort(p);
  }
  EXPECT_EQ(a.rpc.ends_left(), 0);
}

TEST(AnalyzePipeTest, SortAndResortKeepHeadsAscendingNullsLast) {
  ScanEnv env;
  TType *t = get_type_by_id(TID_CHAR);
  auto make = [](const std::vector<const char *> &heads) {
    AnalyzePipeTab v{};
    for (const char *h : heads) {
      AnalyzePipe a{nullptr, ZMVar{}};
      if (h) SetData(&a.head, h, (uint32_t)strlen(h));
      v.push_back(a);
    }
    return v;
  };
  auto order = [](AnalyzePipeTab &v) {
    std::string s;
    for (int64_t i = 0; i < v.size(); ++i) s += var_is_null(&v[i].head) ? "-" : text(v[i].head);
    return s;
  };
  struct SortCase {
    std::vector<const char *> heads;
    const char *want;
  } sorts[] = {
      {{"c", "a", "b"}, "abc"},
      {{nullptr, "b", nullptr, "a", "e", "d", "c"}, "abcde--"},
      {{"b", "b", "a", "b"}, "abbb"},
  };
  for (const SortCase &c : sorts) {
    AnalyzePipeTab v = make(c.heads);
    int k = 2;
    QuickSort(v, 0, v.size() - 1, k, t);
    EXPECT_EQ(order(v), c.want);
    v.release();
  }
  // The first head replaced: put back in place.
  struct ResortCase {
    std::vector<const char *> heads;
    const char *want;
  } resorts[] = {
      {{"a", "b"}, "ab"},            // order holds
      {{"c", "b"}, "bc"},
      {{nullptr, "b"}, "b-"},
      {{"d", "b", "c"}, "bcd"},
      {{"c", "a", "b", "d", "e"}, "abcde"},
      {{nullptr, "a", "b", nullptr}, "ab--"},
      {{"z", "a", "b", "c", nullptr}, "abcz-"},
  };
  for (const ResortCase &c : resorts) {
    AnalyzePipeTab v = make(c.heads);
    resort_pipes(v, t);
    EXPECT_EQ(order(v), c.want);
    v.release();
  }
}
