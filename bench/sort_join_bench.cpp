// The sort engine and the hash join's table, driven directly: sorting N
// INTEGER rows with Sort (in memory, and spilling under a 4 MB work
// memory) beside std::sort of the same keys; building a HashSpill table of
// N rows and probing it with N keys beside std::unordered_map. Reported
// per run: runs and merge passes (sort), partitions (hash).
//
// The rows of ORDER BY over SQL at 10M (BM_Sort_SqlRows, one run each,
// machine loaded), before / after the first key was decoded once per item
// rather than per comparison, CPU s: INTEGER key 4.41 / 3.74 at 32 MB (5
// runs, 3 passes), 3.58 / 2.92 at 4 MB (39 runs, 6 passes); VARCHAR key
// 9.78 / 7.92 at 32 MB (8 runs, 3 passes), 9.44 / 7.87 at 4 MB (58 runs, 6
// passes). The VARCHAR key's time is mostly the session collation's
// compare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "bench_home.h"
#include "exec_env.h"
#include "exec/hash_row.h"
#include "exec/sort.h"
#include "runtime/sga.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

void setup_once() {
  static bool done = [] {
    bench_home_make({.name = "sortjoin",
                     .buff_mb = 16,
                     .buff_thds = true,
                     .sys_mb = 16,
                     .temp = {"TEMP1", "/TEMP/TEMP1.DBF", 64, 64},
                     .swap_mb = 1024});
    return true;
  }();
  (void)done;
}

// Private SGA blocks: the buffer pool borrows no block, so the pool may be
// made again for each work-memory size.
void work_mem(int mb) {
  ena_share_sga = 0;
  max_hash_mem = mb;
  init_sga_mgr(256);
}

int int_cmp(const void *a, int, const void *b, int) {
  int32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  return x < y ? -1 : x > y;
}

std::vector<int32_t> keys(int64_t n) {
  std::mt19937 rng(42);
  std::vector<int32_t> v((size_t)n);
  for (auto &x : v) x = (int32_t)rng();
  return v;
}

// Rows {key, seq}; arg 0 rows, arg 1 work memory in MB.
void BM_Sort_Rows(benchmark::State &st) {
  setup_once();
  work_mem((int)st.range(1));
  std::vector<int32_t> k = keys(st.range(0));
  LinkMem *mem = create_link_mem(g_mem, false);
  CmpItem key{};
  key.dir = 1;
  key.cmp = int_cmp;
  uint32_t runs = 0, passes = 0;
  for (auto _ : st) {
    Sort *s = create_sort(mem, SORT_SROW, 0);
    s->keys = &key;
    ZMVar cells[2]{};
    for (size_t i = 0; i < k.size(); ++i) {
      var_set_scalar<int32_t>(&cells[0], k[i]);
      var_set_scalar<int32_t>(&cells[1], (int32_t)i);
      sort_add_srow(s, cells, 2);
    }
    do_sort(s);
    sort_begin(s);
    int64_t n = 0;
    while (sort_next_row(s)) ++n;
    benchmark::DoNotOptimize(n);
    runs = s->spill_runs;
    passes = s->passes;
    delete_sort(s);
  }
  st.counters["runs"] = runs;
  st.counters["passes"] = passes;
  st.SetItemsProcessed(st.iterations() * st.range(0));
  mem->clear(mem);
}
BENCHMARK(BM_Sort_Rows)->Args({1 << 20, 32})->Args({1 << 20, 4})->Unit(benchmark::kMillisecond);

// The rows ORDER BY sorts over SQL (sql_ops_bench): {a, b} by b, or {a, c}
// by c, for a = 1..N in order, b = N - a and c = 'key ' and the digits of
// b: the same items, so the same runs and passes as the server's sort at
// that `max_hash_mem`. Args: rows, work memory in MB, 0 INTEGER key / 1
// VARCHAR key.
void BM_Sort_SqlRows(benchmark::State &st) {
  setup_once();
  static bool types = [] {
    bench_type_tabs();
    return true;
  }();
  (void)types;
  work_mem((int)st.range(1));
  const int64_t n = st.range(0);
  const bool text = st.range(2) != 0;
  LinkMem *mem = create_link_mem(g_mem, false);
  CmpItem key{};
  key.col_no = 1;
  key.dir = 1;
  key.type_id = text ? TID_CHAR : TID_I4;
  key.cmp = get_type_by_id((int32_t)key.type_id)->cmp_func;
  uint32_t runs = 0, passes = 0;
  for (auto _ : st) {
    Sort *s = create_sort(mem, SORT_SROW, 0);
    s->keys = &key;
    ZMVar cells[2]{};
    for (int64_t a = 1; a <= n; ++a) {
      var_set_scalar<int32_t>(&cells[0], (int32_t)a);
      if (text) {
        std::string c = "key " + std::to_string(n - a);
        SetData(&cells[1], c.data(), (uint32_t)c.size());
      } else {
        var_set_scalar<int32_t>(&cells[1], (int32_t)(n - a));
      }
      sort_add_srow(s, cells, 2);
    }
    var_release(&cells[1]);
    do_sort(s);
    sort_begin(s);
    int64_t out = 0;
    while (sort_next_row(s)) ++out;
    benchmark::DoNotOptimize(out);
    runs = s->spill_runs;
    passes = s->passes;
    delete_sort(s);
  }
  st.counters["runs"] = runs;
  st.counters["passes"] = passes;
  st.SetItemsProcessed(st.iterations() * n);
  mem->clear(mem);
}
BENCHMARK(BM_Sort_SqlRows)
    ->Args({1000000, 32, 0})
    ->Args({1000000, 4, 0})
    ->Args({1000000, 32, 1})
    ->Args({1000000, 4, 1})
    ->Args({10000000, 32, 0})
    ->Args({10000000, 4, 0})
    ->Args({10000000, 32, 1})
    ->Args({10000000, 4, 1})
    ->Unit(benchmark::kMillisecond);

void BM_StdSort_Pairs(benchmark::State &st) {
  std::vector<int32_t> k = keys(st.range(0));
  for (auto _ : st) {
    std::vector<std::pair<int32_t, int32_t>> v(k.size());
    for (size_t i = 0; i < k.size(); ++i) v[i] = {k[i], (int32_t)i};
    std::sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.first < b.first; });
    benchmark::DoNotOptimize(v.data());
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_StdSort_Pairs)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Build N rows {key, seq}, probe N keys, count the pairs.
void BM_HashTable_BuildProbe(benchmark::State &st) {
  setup_once();
  work_mem((int)st.range(1));
  std::vector<int32_t> k = keys(st.range(0));
  int64_t partis = 0;
  for (auto _ : st) {
    LinkMem *mem = create_link_mem(g_mem, false);
    MemCtx *saved = curr_thd->curr_mem;
    curr_thd->curr_mem = mem;
    HashSpill hs;
    hs_init(&hs, 2);
    ZMVar cells[2]{};
    for (size_t i = 0; i < k.size(); ++i) {
      var_set_scalar<int32_t>(&cells[0], k[i]);
      var_set_scalar<int32_t>(&cells[1], (int32_t)i);
      hs_add(&hs, hash_cell(0, &cells[0], false), cells, 2);
    }
    int64_t pairs = 0;
    partis = hs.parti_num;
    if (!hs_parti_mode(&hs)) {
      hs_make_table(&hs, 0);
      for (int32_t key : k) {
        ZMVar c{};
        var_set_scalar<int32_t>(&c, key);
        int32_t h = hash_cell(0, &c, false);
        for (HashRow *e = hs.buckets[hash_bucket(h, hs.bucket_num)]; e; e = hrow_next(e)) {
          const uint8_t *f;
          int l;
          if (hrow_hash(e) == h && srow_field(hrow_srow(e), 0, &f, &l) && memcmp(f, &key, 4) == 0) ++pairs;
        }
      }
    }
    benchmark::DoNotOptimize(pairs);
    hs_release(&hs);
    curr_thd->curr_mem = saved;
    mem->clear(mem);
  }
  st.counters["partitions"] = (double)partis;
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_HashTable_BuildProbe)->Args({1 << 20, 32})->Args({1 << 20, 4})->Unit(benchmark::kMillisecond);

void BM_UnorderedMap_BuildProbe(benchmark::State &st) {
  std::vector<int32_t> k = keys(st.range(0));
  for (auto _ : st) {
    std::unordered_multimap<int32_t, int32_t> m;
    m.reserve(k.size());
    for (size_t i = 0; i < k.size(); ++i) m.emplace(k[i], (int32_t)i);
    int64_t pairs = 0;
    for (int32_t key : k) pairs += (int64_t)m.count(key);
    benchmark::DoNotOptimize(pairs);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_UnorderedMap_BuildProbe)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
