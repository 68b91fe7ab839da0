// The built-in definitions as data: fixed positions and column counts,
// index order, the store-number rule for one to three master groups, name
// lookups under both case rules, object-kind names and the system views'
// ids and texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/setup.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_views.h"

namespace {

// Sets the catalog's case rule for a block: under 1 name lookups ignore case, under 0 they need an
// exact match. The destructor puts the old value back even when an ASSERT leaves the test early.
struct CapsScope {
  explicit CapsScope(uint8_t caps) : saved(g_cata_caps) { g_cata_caps = caps; }
  ~CapsScope() { g_cata_caps = saved; }
  uint8_t saved;
};

}  // namespace

TEST(SysDefsTest, PositionsIdsAndLayouts) {
  // Position, id and store number are separate facts and can't be computed from one another:
  // position 6 has id 7 and store 7, but position 39 has id 54 and store 56. Store 0 marks a
  // virtual table.
  struct Case {
    int pos;
    const char *name;
    int id, owner, cols;
    int64_t store;
    const char *first_col;
  } cases[] = {
      {0, "SYS_DATABASES", 1, 1, 32, 1, "DB_ID"},
      {6, "SYS_TABLES", 7, 1, 49, 7, "DB_ID"},
      {9, "SYS_COLUMNS", 10, 1, 27, 10, "DB_ID"},
      {12, "SYS_INDEXES", 13, 1, 33, 13, "DB_ID"},
      {24, "SYS_SNAPSRCS", 25, 1, 8, 25, "SNAPSHOT_ID"},
      {37, "SYS_LEVELS", 52, 2, 7, 52, "DB_ID"},
      {39, "SYS_AUDIT_DEFS", 54, 3, 7, 56, "DB_ID"},
      {42, "SYS_BACKUP_ITEMS", 57, 1, 14, 59, "DB_ID"},
      {43, "DUAL", 101, 1, 1, 0, "ID"},
      {46, "SYS_SYSTEM_TABLES", 104, 1, 49, 0, "DB_ID"},
      {88, "SYS_ALL_FREE_STORES", 153, 1, 25, 0, "NODEID"},
      {112, "SYS_ALL_FREE_GSTORES", 177, 1, 21, 0, "GSTO_NO"},
  };
  for (const Case &c : cases) {
    const SysTabDef *d = sys_tab_def(c.pos);
    // ASSERT rather than EXPECT, as the lines below read through the pointer.
    ASSERT_NE(d, nullptr) << c.pos;
    EXPECT_STREQ(d->name, c.name);
    EXPECT_EQ(d->table_id, c.id) << c.name;
    EXPECT_EQ(d->owner, c.owner) << c.name;
    EXPECT_EQ(d->col_num, c.cols) << c.name;
    EXPECT_EQ(d->store_no, c.store) << c.name;
    EXPECT_STREQ(d->cols[0].name, c.first_col) << c.name;
  }
  // Valid positions run from 0 to 112; one step outside at either end gives null.
  EXPECT_EQ(sys_tab_def(113), nullptr);
  EXPECT_EQ(sys_tab_def(-1), nullptr);
  // 43 stored then 70 virtual, ids unique.
  std::set<int> ids;
  for (int i = 0; i < SYS_TAB_NUM; ++i) {
    // Checks both directions at once: a stored table must have a store number above 0 and a
    // virtual one must not. Position 42 has store 59 and position 43 has 0, so the boundary lies
    // between them.
    EXPECT_EQ(g_sys_tab_defs[i].store_no > 0, i < SYS_STORED_TAB_NUM) << i;
    ids.insert(g_sys_tab_defs[i].table_id);
  }
  // A repeated id would collapse in the set and leave fewer than 113.
  EXPECT_EQ(ids.size(), 113u);
  // A shared layout is the same columns; the large-object and timestamp
  // marks sit where the stored format has them.
  EXPECT_EQ(sys_tab_def(46)->cols, sys_tab_def(6)->cols);
  const SysTabDef *links = find_sys_tab_def(0, "SYS_DBLINKS");
  int pw = sys_col_no(links, "PASSWORD");
  EXPECT_TRUE(links->cols[pw].is_lob);
  EXPECT_EQ(links->cols[pw].len, 128);
  const SysTabDef *procs = find_sys_tab_def(0, "SYS_PROCEDURES");
  EXPECT_EQ(procs->cols[sys_col_no(procs, "DEFINE")].ts_kind, 'i');
  const SysTabDef *trig = find_sys_tab_def(0, "SYS_TRIGGERS");
  EXPECT_EQ(trig->cols[sys_col_no(trig, "DEFINE")].ts_kind, 'n');
  const SysTabDef *bp = find_sys_tab_def(0, "SYS_BACKUP_PLANS");
  EXPECT_STREQ(bp->cols[sys_col_no(bp, "PERIOD")].type_name, "INTERVAL DAY TO MINUTE");
}

TEST(SysDefsTest, TableLookupsUnderBothCaseRules) {
  {
    // The inner block ends this scope before the exact-match one below begins, so the two rules
    // never overlap.
    CapsScope caps(1);
    EXPECT_EQ(find_sys_tab_def(0, "sys_tables"), sys_tab_def(6));
    // The schema argument filters by owner: 2 misses SYS_TABLES, which belongs to 1, while 0 finds
    // it.
    EXPECT_EQ(find_sys_tab_def(2, "SYS_TABLES"), nullptr);  // owned by schema 1
    EXPECT_EQ(find_sys_tab_def(2, "SYS_LEVELS"), sys_tab_def(37));
    // One letter short and, next, one letter long: a lookup has to compare whole names, not
    // prefixes.
    EXPECT_EQ(find_sys_tab_def(0, "SYS_TABLE"), nullptr);
    EXPECT_EQ(find_sys_tab_def(0, "SYS_TABLESX"), nullptr);
    EXPECT_EQ(find_sys_tab_def(0, nullptr), nullptr);
    // Column numbers count from 0 and index cols directly; a name that isn't found gives -1, as
    // the last check of this test shows.
    EXPECT_EQ(sys_col_no(sys_tab_def(6), "table_name"), 4);
  }
  CapsScope caps(0);
  EXPECT_EQ(find_sys_tab_def(0, "sys_tables"), nullptr);
  EXPECT_EQ(find_sys_tab_def(0, "SYS_TABLES"), sys_tab_def(6));
  EXPECT_EQ(sys_col_no(sys_tab_def(6), "table_name"), -1);
}

TEST(SysDefsTest, IndexDefinitions) {
  CapsScope caps(1);
  // Joins the index names in the order they are returned, so the comparisons fix that order too. A
  // table without indexes and a null name both come out as an empty string.
  auto names = [](const char *t) {
    std::string s;
    for (const SysIdxDef *d : get_sys_idx_defs(t)) s += std::string(s.empty() ? "" : ",") + d->name;
    return s;
  };
  EXPECT_EQ(names("SYS_TABLES"), "TAB_IDX1,TAB_IDX2");
  EXPECT_EQ(names("sys_users"), "USER_IDX,ALIAS_IDX");
  EXPECT_EQ(names("SYS_CONSTRAINTS"), "CONS_IDX1,CONS_IDX2");
  EXPECT_EQ(names("SYS_JOBS"), "");
  EXPECT_EQ(names(nullptr), "");
  const SysIdxDef *lob = get_sys_idx_defs("SYS_LOBS")[0];
  EXPECT_EQ(lob->key_num, 3);
  EXPECT_STREQ(lob->keys, "DB_ID,TABLE_ID,COL_NO");
  // Every index is keyed first on DB_ID; id 164 and store 84 are unused.
  for (const SysIdxDef &d : g_sys_idx_defs) {
    // Comparing six characters takes in the comma, so DB_ID must be the whole first key and
    // another key must follow it.
    EXPECT_EQ(strncmp(d.keys, "DB_ID,", 6), 0) << d.name;
    EXPECT_NE(d.index_id, 164);
    EXPECT_NE(d.store_no, 84);
    // An index definition carries both its table's name and its id; this keeps the two pointing at
    // the same table.
    EXPECT_EQ(find_sys_tab_def(0, d.table_name)->table_id, d.table_id) << d.name;
  }
}

TEST(SysDefsTest, StoreNumberRule) {
  // Store number, table id, number of master groups and the expected result. With three groups the
  // table decides the remainder: table 2 gives 6 and 9, where (6 - 1) % 3 and (9 - 1) % 3 are both
  // 2, while table 54 gives 58 and remainder 0.
  struct Case {
    int64_t s;
    int32_t t;
    int grps;
    uint32_t g;
  } cases[] = {
      {1, 1, 1, 2},    {59, 57, 1, 60},  {94, 3, 1, 95},   // one group: s + 1
      {1, 1, 2, 3},    {2, 2, 2, 4},                        // two groups
      {56, 54, 3, 58},                                      // three: r = 0
      {1, 2, 3, 6},    {3, 2, 3, 6},     {4, 2, 3, 9},      // r = 2
  };
  for (const Case &c : cases) EXPECT_EQ(sys_gstore_no(c.s, c.t, c.grps), c.g) << c.s << " " << c.t << " " << c.grps;
  // Every store of one table falls in its master group.
  for (int m = 1; m <= 3; ++m)
    for (const SysIdxDef &d : g_sys_idx_defs) {
      uint32_t g = sys_gstore_no(d.store_no, d.table_id, m);
      const SysTabDef *t = find_sys_tab_def(0, d.table_name);
      // The master group is (g - 1) % m. An index has a store number of its own but passes its
      // table's id, and must land in the same group as the table. With m = 1 both sides are 0, so
      // only two and three groups test this.
      EXPECT_EQ((g - 1) % m, (sys_gstore_no(t->store_no, t->table_id, m) - 1) % m);
      // Even the lowest case, store 1 with one group, gives 2.
      EXPECT_GT(g, 1u);
    }
}

TEST(SysDefsTest, ObjectKindNames) {
  // Kinds 30 and 31 sit on either side of the upper bound, and 0 and -1 lie below the lowest kind;
  // everything outside gets the same fallback text instead of null.
  struct Case {
    int kind;
    const char *name;
  } cases[] = {{1, "Database"},  {4, "Shcema"},   {7, "Storaged procedure[Function]"}, {12, "DBInfo link"},
               {30, "VPD"},      {0, "Unknow"},   {31, "Unknow"},                       {-1, "Unknow"}};
  for (const Case &c : cases) EXPECT_STREQ(obj_type_name(c.kind), c.name) << c.kind;
}

TEST(SysDefsTest, SystemViews) {
  CapsScope caps(1);
  struct Case {
    const char *name;
    int id;
  } cases[] = {{"DBA_DATABASES", 500}, {"DBA_POLICIES", 536}, {"SSO_POLICIES", 553},
               {"AUDIT_RULES", 564},   {"USER_DATABASES", 642}, {"ALL_KEYWORDS", 706}};
  for (const Case &c : cases) {
    const SysViewDef *v = find_sys_view_def(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->view_id, c.id);
    // rfind with position 0 can match only at the start, so this is a prefix test. The " AS "
    // after the name rules out a view whose text creates a longer name.
    EXPECT_EQ(std::string(v->text).rfind(std::string("CREATE VIEW ") + c.name + " AS ", 0), 0u) << v->text;
  }
  std::set<int> ids;
  std::set<std::string> names;
  for (const SysViewDef &v : g_sys_view_defs) {
    ids.insert(v.view_id);
    names.insert(v.name);
    std::string t = v.text;
    EXPECT_EQ(t.back(), ';') << v.name;
    // Views over the user and link tables never show passwords.
    if (t.find("FROM SYS_USERS") != std::string::npos || t.find("FROM SYS_DBLINKS") != std::string::npos) {
      EXPECT_EQ(t.find("PASSWORD"), std::string::npos) << v.name;
    }
    // A USER_ view that joins on an id joins on the database as well.
    std::string n = v.name;
    size_t j = t.find("SYS_TABLES.TABLE_ID=");
    // The check applies only to a USER_ view whose text contains the table id join; all other
    // views pass through it untouched.
    if (n.rfind("USER_", 0) == 0 && j != std::string::npos) {
      EXPECT_NE(t.find("SYS_TABLES.DB_ID="), std::string::npos) << n;
    }
  }
  // Two sets, so that a repeated id and a repeated name are caught separately: either would bring
  // its own count below 107.
  EXPECT_EQ(ids.size(), 107u);
  EXPECT_EQ(names.size(), 107u);
  // The parentheses matter: AND binds tighter than OR, so without them rows admitted by CHECK_AUTH
  // would escape the database condition.
  EXPECT_STREQ(find_sys_view_def("ALL_VIEWS")->text,
               "CREATE VIEW ALL_VIEWS AS SELECT * FROM SYS_VIEWS WHERE DB_ID=CURRENT_DB_ID AND (USER_ID = "
               "CURRENT_USERID OR CHECK_AUTH(VIEW_ID,SCHEMA_ID,USER_ID,9,0)<>0);");
  EXPECT_STREQ(find_sys_view_def("ALL_SYNONYMS")->text,
               "CREATE VIEW ALL_SYNONYMS AS SELECT * FROM SYS_SYNONYMS WHERE DB_ID=CURRENT_DB_ID AND (USER_ID = "
               "CURRENT_USERID OR CHECK_AUTH(SYNO_ID,SCHEMA_ID,USER_ID,15,0)<>0);");
  EXPECT_STREQ(find_sys_view_def("DBA_SESSIONS")->text,
               "CREATE VIEW DBA_SESSIONS AS SELECT * FROM SYS_ALL_SESSIONS WHERE DB_ID=CURRENT_DB_ID;");
  EXPECT_EQ(find_sys_view_def("NO_SUCH_VIEW"), nullptr);
}
