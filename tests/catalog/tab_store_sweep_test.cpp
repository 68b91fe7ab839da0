// The start-up sweep of global stores over real catalog rows: a chain
// head is picked only when no catalog row names it and its owner
// table is gone (dropped, or its CREATE killed) or is there without a row
// naming the head (a DROP INDEX, DROP PARTITION or ADD PARTITION cut by a
// kill). Every store a row names stays: a table's own, its partitions',
// its LOB columns', its indexes' and their partitions', sub-partition
// lists, a recycled table's, an index-organised table's key index. Every
// head of a system table, a temporary table, a table of another kind,
// one with an index of another kind or a row that cannot be read stays;
// so does every head of a database with an unreadable row tied to no
// table. Chain members, reserved and temporary numbers, unused entries,
// owners below the user ids and a gone database's stores are left alone.
#include <gtest/gtest.h>

#include <functional>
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

// Rows of one test catalog.
struct SweepRows {
  TabRowsEnv &env;

  void db(int32_t id, int32_t next_oid) {
    env.add("SYS_DATABASES", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", id);
      set_field_str(r, t, "DB_NAME", ("DB" + std::to_string(id)).c_str());
      set_field_i4(r, t, "MAX_OBJ_ID", next_oid);
    });
  }
  // A table row; `more` sets further columns.
  void table(int32_t db, int32_t id, const char *name, uint32_t gsto,
             const std::function<void(Record *, Table *)> &more = {}) {
    env.add("SYS_TABLES", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", db);
      set_field_i4(r, t, "SCHEMA_ID", 7);
      set_field_i4(r, t, "TABLE_ID", id);
      set_field_str(r, t, "TABLE_NAME", name);
      set_field_i4(r, t, "GSTO_NO", (int32_t)gsto);
      if (more) more(r, t);
    });
  }
  void index(int32_t db, int32_t table_id, int32_t index_id, uint32_t gsto, int type = IDX_BTREE) {
    env.add("SYS_INDEXES", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", db);
      set_field_i4(r, t, "TABLE_ID", table_id);
      set_field_i4(r, t, "INDEX_ID", index_id);
      set_field_i4(r, t, "INDEX_TYPE", type);
      set_field_i4(r, t, "GSTO_NO", (int32_t)gsto);
    });
  }
  // A partition row of SYS_PARTIS (by table) or SYS_IDX_PARTIS (by
  // index), its GSTO_NOS the given bytes.
  void parti(const char *systab, const char *id_col, int32_t db, int32_t id, int32_t no, const void *stores, int len) {
    env.add(systab, [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", db);
      set_field_i4(r, t, id_col, id);
      set_field_i4(r, t, "PARTI_NO", no);
      set_field_data(r, t, "GSTO_NOS", stores, len);
    });
  }
  void parti(const char *systab, const char *id_col, int32_t db, int32_t id, int32_t no, uint32_t gsto) {
    parti(systab, id_col, db, id, no, &gsto, 4);
  }
  void lob(int32_t db, int32_t table_id, int32_t col, uint32_t gsto) {
    env.add("SYS_LOBS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", db);
      set_field_i4(r, t, "TABLE_ID", table_id);
      set_field_i4(r, t, "COL_NO", col);
      set_field_i4(r, t, "LOB_GSTOS", (int32_t)gsto);
    });
  }
};

struct SweepCase {
  const char *what;
  GStore e;
  bool picked;
};

// Each case alone, then all of them at once in order.
void expect_picked(const std::vector<SweepCase> &cases) {
  std::vector<GStore> all;
  std::vector<uint32_t> want;
  for (const SweepCase &c : cases) {
    all.push_back(c.e);
    if (c.picked) want.push_back(c.e.gsto_no);
    std::vector<uint32_t> one = unowned_gstore_heads({c.e});
    EXPECT_EQ(one.size(), c.picked ? 1u : 0u) << c.what;
  }
  EXPECT_EQ(unowned_gstore_heads(all), want);
}

const std::vector<const char *> kSweepTabs = {"SYS_DATABASES", "SYS_TABLES", "SYS_PARTIS", "SYS_LOBS", "SYS_INDEXES",
                                              "SYS_IDX_PARTIS"};

uint32_t sweep_user_no() {
  const uint32_t grps = (uint32_t)(master_grp_num > 0 ? master_grp_num : 1);
  return 1 + GSTO_RESERVED * grps;   // first number above the reserved ones
}

}  // namespace

TEST(TabStoreSweep, PicksOnlyHeadsNoRowNames_TablesGoneOrThere) {
  TabRowsEnv env(kSweepTabs);
  SweepRows rows{env};
  const uint32_t u = sweep_user_no();
  const uint32_t grps = (uint32_t)(master_grp_num > 0 ? master_grp_num : 1);
  rows.db(1, 0x100040);   // the next id to hand out
  rows.table(1, 0x100000, "KEPT", u);
  // A recycled table keeps its rows under another name: its stores stay.
  rows.table(1, 0x100002, "BIN$0001", u + 1);
  rows.index(1, 0x100002, 0x100003, u + 2);
  // Partitioned: two partitions, a local index over both, a global one;
  // a dropped index's and a dropped partition's heads left by a kill.
  rows.table(1, 0x100004, "PT", 0);
  rows.parti("SYS_PARTIS", "TABLE_ID", 1, 0x100004, 0, u + 3);
  rows.parti("SYS_PARTIS", "TABLE_ID", 1, 0x100004, 1, u + 4);
  rows.index(1, 0x100004, 0x100005, 0);
  rows.parti("SYS_IDX_PARTIS", "INDEX_ID", 1, 0x100005, 0, u + 5);
  rows.parti("SYS_IDX_PARTIS", "INDEX_ID", 1, 0x100005, 1, u + 6);
  rows.index(1, 0x100004, 0x100006, u + 7);
  // A LOB column.
  rows.table(1, 0x100007, "LT", u + 8);
  rows.lob(1, 0x100007, 1, u + 9);
  // An index-organised table: its rows in its key index's store.
  rows.table(1, 0x100008, "IOT", 0, [](Record *r, Table *t) { set_field_i4(r, t, "TABLE_TYPE", TAB_IOT); });
  rows.index(1, 0x100008, 0x100009, u + 10);
  // Sub-partitioned: a list of stores per partition row.
  rows.table(1, 0x10000A, "SUB", 0, [](Record *r, Table *t) { set_field_i4(r, t, "SUBPARTI_TYPE", 1); });
  const uint32_t subs[2] = {u + 11, u + 12};
  rows.parti("SYS_PARTIS", "TABLE_ID", 1, 0x10000A, 0, subs, 8);
  // A partition row of a table without its row still names its store.
  rows.parti("SYS_PARTIS", "TABLE_ID", 1, 0x10000B, 0, u + 13);
  // Kinds whose heads all stay.
  rows.table(1, 0x10000C, "GTT", 0, [](Record *r, Table *t) { set_field_i4(r, t, "TEMP_TYPE", TEMP_GLOBAL); });
  rows.table(1, 0x10000D, "SYST", u + 14, [](Record *r, Table *t) { set_field_bool(r, t, "IS_SYS", 1); });
  rows.table(1, 0x10000E, "OTHER", 0, [](Record *r, Table *t) { set_field_i4(r, t, "TABLE_TYPE", 5); });
  rows.table(1, 0x10000F, "FT", u + 15);
  rows.index(1, 0x10000F, 0x100010, u + 16, IDX_FULLTEXT);
  // Rows whose store column cannot be read: six bytes.
  const uint8_t odd[6] = {1, 2, 3, 4, 5, 6};
  rows.table(1, 0x100011, "BADP", 0);
  rows.parti("SYS_PARTIS", "TABLE_ID", 1, 0x100011, 0, odd, 6);
  rows.parti("SYS_PARTIS", "TABLE_ID", 1, 0x100014, 0, odd, 6);   // its table's row gone
  rows.table(1, 0x100012, "BADI", u + 17);
  rows.index(1, 0x100012, 0x100013, 0);
  rows.parti("SYS_IDX_PARTIS", "INDEX_ID", 1, 0x100013, 0, odd, 6);
  // Database 2: an unreadable index partition row of no index keeps all.
  rows.db(2, 0x100040);
  rows.parti("SYS_IDX_PARTIS", "INDEX_ID", 2, 0x100099, 0, odd, 6);
  // Database 3: a table there and its dropped index's head.
  rows.db(3, 0x100040);
  rows.table(3, 0x100000, "T3", u + 18);

  const std::vector<SweepCase> cases = {
      {"table's own store", sweep_entry(u, 1, 0x100000), false},
      {"recycled table's store", sweep_entry(u + 1, 1, 0x100002), false},
      {"recycled table's index", sweep_entry(u + 2, 1, 0x100002), false},
      {"partition 0", sweep_entry(u + 3, 1, 0x100004), false},
      {"partition 1", sweep_entry(u + 4, 1, 0x100004), false},
      {"local index partition 0", sweep_entry(u + 5, 1, 0x100004), false},
      {"local index partition 1", sweep_entry(u + 6, 1, 0x100004), false},
      {"global index", sweep_entry(u + 7, 1, 0x100004), false},
      {"dropped index of a partitioned table", sweep_entry(u + 40, 1, 0x100004), true},
      {"dropped partition", sweep_entry(u + 41, 1, 0x100004), true},
      {"LOB table's store", sweep_entry(u + 8, 1, 0x100007), false},
      {"LOB column's store", sweep_entry(u + 9, 1, 0x100007), false},
      {"dropped index of a LOB table", sweep_entry(u + 42, 1, 0x100007), true},
      {"index-organised key index", sweep_entry(u + 10, 1, 0x100008), false},
      {"index-organised table, left over", sweep_entry(u + 43, 1, 0x100008), true},
      {"sub-partition 0", sweep_entry(u + 11, 1, 0x10000A), false},
      {"sub-partition 1", sweep_entry(u + 12, 1, 0x10000A), false},
      {"sub-partitioned table, left over", sweep_entry(u + 44, 1, 0x10000A), true},
      {"partition row of a table without its row", sweep_entry(u + 13, 1, 0x10000B), false},
      {"global temporary table", sweep_entry(u + 45, 1, 0x10000C), false},
      {"system table", sweep_entry(u + 46, 1, 0x10000D), false},
      {"table of another kind", sweep_entry(u + 47, 1, 0x10000E), false},
      {"table with a full-text index", sweep_entry(u + 48, 1, 0x10000F), false},
      {"unreadable partition row", sweep_entry(u + 49, 1, 0x100011), false},
      {"unreadable index partition row", sweep_entry(u + 50, 1, 0x100012), false},
      {"unreadable partition row of a table gone", sweep_entry(u + 60, 1, 0x100014), false},
      {"table gone", sweep_entry(u + 51, 1, 0x100001), true},
      {"member of a gone table's chain", sweep_entry(u + 52, 1, 0x100001, false), false},
      {"database with an unreadable row of no table", sweep_entry(u + 53, 2, 0x100001), false},
      {"other database: dropped index", sweep_entry(u + 54, 3, 0x100000), true},
      {"other database: its table's store", sweep_entry(u + 18, 3, 0x100000), false},
      {"store named in another database", sweep_entry(u + 7, 3, 0x100000), false},
      {"database gone: a DROP DATABASE cut after its commit", sweep_entry(u + 55, 9, 0x100001), true},
      {"reserved number", sweep_entry(1 + 5 * grps, 1, 0x100001), false},
      {"temporary number", sweep_entry(GSTO_MAX_NO + 5, 1, 0x100001), false},
      {"entry not in use", sweep_entry(u + 56, 1, 0x100001, true, false), false},
      {"owner of no table", sweep_entry(u + 57, 1, 0), false},
      {"owner below the user ids", sweep_entry(u + 58, 1, 424242), false},
      {"owner id a killed CREATE took back", sweep_entry(u + 59, 1, 0x100040), true},
  };
  expect_picked(cases);
}

// Without the system database's row the catalog was not read whole, so not
// even a head of a database that is gone is judged.
TEST(TabStoreSweep, NothingPickedWithoutTheSystemDatabasesRow) {
  TabRowsEnv env(kSweepTabs);
  SweepRows rows{env};
  const uint32_t u = sweep_user_no();
  rows.db(3, 0x100040);
  rows.table(3, 0x100000, "T3", u);
  EXPECT_TRUE(unowned_gstore_heads({sweep_entry(u + 1, 3, 0x100000), sweep_entry(u + 2, 9, 0x100001)}).empty());
}
