// The backup-plan handlers as functions over a real catalog: each refused
// call leaves both tables exactly as they were (every check comes before
// the first write), the stored values (period floor, upper-case types,
// run times of START_T plus the offset in minutes, a past run time as now,
// sub-period 0 as 1), stray items of a missing plan, and the rights.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/obj/obj_rec.h"
#include "common/err_of.h"
#include "common/mount_home.h"
#include "pl/builtins/bldin_bak.h"
#include "runtime/sys_state.h"
#include "tests/stmt/ddl_cata_env.h"
#include "types/zm_var.h"

namespace bldin_bak_test {

using ddl_cata::DdlCataEnv;
using ddl_cata::Row;

using Handler = void (*)(ZMVar *, ZMVar *);

constexpr int64_t kStartUs = 1'000'000'000'000;  // any instant; run times count from it
constexpr int64_t kMinuteUs = 60'000'000;
constexpr int kPlansPos = 41;  // SYS_BACKUP_PLANS
constexpr int kItemsPos = 42;  // SYS_BACKUP_ITEMS

// Argument cells: text, INTEGER, DATETIME (microseconds), BOOLEAN, NULL.
struct Arg {
  enum Kind { Null, Text, I4, I8, Bool } kind = Null;
  std::string s;
  int64_t i = 0;
};
Arg null() { return {}; }
Arg txt(const std::string &s) { return {Arg::Text, s, 0}; }
Arg i4(int64_t v) { return {Arg::I4, "", v}; }
Arg at(int64_t us) { return {Arg::I8, "", us}; }
Arg flag(bool v) { return {Arg::Bool, "", v}; }

int call(Handler fn, const std::vector<Arg> &args) {
  std::vector<ZMVar> cells(args.size() + 1, ZMVar{});
  for (size_t i = 0; i < args.size(); ++i) {
    const Arg &a = args[i];
    switch (a.kind) {
      case Arg::Null: break;
      case Arg::Text: SetData(&cells[i], a.s.data(), (uint32_t)a.s.size()); break;
      case Arg::I4: var_set_scalar<int32_t>(&cells[i], (int32_t)a.i); break;
      case Arg::I8: var_set_scalar<int64_t>(&cells[i], a.i); break;
      case Arg::Bool: var_set_scalar<uint8_t>(&cells[i], (uint8_t)a.i); break;
    }
  }
  ZMVar res{};
  int err = err_of([&] { fn(cells.data(), &res); });
  for (ZMVar &c : cells) var_release(&c);
  var_release(&res);
  return err;
}

const std::vector<std::string> kPlanCols = {"PLAN_NAME:s", "PTYPE:s", "PERIOD:i", "ENABLE:b", "PATH:s",
                                            "CURR_ITEM:i"};
const std::vector<std::string> kItemCols = {"PLAN_NAME:s", "ITEM_NO:i", "OP_TYPE:s", "FILE_NAME:s",
                                            "TIME_OFF:i",  "IPERIOD:i", "FILE_OP:s"};

// Every row of both tables, as one text.
std::string snapshot() {
  std::string out;
  for (const Row &r : DdlCataEnv::rows("SYS_BACKUP_PLANS", "DB_ID", 1, kPlanCols)) {
    for (const std::string &c : kPlanCols) out += r.at(c.substr(0, c.size() - 2)) + " ";
    out += ";";
  }
  out += "|";
  for (const Row &r : DdlCataEnv::rows("SYS_BACKUP_ITEMS", "DB_ID", 1, kItemCols)) {
    for (const std::string &c : kItemCols) out += r.at(c.substr(0, c.size() - 2)) + " ";
    out += ";";
  }
  return out;
}

// NEXT_RUN_T and ISTART_T of the item (-1 for NULL).
std::pair<int64_t, int64_t> item_times(int32_t no) {
  ZMVar k{};
  var_set_scalar<int32_t>(&k, no);
  CScan cs(1, open_sys_table(kItemsPos), "ITEM_NO", &k, false);
  if (!cs.begin() || !cs.next()) return {-2, -2};
  int64_t istart = cata_test_null(&cs, "ISTART_T") ? -1 : get_field_i8(&cs, "ISTART_T");
  return {get_field_i8(&cs, "NEXT_RUN_T"), istart};
}

// The plan's row alone removed, as a crash between the two tables' writes
// could leave it.
void remove_plan_row(const char *name) {
  ZMVar k = text_key(name);
  CScan cs(1, open_sys_table(kPlansPos), "PLAN_NAME", &k, true);
  ASSERT_TRUE(cs.begin() && cs.next());
  cs.remove();
}

class BldinBakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DdlCataEnv::trans_active()) DdlCataEnv::begin(false);
    sys_time_us.store(kStartUs + 1000 * kMinuteUs, std::memory_order_relaxed);
  }
  DdlCataEnv env_;
  MountHome home_;
};

TEST_F(BldinBakTest, EveryRefusalLeavesTheTablesAsTheyWere) {
  std::filesystem::create_directories(home_.m() + "/bk");
  write_file(home_.m() + "/bk/there.dmp", "x");
  struct Step {
    Handler fn;
    std::vector<Arg> args;
    int err;
  } steps[] = {
      {bldin_bak_create_plan, {txt("P"), txt("bak"), txt("/M/bk"), at(kStartUs), i4(5)}, 0},
      {bldin_bak_create_plan, {txt("P"), txt("BAK"), txt("/M/bk"), at(kStartUs), i4(20)}, 1183},
      {bldin_bak_create_plan, {txt("Q"), txt("BAK"), txt("/M/bk/../.."), at(kStartUs), i4(20)}, 578},
      {bldin_bak_create_plan, {txt("Q"), txt("BAK"), txt("/NOPE"), at(kStartUs), i4(20)}, 44},
      {bldin_bak_create_plan, {txt("Q"), txt("BAK"), txt("/M/bk"), null(), i4(20)}, 1179},
      {bldin_bak_add_inc_item, {txt("P"), i4(5), i4(3)}, 1192},
      {bldin_bak_add_bak_item, {txt("P"), txt("f.bak"), i4(10)}, 1187},
      {bldin_bak_add_bak_item, {txt("P"), txt("../f.bak"), i4(1)}, 578},
      {bldin_bak_add_bak_item, {txt("P"), txt("there.dmp"), i4(1)}, 1190},
      {bldin_bak_add_bak_item, {txt("P"), txt("f.bak"), i4(2)}, 0},
      {bldin_bak_add_bak_item, {txt("P"), txt("g.bak"), i4(3)}, 1188},
      {bldin_bak_add_inc_item, {txt("P"), i4(2), i4(3)}, 1193},
      {bldin_bak_add_inc_item, {txt("P"), i4(9), i4(10)}, 1191},
      {bldin_bak_add_inc_item, {txt("P"), i4(9), i4(0)}, 0},  // the period's last minute; sub-period 1
      {bldin_bak_add_inc_item, {txt("P"), i4(8), i4(2)}, 1189},
      {bldin_bak_drop_item_by_no, {txt("P"), i4(1)}, 1197},
      {bldin_bak_drop_item_by_no, {txt("P"), i4(7)}, 1197},
      {bldin_bak_create_plan, {txt("E"), txt("Exp"), txt("/M/bk/"), at(kStartUs), i4(60)}, 0},
      {bldin_bak_add_exp_item, {txt("E"), txt("T1"), txt("table"), txt("x.dmp"), i4(59)}, 0},
      {bldin_bak_add_exp_item, {txt("E"), txt("T2"), txt("TABLE"), txt("X.DMP"), i4(1)}, 1194},
      {bldin_bak_add_exp_item, {txt("E"), txt("T2"), txt("TABLE"), txt("a/y.dmp"), i4(1)}, 578},
      {bldin_bak_add_file_item, {txt("E"), txt("x.dmp"), i4(2), txt("move"), txt("/M/BK")}, 1195},
      {bldin_bak_add_file_item, {txt("E"), txt("x.dmp"), i4(2), txt("move"), txt("/M/elsewhere/..")}, 578},
      {bldin_bak_modify_plan_state, {txt("P"), flag(true)}, 0},
      {bldin_bak_create_plan, {txt("R"), txt("BAK"), txt("/M/bk"), at(kStartUs), i4(30)}, 0},
      {bldin_bak_modify_plan_state, {txt("R"), flag(true)}, 1184},
      {bldin_bak_drop_plan, {txt("P")}, 1185},
      {bldin_bak_modify_item_run_time, {txt("P"), i4(5), at(kStartUs), null()}, 1198},
  };
  for (const Step &st : steps) {
    std::string before = snapshot();
    EXPECT_EQ(call(st.fn, st.args), st.err) << before;
    if (st.err) {
      EXPECT_EQ(snapshot(), before) << "error " << st.err;
    }
  }
  EXPECT_EQ(snapshot(),
            "P BAK 10 1 /M/bk 1 ;E EXP 60 0 /M/bk/ 1 ;R BAK 30 0 /M/bk 1 ;|"
            "P 1 BACKUP f.bak 2 <null>  ;P 2 BACKUP_INC f.bak 9 1  ;E 1 EXPORT x.dmp 59 <null>  ;");
}

// Run times: START_T plus the offset in minutes; a time in the past, or
// NULL, stores the server's clock; a NULL sub-period start stores NULL.
TEST_F(BldinBakTest, RunTimesCountFromTheStart) {
  ASSERT_EQ(call(bldin_bak_create_plan, {txt("P"), txt("BAK"), txt("/M"), at(kStartUs), i4(100)}), 0);
  ASSERT_EQ(call(bldin_bak_add_bak_item, {txt("P"), txt("f.bak"), i4(7)}), 0);
  ASSERT_EQ(call(bldin_bak_add_inc_item, {txt("P"), i4(50), i4(20)}), 0);
  EXPECT_EQ(item_times(1), std::make_pair(kStartUs + 7 * kMinuteUs, int64_t{-1}));
  EXPECT_EQ(item_times(2), std::make_pair(kStartUs + 50 * kMinuteUs, kStartUs));
  const int64_t now = sys_time_us.load(std::memory_order_relaxed);
  struct Case {
    Arg next, istart;
    std::pair<int64_t, int64_t> want;
  } cases[] = {
      {at(now + 5 * kMinuteUs), at(kStartUs + 1), {now + 5 * kMinuteUs, kStartUs + 1}},
      {at(now - 1), at(kStartUs), {now, kStartUs}},
      {null(), null(), {now, -1}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(call(bldin_bak_modify_item_run_time, {txt("P"), i4(2), c.next, c.istart}), 0);
    EXPECT_EQ(item_times(2), c.want);
  }
  EXPECT_EQ(item_times(1), std::make_pair(kStartUs + 7 * kMinuteUs, int64_t{-1}));
}

// Dropping a plan that has no row still removes the items left under its
// name, and raises nothing; another plan's items stay.
TEST_F(BldinBakTest, DropOfAMissingPlanRemovesItsStrayItems) {
  ASSERT_EQ(call(bldin_bak_create_plan, {txt("P"), txt("EXP"), txt("/M"), at(kStartUs), i4(60)}), 0);
  ASSERT_EQ(call(bldin_bak_create_plan, {txt("K"), txt("EXP"), txt("/M"), at(kStartUs), i4(60)}), 0);
  ASSERT_EQ(call(bldin_bak_add_exp_item, {txt("P"), txt("T1"), txt("TABLE"), txt("a.dmp"), i4(1)}), 0);
  ASSERT_EQ(call(bldin_bak_add_exp_item, {txt("P"), txt("T2"), txt("TABLE"), txt("b.dmp"), i4(2)}), 0);
  ASSERT_EQ(call(bldin_bak_add_exp_item, {txt("K"), txt("T1"), txt("TABLE"), txt("a.dmp"), i4(1)}), 0);
  remove_plan_row("P");
  EXPECT_EQ(call(bldin_bak_drop_plan, {txt("P")}), 0);
  EXPECT_EQ(snapshot(), "K EXP 60 0 /M 1 ;|K 1 EXPORT a.dmp 1 <null>  ;");
}

// The backup right comes first: a user without it changes nothing and
// learns nothing of the plans, even of one that exists.
TEST_F(BldinBakTest, WithoutTheBackupRightEveryHandlerIs168) {
  ASSERT_EQ(call(bldin_bak_create_plan, {txt("P"), txt("BAK"), txt("/M"), at(kStartUs), i4(60)}), 0);
  const std::string before = snapshot();
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  curr_thd->user_id = 5000;  // no such user: no right of any kind
  struct Case {
    Handler fn;
    std::vector<Arg> args;
  } cases[] = {
      {bldin_bak_create_plan, {txt("Q"), txt("BAK"), txt("/M"), at(kStartUs), i4(60)}},
      {bldin_bak_modify_plan_state, {txt("P"), flag(true)}},
      {bldin_bak_drop_plan, {txt("P")}},
      {bldin_bak_add_bak_item, {txt("P"), txt("f.bak"), i4(1)}},
      {bldin_bak_add_inc_item, {txt("nope"), i4(1), i4(1)}},
      {bldin_bak_add_exp_item, {null(), null(), null(), null(), null()}},
      {bldin_bak_add_file_item, {txt("P"), txt("f.bak"), i4(1), txt("DELETE")}},
      {bldin_bak_drop_item_by_no, {txt("P"), i4(1)}},
      {bldin_bak_drop_item_by_objname, {txt("P"), txt("TABLE"), txt("T")}},
      {bldin_bak_modify_plan_curr_item, {txt("P"), i4(3)}},
      {bldin_bak_modify_item_run_time, {txt("P"), i4(1), null(), null()}},
  };
  for (const Case &c : cases) EXPECT_EQ(call(c.fn, c.args), 168);
  curr_thd->user_id = -1;
  EXPECT_EQ(snapshot(), before);
}

}  // namespace bldin_bak_test
