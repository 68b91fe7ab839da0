// The copy-position read every remote row call makes (cache_pick_copy_info)
// alone and while a writer keeps storing new versions of the same entry:
// readers take no lock and only repeat a pass that saw a change.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "base/mem_ctx.h"

namespace {

constexpr uint32_t N = 1 + 3 * 1000;   // group 1 of 3, position 1000

GStore version(uint64_t lsn) {
  GStore e{};
  e.gsto_no = N;
  e.head_no = N;
  e.set_head(true);
  e.lsn = lsn;
  for (int i = 0; i < 3; ++i) {
    e.node_id[i] = (uint16_t)(1 + (lsn + i) % 3);
    e.store_no[i] = (uint32_t)(100 + lsn + i);
    e.set_copy_sta(i, i == 0 ? 1 : 2);
  }
  e.set_store_num(3);
  return e;
}

void ensure_env() {
  static bool done = [] {
    init_mem_mgr();
    clu_setup_single();
    master_grp_num = 3;
    masters = new MasterGrp[3]{{1, 0}, {1, 0}, {1, 0}};
    init_gstore_mgr();
    cache_set_gstore(version(1));
    return true;
  }();
  (void)done;
}

void pick(benchmark::State &st) {
  uint8_t num = 0, sta = 0;
  uint16_t nodes[3];
  uint32_t stores[3], split = 0;
  for (auto _ : st) {
    cache_pick_copy_info(N, num, sta, nodes, stores, split);
    benchmark::DoNotOptimize(stores[0]);
  }
}

void BM_pick_copy_info(benchmark::State &st) {
  ensure_env();
  pick(st);
}
BENCHMARK(BM_pick_copy_info)->Threads(1)->Threads(8);

// One writer thread (outside the measured ones) stores a new version of
// the entry without pause while the readers run.
void BM_pick_copy_info_under_writer(benchmark::State &st) {
  ensure_env();
  static std::atomic<bool> stop{false};
  static std::thread *writer = nullptr;
  if (st.thread_index() == 0) {
    stop = false;
    writer = new std::thread([] {
      for (uint64_t l = 2; !stop.load(std::memory_order_relaxed); ++l) cache_set_gstore(version(l));
    });
  }
  pick(st);
  if (st.thread_index() == 0) {
    stop = true;
    writer->join();
    delete writer;
    writer = nullptr;
  }
}
BENCHMARK(BM_pick_copy_info_under_writer)->Threads(1)->Threads(8);

}  // namespace
