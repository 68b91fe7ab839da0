// R-tree pages: rtlet_insert in rectangles per second and
// rtlet_get_rowposs in searches per second over 10^5 and 10^6 entries
// (small boxes spread over a 10^6 x 10^6 field; an rtlet holds up to its
// chunk, 8 MiB, so 10^6 entries take several, a full one answering 47 and
// the next one started; a search asks every rtlet, as a scan over the
// pieces does), beside a linear scan of the same rectangles in memory. The
// data home is made once in a temporary directory (removed at exit); redo
// runs, nothing waited for.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/err.h"
#include "bench_home.h"
#include "storage/btree/bt_search.h"
#include "storage/file/space_tab.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"

namespace {

struct Home {
  Tablespace *ts = bench_home_make({.name = "rtree",
                                    .buff_mb = 512,
                                    .buff_thds = true,
                                    .trans = true,
                                    .redo_mb = 256,
                                    .use_undo_space = false,
                                    .log_only_chkpt = true,
                                    .sys_mb = 16,
                                    .data = {"DATA1", "/DATA/RT.DBF", 512, 256}});
  uint32_t next_gsto = 9000;
  Home() { init_rtlet(); }
  Store *new_store() { return create_store(next_gsto++, 0, STO_MAJOR, 0, 0, 0, ts->number); }
};

Home &home() {
  static Home h;
  return h;
}

Rect rb_rect(std::mt19937_64 &rng) {
  double x = (double)(rng() % 1000000), y = (double)(rng() % 1000000);
  return {x, y, x + (double)(rng() % 100), y + (double)(rng() % 100)};
}

// n entries in rtlets: the stores and the rectangles in order.
struct Filled {
  std::vector<Store *> stores;
  std::vector<Rect> rects;
};

void rb_fill(Filled &f, int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  if (f.stores.empty()) f.stores.push_back(home().new_store());
  for (int64_t i = 0; i < n; ++i) {
    Rect r = rb_rect(rng);
    int rc = rtlet_insert(f.stores.back(), {r, i + 1});
    if (rc == 47) {
      f.stores.push_back(home().new_store());
      rc = rtlet_insert(f.stores.back(), {r, i + 1});
    }
    if (rc != 0) {
      fprintf(stderr, "rtlet_insert: %d\n", rc);
      exit(1);
    }
    f.rects.push_back(r);
  }
}

Filled &filled(int64_t n) {
  static Filled small, large;
  Filled &f = n <= 100000 ? small : large;
  if (f.rects.empty()) rb_fill(f, n, (uint64_t)n);
  return f;
}

// Inserts per second into a fresh set of rtlets, filled to `range(0)`.
void BM_RtletInsert(benchmark::State &state) {
  home();
  int64_t n = state.range(0);
  int64_t done = 0;
  for (auto _ : state) {
    Filled f;
    rb_fill(f, n, 77 + (uint64_t)done);
    done += n;
    benchmark::DoNotOptimize(f.stores.size());
  }
  state.counters["rects/s"] = benchmark::Counter((double)done, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RtletInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Searches of a 1000 x 1000 window, every rtlet asked.
void BM_RtletSearch(benchmark::State &state) {
  Filled &f = filled(state.range(0));
  std::mt19937_64 rng(5);
  int64_t hits = 0;
  for (auto _ : state) {
    double x = (double)(rng() % 1000000), y = (double)(rng() % 1000000);
    Rect q{x, y, x + 1000, y + 1000};
    XVector1K v;
    for (Store *s : f.stores) rtlet_get_rowposs(s, 1, &q, &v);
    hits += v.size();
  }
  state.counters["searches/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["hits/search"] = (double)hits / (double)state.iterations();
}
BENCHMARK(BM_RtletSearch)->Arg(100000)->Arg(1000000);

// The same windows over the rectangles in memory, one by one.
void BM_LinearSearch(benchmark::State &state) {
  Filled &f = filled(state.range(0));
  std::mt19937_64 rng(5);
  int64_t hits = 0;
  for (auto _ : state) {
    double x = (double)(rng() % 1000000), y = (double)(rng() % 1000000);
    Rect q{x, y, x + 1000, y + 1000};
    for (const Rect &r : f.rects) hits += rects_meet(r, q);
  }
  benchmark::DoNotOptimize(hits);
  state.counters["searches/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LinearSearch)->Arg(100000)->Arg(1000000);

}  // namespace
