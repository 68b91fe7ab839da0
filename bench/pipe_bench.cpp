// Streaming pipe throughput to this node: test_rpc_send (i32 length plus a
// 1 KiB block, over and over, into the code-64 sink run by a task worker)
// beside memcpy of the same 1 KiB blocks, in one run. Both report bytes/s
// of block data; the pipe's figure is the price of the road (buffers,
// credits and receipts, the worker reading), with the one-node setup's
// 8192-byte messages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cluster/msg/udp_post.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "tests/common/test_dir.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"

namespace {

constexpr int BLOCKS = 102400;   // 100 MiB of block data per iteration
constexpr int BLOCK = 1024;

void ensure_env() {
  static bool done = [] {
    init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    task_thd_num = 4;
    init_task_pool();
    clu_setup_single();
    init_upd_comm();
    init_rpc_system(2047);
    return true;
  }();
  (void)done;
}

void BM_PipeSendSelf(benchmark::State &state) {
  ensure_env();
  ThdScope thd;
  // test_rpc_send prints two lines per run; keep them out of the table.
  FILE *keep = stdout;
  stdout = fopen("/dev/null", "w");
  for (auto _ : state) test_rpc_send((uint16_t)my_node_id, BLOCKS);
  fclose(stdout);
  stdout = keep;
  state.SetBytesProcessed(state.iterations() * (int64_t)BLOCKS * BLOCK);
}
BENCHMARK(BM_PipeSendSelf)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyBlocks(benchmark::State &state) {
  std::vector<char> src(BLOCK, 0x5a), dst(BLOCK);
  for (auto _ : state) {
    for (int i = 0; i < BLOCKS; ++i) {
      memcpy(dst.data(), src.data(), BLOCK);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)BLOCKS * BLOCK);
}
BENCHMARK(BM_MemcpyBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
