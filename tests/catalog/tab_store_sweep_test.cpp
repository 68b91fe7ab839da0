// The start-up sweep of global stores over real SYS_DATABASES and
// SYS_TABLES rows: only a chain head whose owner table id the database
// does not have is picked; the stores of tables there,
// chain members, reserved and temporary numbers, unused entries, owners
// below the user ids and those of a dropped database are left alone. An
// owner id at or past the database's next one was taken back by a killed
// CREATE: its chain is picked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cursor/cata_field.h"
#include "catalog/table/tab_store_sweep.h"
#include "cluster/gstore/gstore.h"
#include "tests/catalog/tab_rows_env.h"

using namespace tab_rows_test;

namespace {

GStore sweep_entry(uint32_t no, int32_t db, int32_t table_id, bool head = true, bool used = true) {
  GStore e{};
  e.gsto_no = no;
  e.head_no = head ? no : no - 1;
  e.obj_id = (uint64_t)(uint32_t)db << 32 | (uint32_t)table_id;
  e.set_head(head);
  if (used) e.set_store_num(1);
  return e;
}

}  // namespace

TEST(TabStoreSweep, PicksOnlyHeadsOfTablesGone) {
  TabRowsEnv env({"SYS_DATABASES", "SYS_TABLES"});
  env.add("SYS_DATABASES", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_str(r, t, "DB_NAME", "SYSTEM");
    set_field_i4(r, t, "MAX_OBJ_ID", 0x100010);   // the next id to hand out
  });
  env.add("SYS_TABLES", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 7);
    set_field_i4(r, t, "TABLE_ID", 0x100000);
    set_field_str(r, t, "TABLE_NAME", "KEPT");
  });
  // A recycled table keeps its row under another name: its stores stay.
  env.add("SYS_TABLES", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 7);
    set_field_i4(r, t, "TABLE_ID", 0x100002);
    set_field_str(r, t, "TABLE_NAME", "BIN$0001");
  });
  const uint32_t grps = (uint32_t)(master_grp_num > 0 ? master_grp_num : 1);
  const uint32_t user_no = 1 + GSTO_RESERVED * grps;   // first number above the reserved ones
  struct Case {
    const char *what;
    GStore e;
    bool picked;
  };
  const Case cases[] = {
      {"table there", sweep_entry(user_no, 1, 0x100000), false},
      {"recycled table", sweep_entry(user_no + 1, 1, 0x100002), false},
      {"table gone", sweep_entry(user_no + 2, 1, 0x100001), true},
      {"member of a gone table's chain", sweep_entry(user_no + 3, 1, 0x100001, false), false},
      {"database gone", sweep_entry(user_no + 4, 9, 0x100001), false},
      {"reserved number", sweep_entry(1 + 5 * grps, 1, 0x100001), false},
      {"temporary number", sweep_entry(GSTO_MAX_NO + 5, 1, 0x100001), false},
      {"entry not in use", sweep_entry(user_no + 5, 1, 0x100001, true, false), false},
      {"owner of no table", sweep_entry(user_no + 6, 1, 0), false},
      {"owner below the user ids", sweep_entry(user_no + 7, 1, 424242), false},
      {"owner id a killed CREATE took back", sweep_entry(user_no + 8, 1, 0x100010), true},
  };
  std::vector<GStore> all;
  std::vector<uint32_t> want;
  for (const Case &c : cases) {
    all.push_back(c.e);
    if (c.picked) want.push_back(c.e.gsto_no);
    std::vector<uint32_t> one = unowned_gstore_heads({c.e});
    EXPECT_EQ(one.size(), c.picked ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(unowned_gstore_heads(all), want);
}
