// Heap rows: single-thread inserts per second of 100-byte rows with the
// redo log running (undo kept in the redo log, one commit per 1,000 rows,
// the commit not waiting for the disk), and partial updates in place per
// second (one 8-byte field of such rows). The data home is made once in a
// temporary directory (removed at exit).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_home.h"
#include "base/mem_ctx.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"

namespace {

Tablespace *data_ts = nullptr;
uint32_t next_gsto = 1000;

// The blocks stay in the pool: a checkpoint for room in the log only makes
// the log durable.
void setup_once() {
  static bool done = [] {
    data_ts = bench_home_make({.name = "heap",
                               .groups = 16,
                               .buff_mb = 512,
                               .buff_thds = true,
                               .trans = true,
                               .redo_mb = 256,
                               .use_undo_space = false,
                               .log_only_chkpt = true,
                               .sys_mb = 16,
                               .data = {"DATA1", "/DATA/DATA1.DBF", 256, 64}});
    init_heap_undo();
    return true;
  }();
  (void)done;
}

Store *new_store() { return create_store(next_gsto++, 0, STO_MAJOR, 0, 0, 0, data_ts->number); }

// A row image of stored length 100: one column of 78 bytes.
Row *row100() {
  ZMVar cell{};
  std::string v(78, 'h');
  SetData(&cell, v.data(), (uint32_t)v.size());
  Record rec{1, &cell};
  Row *r = make_heap_row(g_mem, &rec, false);
  var_release(&cell);
  return r;
}

void BM_HeapInsert100(benchmark::State &state) {
  setup_once();
  Row *r = row100();
  if (heap_stored_len(r) != 100) state.SkipWithError("row is not 100 bytes");
  Store *s = new_store();
  int64_t n = 0;
  begin_trans(false);
  for (auto _ : state) {
    ROWID id{};
    int rc = insert_heap_row(s, r, 0, id, 0);
    if (rc == HEAP_FULL) {
      s = new_store();
      rc = insert_heap_row(s, r, 0, id, 0);
    }
    if (rc != 0) state.SkipWithError("insert failed");
    if (++n % 1000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  state.SetItemsProcessed(n);
}
// Fixed counts: the log (2 x 256 MiB, no checkpoint thread here) must not fill.
BENCHMARK(BM_HeapInsert100)->Unit(benchmark::kMicrosecond)->Iterations(300000);

void BM_HeapUpdateInPlace(benchmark::State &state) {
  setup_once();
  Row *r = row100();
  Store *s = new_store();
  std::vector<ROWID> ids;
  begin_trans(false);
  for (int i = 0; i < 10000; ++i) {
    ROWID id{};
    if (insert_heap_row(s, r, 0, id, 0) != 0) break;
    ids.push_back(id);
  }
  commit_trans();
  ZMVar cell{};
  Record rec{1, &cell};
  int64_t n = 0;
  begin_trans(false);
  for (auto _ : state) {
    const ROWID &id = ids[(size_t)(n % (int64_t)ids.size())];
    var_set_scalar<int64_t>(&cell, n);
    cell.cap |= CF_CHANGED;
    int rc = update_heap_row(s, (int16_t)(id.pos >> 16), (int16_t)id.pos, &rec, HF_PARTIAL);
    if (rc != 0) state.SkipWithError("update failed");
    if (++n % 1000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_HeapUpdateInPlace)->Unit(benchmark::kMicrosecond)->Iterations(500000);

}  // namespace
