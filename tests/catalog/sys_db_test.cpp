// The system database's row and script pieces: the SYS_DATABASES row that
// reg_database hands to the row writer (defaults resolved, counters, NULL
// columns), the script's piece rules, the script runner's door, and the
// rows of SYS_SYSTEM_TABLES.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cata_env.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/table.h"
#include "cluster/setup/clu_setup.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"

using namespace cata_test;

namespace {

// The last record the fake row writer was given, column name -> text of
// its bytes ("<null>" for NULL).
std::map<std::string, std::string> inserted;

// Stands in for the row writer. Cell i is filed under the name of table field i, so the record
// must follow the table's column order. Clearing first leaves just the latest row to check, and
// copying by length keeps zero bytes inside a value.
void capture(Table *tab, Record *rec, ROWID *, int) {
  inserted.clear();
  for (int i = 0; i < rec->col_num; ++i) {
    ZMVar *v = &rec->vals[i];
    inserted[tab->fields[i].name] = var_is_null(v) ? "<null>" : std::string(var_ptr(v), var_len(v));
  }
}

// The four bytes of the number in host order, as an integer cell holds them, so i4(1) is four
// bytes long and not the digit "1".
std::string i4(int32_t v) { return std::string((const char *)&v, 4); }

// SYS_DATABASES and SYS_SYSTEM_TABLES as tables, without stores.
struct SysTabsScope {
  SysTabsScope() {
    // A static initialiser runs once per process, so later scopes skip the type setup, and the
    // first one has it done before any table is built.
    static bool types = [] {
      init_dtype_tab();
      return true;
    }();
    (void)types;
    sys_tables[SYSTAB_DATABASES] = build_sys_table(sys_tab_def(SYSTAB_DATABASES));
    sys_tables[SYSTAB_SYSTEM_TABLES] = build_sys_table(sys_tab_def(SYSTAB_SYSTEM_TABLES));
  }
  // Also takes out the row writer a test installed, since RegDatabaseRow expects to start without
  // one.
  ~SysTabsScope() {
    sys_tables[SYSTAB_DATABASES] = nullptr;
    sys_tables[SYSTAB_SYSTEM_TABLES] = nullptr;
    reset_tab_row_op_if();
  }
};

}  // namespace

TEST(SysDbTest, RegDatabaseRow) {
  CataEnv env;
  SysTabsScope tabs;
  DbLimits lim;
  // Gives each limit its own value, 10 to 20, so a mixed-up column shows: MAX_DBC_NUM is 11 from
  // v[1] and MAX_JOB_NUM is 20 from v[10].
  for (int i = 0; i < 11; ++i) lim.v[i] = i + 10;
  // No row writer yet: 245, nothing written.
  EXPECT_EQ(CATA_ERR(reg_database(7, "D7", 3, "gbk", "+08:00", nullptr, lim, false, true, false, 0)), 245);

  TabRowOpIf rif{};
  rif.insert_row = capture;
  set_tab_row_op_if(rif);
  struct Case {
    const char *cs, *tz, *want_cs, *want_tz;
  } cases[] = {
      {"default", nullptr, def_charset, def_timezone},
      {nullptr, "DeFaUlT", def_charset, def_timezone},
      {"UTF8.UTF8_GENERAL_CI", "+01:00", "UTF8.UTF8_GENERAL_CI", "+01:00"},
  };
  // Each call replaces the captured row, so the checks after the loop see the third case only. A
  // null or the word "default" in any case resolves to the global default; other text passes
  // through unchanged.
  for (const Case &c : cases) {
    reg_database(1, "SYSTEM", -1, c.cs, c.tz, "", lim, false, true, true, 0);
    EXPECT_EQ(inserted["CHAR_SET"], c.want_cs);
    EXPECT_EQ(inserted["TIME_ZONE"], c.want_tz);
  }
  EXPECT_EQ(inserted["DB_ID"], i4(1));
  EXPECT_EQ(inserted["DB_NAME"], "SYSTEM");
  EXPECT_EQ(inserted["USER_ID"], i4(-1));
  EXPECT_EQ(inserted["MAX_OBJ_ID"], i4(1048576));
  EXPECT_EQ(inserted["MAX_USER_ID"], i4(1));
  EXPECT_EQ(inserted["MAX_PACK_ID"], i4(1024));
  EXPECT_EQ(inserted["MAX_DBC_NUM"], i4(11));
  EXPECT_EQ(inserted["MAX_JOB_NUM"], i4(20));
  // Built by length, because a "\0" literal would turn into an empty string and not match the
  // one-byte cell.
  EXPECT_EQ(inserted["ENABLE_ENCRY"], std::string(1, '\0'));
  EXPECT_EQ(inserted["ENABLE_AUDIT"], std::string(1, '\1'));
  EXPECT_EQ(inserted["ONLINE"], std::string(1, '\1'));
  // A column missing from the row would read as an empty string through the map, so this also
  // fails when a name is absent and not merely when it is non-NULL.
  for (const char *col : {"COMMENTS", "ENCRYPTOR", "REG_MODIFY", "RESERVED2", "RESERVED3"})
    EXPECT_EQ(inserted[col], "<null>") << col;
  // The test can't know the time of the call, so the two columns are compared with each other.
  EXPECT_EQ(inserted["CREATE_TIME"], inserted["MODIFY_TIME"]);
}

TEST(SysDbTest, ScriptPieces) {
  // A piece ends only at CR LF, slash, CR LF; semicolons don't split. In the fourth text the first
  // separator closes "A; B;" and the second follows at once, which yields an empty piece.
  struct Case {
    const char *text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"A;\r\n/\r\nB;\r\n/\r\n", {"A;", "B;"}},
      {"A;\r\n/\r\nB;", {"A;"}},                           // no separator after the last piece
      {"A;\n/\nB;\n/\n", {}},                              // bare line feeds: nothing
      {"A; B;\r\n/\r\n\r\n/\r\n", {"A; B;", ""}},
      {"", {}},
  };
  for (const Case &c : cases) {
    std::vector<std::string> got;
    // The callback captures nothing, so the result vector travels through the void pointer.
    split_script(c.text, [](void *arg, const char *p) { ((std::vector<std::string> *)arg)->push_back(p); }, &got);
    EXPECT_EQ(got, c.pieces) << c.text;
  }
}

TEST(SysDbTest, ScriptRunnerDoor) {
  CataEnv env;
  // Static so that the runner lambda can reach it without a capture; cleared because it outlives
  // one run of the test.
  static std::vector<std::string> ran;
  ran.clear();
  run_script_sql("SELECT 1;", nullptr);  // no runner: logged, nothing raised
  SysDbIf sif{};
  sif.run_script_sql = [](const char *sql, const CharSet *) { ran.push_back(sql); };
  set_sys_db_if(sif);
  run_script_sql("SELECT 2;", nullptr);
  reset_sys_db_if();
  EXPECT_EQ(ran, std::vector<std::string>{"SELECT 2;"});
  EXPECT_EQ(CATA_ERR(open_system_views()), 245);
}

TEST(SysDbTest, SystemTablesRows) {
  CataEnv env;
  SysTabsScope tabs;
  struct Sink {
    std::vector<std::vector<uint8_t>> rows;
  } sink;
  // Copies each row's n bytes, so field() can read them after the maker has returned.
  SysRowSink out{[](void *a, const void *r, int n) {
                   ((Sink *)a)->rows.emplace_back((const uint8_t *)r, (const uint8_t *)r + n);
                 },
                 &sink};
  int saved = master_grp_num;
  // GSTO_NO depends on the number of master groups. With one group it is the definition's store
  // number plus one: 56 gives 57 for SYS_AUDIT_DEFS and 59 gives 60 for SYS_BACKUP_ITEMS. DUAL has
  // store 0 and so gets NULL.
  master_grp_num = 1;
  EXPECT_EQ(systab_rows_maker(curr_mem(), out), 113);
  ASSERT_EQ(sink.rows.size(), 113u);
  Table *t = sys_tables[SYSTAB_SYSTEM_TABLES];
  // Finds the column by name in the packed row, whose index is the table's position in the
  // definitions; a false return from srow_field is reported as NULL.
  auto field = [&](int row, const char *col) {
    const uint8_t *d;
    int len;
    if (!srow_field(sink.rows[(size_t)row].data(), table_col_no(t, col), &d, &len)) return std::string("<null>");
    return std::string((const char *)d, (size_t)len);
  };
  EXPECT_EQ(field(6, "TABLE_NAME"), "SYS_TABLES");
  EXPECT_EQ(field(39, "GSTO_NO"), i4(57));   // SYS_AUDIT_DEFS, one master group
  EXPECT_EQ(field(42, "GSTO_NO"), i4(60));   // SYS_BACKUP_ITEMS
  EXPECT_EQ(field(43, "GSTO_NO"), "<null>");  // DUAL
  EXPECT_EQ(field(37, "SCHEMA_ID"), i4(2));   // SYS_LEVELS
  EXPECT_EQ(field(112, "TABLE_ID"), i4(177));
  EXPECT_EQ(field(0, "COMMENTS"), "<null>");
  master_grp_num = saved;
}
