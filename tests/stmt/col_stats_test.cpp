// Column statistics and analysis settings of an open table read again from
// their catalog rows (over a real catalog, ddl_cata_env.h): bounds
// converted to the column's type, a text that does not convert keeping the
// old bound while the rates still reload, notice 36 and 37 applying them,
// and an out-of-range column number stopping the reload.
#include <gtest/gtest.h>

#include <string>

#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/statis/statis_reload.h"
#include "catalog/statis/statis_rows.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "common/err_of.h"
#include "storage/heap/row_image.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/ddl_run.h"

namespace {

using ddl_cata::DdlCataEnv;
using ddl_cata::run_ddl;

Table *make_table(const char *ddl, const char *name) {
  install_tab_notices();
  EXPECT_EQ(run_ddl(ddl), 0);
  int32_t id = DdlCataEnv::obj_id(name);
  EXPECT_NE(id, 0);
  if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
  return open_table(1, id, LOCK_IS);
}

std::string bound(const ZMVar &v) {
  return var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
}

int32_t i4_of(const ZMVar &v) { return var_is_null(&v) ? -1 : v.data.i4; }

}  // namespace

TEST(ColStatsTest, ReloadConvertsBoundsAndKeepsOnesThatDoNotConvert) {
  DdlCataEnv env;
  Table *t = make_table("CREATE TABLE CS1 (K INTEGER, S VARCHAR(100))", "CS1");
  ASSERT_NE(t, nullptr);
  ColStatRow k;
  k.max_val = "1000000";
  k.min_val = "10";
  k.has_repet = k.has_disp = true;
  k.repet_rate = 10;
  k.dispersion = 100000;
  ASSERT_TRUE(write_col_stats(t->obj_id, 0, k));
  ColStatRow s;
  s.max_val = "a text longer than eight bytes";
  s.min_val = "aa";
  ASSERT_TRUE(write_col_stats(t->obj_id, 1, s));
  EXPECT_FALSE(write_col_stats(t->obj_id, 7, s));
  // Notice 36 as another node's analysis sends it.
  ASSERT_EQ(err_of([&] { on_ddl_notify(1, t->obj_id, NT_STATS, 0, nullptr); }), 0);
  EXPECT_EQ(i4_of(t->fields[0].max_val), 1000000);
  EXPECT_EQ(i4_of(t->fields[0].min_val), 10);
  EXPECT_EQ(t->fields[0].repet_rate, 10);
  EXPECT_EQ(t->fields[0].dispersion, 100000);
  EXPECT_EQ(bound(t->fields[1].max_val), "a text longer than eight bytes");
  EXPECT_EQ(bound(t->fields[1].min_val), "aa");

  // Not a number: the old bounds stay, the rates are read again.
  ColStatRow bad;
  bad.max_val = "not a number";
  bad.min_val = "12x";
  bad.has_repet = bad.has_disp = true;
  bad.repet_rate = 3;
  bad.dispersion = 7;
  ASSERT_TRUE(write_col_stats(t->obj_id, 0, bad));
  reget_table_stats(t);
  EXPECT_EQ(i4_of(t->fields[0].max_val), 1000000);
  EXPECT_EQ(i4_of(t->fields[0].min_val), 10);
  EXPECT_EQ(t->fields[0].repet_rate, 3);
  EXPECT_EQ(t->fields[0].dispersion, 7);

  // A longer text grows the bound's buffer in the table's memory.
  ColStatRow longer;
  longer.max_val = "a text that is longer again than the first one was";
  ASSERT_TRUE(write_col_stats(t->obj_id, 1, longer));
  reget_table_stats(t);
  EXPECT_EQ(bound(t->fields[1].max_val), longer.max_val);
  EXPECT_GE(var_cap(&t->fields[1].max_val), 2 * strlen(longer.max_val));
  EXPECT_EQ(mc_owner(t->fields[1].max_val.buf), t->mem);

  // The planner's copy.
  ZMVar lo{}, hi{};
  bool has_lo = false, has_hi = false;
  col_stats_copy(t, 0, curr_mem(), &lo, &hi, has_lo, has_hi);
  EXPECT_TRUE(has_lo && has_hi);
  EXPECT_EQ(i4_of(lo), 10);
  EXPECT_EQ(i4_of(hi), 1000000);
}

TEST(ColStatsTest, SettingsAndFlagsRoundTripThroughNotice37) {
  DdlCataEnv env;
  Table *t = make_table("CREATE TABLE CS2 (A INTEGER, B INTEGER, C INTEGER)", "CS2");
  ASSERT_NE(t, nullptr);
  t->ana_policy = 1 | 4 | 32;
  t->ana_period = 45;
  t->ana_threshold = 20;
  t->ana_level = 3;
  ASSERT_TRUE(write_table_ana_cfg(t));
  bool chosen[3] = {false, true, true};
  write_col_ana_flags(t, chosen, 2);
  t->ana_policy = t->ana_period = t->ana_threshold = t->ana_level = 0;
  for (int c = 0; c < 3; ++c) t->fields[c].ana_flag = 9;
  on_ddl_notify(1, t->obj_id, NT_STAT_CFG, 0, nullptr);
  EXPECT_EQ(t->ana_policy, 37);
  EXPECT_EQ(t->ana_period, 45);
  EXPECT_EQ(t->ana_threshold, 20);
  EXPECT_EQ(t->ana_level, 3);
  // Argument 0 reads the table's settings only.
  EXPECT_EQ(t->fields[1].ana_flag, 9);
  on_ddl_notify(1, t->obj_id, NT_STAT_CFG, 1, nullptr);
  EXPECT_EQ(t->fields[0].ana_flag, 0);
  EXPECT_EQ(t->fields[1].ana_flag, 2);
  EXPECT_EQ(t->fields[2].ana_flag, 2);
  // Other arguments mean nothing, and are not refused.
  EXPECT_EQ(err_of([&] { on_ddl_notify(1, t->obj_id, NT_STAT_CFG, 5, nullptr); }), 0);
}

TEST(ColStatsTest, ColumnNumberOutOfRangeStopsTheReload) {
  DdlCataEnv env;
  Table *t = make_table("CREATE TABLE CS3 (A INTEGER, B INTEGER)", "CS3");
  ASSERT_NE(t, nullptr);
  ColStatRow r;
  r.has_repet = true;
  r.repet_rate = 4;
  ASSERT_TRUE(write_col_stats(t->obj_id, 0, r));
  ASSERT_TRUE(write_col_stats(t->obj_id, 1, r));
  // The table record believes it has one column: the row of column 1 is
  // out of range, the reload stops there without raising.
  t->field_num = 1;
  EXPECT_EQ(err_of([&] { reget_table_stats(t); }), 0);
  EXPECT_EQ(t->fields[0].repet_rate, 4);
  EXPECT_EQ(t->fields[1].repet_rate, 0);
  t->field_num = 2;
}
