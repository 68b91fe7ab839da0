// Table, column and index catalog rows over real heap stores: column rows
// registered and rewritten (a stored serial's sequence dropped first),
// single-column changes of a table's row, name and field lookups, foreign
// key references, the SYS_INDEXES row and its rewrites, and the build
// dispatch by index kind.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_rows.h"
#include "tests/catalog/tab_rows_env.h"
#include "common/err_of.h"

using namespace tab_rows_test;

namespace {

// The table id under which the tests write their rows; TID + 1 serves as an id that has none.
constexpr int32_t TID = 0x100001;

// The recording callbacks capture nothing, so what they record has to live at namespace scope.
std::vector<int32_t> dropped_serials;
std::vector<std::string> built;

// Replaces the DDL calls with ones that only record: no sequence is dropped and no index is built.
// Each new instance starts with empty records, and the destructor puts the calls back.
struct DdlEnv {
  DdlEnv() {
    dropped_serials.clear();
    built.clear();
    TabDdlIf f{};
    f.drop_serial = [](int32_t, int32_t id) { dropped_serials.push_back(id); };
    f.build_btree_index = [](Index *i, Table *t, int flag, int a, int b) {
      // Records whether the table passed is the index's own, then the sum of the three numbers: 1,
      // 2 and 3 give "btree 1 6".
      built.push_back("btree " + std::to_string(i->table == t) + " " + std::to_string(flag + a + b));
    };
    f.build_fullt_index = [](Index *, Table *, int, int, int) { built.push_back("fullt"); };
    f.build_bitmap_index = [](Index *, Table *, int, int, int) { built.push_back("bitmap"); };
    set_tab_ddl_if(f);
  }
  ~DdlEnv() { reset_tab_ddl_if(); }
};

// A plain INTEGER column with no serial, collator or default. The values are positional, so they
// must follow the member order of ColRowDef.
ColRowDef col(const char *name, int32_t no) {
  return ColRowDef{name, no, 0, "INTEGER", 0, false, false, false, 0, 'n', nullptr, nullptr};
}

// DB_ID is 1 because TabRowsEnv::rows scans database 1 only. Columns not set here keep their empty
// cells.
void add_table_row(TabRowsEnv &env, int32_t id, const char *name, uint32_t acl) {
  env.add("SYS_TABLES", [&](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 7);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name);
    set_field_i4(r, t, "FIELD_NUM", 2);
    set_field_i4(r, t, "ACL_MASK", (int32_t)acl);
  });
}

}  // namespace

TEST(TabRowsTest, ColumnRows) {
  TabRowsEnv env({"SYS_COLUMNS"});
  DdlEnv ddl;
  ColRowDef a = col("A", 0);
  a.collator = nullptr;
  // The empty comment text is expected back as null, not as an empty string.
  EXPECT_EQ(reg_attr(1, TID, a, ""), 1);
  ColRowDef b = col("B", 1);
  b.is_serial = true;
  b.serial_id = 77;
  b.collator = "ZH";
  b.def_val = "0";
  EXPECT_EQ(reg_attr(1, TID, b, "the b"), 1);

  // The callback tells the two rows apart by COL_NO, so it does not depend on the order of the
  // scan.
  int seen = TabRowsEnv::rows("SYS_COLUMNS", "TABLE_ID", TID, [](CScan *cs) {
    if (get_field_i4(cs, "COL_NO") == 0) {
      EXPECT_EQ(TabRowsEnv::text(cs, "COL_NAME"), "A");
      EXPECT_EQ(TabRowsEnv::text(cs, "COMMENTS"), "<null>");
      EXPECT_EQ(TabRowsEnv::text(cs, "COLLATOR"), "<null>");
      EXPECT_EQ(TabRowsEnv::text(cs, "TIMESTAMP_T"), "n");
    } else {
      EXPECT_EQ(TabRowsEnv::text(cs, "COMMENTS"), "the b");
      EXPECT_EQ(TabRowsEnv::text(cs, "COLLATOR"), "ZH");
      EXPECT_EQ(get_field_i4(cs, "SERIAL_ID"), 77);
    }
  });
  // Without this count, a scan that found nothing would pass, as the checks in the callback would
  // never run.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(scan_get_field_no(1, TID, "B"), 1);
  // A missing column gives -100, which cannot be mistaken for a position: column A has number 0.
  EXPECT_EQ(scan_get_field_no(1, TID, "C"), -100);

  // The stored serial's sequence goes first, whatever the new values say.
  ColRowDef b2 = col("B2", 1);
  b2.type_name = "BIGINT";
  EXPECT_EQ(alt_attr(1, TID, b2), 1);
  // b2 carries no serial id, so 77 can only have come from the stored row, read before it was
  // rewritten.
  EXPECT_EQ(dropped_serials, std::vector<int32_t>{77});
  TabRowsEnv::rows("SYS_COLUMNS", "TABLE_ID", TID, [](CScan *cs) {
    if (get_field_i4(cs, "COL_NO") != 1) return;
    EXPECT_EQ(TabRowsEnv::text(cs, "COL_NAME"), "B2");
    EXPECT_EQ(TabRowsEnv::text(cs, "TYPE_NAME"), "BIGINT");
    EXPECT_EQ(TabRowsEnv::text(cs, "COLLATOR"), "<null>");
    EXPECT_EQ(TabRowsEnv::text(cs, "DEF_VAL"), "<null>");
    EXPECT_EQ(TabRowsEnv::text(cs, "COMMENTS"), "the b");  // not rewritten
    EXPECT_FALSE(get_field_bool(cs, "IS_SERIAL"));
  });
  // No row: nothing changes, nothing dropped.
  EXPECT_EQ(alt_attr(1, TID, col("Z", 9)), 1);
  // The call returned 1 here as well, so its result does not tell whether a row was changed; the
  // unchanged size of 1 shows that nothing was dropped.
  EXPECT_EQ(dropped_serials.size(), 1u);
}

TEST(TabRowsTest, TableRowChanges) {
  // A rename writes to SYS_TABLES and SYS_OBJECTS, a field count of 0 reads SYS_COLUMNS, and
  // references come from SYS_CONSTRAINTS, so all four are opened.
  TabRowsEnv env({"SYS_TABLES", "SYS_COLUMNS", "SYS_OBJECTS", "SYS_CONSTRAINTS"});
  DdlEnv ddl;
  add_table_row(env, TID, "T", 0x4);
  env.add("SYS_OBJECTS", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "OBJ_ID", TID);
    set_field_str(r, t, "OBJ_NAME", "T");
  });
  // Seven column rows against the stored FIELD_NUM of 2, so a result of 7 can only come from
  // counting them.
  for (int i = 0; i < 7; ++i) reg_attr(1, TID, col(("C" + std::to_string(i)).c_str(), i), nullptr);

  // Reads the row afresh on each call; -1 means that no row was found.
  auto table_i4 = [](const char *c) {
    int32_t v = -1;
    TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", TID, [&](CScan *cs) { v = get_field_i4(cs, c); });
    return v;
  };
  // Zero asks for the column rows to be counted. Another number is stored as given: the 3 below
  // goes in although seven columns exist.
  set_table_field_num(1, TID, 0);
  EXPECT_EQ(table_i4("FIELD_NUM"), 7);
  set_table_field_num(1, TID, 3);
  EXPECT_EQ(table_i4("FIELD_NUM"), 3);

  // The cases build on each other and must stay in order. From 0x4, clearing 0x1 leaves 0x4,
  // setting 0x3 gives 0x7, clearing 0x6 leaves 0x1, and setting no bits changes nothing.
  struct AclCase {
    bool set;
    uint32_t bits;
    int32_t want;
  } cases[] = {{false, 0x1, 0x4}, {true, 0x3, 0x7}, {false, 0x6, 0x1}, {true, 0, 0x1}};
  for (const auto &c : cases) {
    set_table_acl(1, TID, c.set, c.bits);
    EXPECT_EQ(table_i4("ACL_MASK"), c.want) << c.set << " " << c.bits;
  }

  set_table_name(1, TID, "U");
  std::string tname, oname;
  TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", TID, [&](CScan *cs) { tname = TabRowsEnv::text(cs, "TABLE_NAME"); });
  TabRowsEnv::rows("SYS_OBJECTS", "OBJ_ID", TID, [&](CScan *cs) { oname = TabRowsEnv::text(cs, "OBJ_NAME"); });
  EXPECT_EQ(tname, "U");
  EXPECT_EQ(oname, "U");
  // Missing rows are silent.
  set_table_acl(1, TID + 1, true, 1);
  set_table_field_num(1, TID + 1, 2);
  set_table_name(1, TID + 1, "V");
  EXPECT_EQ(TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", TID + 1), 0);

  // A table referenced by two foreign keys is listed twice, in order.
  const struct {
    int32_t ref;
    const char *type;
  } cons[] = {{0x100009, "F"}, {0x100005, "P"}, {0x100009, "F"}, {0x100003, "F"}};
  for (const auto &c : cons)
    env.add("SYS_CONSTRAINTS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", TID);
      set_field_i4(r, t, "REF_TABLE_ID", c.ref);
      set_field_str(r, t, "CONS_TYPE", c.type);
    });
  // The "P" row is passed over, a table that appears twice stays twice, and the order is that of
  // insertion, not of the ids.
  EXPECT_EQ(get_ref_tab_oids(1, TID), (std::vector<int32_t>{0x100009, 0x100009, 0x100003}));
  EXPECT_TRUE(get_ref_tab_oids(1, TID + 1).empty());
}

TEST(TabRowsTest, FieldNumberNeedsTheColumnTable) {
  TabRowsEnv env({"SYS_TABLES"});
  // When SYS_COLUMNS is not open the lookup raises an error; the -100 for an unknown column is
  // kept for a table that could be searched.
  EXPECT_EQ(err_of([] { scan_get_field_no(1, TID, "A"); }), ERR_TAB_NO_EXIST);
}

TEST(IdxRowsTest, IndexRow) {
  TabRowsEnv env({"SYS_INDEXES"});
  IdxRowDesc d{};
  d.db_id = 1;
  d.table_id = TID;
  d.index_id = 0x100011;
  d.name = "Idx_A";
  d.gsto_no = 812;
  d.key_num = 2;
  d.keys = "\"A\",\"B\" DESC";
  d.copy_num = 3;
  d.is_unique = true;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Local time in microseconds, to match the stored stamp. The fraction of a second is dropped, so
  // this lower limit cannot lie after a stamp taken later.
  int64_t before = ((int64_t)ts.tv_sec + g_sys_timez) * 1000000;
  reg_index_info(d);
  // The description is reused: what is not set again, such as the table id and the copy number,
  // carries over to the second index.
  d.index_id = 0x100012;
  d.name = "IDX_B";
  d.gsto_no = 813;
  d.keys = "\"C\"";
  d.is_unique = false;
  reg_index_info(d);

  TabRowsEnv::rows("SYS_INDEXES", "INDEX_ID", 0x100011, [&](CScan *cs) {
    EXPECT_EQ(get_field_i4(cs, "GSTO_NO"), 812);
    EXPECT_EQ(get_field_i4(cs, "PARTI_TYPE"), 0);
    EXPECT_EQ(get_field_i4(cs, "FIELD_NUM"), 2);
    EXPECT_TRUE(get_field_bool(cs, "VALID"));
    EXPECT_TRUE(get_field_bool(cs, "IS_UNIQUE"));
    // Columns for which the description holds nothing are stored as null, not as 0 or empty text.
    for (const char *c : {"FILTER", "VOCABLE", "LEXER", "SLOW_MODIFY", "BLOCK_SIZE"})
      EXPECT_TRUE(cata_test_null(cs, c)) << c;
    int64_t at = get_field_i8(cs, "CREATE_TIME");
    EXPECT_GE(at, before);
    EXPECT_LT(at, before + 60 * 1000000LL);
  });

  // Names by the catalog case rule.
  uint8_t caps = g_cata_caps;
  // With caps 1 the case is ignored, with 0 it must match exactly: IDX_A finds the stored Idx_A
  // only under 1. An id of 0 means no such index.
  struct {
    uint8_t caps;
    const char *name;
    int32_t want;
  } lookups[] = {{1, "IDX_A", 0x100011}, {0, "IDX_A", 0}, {0, "Idx_A", 0x100011}, {1, "idx_b", 0x100012},
                 {1, "IDX_C", 0}};
  for (const auto &l : lookups) {
    g_cata_caps = l.caps;
    EXPECT_EQ(get_index_id(1, TID, l.name), l.want) << (int)l.caps << " " << l.name;
  }
  // The setting is global, so it is put back for later tests. The loop uses EXPECT, so a mismatch
  // does not skip this line.
  g_cata_caps = caps;
  EXPECT_EQ(get_index_table_oid(1, 0x100012), TID);
  EXPECT_EQ(get_index_table_oid(1, 0x100013), 0);

  // Three digits for primary, unique and valid, in that order; the text stays empty if the index
  // has no row.
  auto flags = [](int32_t id) {
    std::string s;
    TabRowsEnv::rows("SYS_INDEXES", "INDEX_ID", id, [&](CScan *cs) {
      s = std::to_string(get_field_bool(cs, "IS_PRIMARY")) + std::to_string(get_field_bool(cs, "IS_UNIQUE")) +
          std::to_string(get_field_bool(cs, "VALID"));
    });
    return s;
  };
  cata_set_index_type(1, 0x100012, true, true);
  EXPECT_EQ(flags(0x100012), "111");
  // Only the last digit may change: 111 becomes 110.
  set_index_valid(1, 0x100012, false);
  EXPECT_EQ(flags(0x100012), "110");
  Table tab{};
  tab.db_id = 1;
  tab.obj_id = TID;
  // The first index's key text starts with "A" but goes on with "B" DESC, so this shows that the
  // whole text must match, not its beginning.
  set_index_not_uk(&tab, "\"A\"");  // no index has that text
  EXPECT_EQ(flags(0x100011), "011");
  EXPECT_EQ(flags(0x100012), "110");
  set_index_not_uk(&tab, "\"C\"");
  // Losing uniqueness takes the primary flag with it. Valid was already 0 and stays so.
  EXPECT_EQ(flags(0x100012), "000");
}

TEST(IdxRowsTest, BuildByKind) {
  DdlEnv ddl;
  // Two tables that differ in kind: a bitmap index is built on the heap table and refused on the
  // other.
  Table heap{}, iot{};
  heap.table_type = TAB_HEAP;
  iot.table_type = TAB_IOT;
  Index idx{};
  idx.index_name = (char *)"I";
  struct {
    int type;
    Table *tab;
    const char *want;  // null: refused with 235; "": built by nothing
  } cases[] = {{IDX_BTREE, &heap, "btree 1 6"}, {IDX_FULLTEXT, &heap, "fullt"}, {IDX_BITMAP, &heap, "bitmap"},
               {IDX_BITMAP, &iot, nullptr},     {IDX_RTREE, &heap, ""}};
  for (const auto &c : cases) {
    built.clear();
    idx.index_type = c.type;
    idx.table = c.tab;
    // One Index object serves all cases; err_of gives 0 when the build raises nothing.
    int err = err_of([&] { build_index(&idx, c.tab, 1, 2, 3); });
    if (c.want) {
      EXPECT_EQ(err, 0) << c.type;
      // An R-tree index stays empty: its build does nothing.
      EXPECT_EQ(built, *c.want ? std::vector<std::string>{c.want} : std::vector<std::string>{}) << c.type;
    } else {
      EXPECT_EQ(err, ERR_NO_SUPPORT_IDX) << c.type;
      // The refusal has to come before any builder is called.
      EXPECT_TRUE(built.empty());
    }
  }
}

namespace {

// One piece of the index: its global store number and the smallest and largest key it reports.
struct Piece {
  uint32_t gsto;
  int32_t min, max;
};
// The first piece ends at 5 and the second starts at 4, so they cross; 8 and 9 do not. That gives
// the one crossing expected in the output.
const Piece pieces[] = {{34001, 1, 5}, {34002, 4, 8}, {34003, 9, 12}};

// Copies the bytes out, so the keys need not be aligned; both lengths are ignored, as each key is
// four bytes.
int cmp_i4(const void *a, int, const void *b, int) {
  int32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  return x < y ? -1 : x > y;
}

// The test numbers its stores from 600, so store 601 is pieces[1]. A number outside 600 to 602
// would index past the array.
const Piece &piece_of(uint32_t store_no) { return pieces[store_no - 600]; }

}  // namespace

// Pieces whose major copies live on another node: counted and compared
// through the remote calls; an empty slot prints its line with 0.
TEST(IdxRowsTest, CheckIndexPrintsCountsAndCrossings) {
  TabRowsEnv env({}, 700, 2);
  for (int i = 0; i < 3; ++i) {
    GStore e{};
    e.gsto_no = pieces[i].gsto;
    // All three pieces belong to one group under the first piece's number, and only the first is
    // marked as head.
    e.head_no = pieces[0].gsto;
    e.lsn = 1;
    e.set_head(i == 0);
    e.set_store_num(1);
    e.set_copy_sta(0, GSTO_MAJOR);
    e.node_id[0] = 2;
    e.store_no[0] = 600 + (uint32_t)i;
    cache_set_gstore(e);
  }
  TabDdlIf f{};
  // The index holds its pieces as untyped pointers. Here each one leads to a bare store number in
  // gstos, so the callback reads just that.
  f.btlet_gsto_no = [](const void *let) { return *(const uint32_t *)let; };
  // Answers 10 only for node 2 with one key column and -1 otherwise, so a call with other
  // arguments would spoil the total.
  f.rfc_check_btlet = [](uint16_t node, uint32_t, const uint8_t *, int k) { return node == 2 && k == 1 ? 10 : -1; };
  f.rfc_btlet_get_min_val = [](uint16_t, uint32_t sto, ZMVar *c, int) { var_set_scalar<int32_t>(c, piece_of(sto).min); };
  f.rfc_btlet_get_max_val = [](uint16_t, uint32_t sto, ZMVar *c, int) { var_set_scalar<int32_t>(c, piece_of(sto).max); };
  set_tab_ddl_if(f);

  Table tab{};
  tab.name = (char *)"T";
  IdxKey key{};
  key.cmp_func = cmp_i4;
  uint8_t types[1] = {7};
  uint32_t gstos[3] = {pieces[0].gsto, pieces[1].gsto, pieces[2].gsto};
  void *lets[3] = {&gstos[0], &gstos[1], &gstos[2]};
  // Slot 0 has no store and no pieces, slot 1 has all three. Two partitions of one subpartition
  // each make these two slots.
  IdxParti slots[2] = {{0, 0, nullptr}, {pieces[0].gsto, 3, lets}};
  Index idx{};
  idx.index_name = (char *)"I";
  idx.table = &tab;
  idx.key_num = 1;
  idx.keys = &key;
  idx.key_types = types;
  idx.parti_num = 2;
  idx.subparti_num = 1;
  idx.idx_partis = slots;
  // The report goes to standard output, so capturing has to start before the call.
  testing::internal::CaptureStdout();
  int64_t total = check_index(&idx);
  std::string out = testing::internal::GetCapturedStdout();
  reset_tab_ddl_if();
  // Three pieces of 10 entries each; the empty slot adds nothing.
  EXPECT_EQ(total, 30);
  EXPECT_EQ(out,
            "Idx(I) parti_no:0 part_irow_num=0\r\n"
            "BtIdx belet area cross:1\r\n"
            "Idx(I) parti_no:1 part_irow_num=30\r\n"
            "Idx(T.I) total_irow_num=30\r\n");
}
