// The per-partition batch writer over the pipe of import rows, against
// real stores of this node: batches of 8192, the prefix a full store
// takes and the import store appended for the rest, and where a writer
// starts with and without the table import lock.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gimport.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/store/store.h"
#include "tests/cluster/gchain_env.h"
#include "tests/storage/heap_env.h"
#include "tools/import/tab_import.h"

namespace {

std::atomic<int> g_exchanges{0};

// The receiver, counted, on a worker given storage's state.
void counted_import_rows(RpcPipe *p) {
  ensure_worker_sto();
  g_exchanges.fetch_add(1);
  _rpc_import_rows(p);
}

class PartiImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_gcall_system();
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_IMPORT_ROWS, counted_import_rows);
    g_exchanges = 0;
    ZM_OK(head_ = create_gstore(9, 1, 0, 0, 0));
  }
  void TearDown() override { set_rpc_code_fn(RPC_IMPORT_ROWS, nullptr); }

  // Rows stored over the chain from its head, and the stores in it.
  int64_t chain_rows(int *stores = nullptr) {
    int64_t n = 0;
    int k = 0;
    for (uint32_t g = head_; g != 0; ++k) {
      GStore e = env_.entry(g);
      if (Store *s = get_store(e.store_no[0])) n += s->row_num;
      g = e.next_no;
    }
    if (stores) *stores = k;
    return n;
  }

  GcEnv env_;
  uint32_t head_ = 0;
};

TEST_F(PartiImportTest, Batches_OfRingSizeAndTheRestAtFlush) {
  PartiImport1 w(head_, 0, true);
  EXPECT_EQ(w.current_store(), head_) << "with the lock: the tail of the chain";
  for (int i = 0; i < IMPORT_RING - 1; ++i) w.insert(heap_test::row_of_len(8));
  EXPECT_EQ(g_exchanges.load(), 0) << "8191 rows send nothing";
  EXPECT_EQ(w.queued(), (uint32_t)IMPORT_RING - 1);
  w.insert(heap_test::row_of_len(8));
  EXPECT_EQ(g_exchanges.load(), 1) << "the 8192nd row sends the batch";
  EXPECT_EQ(w.queued(), 0u);
  w.flush();
  EXPECT_EQ(g_exchanges.load(), 1) << "nothing queued: nothing sent";
  for (int i = 0; i < 5; ++i) w.insert(heap_test::row_of_len(8));
  w.flush();
  EXPECT_EQ(g_exchanges.load(), 2);
  EXPECT_EQ(chain_rows(), IMPORT_RING + 5);
}

TEST_F(PartiImportTest, FullStore_TakesAPrefixAndTheRestGoesToANewImportStore) {
  PartiImport1 w(head_, 0, false);
  EXPECT_NE(w.current_store(), head_) << "without the lock: an import store of its own";
  // Far more than one store's chunk holds.
  const int rows = 400;
  for (int i = 0; i < rows; ++i) w.insert(heap_test::row_of_len(20000));
  w.flush();
  EXPECT_EQ(w.queued(), 0u);
  int stores = 0;
  EXPECT_EQ(chain_rows(&stores), rows) << "every row once";
  EXPECT_GT(stores, 2) << "the chain grew as stores filled";
  EXPECT_GT(g_exchanges.load(), 1);
}

}  // namespace
