// CREATE TABLE and DROP over a real catalog (ddl_cata_env.h): statements
// parsed by the real parser and run through their registered handlers.
// After CREATE the catalog rows hold the generated names and the texts
// (keys, checks, defaults); the refusals as one table of cases, none of
// which leaves a table or a store; a failing CREATE leaves the user's work
// committed, the user's transaction reopened and no store behind; a new
// table that cannot be opened from its rows is refused (820).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/cons/cons_load.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/table.h"
#include "runtime/sys_state.h"
#include "types/ttype.h"
#include "common/err_of.h"
#include "tests/sql/parse_util.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/ddl_run.h"

namespace ddl_table_test {

using ddl_cata::DdlCataEnv;
// Not `Row`: the storage layer's row record shares the name.
using CataRow = ddl_cata::Row;

using ddl_cata::run_ddl;

bool starts(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<CataRow> by_table(const char *table, int32_t id, const std::vector<std::string> &cols) {
  return DdlCataEnv::rows(table, "TABLE_ID", id, cols);
}

}  // namespace ddl_table_test

using namespace ddl_table_test;

TEST(DdlTableTest, CreateWritesCatalogRowsWithGeneratedNamesAndTexts) {
  DdlCataEnv env;
  ASSERT_EQ(run_ddl("CREATE TABLE PERSON (ID INTEGER PRIMARY KEY, NAME VARCHAR(20) NOT NULL UNIQUE, "
                    "AGE INTEGER DEFAULT 5 CHECK (VALUE > 0), CONSTRAINT AGE_MAX CHECK (AGE < 200))"),
            0);
  int32_t id = DdlCataEnv::obj_id("PERSON");
  ASSERT_NE(id, 0);

  auto tabs = by_table("SYS_TABLES", id,
                       {"TABLE_NAME:s", "FIELD_NUM:i", "TEMP_TYPE:i", "GSTO_NO:i", "COPY_NUM:i", "HOTSPOT_NUM:i"});
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0]["TABLE_NAME"], "PERSON");
  EXPECT_EQ(tabs[0]["FIELD_NUM"], "3");
  EXPECT_EQ(tabs[0]["TEMP_TYPE"], "0");
  EXPECT_NE(tabs[0]["GSTO_NO"], "0");
  EXPECT_EQ(tabs[0]["COPY_NUM"], std::to_string(default_copy_num.load()));
  EXPECT_EQ(tabs[0]["HOTSPOT_NUM"], "1");

  std::vector<std::string> cols;
  for (CataRow &r : by_table("SYS_COLUMNS", id, {"COL_NAME:s", "COL_NO:i", "NOT_NULL:b", "DEF_VAL:s"}))
    cols.push_back(r["COL_NAME"] + "/" + r["COL_NO"] + "/" + r["NOT_NULL"] + "/" + r["DEF_VAL"]);
  std::sort(cols.begin(), cols.end());
  // A PRIMARY KEY column becomes NOT NULL.
  EXPECT_EQ(cols, (std::vector<std::string>{"AGE/2/0/5", "ID/0/1/<null>", "NAME/1/1/<null>"}));

  // The default and each stored check text go to the dependency analysis,
  // once each, with the new table.
  std::vector<std::string> deps, want_deps{"def " + std::to_string(id) + " 5"};
  for (const std::string &c : DdlCataEnv::depend_calls()) deps.push_back(c);
  std::vector<std::string> types;
  for (CataRow &r : by_table("SYS_CONSTRAINTS", id, {"CONS_NAME:s", "CONS_TYPE:s", "DEFINE:s", "ENABLE:b", "VALID:b"})) {
    const std::string &name = r["CONS_NAME"], &type = r["CONS_TYPE"], &def = r["DEFINE"];
    if (type == "C") want_deps.push_back("chk " + std::to_string(id) + " " + def);
    EXPECT_EQ(r["ENABLE"], "1");
    EXPECT_EQ(r["VALID"], "1");
    if (type == "P") {
      EXPECT_TRUE(starts(name, "PK_S")) << name;
      EXPECT_EQ(def, "\"ID\"");
    } else if (type == "U") {
      EXPECT_TRUE(starts(name, "UK_S")) << name;
      EXPECT_EQ(def, "\"NAME\"");
    } else if (name == "AGE_MAX") {
      EXPECT_NE(def.find("AGE"), std::string::npos) << def;
      EXPECT_NE(def.find("200"), std::string::npos) << def;
    } else {
      EXPECT_TRUE(starts(name, "CHK_S")) << name;
      // VALUE in a column's check stands for the column.
      EXPECT_NE(def.find("\"AGE\""), std::string::npos) << def;
      EXPECT_EQ(def.find("VALUE"), std::string::npos) << def;
    }
    types.push_back(type);
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<std::string>{"C", "C", "P", "U"}));
  std::sort(deps.begin(), deps.end());
  std::sort(want_deps.begin(), want_deps.end());
  EXPECT_EQ(deps, want_deps);

  std::vector<std::string> keys;
  for (CataRow &r : by_table("SYS_INDEXES", id, {"INDEX_NAME:s", "IS_PRIMARY:b", "IS_UNIQUE:b", "GSTO_NO:i", "KEYS:s"})) {
    EXPECT_TRUE(starts(r["INDEX_NAME"], r["IS_PRIMARY"] == "1" ? "PK_IDX_S" : "UK_IDX_S")) << r["INDEX_NAME"];
    EXPECT_EQ(r["IS_UNIQUE"], "1");
    EXPECT_NE(r["GSTO_NO"], "0");
    keys.push_back(r["KEYS"]);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"\"ID\"", "\"NAME\""}));
}

TEST(DdlTableTest, KeyIndexesMergeAndGeneratedNamesDiffer) {
  DdlCataEnv env;
  // PRIMARY KEY and UNIQUE on the same columns: one index, the primary one.
  ASSERT_EQ(run_ddl("CREATE TABLE K1 (A INTEGER, B INTEGER, PRIMARY KEY (A, B), UNIQUE (A, B))"), 0);
  // UNIQUE (A, B) and UNIQUE (B, A) are two indexes.
  ASSERT_EQ(run_ddl("CREATE TABLE K2 (A INTEGER, B INTEGER, UNIQUE (A, B), UNIQUE (B, A))"), 0);
  int32_t k1 = DdlCataEnv::obj_id("K1"), k2 = DdlCataEnv::obj_id("K2");
  auto idx1 = by_table("SYS_INDEXES", k1, {"IS_PRIMARY:b"});
  ASSERT_EQ(idx1.size(), 1u);
  EXPECT_EQ(idx1[0]["IS_PRIMARY"], "1");
  EXPECT_EQ(by_table("SYS_CONSTRAINTS", k1, {"CONS_TYPE:s"}).size(), 1u);
  EXPECT_EQ(by_table("SYS_INDEXES", k2, {"KEYS:s"}).size(), 2u);
  // Made in the same second, the names differ by the counter.
  auto uks = by_table("SYS_CONSTRAINTS", k2, {"CONS_NAME:s"});
  ASSERT_EQ(uks.size(), 2u);
  EXPECT_NE(uks[0]["CONS_NAME"], uks[1]["CONS_NAME"]);
}

TEST(DdlTableTest, DisableAndNovalidateRecordedAsWritten) {
  DdlCataEnv env;
  ASSERT_EQ(run_ddl("CREATE TABLE D (A INTEGER, B INTEGER, CONSTRAINT C1 CHECK (A > 0) DISABLE, UNIQUE (B), "
                    "CONSTRAINT C2 CHECK (B > 0)) UNIQUE (B) DISABLE NOVALIDATE CONSTRAINT C2 ENABLE NOVALIDATE"),
            0);
  std::vector<std::string> got;
  for (CataRow &r : by_table("SYS_CONSTRAINTS", DdlCataEnv::obj_id("D"), {"CONS_TYPE:s", "ENABLE:b", "VALID:b"}))
    got.push_back(r["CONS_TYPE"] + r["ENABLE"] + r["VALID"]);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"C01", "C10", "U00"}));
}

TEST(DdlTableTest, IfNotExistsKeepsTheTable) {
  DdlCataEnv env;
  ASSERT_EQ(run_ddl("CREATE TABLE T1 (A INTEGER)"), 0);
  int stores = DdlCataEnv::store_count();
  EXPECT_EQ(run_ddl("CREATE TABLE IF NOT EXISTS T1 (A INTEGER, B INTEGER)"), 0);
  EXPECT_EQ(run_ddl("CREATE TABLE T1 (A INTEGER)"), 364);
  EXPECT_EQ(by_table("SYS_COLUMNS", DdlCataEnv::obj_id("T1"), {"COL_NAME:s"}).size(), 1u);
  EXPECT_EQ(DdlCataEnv::store_count(), stores);
}

TEST(DdlTableTest, RefusalsByNumberLeaveNothingBehind) {
  DdlCataEnv env;
  struct Case {
    const char *sql;
    int err;
  } cases[] = {
      {"CREATE TABLE E (A INTEGER, a INTEGER)", 225},
      {"CREATE TABLE E (A INTEGER NULL NOT NULL)", 211},
      {"CREATE TABLE E (A INTEGER DEFAULT 1 DEFAULT 2)", 212},
      {"CREATE TABLE E (A INTEGER IDENTITY DEFAULT 1)", 920},
      {"CREATE TABLE E (A SMALLINT IDENTITY)", 908},
      {"CREATE TABLE E (A INTEGER CHECK (A > 0) DEFERRABLE)", 144},
      {"CREATE TABLE E (A CHAR(30000), B CHAR(30000))", 918},
      {"CREATE TABLE E (A INTEGER, B INTEGER, UNIQUE (A, B), UNIQUE (A, B))", 921},
      {"CREATE TABLE E (A INTEGER PRIMARY KEY, B INTEGER PRIMARY KEY)", 143},
      {"CREATE TABLE E (A CHAR(1020), B INTEGER, PRIMARY KEY (A, B))", 917},
      {"CREATE TABLE E (A INTEGER, UNIQUE (A, A))", 443},
      {"CREATE TABLE E (A INTEGER, UNIQUE (Z))", 220},
      {"CREATE TABLE E (A INTEGER) COPY NUMBER 4", 313},
      {"CREATE TABLE E (A INTEGER REFERENCES E)", 257},
      {"CREATE TABLE E (A INTEGER PRIMARY KEY, B INTEGER REFERENCES E (B))", 150},
      {"CREATE TABLE E (A INTEGER, B INTEGER, C INTEGER REFERENCES E, PRIMARY KEY (A, B))", 1046},
      {"CREATE TABLE E (A INTEGER, FOREIGN KEY (Z) REFERENCES E (A))", 256},
      {"CREATE TABLE E (A INTEGER) ON COMMIT DELETE ROWS", 1221},
      {"CREATE TABLE E (A NO_SUCH_TYPE)", 70},
      {"CREATE TABLE E (A INTEGER, CHECK (Z > 0))", 1050},
      {"CREATE TABLE E (A INTEGER DEFAULT Z)", 220},
      {"CREATE TABLE E (A INTEGER, B INTEGER DEFAULT A)", 220},
      {"CREATE TABLE E (A DATE DEFAULT 5)", 407},
      {"CREATE TABLE E (A INTEGER DEFAULT 'abc')", 71},
      {"CREATE TABLE E (A INTEGER CHECK (A + 1))", 1050},
      {"CREATE TABLE E (A INTEGER, B VARCHAR(5), CHECK (A > (SELECT 1 FROM DUAL)))", 1050},
      {"CREATE TABLE A.B.C.E (A INTEGER)", 279},
  };
  int stores = DdlCataEnv::store_count();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run_ddl(c.sql), c.err);
    EXPECT_EQ(DdlCataEnv::obj_id("E"), 0);
  }
  EXPECT_EQ(DdlCataEnv::store_count(), stores);
}

TEST(DdlTableTest, FailureKeepsUserWorkCommittedAndNoStoreBehind) {
  DdlCataEnv env;
  int stores = DdlCataEnv::store_count();
  DdlCataEnv::begin(false);
  int commits = 0;
  DdlCataEnv::count_commits(&commits);
  // The CHECK and the UNIQUE share a name: refused when the constraint
  // rows are written, after the stores were made.
  EXPECT_EQ(run_ddl("CREATE TABLE F (A INTEGER, CONSTRAINT X CHECK (A > 0), CONSTRAINT X UNIQUE (A))"), 333);
  EXPECT_EQ(commits, 1);
  EXPECT_TRUE(DdlCataEnv::trans_active());  // reopened for the user
  EXPECT_EQ(DdlCataEnv::obj_id("F"), 0);
  EXPECT_EQ(DdlCataEnv::store_count(), stores);
}

// The new table is opened from its rows before the commit: one whose
// definition does not read back is refused with 820, while a lost node or
// a cancelled statement met on the way is the statement's own error;
// either leaves neither rows nor stores.
namespace ddl_table_test {
int ddlt_open_level = 0, ddlt_open_no = 0;
}  // namespace ddl_table_test
TEST(DdlTableTest, UnopenableNewTableRefusedWith820AndNothingLeft) {
  DdlCataEnv env;
  int stores = DdlCataEnv::store_count();
  TabOpenIf o = tab_open_if();
  o.load_constraints = [](Table *t) {
    if (strcmp(t->name, "BROKEN") == 0) zm_raise(ddlt_open_level, ddlt_open_no, t->name, "X");
    load_constraints(t);
  };
  set_tab_open_if(o);
  const struct {
    int level, no, want;
  } cases[] = {{ERROR, 654, 820}, {ERROR, 1125, 1125}, {ABORT, 1, 1}};
  for (const auto &c : cases) {
    ddlt_open_level = c.level;
    ddlt_open_no = c.no;
    EXPECT_EQ(run_ddl("CREATE TABLE BROKEN (A INTEGER PRIMARY KEY)"), c.want) << c.no;
    EXPECT_EQ(DdlCataEnv::obj_id("BROKEN"), 0) << c.no;
    EXPECT_EQ(DdlCataEnv::store_count(), stores) << c.no;
  }
  EXPECT_EQ(run_ddl("CREATE TABLE FINE (A INTEGER PRIMARY KEY)"), 0);
  EXPECT_NE(DdlCataEnv::obj_id("FINE"), 0);
}

TEST(DdlTableTest, CreateThenDropLeavesStoresAsBefore) {
  DdlCataEnv env;
  int stores = DdlCataEnv::store_count();
  ASSERT_EQ(run_ddl("CREATE TABLE G (A INTEGER PRIMARY KEY, B VARCHAR(10) UNIQUE)"), 0);
  int32_t id = DdlCataEnv::obj_id("G");
  ASSERT_NE(id, 0);
  EXPECT_EQ(DdlCataEnv::store_count(), stores + 3);  // data and two key indexes
  ASSERT_EQ(run_ddl("DROP TABLE G"), 0);
  EXPECT_EQ(DdlCataEnv::store_count(), stores);
  EXPECT_EQ(DdlCataEnv::obj_id("G"), 0);
  for (const char *t : {"SYS_TABLES", "SYS_COLUMNS", "SYS_INDEXES", "SYS_CONSTRAINTS"})
    EXPECT_EQ(by_table(t, id, {"TABLE_ID:i"}).size(), 0u) << t;
  EXPECT_EQ(run_ddl("DROP TABLE IF EXISTS G"), 0);
  EXPECT_EQ(run_ddl("DROP TABLE G"), 191);
  // The name is free again.
  EXPECT_EQ(run_ddl("CREATE TABLE G (A INTEGER)"), 0);
}

TEST(DdlTableTest, DropKindsWithoutAnOperationAnswer245) {
  DdlCataEnv env;
  EXPECT_EQ(run_ddl("DROP TRIGGER T1"), 204) << "triggers have their drop: no such one";
  EXPECT_EQ(run_ddl("DROP PROCEDURE P1"), 509) << "procedures have their drop: no such one";
  EXPECT_EQ(run_ddl("DROP TABLESPACE TS1"), 245);
  EXPECT_EQ(run_ddl("DROP CONTEXT C1"), 0);
}

// An index whose VALID flag is off opens loaded but not usable; the
// opener answers unusable x 65536 + usable.
TEST(DdlTableTest, IndexesOpenUsableByTheirValidFlag) {
  DdlCataEnv env;
  ASSERT_EQ(run_ddl("CREATE TABLE IV (A INTEGER, B INTEGER, UNIQUE (A), UNIQUE (B))"), 0);
  int32_t id = DdlCataEnv::obj_id("IV");
  auto rows = by_table("SYS_INDEXES", id, {"INDEX_ID:i"});
  ASSERT_EQ(rows.size(), 2u);
  int32_t off = std::stoi(rows[1]["INDEX_ID"]);
  if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
  set_index_valid(1, off, false);
  // The table's record as far as its indexes read it.
  FieldInfo cols[2]{};
  cols[0].name = "A";
  cols[1].name = "B";
  for (FieldInfo &c : cols) {
    c.type_id = TID_I4;
    c.type = get_type_by_id(TID_I4);
  }
  auto *t = (Table *)mc_alloc0(curr_mem(), sizeof(Table));
  t->db_id = 1;
  t->obj_id = id;
  t->name = (char *)"IV";
  t->field_num = 2;
  t->fields = cols;
  t->mem = (MemCtx *)create_link_mem(curr_mem(), false);
  EXPECT_EQ(open_table_indexes(t, id), 0x10001);
  ASSERT_EQ(t->idx_num, 2);
  for (int i = 0; i < t->idx_num; ++i)
    EXPECT_EQ(t->indexes[i]->usable, t->indexes[i]->index_id == off ? 0 : 1) << t->indexes[i]->index_id;
  while (t->idx_num > 0) close_table_index(t, t->indexes[0]->index_id);
}


// A node failing during an index build (1125) has the build run again
// over the emptied index, a bounded number of times, only with more than
// one node; any other error, or one node, fails at once.
TEST(DdlTableTest, IndexBuildRetriedAfterANodeFailureABoundedNumberOfTimes) {
  DdlCataEnv env;
  static int calls, fails;
  const TabDdlIf real = tab_ddl_if();
  TabDdlIf d = real;
  // The tables are empty: a build that does not fail has nothing to do.
  d.build_btree_index = [](Index *, Table *, int, int, int) {
    if (++calls <= fails) zm_raise(ERROR, 1125);
  };
  set_tab_ddl_if(d);
  const int32_t nodes = max_node_num;
  struct Case {
    const char *table;
    int32_t nodes;
    int fails;
    int want_err, want_calls;
  } cases[] = {
      {"R1", 2, 2, 0, 3},        // two failures, then built
      {"R2", 2, 100, 1125, 5},   // every attempt fails: the bound
      {"R3", 1, 1, 1125, 1},     // one node: no retry
  };
  for (const Case &c : cases) {
    calls = 0;
    fails = c.fails;
    max_node_num = c.nodes;
    ASSERT_EQ(run_ddl((std::string("CREATE TABLE ") + c.table + " (A INTEGER)").c_str()), 0) << c.table;
    const std::string sql = std::string("CREATE INDEX ") + c.table + "_A ON " + c.table + " (A)";
    EXPECT_EQ(run_ddl(sql.c_str()), c.want_err) << c.table;
    max_node_num = nodes;
    EXPECT_EQ(calls, c.want_calls) << c.table;
    EXPECT_EQ(by_table("SYS_INDEXES", DdlCataEnv::obj_id(c.table), {"INDEX_ID:i"}).size(), c.want_err == 0 ? 1u : 0u)
        << c.table;
  }
  set_tab_ddl_if(real);
}
