// Partition routing per row: get_parti_no for a Record of an INTEGER-keyed
// table over 10, 1,000 and 100,000 range partitions, beside std::upper_bound
// on a plain array of the same bounds (the floor a binary search over the
// type's compare function is measured against). Both take the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/parti/parti_key.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"

namespace {

// A power of two, so wrapping the key index in the timed loops needs no division.
constexpr int KEYS = 4096;

// One-column range-partitioned table built in memory. Its members point into each other (tab to
// field, key_col and vals; vals to keys; keys to ents; recs to cells), so a copied object would
// still point into its source.
struct RangeTable {
  Table tab{};
  FieldInfo field{};
  int32_t key_col = 0;
  std::vector<KeyEntry> ents;
  std::vector<Key> keys;
  std::vector<void *> vals;
  std::vector<int32_t> plain;
  std::vector<ZMVar> cells;
  std::vector<Record> recs;

  explicit RangeTable(int32_t n) {
    // Runs once per process, though each benchmark run builds a new table.
    static bool once = [] {
      if (!g_mem->alloc) init_mem_mgr();
      init_dtype_tab();
      return true;
    }();
    (void)once;
    field.type = SysTypeI4;
    field.type_id = TID_I4;
    tab.field_num = 1;
    tab.fields = &field;
    tab.parti_type = PARTI_RANGE;
    tab.parti_num = n;
    tab.parti_key_num = 1;
    tab.parti_keys = &key_col;
    // Sized before the loop takes element addresses; growing these later would leave the pointers
    // dangling.
    ents.resize((size_t)n);
    keys.resize((size_t)n);
    vals.resize((size_t)n);
    for (int32_t p = 0; p < n; ++p) {
      // Bounds are exclusive: with n = 10 they are 10, 20 to 100, so key 9 belongs to partition 0
      // and key 10 to partition 1.
      int32_t b = (p + 1) * 10;
      plain.push_back(b);
      ents[(size_t)p].type_id = TID_I4;
      var_set_scalar<int32_t>(&ents[(size_t)p].val, b);
      keys[(size_t)p] = Key{1, &ents[(size_t)p]};
      vals[(size_t)p] = &keys[(size_t)p];
    }
    tab.parti_vals = vals.data();
    // The fixed seed gives both benchmarks the same keys for equal n; all lie below the last
    // bound.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> d(0, n * 10 - 1);
    cells.resize(KEYS);
    for (auto &c : cells) var_set_scalar<int32_t>(&c, d(rng));
    for (auto &c : cells) recs.push_back(Record{1, &c});
  }
};

void BM_RouteRecord(benchmark::State &state) {
  RangeTable t((int32_t)state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_parti_no(&t.tab, &t.recs[i]));
    i = (i + 1) % KEYS;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UpperBound(benchmark::State &state) {
  RangeTable t((int32_t)state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    // Reads the cell that recs[i] points to.
    int32_t k = var_get<int32_t>(&t.cells[i]);
    auto it = std::upper_bound(t.plain.begin(), t.plain.end(), k);
    benchmark::DoNotOptimize(it == t.plain.end() ? -1 : (int32_t)(it - t.plain.begin()));
    i = (i + 1) % KEYS;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RouteRecord)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_UpperBound)->Arg(10)->Arg(1000)->Arg(100000);
