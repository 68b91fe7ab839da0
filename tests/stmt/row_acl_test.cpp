// The table's protection bits refuse each row change through the real row
// operations before anything is touched: inserts 371 (bit 4), updates 374
// (bit 2), deletes 376 (bit 8); a set bit lets the change go on to fail
// later for this bare descriptor.
#include <gtest/gtest.h>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "common/err_of.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/stmt/ddl_cata_env.h"

TEST(RowAclTest, RowChangesRefusedByTheTablesProtectionBits) {
  ddl_cata::DdlCataEnv env;
  // A passed bit reaches the store lookup of this bare descriptor: no
  // waiting there for a major copy that never comes.
  int retries = major_retry_num.load(std::memory_order_relaxed);
  major_retry_num.store(0, std::memory_order_relaxed);
  struct Back {
    int n;
    ~Back() { major_retry_num.store(n, std::memory_order_relaxed); }
  } back{retries};
  auto *t = (Table *)mc_alloc0(curr_mem(), sizeof(Table));
  t->name = (char *)"GUARDED";
  ZMVar cell{};
  Record rec{1, &cell};
  ROWID rid{};
  struct Case {
    int32_t acl;
    bool ins, upd, del;  // refused by its bit
  } cases[] = {
      {0, true, true, true},
      {4, false, true, true},
      {2 | 8, true, false, false},
  };
  for (const Case &c : cases) {
    t->acl_mask = c.acl;
    int ins = err_of([&] { insert_table_row(t, &rec, &rid, 0); });
    int upd = err_of([&] { update_table_row(t, &rid, &rec, &rec, false, 0); });
    int del = err_of([&] { delete_table_row(t, &rid, &rec, 0); });
    EXPECT_EQ(ins == 371, c.ins) << c.acl << " insert " << ins;
    EXPECT_EQ(upd == 374, c.upd) << c.acl << " update " << upd;
    EXPECT_EQ(del == 376, c.del) << c.acl << " delete " << del;
  }
}
