// The statistics built-ins as functions over a real catalog
// (tests/stmt/ddl_cata_env.h): the settings procedures' clamps and bits,
// the column lists, the report text byte for byte, setting statistics by
// hand, and the refusals (no schema, unknown table or column, no right).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/statis/statis_rows.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "catalog/cursor/row_op_if.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "common/err_of.h"
#include "exec/statis/analyze_rpc.h"
#include "tests/exec/scan_rpc_env.h"
#include "pl/builtins/bldin_statis.h"
#include "tests/stmt/ddl_cata_env.h"
#include "tests/stmt/ddl_run.h"
#include "types/zm_var.h"

namespace bldin_statis_test {

using ddl_cata::DdlCataEnv;
using ddl_cata::run_ddl;

// Argument cells: nullptr is NULL, a string a text, an int64 by width.
struct Arg {
  enum Kind { Null, Text, I1, I2, I4, R8 } kind = Null;
  std::string s;
  int64_t i = 0;
  double d = 0;
};
Arg null() { return {}; }
Arg txt(const std::string &s) { return {Arg::Text, s, 0, 0}; }
Arg i1(int64_t v) { return {Arg::I1, "", v, 0}; }
Arg i2(int64_t v) { return {Arg::I2, "", v, 0}; }
Arg i4(int64_t v) { return {Arg::I4, "", v, 0}; }
Arg r8(double v) { return {Arg::R8, "", 0, v}; }

struct Call {
  std::vector<ZMVar> cells;
  ZMVar res{};
  explicit Call(const std::vector<Arg> &args) : cells(args.size() + 1, ZMVar{}) {
    for (size_t i = 0; i < args.size(); ++i) {
      ZMVar &c = cells[i];
      const Arg &a = args[i];
      switch (a.kind) {
        case Arg::Null: break;
        case Arg::Text: SetData(&c, a.s.data(), (uint32_t)a.s.size()); break;
        case Arg::I1: var_set_scalar<int8_t>(&c, (int8_t)a.i); break;
        case Arg::I2: var_set_scalar<int16_t>(&c, (int16_t)a.i); break;
        case Arg::I4: var_set_scalar<int32_t>(&c, (int32_t)a.i); break;
        case Arg::R8: var_set_scalar<double>(&c, a.d); break;
      }
    }
  }
  ~Call() {
    for (ZMVar &c : cells) var_release(&c);
    var_release(&res);
  }
  int run(void (*fn)(ZMVar *, ZMVar *)) {
    return err_of([&] { fn(cells.data(), &res); });
  }
  // The 1-byte answer of the setters; -1 for NULL or any other value.
  int result() const { return var_is_null(&res) || var_len(&res) != 1 ? -1 : res.data.i1; }
};

// The fixture's lookup knows its one schema "S" (the internal user's)
// and its tables by their own names; the session has no temporary tables.
class NamedTables {
 public:
  NamedTables() : saved_schema_(schema_if_now()) {
    TabOpenIf o = tab_open_if();
    by_name_ = o.obj_info_by_name;
    o.obj_info_by_name = [](int32_t db, const char *name, ObjInfo &out) {
      const char *dot = strchr(name, '.');
      if (dot && std::string(name, (size_t)(dot - name)) != "S") return false;
      return by_name_(db, dot ? dot + 1 : name, out);
    };
    o.temp_by_name = [](int32_t, int32_t, const char *, int) -> Table * { return nullptr; };
    o.temp_by_id = [](int32_t, int32_t) -> Table * { return nullptr; };
    set_tab_open_if(o);
    SchemaIf sif{};
    sif.get_user_id = [](int, const char *n) { return strcmp(n, "S") == 0 ? 1 : 0; };
    set_schema_if(sif);
  }
  ~NamedTables() {
    reset_schema_if();
    set_schema_if(saved_schema_);
  }
  NamedTables(const NamedTables &) = delete;
  NamedTables &operator=(const NamedTables &) = delete;

 private:
  SchemaIf saved_schema_;
  static inline bool (*by_name_)(int32_t, const char *, ObjInfo &) = nullptr;
};

class BldinStatisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_tab_notices();
    names_ = std::make_unique<NamedTables>();
    ASSERT_EQ(run_ddl("CREATE TABLE ST (K INTEGER PRIMARY KEY, B VARCHAR(20), C INTEGER, L CLOB)"), 0);
    if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
    tab_ = open_table(1, DdlCataEnv::obj_id("ST"), LOCK_IS);
    ASSERT_NE(tab_, nullptr);
    name_ = std::string(schema_name()) + ".ST";
  }
  // The schema the fixture's tables are created in.
  static std::string schema_name() { return "S"; }
  int set(void (*fn)(ZMVar *, ZMVar *), const std::vector<Arg> &args) {
    Call c(args);
    int err = c.run(fn);
    return err ? -err : c.result();
  }

  DdlCataEnv env_;
  std::unique_ptr<NamedTables> names_;
  Table *tab_ = nullptr;
  std::string name_;
};

}  // namespace bldin_statis_test

using namespace bldin_statis_test;

TEST_F(BldinStatisTest, SettingProceduresClampAndSetTheirBits) {
  // Scheme: words in any case, unknown ones ignored; flag 0 clears.
  EXPECT_EQ(set(bldin_set_analyze_scheme, {txt(name_), txt("time,opti,nonsense"), i1(1)}), 1);
  EXPECT_EQ(tab_->ana_policy, 1 | 4);
  EXPECT_EQ(set(bldin_set_analyze_scheme, {txt(name_), txt("ALL"), i1(1)}), 1);
  EXPECT_EQ(tab_->ana_policy, 7);
  EXPECT_EQ(set(bldin_set_analyze_scheme, {txt(name_), txt("TIME,Opti"), i1(0)}), 1);
  EXPECT_EQ(tab_->ana_policy, 2);
  // Optimize: period clamped, one mode bit at a time.
  tab_->ana_policy = 2 | 32 | 128;
  EXPECT_EQ(set(bldin_set_analyze_optimize, {txt(name_), i2(5), i1(2)}), 1);
  EXPECT_EQ(tab_->ana_period, 30);
  EXPECT_EQ(tab_->ana_policy, 2 | 64);
  EXPECT_EQ(set(bldin_set_analyze_optimize, {txt(name_), i2(5000), null()}), 1);
  EXPECT_EQ(tab_->ana_period, 1440);
  EXPECT_EQ(tab_->ana_policy, 2 | 64);
  // Param: mode 3 clears both mode bits; threshold 0 stays 0; level clamped.
  tab_->ana_policy |= 8 | 16;
  EXPECT_EQ(set(bldin_set_analyze_param, {txt(name_), i1(3), i1(0), i1(9)}), 1);
  EXPECT_EQ(tab_->ana_policy, 2 | 64);
  EXPECT_EQ(tab_->ana_threshold, 0);
  EXPECT_EQ(tab_->ana_level, 6);
  EXPECT_EQ(set(bldin_set_analyze_param, {txt(name_), i1(2), i1(-5), i1(-1)}), 1);
  EXPECT_EQ(tab_->ana_policy, 2 | 64 | 16);
  EXPECT_EQ(tab_->ana_threshold, 1);
  EXPECT_EQ(tab_->ana_level, 1);
  // What was written is what the catalog row gives back.
  int32_t policy = tab_->ana_policy;
  tab_->ana_policy = tab_->ana_period = tab_->ana_threshold = tab_->ana_level = 0;
  on_ddl_notify(1, tab_->obj_id, NT_STAT_CFG, 0, nullptr);
  EXPECT_EQ(tab_->ana_policy, policy);
  EXPECT_EQ(tab_->ana_period, 1440);
  EXPECT_EQ(tab_->ana_level, 1);

  // Required arguments and unknown tables answer 0; no schema raises 1266.
  struct Refusal {
    void (*fn)(ZMVar *, ZMVar *);
    std::vector<Arg> args;
    int want;
  } refusals[] = {
      {bldin_set_analyze_scheme, {txt(name_), null(), i1(1)}, 0},
      {bldin_set_analyze_scheme, {txt(name_), txt("ALL"), null()}, 0},
      {bldin_set_analyze_optimize, {null(), i2(60), i1(1)}, 0},
      {bldin_set_analyze_param, {txt(schema_name() + ".NO_SUCH"), i1(1), i1(1), i1(1)}, 0},
      {bldin_set_analyze_param, {txt("ST"), i1(1), i1(1), i1(1)}, -1266},
      {bldin_set_stat_info, {txt(name_), txt("C"), null(), null(), null(), null()}, 0},
      {bldin_set_stat_info, {txt(name_), txt("NO_SUCH"), txt("1"), null(), null(), null()}, 0},
      {bldin_set_analyze_columns, {txt(schema_name() + ".NO_SUCH"), txt("ALL COLUMNS"), i1(1)}, -191},
      {bldin_set_analyze_columns, {txt(name_), txt("C,NO_SUCH"), i1(1)}, -220},
      {bldin_get_stat_info, {txt("ST")}, -1266},
      {bldin_analyze_table, {null(), null(), null(), null()}, -191},
  };
  for (const Refusal &r : refusals) EXPECT_EQ(set(r.fn, r.args), r.want) << r.args[0].s;
}

TEST_F(BldinStatisTest, ColumnListsChooseTheirColumns) {
  struct Case {
    const char *list;
    int64_t value;
    std::vector<int> flags;  // K, B, C, L
  } cases[] = {
      {"all columns", 1, {1, 1, 1, 0}},   // not the large object
      {"ALL INDEX COLUMNS", 5, {0, 1, 1, 0}},  // 5 becomes 0, on K only
      {"c, b,", 2, {0, 2, 2, 0}},
      {"", 1, {0, 2, 2, 0}},              // chooses none
  };
  for (const Case &c : cases) {
    EXPECT_EQ(set(bldin_set_analyze_columns, {txt(name_), txt(c.list), i1(c.value)}), 1) << c.list;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tab_->fields[i].ana_flag, c.flags[(size_t)i]) << c.list << " " << i;
  }
  // The catalog rows hold the same flags.
  for (int i = 0; i < 4; ++i) tab_->fields[i].ana_flag = 9;
  on_ddl_notify(1, tab_->obj_id, NT_STAT_CFG, 1, nullptr);
  EXPECT_EQ(tab_->fields[0].ana_flag, 0);
  EXPECT_EQ(tab_->fields[1].ana_flag, 2);
}

TEST_F(BldinStatisTest, ReportTextAndStatisticsSetByHand) {
  tab_->ana_policy = 1 | 4 | 32;
  tab_->ana_threshold = 10;
  tab_->ana_level = 2;
  tab_->ana_period = 60;
  set_table_rows(tab_, 1234);
  // Only DISPERSION given: nothing else changes.
  EXPECT_EQ(set(bldin_set_stat_info, {txt(name_), txt("c"), null(), null(), null(), r8(42)}), 1);
  EXPECT_EQ(tab_->fields[2].dispersion, 42);
  EXPECT_EQ(tab_->fields[2].repet_rate, 0);
  EXPECT_TRUE(var_is_null(&tab_->fields[2].max_val));
  EXPECT_EQ(set(bldin_set_stat_info, {txt(name_), txt("K"), txt("1000000"), txt("1"), r8(1), r8(1000000)}), 1);
  // A text that does not convert: memory keeps the old bound.
  EXPECT_EQ(set(bldin_set_stat_info, {txt(name_), txt("K"), txt("huge"), null(), null(), null()}), 1);
  EXPECT_EQ(tab_->fields[0].max_val.data.i4, 1000000);
  EXPECT_EQ(set(bldin_set_stat_info, {txt(name_), txt("B"), txt("zz"), txt("aa"), r8(2.5), null()}), 1);

  Call c({txt(name_)});
  ASSERT_EQ(c.run(bldin_get_stat_info), 0);
  std::string got(var_ptr(&c.res), var_len(&c.res));
  std::string want = "TABLE(" + name_ + ") TOTAL ROW NUM: 1234\r\n" +
                     "ANALYZE PARAMS: policy=>TIME/OPTI/OPTIMIZE_1  threshold=>10  level=>2  period=>60\r\n"
                     "COLUMNS ATTRIBUTES:\r\n"
                     "col_no:0  col_name:K  type_name:INTEGER ana_flag:0  repeat:1 dist:1e+06 min_val:1 max_val:1000000\r\n"
                     "col_no:1  col_name:B  type_name:CHAR ana_flag:0  repeat:2.5 dist:0 min_val:aa max_val:zz\r\n"
                     "col_no:2  col_name:C  type_name:INTEGER ana_flag:0  repeat:0 dist:42\r\n";
  EXPECT_EQ(got, want);
  // The catalog rows took the texts as given, "huge" too.
  auto rows = DdlCataEnv::rows("SYS_COLUMNS", "TABLE_ID", tab_->obj_id, {"COL_NO:i", "MAX_VAL:s", "MIN_VAL:s"});
  ASSERT_GE(rows.size(), 2u);
  std::string k_max;
  for (auto &r : rows)
    if (r["COL_NO"] == "0") k_max = r["MAX_VAL"];
  EXPECT_EQ(k_max, "huge");

  Call n({null()});
  ASSERT_EQ(n.run(bldin_get_stat_info), 0);
  EXPECT_TRUE(var_is_null(&n.res));
}

TEST_F(BldinStatisTest, RightsAreChecked) {
  int32_t saved = curr_thd->user_id;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  curr_thd->user_id = 4711;  // a user with no grant on ST
  EXPECT_EQ(set(bldin_set_analyze_param, {txt(name_), i1(1), null(), null()}), -168);
  EXPECT_EQ(set(bldin_get_stat_info, {txt(name_)}), -168);
  EXPECT_EQ(set(bldin_analyze_table, {txt(name_), null(), null(), null()}), -168);
  EXPECT_EQ(set(bldin_set_stat_info, {txt(name_), txt("C"), null(), null(), null(), r8(1)}), -168);
  // SELECT lets the report be read, not the settings be changed.
  cache_add_auth(1, 4711, tab_->obj_id, AK_TABLE, 0x1);  // SELECT
  EXPECT_EQ(set(bldin_get_stat_info, {txt(name_)}), -1);  // a text, not a byte
  EXPECT_EQ(set(bldin_set_analyze_columns, {txt(name_), txt("C"), i1(1)}), -168);
  cache_add_auth(1, 4711, tab_->obj_id, AK_TABLE, 0x80);  // ALTER on the object
  EXPECT_EQ(set(bldin_set_analyze_columns, {txt(name_), txt("C"), i1(1)}), 1);
  curr_thd->user_id = saved;
}

// BLDIN_ANALYZE_TABLE over pipe code 54 served by this node: the 1 ... 1000
// keys loaded in order give MIN/MAX of every 10th row with interval 10
// ('10', '1000'), DISPERSION 100 and REPET_RATE 10; interval 1 gives '1',
// '1000', 1000 and 1. Only the listed column is touched; an empty table
// leaves its rows alone; the reload makes the open table see them.
TEST(BldinAnalyzeTest, AnalysisWritesTheColumnRowsAndReloads) {
  scan_rpc_env::ScanRpcEnv rpc;
  DdlCataEnv env;
  rpc.start();
  set_rpc_code_fn(RPC_ANALYZE_TABLETS, scan_rpc_env::on_worker<_rpc_analyze_tablets>);
  install_tab_notices();
  NamedTables names;
  ASSERT_EQ(run_ddl("CREATE TABLE AT1 (K INTEGER, B INTEGER, E INTEGER)"), 0);
  if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
  Table *t = open_table(1, DdlCataEnv::obj_id("AT1"), LOCK_IX);
  ASSERT_NE(t, nullptr);
  for (int32_t i = 1; i <= 1000; ++i) {
    ZMVar cells[3]{};
    var_set_scalar<int32_t>(&cells[0], i);
    var_set_scalar<int32_t>(&cells[1], i % 7);
    Record rec{3, cells};  // E stays NULL
    ROWID rid{};
    ASSERT_EQ(err_of([&] { insert_table_row(t, &rec, &rid, 0); }), 0) << i;
  }
  // The sampling pipe sees committed rows: the DDL commits them.
  ASSERT_EQ(run_ddl("CREATE TABLE AT2 (K INTEGER)"), 0);
  if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
  auto col_rows = [&](int32_t id) {
    std::map<std::string, ddl_cata::Row> by_col;
    for (ddl_cata::Row &r : DdlCataEnv::rows("SYS_COLUMNS", "TABLE_ID", id, {"COL_NO:i", "MIN_VAL:s", "MAX_VAL:s"}))
      by_col[r["COL_NO"]] = r;
    return by_col;
  };
  auto analyze = [&](const char *table, Arg list, Arg interval) {
    Call c({txt(std::string("S.") + table), list, interval, null()});
    return c.run(bldin_analyze_table);
  };
  ASSERT_EQ(analyze("AT1", txt("K"), i4(10)), 0);
  auto rows = col_rows(t->obj_id);
  EXPECT_EQ(rows["0"]["MIN_VAL"], "10");
  EXPECT_EQ(rows["0"]["MAX_VAL"], "1000");
  EXPECT_EQ(t->fields[0].dispersion, 100);
  EXPECT_EQ(t->fields[0].repet_rate, 10);
  EXPECT_EQ(t->fields[0].min_val.data.i4, 10);
  EXPECT_EQ(rows["1"]["MIN_VAL"], "<null>");  // B not listed
  EXPECT_EQ(t->fields[1].dispersion, 0);

  // Interval 500 is clamped to 100; then all columns at interval 1.
  ASSERT_EQ(analyze("AT1", txt("b"), i4(500)), 0);
  EXPECT_EQ(t->fields[1].dispersion, 7);  // rows 100, 200 ... 1000: i % 7 takes 7 values
  EXPECT_EQ(t->fields[1].repet_rate, 10.0 / 7 * 100);
  ASSERT_EQ(analyze("AT1", null(), i4(1)), 0);
  rows = col_rows(t->obj_id);
  EXPECT_EQ(rows["0"]["MIN_VAL"], "1");
  EXPECT_EQ(rows["0"]["MAX_VAL"], "1000");
  EXPECT_EQ(t->fields[0].dispersion, 1000);
  EXPECT_EQ(t->fields[0].repet_rate, 1);
  EXPECT_EQ(t->fields[1].dispersion, 7);
  EXPECT_EQ(rows["1"]["MAX_VAL"], "6");
  // NULL only: nothing written.
  EXPECT_EQ(rows["2"]["MIN_VAL"], "<null>");
  EXPECT_EQ(t->fields[2].dispersion, 0);

  // An empty table: its rows are not touched.
  ASSERT_EQ(analyze("AT2", null(), null()), 0);
  auto empty = col_rows(DdlCataEnv::obj_id("AT2"));
  EXPECT_EQ(empty["0"]["MIN_VAL"], "<null>");
  EXPECT_EQ(analyze("AT1", txt("K,NOPE"), null()), 220);
  EXPECT_EQ(analyze("NOPE", null(), null()), 191);
  EXPECT_EQ(rpc.ends_left(), 0);
  set_rpc_code_fn(RPC_ANALYZE_TABLETS, nullptr);
}
