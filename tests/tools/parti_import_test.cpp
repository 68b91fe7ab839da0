// The per-partition batch writer over the pipe of import rows, against
// real stores of this node: batches of 8192, the prefix a full store
// takes and the import store appended for the rest, and where a writer
// starts with and without the table import lock. The chunk writer: whole
// chunks into fresh stores of the chain through the store-sync tasks, read
// back from disk; a failed copy write and an empty import.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gimport.h"
#include "cluster/pipe/rpc_pipe.h"
#include "common/err_of.h"
#include "cluster/gstore/gmstore.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/stream_sync.h"
#include "storage/store/import_mark.h"
#include "storage/store/store.h"
#include "tests/runtime/thd_env.h"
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

// Every store a writer takes stays marked as imported into (ordinary
// inserts refused there, as by a full store) while its rows may not be on
// disk. The writer's own marks end with it; marks the caller gives end
// only when the caller clears them (after its checkpoint).
TEST_F(PartiImportTest, TakenStores_MarkedUntilTheMarksEnd) {
  {
    PartiImport1 w(head_, 0, true);
    w.insert(heap_test::row_of_len(8));
    w.flush();
    EXPECT_TRUE(store_importing(head_)) << "with the lock: the tail it appends to";
  }
  EXPECT_FALSE(store_importing(head_));
  ImportMarks marks;
  std::vector<uint32_t> taken;
  {
    PartiImport1 w(head_, 0, false, &marks);
    taken.push_back(w.current_store());
    // More than one store holds: the stores switched to are marked too.
    for (int i = 0; i < 200; ++i) {
      w.insert(heap_test::row_of_len(20000));
      if (w.current_store() != taken.back()) taken.push_back(w.current_store());
    }
    w.flush();
    if (w.current_store() != taken.back()) taken.push_back(w.current_store());
  }
  ASSERT_GT(taken.size(), 1u);
  for (uint32_t g : taken) EXPECT_TRUE(store_importing(g)) << g << ": the caller's marks outlive the writer";
  EXPECT_FALSE(store_importing(head_)) << "a store the import did not take";
  marks.clear();
  for (uint32_t g : taken) EXPECT_FALSE(store_importing(g)) << g;
}

// --- chunk writer -------------------------------------------------------

std::atomic<int> g_syncs{0};
std::atomic<bool> g_fail_writes{false};

uint32_t counted_local_write(MStore *m, uint32_t gsto, uint32_t targ) {
  g_syncs.fetch_add(1);
  if (g_fail_writes.load()) return 0;
  return repli_local_memory_store(m, gsto, targ);
}

class PartiImport3Test : public PartiImportTest {
 protected:
  void SetUp() override {
    PartiImportTest::SetUp();
    ensure_task_pool();
    set_task_handler(TASK_STREAM_SYNC, [](void *d) {
      ensure_worker_sto();
      do_stream_sync((StreamSync *)d);
    });
    MStoreWriteIf wif{};
    wif.local = counted_local_write;
    set_mstore_write_if(wif);
    g_syncs = 0;
    g_fail_writes = false;
  }
  void TearDown() override {
    g_fail_writes = false;
    init_gmstore();
    PartiImportTest::TearDown();
  }

  static std::string marker(int i) {
    char m[16];
    snprintf(m, sizeof m, "#%06d#", i);
    return m;
  }

  // Markers of every row readable over the chain, after the pool dropped
  // its blocks (so they come from the data file).
  std::multiset<std::string> stored_markers() {
    std::multiset<std::string> seen;
    for (uint32_t g = head_; g != 0; g = env_.entry(g).next_no) {
      Store *s = get_store(env_.entry(g).store_no[0]);
      if (s == nullptr) continue;
      uint32_t first = (uint32_t)((int64_t)s->chunk_no * blks_per_chunk());
      for (int b = 0; b < blks_per_chunk(); ++b) yield_buff(s->space_id, first + (uint32_t)b);
      for (int blk = 0; blk <= s->hot_blk_no; ++blk)
        for (int slot = 0; slot < 64; ++slot) {
          auto row = heap_test::whole_row(s, blk, slot);
          if (row.empty()) continue;
          std::string text(row.begin(), row.end());
          size_t at = text.find('#');
          if (at != std::string::npos && at + 8 <= text.size()) seen.insert(text.substr(at, 8));
        }
    }
    return seen;
  }
};

TEST_F(PartiImport3Test, Chunks_ReachFreshStoresWholeAndReadBackFromDisk) {
  const int rows = 800;  // more chunks than buffers: each buffer is taken again
  std::multiset<std::string> want;
  {
    PartiImport3 w(head_, 0, 0);
    EXPECT_NE(w.current_store(), head_) << "chunks never go into the chain's existing store";
    EXPECT_TRUE(store_importing(w.current_store())) << "ordinary inserts keep out of the chunk's store";
    for (int i = 0; i < rows; ++i) {
      std::string m = marker(i);
      want.insert(m);
      Row *r = heap_test::make_row({heap_test::Col{m + std::string(6000, 'v')}});
      w.insert(r);
      mc_free(mc_owner(r), r);
    }
    EXPECT_GT(w.switches(), (uint32_t)CHUNK_BUFS) << "buffers reused";
    w.flush();
  }
  int stores = 0;
  EXPECT_EQ(chain_rows(&stores), rows) << "store counters";
  EXPECT_GT(stores, 3);
  EXPECT_EQ(stored_markers(), want) << "every row once, from the data file";
  EXPECT_GT(g_syncs.load(), 2);
}

TEST_F(PartiImport3Test, NoRows_WritesNothing) {
  {
    PartiImport3 w(head_, 0, 0);
    w.flush();
  }
  EXPECT_EQ(g_syncs.load(), 0);
  EXPECT_EQ(chain_rows(), 0);
}

TEST_F(PartiImport3Test, FailedCopyWrite_Raises47AtFlushAndAtTheSwitchBack) {
  g_fail_writes = true;
  {
    PartiImport3 w(head_, 0, 0);
    Row *r = heap_test::row_of_len(100);
    w.insert(r);
    mc_free(mc_owner(r), r);
    EXPECT_EQ(err_of([&] { w.flush(); }), 47);
  }
  {
    // The failed chunk is found when its buffer comes round again.
    PartiImport3 w(head_, 0, 0);
    bool raised = false;
    try {
      for (int i = 0; i < 2000 && !raised; ++i) {
        Row *r = heap_test::row_of_len(6000);
        try {
          w.insert(r);
        } catch (...) {
          mc_free(mc_owner(r), r);
          throw;
        }
        mc_free(mc_owner(r), r);
      }
    } catch (ZMEx &e) {
      EXPECT_EQ(e.no, 47);
      raised = true;
      clear_error();
    }
    EXPECT_TRUE(raised);
    EXPECT_GE(w.switches(), (uint32_t)CHUNK_BUFS);
  }
}

}  // namespace
