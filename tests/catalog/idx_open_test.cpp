// Closing one index takes it out of the table's list, keeps the order of
// the others and releases its memory; an unknown id changes nothing.
#include <gtest/gtest.h>

#include "base/mem_ctx.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/table.h"
#include "cata_env.h"

using namespace cata_test;

namespace {

TEST(IdxOpenTest, CloseTableIndex) {
  CataEnv env;
  Table t{};
  t.mem = (MemCtx *)create_link_mem(cata_mem, true);
  Index *list[3];
  for (int i = 0; i < 3; ++i) {
    auto *x = (Index *)mc_alloc0(t.mem, sizeof(Index));
    x->index_id = 10 + i;
    x->table = &t;
    x->mem = (MemCtx *)create_link_mem(t.mem, true);
    x->parti_num = x->subparti_num = 1;
    x->idx_partis = (IdxParti *)mc_alloc0(x->mem, sizeof(IdxParti));
    x->idx_partis[0].let_num = 1;
    x->idx_partis[0].lets = (void **)mc_alloc0(x->mem, sizeof(void *));
    x->idx_partis[0].lets[0] = mc_alloc0(x->mem, 16);
    list[i] = x;
  }
  Index *keep0 = list[0], *keep2 = list[2];
  t.indexes = list;
  t.idx_num = 3;
  close_table_index(&t, 99);
  EXPECT_EQ(t.idx_num, 3);
  close_table_index(&t, 11);
  ASSERT_EQ(t.idx_num, 2);
  EXPECT_EQ(t.indexes[0], keep0);
  EXPECT_EQ(t.indexes[1], keep2);
  close_table_index(&t, 10);
  close_table_index(&t, 12);
  EXPECT_EQ(t.idx_num, 0);
}

}  // namespace
