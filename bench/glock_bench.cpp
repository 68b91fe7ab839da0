// Global locks taken from a cached node-level S grant (no message to the
// master) beside local lock/unlock of the same kind of id, with 1 and 8
// threads on one shared id: the figure is the price of the global path
// over the shared lock table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>

#include "cluster/glock/glock.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans_pool.h"

namespace {

constexpr uint64_t GID = 0x2000000100000042ull;
constexpr uint64_t LID = 0x2000000100000043ull;

void ensure_env() {
  static bool done = [] {
    init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    init_sto_thd();
    clu_setup_single();
    init_upd_comm();
    init_lock_mgr(lock_hash_size);
    init_glock_mgr(lock_hash_size);
    // The service thread, for the first grant of the node-level S.
    std::thread([] {
      Thd thd;
      memset((void *)&thd, 0, sizeof thd);
      thd_init(&thd, 1, 64 * 1024);
      StoThd sto{};
      thd.sto = &sto;
      thd_take_trans(&thd, my_node_id);
      glock_msg_handle_daem(&thd);
    }).detach();
    return true;
  }();
  (void)done;
}

// The calling benchmark thread's record, made on its first use.
struct BenchThd {
  BenchThd() {
    memset((void *)&thd, 0, sizeof thd);
    thd_init(&thd, 1, 64 * 1024);
    thd.sto = &sto;
    thd_take_trans(&thd, my_node_id);
  }
  Thd thd;
  StoThd sto{};
};

void bind_thd() {
  static thread_local BenchThd *t = new BenchThd();   // lives as long as the process
  curr_thd = &t->thd;
}

void BM_CachedGlock(benchmark::State &st) {
  ensure_env();
  bind_thd();
  // The node-level S grant is fetched once and stays cached.
  if (glock(GID, LOCK_S, -1) > 0) gunlock(GID, LOCK_S);
  for (auto _ : st) {
    glock(GID, LOCK_S, -1);
    gunlock(GID, LOCK_S);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_CachedGlock)->Threads(1)->Threads(8)->UseRealTime();

void BM_LocalLock(benchmark::State &st) {
  ensure_env();
  bind_thd();
  for (auto _ : st) {
    lock(LID, LOCK_S, -1);
    unlock(LID, LOCK_S);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_LocalLock)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
