// Emptying an index whose list cannot be opened again (the pieces' node
// dying): the emptying says so and leaves the index unusable, and the
// reopening a rebuild runs first raises the open's own error until the
// list opens, then leaves it open and empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/tab_trunc.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "common/err_of.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/bt_list.h"
#include "tests/catalog/one_key_index.h"
#include "tests/cluster/gchain_env.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/bt_leaf_rows.h"
#include "tests/storage/heap_env.h"

using namespace bt_test;

namespace {

BtIdxOpenFn g_real_open = nullptr;
int g_open_fails = 0;

// Fails the first `g_open_fails` opens as a call to a dead node does.
void flaky_open(Index *idx, int slot) {
  if (g_open_fails > 0) {
    --g_open_fails;
    zm_raise(3, 1125);
  }
  g_real_open(idx, slot);
}

struct TruncEnv {
  GcEnv gc;
  Index *idx = nullptr;
  TruncEnv() {
    install_tab_row_ops();
    g_real_open = btidx_open_fn_now();
    idx = open_one_key_index(5, 77, 3, "IX", create_gstore((uint64_t)5 << 32 | 77, 1, 0, 0, 0));
    idx->usable = 1;
  }
  ~TruncEnv() {
    set_btidx_open_fn(nullptr);
    reset_tab_row_op_if();
  }
  void insert(uint64_t key) {
    heap_test::Rec r({heap_test::Col{be_key(key)}});
    insert_btidx(idx->bt_idx, &r.rec, (int64_t)(key + 1) << 8);
  }
  size_t entries() const {
    const BtParti &p = idx->idx_partis[0];
    size_t n = 0;
    for (int i = 0; i < p.let_num; ++i) n += bt_leaf_rows(major_store_of(bt_desc_gsto((const uint8_t *)p.lets[i]))).size();
    return n;
  }
};

TEST(TabTruncTest, ListNotOpenedAgainIsReportedAndOpenedBeforeTheBuild) {
  TruncEnv env;
  for (uint64_t k = 0; k < 50; ++k) env.insert(k);
  ASSERT_EQ(env.entries(), 50u);

  // A working open: emptied and open again.
  set_btidx_open_fn(flaky_open);
  EXPECT_TRUE(truncate_index(env.idx));
  EXPECT_EQ(env.idx->usable, 1);
  EXPECT_EQ(env.entries(), 0u);

  env.insert(7);
  g_open_fails = 2;
  EXPECT_FALSE(truncate_index(env.idx));
  EXPECT_EQ(env.idx->usable, 0);
  EXPECT_EQ(err_of([&] { reopen_index_partis(env.idx); }), 1125) << "the open's own error";
  EXPECT_EQ(err_of([&] { reopen_index_partis(env.idx, 0); }), 0) << "the list opens once the node answers";
  ASSERT_GE(env.idx->idx_partis[0].let_num, 1);
  EXPECT_EQ(env.entries(), 0u);
  env.insert(8);
  EXPECT_EQ(env.entries(), 1u);

  // One partition's emptying reports alike.
  g_open_fails = 1;
  EXPECT_FALSE(truncate_index_parti(env.idx, 0));
  EXPECT_EQ(err_of([&] { reopen_index_partis(env.idx, 0); }), 0);
  EXPECT_EQ(env.entries(), 0u);
}

}  // namespace
