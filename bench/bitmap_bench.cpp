// Bitmap index costs. Table row inserts per second (insert_heap_table: the
// heap row, then every index's entry) with 0, 1 and 3 bitmap indexes beside
// the same table with B-tree indexes on the same columns: a key of 20
// values, a filler of 10 values, and both. The split of one full piece
// into two new stores (split_bmplet) and the longest wait of an inserter
// into that piece while the split holds it. Rows are committed 1,000 at a
// time without waiting for the disk (redo log running, undo kept in it).
// The data home is made once in a temporary directory (removed at exit).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bench_home.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/btree/tab_row.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int ROWS = 50000;
const uint8_t kTypes[2] = {0, 0};
const IdxKeyCol kKey[1] = {{0, nullptr}};
const IdxKeyCol kFill[1] = {{1, nullptr}};
const IdxKeyCol kBoth[2] = {{0, nullptr}, {1, nullptr}};

struct Home {
  Tablespace *ts = bench_home_make({.name = "bitmap",
                                    .groups = 16,
                                    .buff_mb = 1024,
                                    .buff_thds = true,
                                    .trans = true,
                                    .redo_mb = 512,
                                    .use_undo_space = false,
                                    .log_only_chkpt = true,
                                    .sys_mb = 16,
                                    .data = {"DATA1", "/DATA/BMP.DBF", 512, 256}});
  uint32_t next_gsto = 5000;
  std::mutex mu;
  std::map<uint32_t, Store *> heaps;

  Home() { init_heap_undo(); }
  // kind 0 heap, 1 B-tree piece, 2 bitmap piece, 3 bare store.
  Store *new_store(int kind) {
    std::lock_guard<std::mutex> g(mu);
    uint32_t n = next_gsto++;
    Store *s = create_store(n, 0, STO_MAJOR, 0, 0, 0, ts->number);
    if (kind == 1) get_btlet_info(0, s->store_no, 2);
    if (kind == 2) get_bmplet_info(0, s->store_no, 2);
    if (kind == 0) heaps[n] = s;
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

BmpIdx g_idx[3];
BtIdx *g_idxs[3] = {&g_idx[0].base, &g_idx[1].base, &g_idx[2].base};
TabRows g_tab{};

void make_table(int idx_num, bool bitmap) {
  g_tab = TabRows{"T", ROWS_HEAP, home().new_store(0), 0, g_idxs, idx_num, false, 0, 0, 0};
  for (int i = 0; i < idx_num; ++i) {
    BtIdx &b = g_idx[i].base;
    b = BtIdx{};
    b.name = "IX";
    b.def = i == 0 ? IdxRowDef{1, kKey} : i == 1 ? IdxRowDef{1, kFill} : IdxRowDef{2, kBoth};
    b.types = kTypes;
    b.sto = home().new_store(bitmap ? 2 : 1);
    b.usable = true;
    b.ops = bitmap ? &bmp_idx_ops : nullptr;
  }
}

// Rows of 20 key values and 10 filler values, committed 1,000 at a time.
void run_rows(benchmark::State &state) {
  ZMVar cells[2] = {};
  Record rec{2, cells};
  int64_t n = 0;
  begin_trans(false);
  for (auto _ : state) {
    std::string k = "key" + std::to_string(n % 20), f = "filler-" + std::to_string((n * 7) % 10) + std::string(50, 'f');
    SetData(&cells[0], k.data(), (uint32_t)k.size());
    SetData(&cells[1], f.data(), (uint32_t)f.size());
    try {
      insert_heap_table(&g_tab, &rec, 0);
    } catch (ZMEx &e) {
      state.SkipWithError(("insert failed: " + std::to_string(e.no)).c_str());
      break;
    }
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
void BM_BitmapIdxRowInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  set_major_store_fn(heap_of);
  make_table((int)state.range(0), true);
  run_rows(state);
}
BENCHMARK(BM_BitmapIdxRowInsert)->Arg(0)->Arg(1)->Arg(3)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BtreeIdxRowInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  set_major_store_fn(heap_of);
  make_table((int)state.range(0), false);
  run_rows(state);
}
BENCHMARK(BM_BtreeIdxRowInsert)->Arg(0)->Arg(1)->Arg(3)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A piece of 1,000-byte-class rows filled to its full flag.
int bmp_fill(Store *s, int64_t start) {
  std::string pad(200, 'p');
  int n = 0;
  for (int64_t i = start;; ++i, ++n) {
    std::string k = std::to_string(i % 5000) + pad;
    std::vector<uint8_t> row(BMP_LROW_HEAD + 2 + k.size(), 0);
    bmp_set_row_pos(row.data(), 64 * i);
    bmp_wr16(row.data(), 16, (int)row.size());
    bmp_wr16(row.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
    memcpy(row.data() + BMP_LROW_HEAD + 2, k.data(), k.size());
    if (bmplet_insert(s, row.data(), kTypes, 1) != 0) return n;
  }
}

// The split of one full piece into two new stores; with a second thread
// inserting into the piece meanwhile, `stall_us` is its longest insert.
void BM_BmpPieceSplit(benchmark::State &state) {
  home();
  bench_thd_start();
  begin_trans(false);
  Store *full = home().new_store(2);
  int rows = bmp_fill(full, 0);
  // The full flag off again: the inserter's rows set bits of existing
  // windows (no split needed), so it only waits for the split's lock.
  full->copy_flags &= (uint8_t)~STO_C_FULL;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> worst_us{0};
  std::thread ins;
  if (state.range(0)) {
    ins = std::thread([&] {
      bench_thd_start();
      begin_trans(false);
      std::string pad(200, 'p');
      for (int64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        std::string k = std::to_string(i % 5000) + pad;
        std::vector<uint8_t> row(BMP_LROW_HEAD + 2 + k.size(), 0);
        bmp_set_row_pos(row.data(), 64 * (i % 5000) + 1);
        bmp_wr16(row.data(), 16, (int)row.size());
        bmp_wr16(row.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
        memcpy(row.data() + BMP_LROW_HEAD + 2, k.data(), k.size());
        auto t0 = std::chrono::steady_clock::now();
        (void)bmplet_insert(full, row.data(), kTypes, 1);
        int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        if (us > worst_us.load(std::memory_order_relaxed)) worst_us.store(us, std::memory_order_relaxed);
      }
      commit_trans();
    });
  }
  for (auto _ : state) {
    Store *lo = home().new_store(3), *hi = home().new_store(3);
    IpgStoreLock x(full->store_no, LOCK_X);
    uint8_t *d = split_bmplet(full, lo, hi, 1);
    mc_free(curr_mem(), d);
  }
  stop = true;
  if (ins.joinable()) ins.join();
  commit_trans();
  state.counters["piece_rows"] = rows;
  if (state.range(0)) state.counters["stall_us"] = (double)worst_us.load();
}
BENCHMARK(BM_BmpPieceSplit)->Arg(0)->Arg(1)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
