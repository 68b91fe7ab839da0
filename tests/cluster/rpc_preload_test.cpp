// Preloading over pipe 63 to this node: the split of the store numbers over
// at most four tasks (5 numbers: 1, 1, 1 and 2; 3: one each; none: one
// empty task), the answer the task count, the tasks reading block 1 of
// each store and a store not here ending its own list only.
#include <gtest/gtest.h>

#include <vector>

#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rpc_preload.h"
#include "runtime/task_pool.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_tx_env.h"

void restore_msg_env();   // pipe_test.cpp

namespace {

class RpcPreloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_PRELOAD_STORE_BLOCK, [](RpcPipe *p) {
      ensure_worker_sto();
      _rpc_preload_store_block(p);
    });
    set_task_handler(TASK_PRELOAD, [](void *list) {
      ensure_worker_sto();
      preload_block(list);
    });
  }
  void TearDown() override {
    wait_tasks_done();
    set_rpc_code_fn(RPC_PRELOAD_STORE_BLOCK, nullptr);
    set_task_handler(TASK_PRELOAD, nullptr);
  }
  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  heap_test::HeapEnv heap_;
  heap_test::HeapTxSystem tx_;
};

}  // namespace

TEST_F(RpcPreloadTest, TaskSplitAndAnswer) {
  struct Case {
    int m;
    std::vector<int> sizes;
  } cases[] = {{5, {1, 1, 1, 2}}, {3, {1, 1, 1}}, {0, {0}}, {-2, {0}}, {1, {1}}, {4, {1, 1, 1, 1}}, {9, {2, 2, 2, 3}}};
  for (const Case &c : cases) EXPECT_EQ(preload_task_sizes(c.m), c.sizes) << c.m;

  std::vector<uint32_t> stores;
  for (int i = 0; i < 4; ++i) stores.push_back(heap_.new_store(STO_MAJOR, 300 + (uint32_t)i)->store_no);
  stores.insert(stores.begin() + 1, 0x7FFFF0);   // not here: the first task's list ends there
  EXPECT_EQ(rpc_preload_store_block(1, stores.data(), (int)stores.size()), 4);
  EXPECT_EQ(rpc_preload_store_block(1, stores.data(), 3), 3);
  EXPECT_EQ(rpc_preload_store_block(1, nullptr, 0), 1);
  wait_tasks_done();
  // The pipes and tasks are gone; another call is served as before.
  EXPECT_EQ(rpc_preload_store_block(1, stores.data() + 2, 1), 1);
}
