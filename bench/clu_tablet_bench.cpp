// Tablet calls through the remote road against the local routines, in one
// process: entry inserts by call 91 (to this node: the transport's local
// delivery and a task worker, what a remote node adds beyond its round
// trip) beside btlet_insert; the split of a full tablet over build pipe
// 26 beside the local split into two stores; key lookups of an IN-list of
// 1,000 keys by one code-12 pipe beside one code-10 pipe per key.
//
// Run by hand: build/bench/clu_tablet_bench
// One run on a shared 15-core machine: inserts 1.39 M/s local, 139 k/s by
// call 91; a 5,000-key tablet split 0.65 ms local, 3.1 ms over pipe 26;
// an IN-list of 1,000 keys 0.94 ms by one code-12 pipe (1.97 M keys/s),
// 23.8 ms by a code-10 pipe per key (112 k keys/s).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rpc_bt_build.h"
#include "exec/scan/scan_rpc.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/btlet.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/heap_tx_env.h"
#include "text/charset.h"
#include "types/zm_var.h"

using namespace bt_test;

namespace {

RfcFn real91;
void wrapped91(MsgRfc *req) {
  ensure_worker_sto();
  real91(req);
}

struct World {
  bool env = (ensure_call_env(), init_charsets(), true);
  CallThdScope thd;
  heap_test::HeapEnv heap;
  heap_test::HeapTxSystem tx;
  uint32_t next_gsto = 700;
  World() {
    clu_setup_single();
    max_msg_size = ENV_MSG_SIZE;
    msg_data_size = ENV_MSG_SIZE - 100;
    init_rpc_system(2047);
    init_rfc_btlet();
    real91 = rfc_fn_now(RFC_BTLET_INSERT);
    set_rfc_fn(RFC_BTLET_INSERT, wrapped91);
    set_rpc_code_fn(RPC_BUILD_BT, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_build_bt(p);
    });
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS1, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_get_bt_rowposs1(p);
    });
    set_rpc_code_fn(RPC_GET_BT_ROWPOSS3, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_get_bt_rowposs3(p);
    });
  }
  Store *fresh() {
    Store *s = heap.new_store(STO_MAJOR, next_gsto++);
    get_btlet_info(0, s->store_no, 1);
    return s;
  }
};

World &world() {
  static World w;
  return w;
}

constexpr int ROWS = 2000;

void BM_InsertLocal(benchmark::State &state) {
  World &w = world();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store *s = w.fresh();
    state.ResumeTiming();
    for (int i = 0; i < ROWS; ++i) {
      auto r = lrow1(i + 1, be_key((uint64_t)i * 7919 % ROWS));
      benchmark::DoNotOptimize(btlet_insert(s, r.data(), kRaw, 1));
    }
    n += ROWS;
  }
  state.SetItemsProcessed(n);
}

void BM_InsertByCall91(benchmark::State &state) {
  World &w = world();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store *s = w.fresh();
    state.ResumeTiming();
    for (int i = 0; i < ROWS; ++i) {
      auto r = lrow1(i + 1, be_key((uint64_t)i * 7919 % ROWS));
      benchmark::DoNotOptimize(rfc_btlet_insert(1, s->store_no, r.data(), kRaw, 1));
    }
    n += ROWS;
  }
  state.SetItemsProcessed(n);
}

// A tablet of `rows` keys of 40 bytes.
Store *filled(World &w, int rows) {
  Store *s = w.fresh();
  std::string pad(32, 'p');
  for (int i = 0; i < rows; ++i) {
    auto r = lrow1(i + 1, be_key((uint64_t)i) + pad);
    btlet_insert(s, r.data(), kRaw, 1);
  }
  return s;
}

void split(benchmark::State &state, bool pipes) {
  World &w = world();
  for (auto _ : state) {
    state.PauseTiming();
    Store *from = filled(w, 5000);
    Store *lo = w.fresh(), *hi = w.fresh();
    state.ResumeTiming();
    uint8_t *d = nullptr;
    if (pipes) {
      d = split_btlet_pipes(from->store_no, one_copy_entry(lo->gsto_no, lo->store_no), one_copy_entry(hi->gsto_no, hi->store_no),
                            1, true);
    } else {
      BtStoreLock x(from->store_no, LOCK_X);
      d = split_btlet(from, lo, hi, 1);
    }
    mc_free(mc_owner(d), d);
  }
}

void BM_SplitLocal(benchmark::State &s) { split(s, false); }
void BM_SplitOverPipe26(benchmark::State &s) { split(s, true); }

// One 1-key search key per value.
struct Keys {
  std::vector<std::string> vals;
  std::vector<KeyEntry> ents;
  std::vector<Key> keys;
  explicit Keys(int n) : vals((size_t)n), ents((size_t)n), keys((size_t)n) {
    for (int i = 0; i < n; ++i) {
      vals[(size_t)i] = be_key((uint64_t)(i * 3)) + std::string(32, 'p');
      ents[(size_t)i].type_id = 0;
      ZMVar &v = ents[(size_t)i].val;
      v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)vals[(size_t)i].size();
      v.data.ptr = vals[(size_t)i].data();
      keys[(size_t)i] = Key{1, &ents[(size_t)i]};
    }
  }
};

void inlist(benchmark::State &state, bool batched) {
  World &w = world();
  static Store *s = filled(w, 5000);
  Keys k(1000);
  int64_t n = 0;
  for (auto _ : state) {
    XVector1K out;
    if (batched) {
      std::vector<KeyEx> recs;
      for (Key &key : k.keys) recs.push_back(KeyEx{(int16_t)1, (int32_t)s->store_no, &key});
      std::vector<KeyEx *> ptrs;
      for (KeyEx &r : recs) ptrs.push_back(&r);
      int cursor = 0;
      rpc_get_bt_rowposs(ptrs.data(), (int)ptrs.size(), 1, cursor, out);
    } else {
      for (Key &key : k.keys) rpc_get_bt_rowposs(1, s->store_no, &key, 1, (int64_t)-1, out);
    }
    n += 1000;
    benchmark::DoNotOptimize(out.size());
  }
  state.SetItemsProcessed(n);
}

void BM_InListOnePipe12(benchmark::State &s) { inlist(s, true); }
void BM_InListPipe10PerKey(benchmark::State &s) { inlist(s, false); }

}  // namespace

BENCHMARK(BM_InsertLocal)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InsertByCall91)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SplitLocal)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SplitOverPipe26)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InListOnePipe12)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InListPipe10PerKey)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
