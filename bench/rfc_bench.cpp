// Single-node remote calls to this node (local post, dispatch, a task
// worker, the answer path) beside a direct call of the same receiver work,
// in one run: the figure is the price of the road, not of the work.
#include <benchmark/benchmark.h>

#include "cluster/call/rfc.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "tests/common/test_dir.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"

namespace {

constexpr int CODE = 1;

int32_t work(int32_t x) { return x * 2 + 1; }

void recv_work(MsgRfc *req) {
  int32_t x = msg_get_i4(req);
  MsgBuff *res = rfc_new_res(req);
  MsgBuff *w = res;
  msg_put_i4(&w, work(x));
  rfc_post_res(req, res);
}

void ensure_env() {
  static bool done = [] {
    init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    task_thd_num = 4;
    init_task_pool();
    clu_setup_single();
    init_upd_comm();
    init_rfc_system();
    set_rfc_fn(CODE, recv_work);
    return true;
  }();
  (void)done;
}

void BM_RfcToSelf(benchmark::State &st) {
  ensure_env();
  ThdScope thd;
  int32_t x = 0, sum = 0;
  for (auto _ : st) {
    MsgBuff *req = rfc_new_req();
    MsgBuff *w = req;
    msg_put_i4(&w, ++x);
    MsgHold res(rfc_call((uint16_t)my_node_id, CODE, req));
    sum += msg_get_i4(res.b);
  }
  benchmark::DoNotOptimize(sum);
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RfcToSelf)->UseRealTime();

__attribute__((noinline)) int32_t direct(int32_t x) { return work(x); }

void BM_DirectCall(benchmark::State &st) {
  int32_t x = 0, sum = 0;
  for (auto _ : st) {
    sum += direct(++x);
    benchmark::DoNotOptimize(sum);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_DirectCall);

}  // namespace
