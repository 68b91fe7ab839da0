// Bitmap and full-text piece calls through the remote road against the
// local routines, in one process: entry inserts by calls 97 and 108 (to
// this node: the transport's local delivery and a task worker, what a
// remote node adds beyond its round trip) beside bmplet_insert and
// ftlet_insert_item.
// Build: CREATE INDEX ... BITMAP and ... FULL_TEXT over a table of
// ZAMO_SPX_BUILD_ROWS rows (default 20,000; 1 MB chunks, so its stores
// spread) on one `zamo` node built row by row (/0), on one node by the
// merge road (/1: every row picked and sorted on the node itself, then
// merged), and on node 1 of a three-node cluster whose nodes all hold the
// table's stores (/3: three nodes pick and sort, node 1 merges). Each run
// makes the index and drops it again (not timed). Figures: table rows per
// second of wall time.
// Picking: the same CREATE INDEX on a three-node cluster whose table
// stores lie on node 1 only (/nodes:1) or on all three (/nodes:3), timed
// until the last storing node has its rows sorted (a fresh cluster a run).
//
// Run by hand: build/bench/clu_special_index_bench
// One run on a shared 15-core machine, 2,000 entries a store: bitmap 1.20 M
// entries/s local, 114 k/s by call 97; full text 1.27 M/s local, 115 k/s
// by call 108 (items per second of CPU time; the wall time of a call is
// about twice its CPU time here). Build, 20,000 rows at load 85: bitmap
// 329 ms row by row on one node, 344 ms merged on one node, 366 ms merged
// from three nodes; full text 174, 208 and 280 ms. Picking, 20,000 rows at
// load 6: bitmap 30.9 ms on one node, 13.3 ms on three; full text 74.1 and
// 52.1 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"

#include "cluster/call/rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_bmplet.h"
#include "cluster/remote/rfc_ftlet.h"
#include "server/cluster_harness.h"
#include "storage/bmp/bmp.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/bmp_env.h"
#include "tests/storage/heap_tx_env.h"
#include "text/charset.h"

namespace {

RfcFn spx_real[RFC_CODE_NUM];
void spx_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  spx_real[call_code(req)](req);
}

struct SpxWorld {
  bool env = (ensure_call_env(), init_charsets(), true);
  CallThdScope thd;
  heap_test::HeapEnv heap;
  heap_test::HeapTxSystem tx;
  uint32_t next_gsto = 700;
  SpxWorld() {
    clu_setup_single();
    max_msg_size = ENV_MSG_SIZE;
    msg_data_size = ENV_MSG_SIZE - 100;
    init_rpc_system(2047);
    init_rfc_bmplet();
    init_rfc_ftlet();
    for (int c : {RFC_BMPLET_INSERT, RFC_FTLET_INSERT_ITEM}) {
      spx_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, spx_wrapped);
    }
  }
  Store *fresh_bmp() {
    Store *s = heap.new_store(STO_MAJOR, next_gsto++);
    uint8_t *d = get_bmplet_info(0, s->store_no, 1);
    mc_free(mc_owner(d), d);
    return s;
  }
  Store *fresh_ft() {
    Store *s = heap.new_store(STO_MAJOR, next_gsto++);
    uint8_t *d = get_ftlet_info(0, s->store_no);
    mc_free(mc_owner(d), d);
    return s;
  }
};

SpxWorld &spx_world() {
  static SpxWorld w;
  return w;
}

constexpr int SPX_ROWS = 2000;

// Rows of 50 keys over consecutive positions.
template <bool Remote>
void BM_BitmapInsert(benchmark::State &state) {
  SpxWorld &w = spx_world();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store *s = w.fresh_bmp();
    state.ResumeTiming();
    for (int i = 0; i < SPX_ROWS; ++i) {
      auto r = bmp_test::bmp_row1(i + 1, "key" + std::to_string(i % 50));
      benchmark::DoNotOptimize(Remote ? rfc_bmplet_insert(1, s->store_no, r.data(), bt_test::kRaw, 1)
                                      : bmplet_insert(s, r.data(), bt_test::kRaw, 1));
    }
    n += SPX_ROWS;
  }
  state.SetItemsProcessed(n);
}

// Words of 100 kinds over consecutive positions.
template <bool Remote>
void BM_FullTextInsert(benchmark::State &state) {
  SpxWorld &w = spx_world();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store *s = w.fresh_ft();
    state.ResumeTiming();
    for (int i = 0; i < SPX_ROWS; ++i) {
      std::string word = "WORD" + std::to_string(i % 100);
      Word wd{};
      wd.text = (const uint8_t *)word.data();
      wd.len = (uint16_t)word.size();
      wd.count = 1;
      benchmark::DoNotOptimize(Remote ? rfc_ftlet_insert_item(1, s->store_no, &wd, i + 1)
                                      : ftlet_insert_item(s, &wd, i + 1));
    }
    n += SPX_ROWS;
  }
  state.SetItemsProcessed(n);
}

// ---------------------------------------------------------------------------
// Index builds on `zamo` nodes.

int64_t build_rows() { return bench_env_rows("ZAMO_SPX_BUILD_ROWS", 20000); }

// Row a: three words of fixed width (no word a prefix of another), K =
// a mod 17, a padding column.
std::string sb_values(int64_t a) {
  char body[64];
  snprintf(body, sizeof body, "f%02d g%02d h%03d", (int)(a % 40), (int)(a % 13), (int)(a % 257));
  return "(" + std::to_string(a) + ",'" + body + "'," + std::to_string(a % 17) + ",'" + std::string(150, 'p') + "')";
}

// The server (place 0 or 1) or the cluster (3) of the last build
// benchmark, its table filled once; the one before it is stopped.
struct BuildPlace {
  int place = -1;
  std::unique_ptr<BenchServer> one;
  std::unique_ptr<Cluster> trio;
  bool trio_up = false;
  bool filled = false;
};

// Three nodes serving SQL, with the zamo.ini lines `ini`: each storing, or
// (`store_nodes` 1) node 1 only.
std::unique_ptr<Cluster> start_trio(const std::string &ini, bool &up, int store_nodes = 3) {
  ClusterOpts o;
  o.zamo = true;
  o.roles = store_nodes == 3 ? std::vector<std::string>{"MSQW", "SQW", "SQW"}
                             : std::vector<std::string>{"MSQW", "QW", "QW"};
  auto c = std::make_unique<Cluster>(o);
  for (int k = 1; k <= 3; ++k)
    if (FILE *f = fopen((c->home(k) + "/SETUP/zamo.ini").c_str(), "a")) {
      fputs(ini.c_str(), f);
      fclose(f);
    }
  c->start_all();
  up = cluster_serving(*c, 180000);
  return c;
}

BuildPlace &build_place() {
  static BuildPlace p;
  return p;
}

// T_SB made and filled with build_rows() rows.
bool sb_fill(benchmark::State &state, ZmClient &c) {
  if (!bench_ok(state, c.exec("CREATE TABLE T_SB(A INT, BODY VARCHAR(100), K INT, PAD VARCHAR(200))"), "create"))
    return false;
  constexpr int64_t PER = 500;
  for (int64_t at = 0; at < build_rows(); at += PER) {
    std::string sql = "INSERT INTO T_SB VALUES";
    for (int64_t a = at; a < std::min(build_rows(), at + PER); ++a) sql += (a > at ? "," : "") + sb_values(a);
    if (!bench_ok(state, c.exec(sql), "insert")) return false;
  }
  return true;
}

bool build_session(benchmark::State &state, int place, ZmClient &c) {
  BuildPlace &p = build_place();
  if (p.place != place) {
    p.one.reset();
    p.trio.reset();
    p.place = place;
    p.filled = false;
    std::string ini = "size_per_chunk = 1;\r\n";
    if (place == 1) ini += "bmp_build_merge_rows = 0;\r\nft_build_merge_rows = 0;\r\n";
    if (place == 3)
      p.trio = start_trio(ini, p.trio_up);
    else
      p.one = std::make_unique<BenchServer>("zamo_clu_special_index_bench", ini);
  }
  if (place == 3) {
    if (!p.trio_up || !cluster_login(*p.trio, 1, c)) {
      state.SkipWithError(p.trio_up ? "login refused" : "the cluster did not start");
      return false;
    }
  } else if (!bench_connect(state, *p.one, c)) {
    return false;
  }
  c.set_timeout(3600);
  if (!p.filled) {
    if (!sb_fill(state, c)) return false;
    p.filled = true;
  }
  return true;
}

std::string sb_make_index(bool ft) {
  return ft ? "CREATE INDEX SB_X ON T_SB(BODY) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"
            : "CREATE INDEX SB_X ON T_SB(K) INDEXTYPE IS BITMAP";
}

// range(0): 0 bitmap, 1 full text; range(1): the place.
void BM_IndexBuild(benchmark::State &state) {
  ZmClient c;
  if (!build_session(state, (int)state.range(1), c)) return;
  const bool ft = state.range(0) == 1;
  const std::string make = sb_make_index(ft);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ZmResult r = c.exec(make);
    auto t1 = std::chrono::steady_clock::now();
    if (!bench_ok(state, r, "create index")) return;
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (!bench_ok(state, c.exec("DROP INDEX T_SB.SB_X"), "drop index")) return;
  }
  state.SetItemsProcessed(state.iterations() * build_rows());
}

// The picking alone: from the CREATE INDEX to the moment the last storing
// node has its rows sorted (its receiver, started under ZAMO_HALT_PICK,
// says so and stops before sending any), with the table's stores on node
// 1 only (range(1) 1: one node picks) or on all three (3). The build never
// ends, so each run has a cluster of its own, killed afterwards.
void BM_Picking(benchmark::State &state) {
  build_place() = BuildPlace{};   // one cluster at a time
  const bool ft = state.range(0) == 1;
  const int store_nodes = (int)state.range(1);
  const std::string halted = std::string("PICK HALTED code ") + (ft ? "35" : "34");
  for (auto _ : state) {
    setenv("ZAMO_HALT_PICK", ft ? "35" : "34", 1);
    bool up = false;
    std::unique_ptr<Cluster> trio = start_trio("size_per_chunk = 1;\r\n", up, store_nodes);
    unsetenv("ZAMO_HALT_PICK");
    ZmClient c;
    if (!up || !cluster_login(*trio, 1, c)) {
      state.SkipWithError(up ? "login refused" : "the cluster did not start");
      return;
    }
    c.set_timeout(3600);
    if (!sb_fill(state, c)) return;
    std::vector<size_t> from;
    for (int k = 1; k <= 3; ++k) from.push_back(trio->out_size(k));
    bool all = true;
    std::chrono::steady_clock::time_point t0, t1;
    {
      t0 = std::chrono::steady_clock::now();
      std::jthread build([&] { (void)c.exec(sb_make_index(ft)); });
      for (int k = 1; k <= store_nodes; ++k) all = all && trio->wait_for(k, halted, 600000, from[(size_t)k - 1]);
      t1 = std::chrono::steady_clock::now();
      for (int k = 1; k <= 3; ++k) trio->kill9(k);   // ends the statement too
    }
    if (!all) {
      state.SkipWithError("a storing node never sorted its rows");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations() * build_rows());
}

BENCHMARK(BM_BitmapInsert<false>)->Name("BitmapInsert/local")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapInsert<true>)->Name("BitmapInsert/call97")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTextInsert<false>)->Name("FullTextInsert/local")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTextInsert<true>)->Name("FullTextInsert/call108")->Unit(benchmark::kMillisecond);
// Place-major, so each server or cluster is started and filled once.
BENCHMARK(BM_IndexBuild)
    ->ArgNames({"fulltext", "place"})
    ->ArgsProduct({{0, 1}, {0}})
    ->ArgsProduct({{0, 1}, {1}})
    ->ArgsProduct({{0, 1}, {3}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Picking)
    ->ArgNames({"fulltext", "nodes"})
    ->ArgsProduct({{0, 1}, {1, 3}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
