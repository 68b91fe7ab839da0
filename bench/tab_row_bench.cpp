// Table row inserts per second: the storage step of insert_table_row
// (insert_heap_table: the heap row, then the entry of every index, the
// unique index's own check after its insert) with 0, 1 and 3 B-tree
// indexes, single-threaded and with 8 threads on one table, beside the bare
// heap insert of the same rows. Rows have two columns: an 8-byte
// big-endian key (random order, all distinct) and a 60-byte filler; the
// first index is unique on the key, the others plain on the key and the
// filler. Each run fills new stores with ROWS rows, in transactions of
// 1,000 rows whose commit does not wait for the disk (redo log running,
// undo kept in it). The data home is made once in a temporary directory
// (removed at exit).
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "bench_home.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/btree/tab_row.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int ROWS = 50000;
const uint8_t kTypes[2] = {0, 0};
const IdxKeyCol kKey[1] = {{0, nullptr}};
const IdxKeyCol kFill[1] = {{1, nullptr}};

struct Home {
  Tablespace *ts = bench_home_make({.name = "tabrow",
                                    .groups = 16,
                                    .buff_mb = 1024,
                                    .buff_thds = true,
                                    .trans = true,
                                    .redo_mb = 512,
                                    .use_undo_space = false,
                                    .log_only_chkpt = true,
                                    .sys_mb = 16,
                                    .data = {"DATA1", "/DATA/TR.DBF", 512, 256}});
  uint32_t next_gsto = 3000;
  std::mutex mu;
  std::map<uint32_t, Store *> heaps;

  Home() { init_heap_undo(); }
  Store *new_store(bool piece) {
    std::lock_guard<std::mutex> g(mu);
    uint32_t n = next_gsto++;
    Store *s = create_store(n, 0, STO_MAJOR, 0, 0, 0, ts->number);
    if (piece)
      get_btlet_info(0, s->store_no, 1);
    else
      heaps[n] = s;
    return s;
  }
};

Home &home() {
  static Home h;
  return h;
}

Store *heap_of(uint32_t g) {
  std::lock_guard<std::mutex> l(home().mu);
  auto it = home().heaps.find(g);
  return it == home().heaps.end() ? nullptr : it->second;
}

std::string be_key(uint64_t v) {
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[(size_t)i] = (char)(v >> (56 - 8 * i));
  return s;
}

// A distinct key in a scattered order (an odd multiplier modulo 2^64).
uint64_t key_of(uint64_t i) { return i * 0x9E3779B97F4A7C15ull; }

// The table of one run, made by thread 0 before the others start.
BtIdx g_idx[3];
BtIdx *g_idxs[3] = {&g_idx[0], &g_idx[1], &g_idx[2]};
TabRows g_tab{};
std::atomic<uint64_t> g_next{0};

void make_table(int idx_num) {
  g_tab = TabRows{"T", ROWS_HEAP, home().new_store(false), 0, g_idxs, idx_num, false, 0, 0, 0};
  for (int i = 0; i < idx_num; ++i)
    g_idx[i] = BtIdx{i == 0 ? "UK" : "IX", {1, i == 2 ? kFill : kKey}, kTypes, home().new_store(true), i == 0, true,
                     false};
  g_next = 0;
}

// The rows of one thread, committed 1,000 at a time.
template <typename Insert>
void run_rows(benchmark::State &state, Insert insert) {
  std::string fill(60, 'f');
  ZMVar cells[2] = {};
  Record rec{2, cells};
  int64_t n = 0;
  begin_trans(false);
  for (auto _ : state) {
    uint64_t i = g_next.fetch_add(1);
    std::string k = be_key(key_of(i));
    SetData(&cells[0], k.data(), (uint32_t)k.size());
    SetData(&cells[1], fill.data(), (uint32_t)fill.size());
    insert(&rec, (int64_t)i);
    if (++n % 1000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  var_release(&cells[0]);
  var_release(&cells[1]);
  state.SetItemsProcessed(state.iterations());
}

// arg: indexes of the table.
void BM_TabRowInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  set_major_store_fn(heap_of);
  if (state.thread_index() == 0) make_table((int)state.range(0));
  run_rows(state, [&](Record *rec, int64_t) {
    try {
      insert_heap_table(&g_tab, rec, 0);
    } catch (ZMEx &e) {
      state.SkipWithError(("insert failed: " + std::to_string(e.no)).c_str());
    }
  });
}
BENCHMARK(BM_TabRowInsert)->Arg(0)->Arg(1)->Arg(3)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TabRowInsert)
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Threads(8)
    ->Iterations(ROWS / 8)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same rows straight into the heap: no index, no table layer.
void BM_HeapRowInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  if (state.thread_index() == 0) make_table(0);
  run_rows(state, [&](Record *rec, int64_t) {
    Row *row = make_heap_row(curr_mem(), rec, false);
    ROWID id{};
    if (insert_heap_row(g_tab.heap, row, 0, id, 0) != 0) state.SkipWithError("insert failed");
    mc_free(curr_mem(), row);
  });
}
BENCHMARK(BM_HeapRowInsert)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeapRowInsert)->Threads(8)->Iterations(ROWS / 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
