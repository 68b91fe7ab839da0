// The table manager: column lookup under the name rule with the pseudo
// columns after the table's own, the sorted name table, index lookup,
// the opened-tables ring and column renames.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/table_mgr.h"
#include "cata_env.h"

using namespace cata_test;

namespace {

// A user table of the given column names in its own memory context.
struct TabFix {
  Table t{};
  explicit TabFix(const std::vector<const char *> &names) {
    t.mem = (MemCtx *)create_link_mem(cata_mem, true);
    t.field_num = (int)names.size();
    t.fields = (FieldInfo *)mc_alloc0(t.mem, (uint32_t)(sizeof(FieldInfo) * (names.size() + 1)));
    for (size_t i = 0; i < names.size(); ++i) t.fields[i].name = names[i] ? mc_strdup(t.mem, names[i]) : nullptr;
  }
};

TEST(TableMgrTest, FieldNoNameRuleAndPseudoColumns) {
  CataEnv env;
  TabFix f({"A", "ROWID", "qty", "OLD"});
  f.t.fields[3].deleted = 1;
  struct Case {
    uint8_t caps;
    const char *name;
    int want;
  } cases[] = {
      {1, "a", 0},       {1, "A", 0},        {0, "a", FIELD_NOT_FOUND}, {0, "A", 0},
      {1, "rowid", 1},   {1, "QTY", 2},      {0, "QTY", FIELD_NOT_FOUND}, {0, "qty", 2},
      {1, "rowver", -2}, {1, "ISDEL", -5},   {0, "tranid", FIELD_NOT_FOUND}, {1, "OLD", FIELD_NOT_FOUND},
      {1, "nope", -101}, {1, nullptr, -101}, {1, "ROWIDX", -101},
  };
  for (const Case &c : cases) {
    g_cata_caps = c.caps;
    EXPECT_EQ(get_field_no(&f.t, c.name), c.want) << (c.name ? c.name : "(null)") << " caps " << (int)c.caps;
  }
  // Without columns the pseudo columns answer at once.
  Table empty{};
  g_cata_caps = 1;
  EXPECT_EQ(get_field_no(&empty, "rowpos"), -3);
  EXPECT_EQ(get_pseudo_field_no(nullptr), -101);
}

TEST(TableMgrTest, NameOrder) {
  CataEnv env;
  EXPECT_LT(cata_name_cmp("AB", "ABC"), 0);
  EXPECT_EQ(cata_name_cmp("abc", "ABC"), 0);
  EXPECT_LT(cata_name_cmp("\xE4\xB8\xAD", "A"), 0);  // multi-byte sorts first
  g_cata_caps = 0;
  EXPECT_GT(cata_name_cmp("abc", "ABC"), 0);
}

// The sorted table must find every column, in any column order, and fall
// back to the pseudo columns; multi-byte names included.
TEST(TableMgrTest, SortedNameTable) {
  CataEnv env;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("C" + std::to_string(i * 7919 % 1000));
  names.push_back("\xE5\x90\x8D\xE7\xA7\xB0");
  names.push_back("B");
  names.push_back("ROWID");
  std::mt19937 rng(5);
  for (int round = 0; round < 4; ++round) {
    if (round == 1) std::sort(names.begin(), names.end());
    if (round == 2) std::sort(names.rbegin(), names.rend());
    if (round == 3) std::shuffle(names.begin(), names.end(), rng);
    std::vector<const char *> p;
    for (auto &s : names) p.push_back(s.c_str());
    TabFix f(p);
    build_name2fno_tab(&f.t);
    for (int i = 0; i + 1 < f.t.field_num; ++i)
      EXPECT_LE(cata_name_cmp(f.t.name2fno[i].name, f.t.name2fno[i + 1].name), 0) << round << " at " << i;
    for (int i = 0; i < f.t.field_num; ++i) EXPECT_EQ(get_field_no(&f.t, names[i].c_str()), i) << round;
    EXPECT_EQ(get_field_no(&f.t, "c7919"), -101);
    EXPECT_EQ(get_field_no(&f.t, "tranid"), -4);
  }
  TabFix one({"ONLY"});
  build_name2fno_tab(&one.t);
  EXPECT_EQ(get_field_no(&one.t, "only"), 0);
  EXPECT_EQ(get_field_no(&one.t, "rowid"), -1);
  EXPECT_EQ(get_field_no(&one.t, nullptr), -101);
}

TEST(TableMgrTest, IndexLookup) {
  CataEnv env;
  Index a{}, b{}, c{};
  a.index_id = 10;
  a.index_name = (char *)"IDX_A";
  b.index_id = 11;
  b.index_name = (char *)"IDX_B";
  c.index_id = 11;
  c.index_name = (char *)"IDX_C";
  Index *list[] = {&a, &b, &c};
  Table t{};
  t.idx_num = 3;
  t.indexes = list;
  EXPECT_EQ(get_index(&t, 11), &b);
  EXPECT_EQ(get_index(&t, 12), nullptr);
  EXPECT_EQ(get_index(&t, "idx_c"), &c);
  EXPECT_EQ(get_index(&t, (const char *)nullptr), nullptr);
  EXPECT_EQ(get_index((Table *)nullptr, 10), nullptr);
  // An index-organised table answers only its own index, and no name.
  Table iot{};
  iot.table_type = TAB_IOT;
  iot.iot_index = &a;
  EXPECT_EQ(get_index(&iot, 10), &a);
  EXPECT_EQ(get_index(&iot, 11), nullptr);
  EXPECT_EQ(get_index(&iot, "IDX_A"), nullptr);
}

TEST(TableMgrTest, OpenedRingAndRename) {
  CataEnv env;
  init_table_mgr();
  TabFix x({"A"}), y({"B"});
  add_opened_table(&x.t);
  add_opened_table(&y.t);
  {
    MutexLock g(tables_lock);
    EXPECT_EQ(opened_tables.next, &y.t);  // newest first
    EXPECT_EQ(y.t.next, &x.t);
    EXPECT_EQ(x.t.next, &opened_tables);
    EXPECT_EQ(opened_tables.prev, &x.t);
  }
  remove_opened_table(&y.t);
  remove_opened_table(&y.t);  // a second unlink is harmless
  EXPECT_FALSE(is_opened_table(&y.t));
  EXPECT_TRUE(is_opened_table(&x.t));
  remove_opened_table(&x.t);
  {
    MutexLock g(tables_lock);
    EXPECT_EQ(opened_tables.next, &opened_tables);
  }

  change_col_name(&x.t, 0, "NEW_A");
  EXPECT_EQ(get_field_no(&x.t, "new_a"), 0);
  EXPECT_EQ(get_field_no(&x.t, "A"), -101);
  change_col_name(&x.t, 0, nullptr);
  EXPECT_EQ(x.t.fields[0].name, nullptr);
  EXPECT_EQ(get_field_no(&x.t, "NEW_A"), -101);
}

}  // namespace

#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_table.h"

namespace {

// Every built-in table finds each of its columns by name, whether it
// carries the sorted name table (more than 8 columns) or not.
TEST(TableMgrTest, SystemTablesFindTheirColumns) {
  CataEnv env;
  for (int pos = 0; pos < SYS_TAB_NUM; ++pos) {
    const SysTabDef *def = sys_tab_def(pos);
    Table *t = build_sys_table(def);
    EXPECT_EQ(t->name2fno != nullptr, def->col_num > 8) << def->name;
    for (int i = 0; i < def->col_num; ++i)
      EXPECT_EQ(get_field_no(t, def->cols[i].name), sys_col_no(def, def->cols[i].name)) << def->name;
    EXPECT_EQ(get_field_no(t, "ROWID"), -1) << def->name;
  }
}

}  // namespace
