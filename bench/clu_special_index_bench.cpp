// Bitmap and full-text piece calls through the remote road against the
// local routines, in one process: entry inserts by calls 97 and 108 (to
// this node: the transport's local delivery and a task worker, what a
// remote node adds beyond its round trip) beside bmplet_insert and
// ftlet_insert_item.
//
// Run by hand: build/bench/clu_special_index_bench
// One run on a shared 15-core machine, 2,000 entries a store: bitmap 1.20 M
// entries/s local, 114 k/s by call 97; full text 1.27 M/s local, 115 k/s
// by call 108 (items per second of CPU time; the wall time of a call is
// about twice its CPU time here).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_bmplet.h"
#include "cluster/remote/rfc_ftlet.h"
#include "storage/bmp/bmp.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/voc.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/bmp_env.h"
#include "tests/storage/heap_tx_env.h"
#include "text/charset.h"

namespace {

RfcFn spx_real[RFC_CODE_NUM];
void spx_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  spx_real[call_code(req)](req);
}

struct SpxWorld {
  bool env = (ensure_call_env(), init_charsets(), true);
  CallThdScope thd;
  heap_test::HeapEnv heap;
  heap_test::HeapTxSystem tx;
  uint32_t next_gsto = 700;
  SpxWorld() {
    clu_setup_single();
    max_msg_size = ENV_MSG_SIZE;
    msg_data_size = ENV_MSG_SIZE - 100;
    init_rpc_system(2047);
    init_rfc_bmplet();
    init_rfc_ftlet();
    for (int c : {RFC_BMPLET_INSERT, RFC_FTLET_INSERT_ITEM}) {
      spx_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, spx_wrapped);
    }
  }
  Store *fresh_bmp() {
    Store *s = heap.new_store(STO_MAJOR, next_gsto++);
    uint8_t *d = get_bmplet_info(0, s->store_no, 1);
    mc_free(mc_owner(d), d);
    return s;
  }
  Store *fresh_ft() {
    Store *s = heap.new_store(STO_MAJOR, next_gsto++);
    uint8_t *d = get_ftlet_info(0, s->store_no);
    mc_free(mc_owner(d), d);
    return s;
  }
};

SpxWorld &spx_world() {
  static SpxWorld w;
  return w;
}

constexpr int SPX_ROWS = 2000;

// Rows of 50 keys over consecutive positions.
template <bool Remote>
void BM_BitmapInsert(benchmark::State &state) {
  SpxWorld &w = spx_world();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store *s = w.fresh_bmp();
    state.ResumeTiming();
    for (int i = 0; i < SPX_ROWS; ++i) {
      auto r = bmp_test::bmp_row1(i + 1, "key" + std::to_string(i % 50));
      benchmark::DoNotOptimize(Remote ? rfc_bmplet_insert(1, s->store_no, r.data(), bt_test::kRaw, 1)
                                      : bmplet_insert(s, r.data(), bt_test::kRaw, 1));
    }
    n += SPX_ROWS;
  }
  state.SetItemsProcessed(n);
}

// Words of 100 kinds over consecutive positions.
template <bool Remote>
void BM_FullTextInsert(benchmark::State &state) {
  SpxWorld &w = spx_world();
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Store *s = w.fresh_ft();
    state.ResumeTiming();
    for (int i = 0; i < SPX_ROWS; ++i) {
      std::string word = "WORD" + std::to_string(i % 100);
      Word wd{};
      wd.text = (const uint8_t *)word.data();
      wd.len = (uint16_t)word.size();
      wd.count = 1;
      benchmark::DoNotOptimize(Remote ? rfc_ftlet_insert_item(1, s->store_no, &wd, i + 1)
                                      : ftlet_insert_item(s, &wd, i + 1));
    }
    n += SPX_ROWS;
  }
  state.SetItemsProcessed(n);
}

BENCHMARK(BM_BitmapInsert<false>)->Name("BitmapInsert/local")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitmapInsert<true>)->Name("BitmapInsert/call97")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTextInsert<false>)->Name("FullTextInsert/local")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTextInsert<true>)->Name("FullTextInsert/call108")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
