// Btlet benchmarks in a warm buffer pool: point lookups and inserts (random
// and ascending keys) in one piece, single-threaded and with 8 threads,
// beside std::map (under a reader-writer lock for the threaded runs) in
// the same run as a reference. Keys are 8-byte big-endian strings of the
// raw-bytes type; positions are the insert counter.
//
// The data home is made once in a temporary directory (removed at exit),
// with the write-back threads running: making the stores flushes the
// system space, and a block write waits for a write-back thread. No redo
// log runs: the figures are the tree's own cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "bench_home.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/btlet.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"

namespace {

constexpr int ROWS = 100000;
const uint8_t kRaw[1] = {0};

struct Home {
  // One write-back thread reaps the asynchronous writes.
  Tablespace *ts = bench_home_make({.name = "btree",
                                    .buff_mb = 512,
                                    .space_num = 258,
                                    .wb_thds = 1,
                                    .sys_mb = 8,
                                    .data = {"DATA1", "/DATA/BT.DBF", 64, 64}});
  uint32_t next_gsto = 100;

  Store *new_store() {
    Store *s = create_store(next_gsto++, 0, STO_MAJOR, 0, 0, 0, ts->number);
    get_btlet_info(0, s->store_no, 1);
    return s;
  }
};

Home &home() {
  static Home h;
  return h;
}

std::string be_key(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  return s;
}

std::vector<uint8_t> lrow(int64_t pos, const std::string &key) {
  std::vector<uint8_t> r(12 + key.size());
  bt_set_lrow_pos(r.data(), pos);
  bt_wr16(r.data(), 8, (int16_t)r.size());
  bt_wr16(r.data(), 10, 12);
  memcpy(r.data() + 12, key.data(), key.size());
  return r;
}

uint64_t key_of(bool ascending, uint64_t i) { return ascending ? i : (i * 0x9E3779B97F4A7C15ull) >> 20; }

// A piece of ROWS random keys for the lookups, made once.
Store *lookup_store() {
  static Store *s = [] {
    Store *x = home().new_store();
    for (int i = 0; i < ROWS; ++i) {
      auto r = lrow(i + 1, be_key(key_of(false, (uint64_t)i)));
      btlet_insert(x, r.data(), kRaw, 1);
    }
    return x;
  }();
  return s;
}

void BM_BtletLookup(benchmark::State &state) {
  home();
  bench_thd_start();
  Store *s = lookup_store();
  std::mt19937_64 rng(state.thread_index());
  KeyEntry e{};
  e.type_id = 0x21;  // BINARY: compared by its bytes
  Key key{1, &e};
  XVector1K out;
  for (auto _ : state) {
    std::string k = be_key(key_of(false, rng() % ROWS));
    SetData(&e.val, k.data(), 8);
    out.clear();
    benchmark::DoNotOptimize(btlet_get_rowposs(s, &key, 1, INT64_MIN, out));
  }
  var_release(&e.val);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BtletLookup)->Threads(1)->Threads(8)->UseRealTime();

std::map<std::string, int64_t> &lookup_map() {
  static std::map<std::string, int64_t> m = [] {
    std::map<std::string, int64_t> x;
    for (int i = 0; i < ROWS; ++i) x.emplace(be_key(key_of(false, (uint64_t)i)), i + 1);
    return x;
  }();
  return m;
}
std::shared_mutex map_lock;

void BM_MapLookup(benchmark::State &state) {
  auto &m = lookup_map();
  std::mt19937_64 rng(state.thread_index());
  for (auto _ : state) {
    std::string k = be_key(key_of(false, rng() % ROWS));
    std::shared_lock g(map_lock);
    benchmark::DoNotOptimize(m.find(k));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapLookup)->Threads(1)->Threads(8)->UseRealTime();

std::atomic<Store *> ins_store{nullptr};
std::atomic<uint64_t> ins_next{0};

// arg 0: 1 ascending, 0 random. Each run fills a new piece with ROWS rows.
void BM_BtletInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  bool asc = state.range(0) != 0;
  if (state.thread_index() == 0) {
    ins_store = home().new_store();
    ins_next = 0;
  }
  for (auto _ : state) {
    uint64_t i = ins_next.fetch_add(1);
    auto r = lrow((int64_t)i + 1, be_key(key_of(asc, i)));
    if (btlet_insert(ins_store.load(), r.data(), kRaw, 1) != 0) state.SkipWithError("insert failed");
  }
  state.SetItemsProcessed(state.iterations());
  // Blocks handed out per 1,000 rows: the split rate of the key order.
  if (state.thread_index() == 0)
    state.counters["blks_per_1k_rows"] = ins_store.load()->hot_blk_no * 1000.0 / ROWS;
}
BENCHMARK(BM_BtletInsert)->Arg(0)->Arg(1)->Iterations(ROWS)->UseRealTime();
BENCHMARK(BM_BtletInsert)->Arg(0)->Arg(1)->Threads(8)->Iterations(ROWS / 8)->UseRealTime();

std::map<std::string, int64_t> ins_map;

void BM_MapInsert(benchmark::State &state) {
  bool asc = state.range(0) != 0;
  if (state.thread_index() == 0) {
    ins_map.clear();
    ins_next = 0;
  }
  for (auto _ : state) {
    uint64_t i = ins_next.fetch_add(1);
    std::string k = be_key(key_of(asc, i));
    std::unique_lock g(map_lock);
    ins_map.emplace(std::move(k), (int64_t)i + 1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapInsert)->Arg(0)->Arg(1)->Iterations(ROWS)->UseRealTime();
BENCHMARK(BM_MapInsert)->Arg(0)->Arg(1)->Threads(8)->Iterations(ROWS / 8)->UseRealTime();

}  // namespace
