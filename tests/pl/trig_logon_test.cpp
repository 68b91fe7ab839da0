// Logon triggers over a real catalog (tests/stmt/ddl_cata_env.h): a row
// made by cata_cre_database_trig runs at every login through
// run_logon_trigger; a body's error refuses the login with that error, a
// disabled trigger does not run, and one that no longer compiles refuses
// the login with 899 (a body that is missing is never called); ENABLE,
// DISABLE and DROP of a database trigger work through its rows.
#include <gtest/gtest.h>

#include "base/thd.h"
#include "catalog/programs/trig_drop.h"
#include "catalog/programs/trig_rows.h"
#include "common/err_of.h"
#include "pl/objects/trig_fire.h"
#include "pl/objects/trig_obj.h"
#include "pl_run_env.h"
#include "tests/stmt/ddl_cata_env.h"

namespace trig_logon_test {

using ddl_cata::DdlCataEnv;

constexpr int32_t kLogonDb = 1, kLogonUser = 1;

class TrigLogonTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    ensure_obj_hooks();
    // The rows are written in a transaction, as a login's are read in one.
    DdlCataEnv::begin(false);
  }
  void create(int32_t id, const char *name, const char *body) {
    std::string text = std::string("CREATE TRIGGER ") + name + " AFTER LOGON ON DATABASE " + body;
    cata_cre_database_trig(kLogonDb, kLogonUser, id, name, TRIG_AFTER, TRIG_LOGON, 0, text.c_str(), nullptr);
  }

  CapsScope caps_{1};
  DdlCataEnv env_;
  PlStacksScope stacks_{curr_thd};
};

}  // namespace trig_logon_test

using namespace trig_logon_test;

TEST_F(TrigLogonTest, RunsEnabledTriggersAndRefusesOnErrors) {
  create(1048700, "LT_OK", "DECLARE x INTEGER; BEGIN x := 1; END");
  std::vector<TrigRow> rows = find_trig_rows(kLogonDb, kLogonDb);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].level, 0);
  EXPECT_EQ(rows[0].schema_id, kLogonUser) << "a database trigger lives in its creator's schema";
  int answer = -1;
  EXPECT_EQ(err_of([&] { answer = run_logon_trigger(kLogonDb); }), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(trig_depth(), 0);

  // A body that fails refuses the login with its error, the stack unwound.
  create(1048701, "LT_FAIL", "DECLARE x INTEGER; BEGIN x := 1 / 0; END");
  EXPECT_EQ(err_of([] { run_logon_trigger(kLogonDb); }), 5);
  EXPECT_EQ(trig_depth(), 0);

  // Disabled, it does not run.
  ASSERT_TRUE(set_trig_enable(kLogonDb, 1048701, false));
  EXPECT_EQ(err_of([] { run_logon_trigger(kLogonDb); }), 0);

  // One that failed before and compiles now is written valid again.
  ASSERT_TRUE(set_trig_valid(kLogonDb, 1048700, false));
  EXPECT_EQ(err_of([] { run_logon_trigger(kLogonDb); }), 0);
  TrigRow r;
  ASSERT_TRUE(find_trig_row(kLogonDb, 1048700, r));
  EXPECT_TRUE(r.valid);
}

TEST_F(TrigLogonTest, InvalidTriggerRefusesTheLogin) {
  // A row whose text no longer compiles (what a dropped dependency leaves).
  TrigDefine d;
  d.schema_id = kLogonUser;
  d.user_id = kLogonUser;
  d.obj_id = kLogonDb;
  d.name = "LT_BAD";
  d.timing = TRIG_AFTER;
  d.events = TRIG_LOGON;
  d.level = 0;
  d.define = "CREATE TRIGGER LT_BAD AFTER LOGON ON DATABASE BEGIN no_such_var := 1; END";
  reg_trigger(kLogonDb, 1048702, d);
  // Recorded invalid already: the load leaves the row as it is.
  ASSERT_TRUE(set_trig_valid(kLogonDb, 1048702, false));
  EXPECT_EQ(err_of([] { run_logon_trigger(kLogonDb); }), 899);
  EXPECT_EQ(trig_depth(), 0);
}

// A database trigger has no table: ALTER TRIGGER and DROP TRIGGER change
// its rows only.
TEST_F(TrigLogonTest, EnableAndDropWorkThroughTheRows) {
  // Made by a user, not by the internal session: no system trigger.
  const int32_t internal = curr_thd->user_id;
  curr_thd->user_id = kLogonUser;
  create(1048704, "LT_SW", "BEGIN NULL; END");
  curr_thd->user_id = internal;
  EXPECT_EQ(err_of([] { enable_trigger(kLogonDb, "LT_SW", false); }), 0);
  TrigRow r;
  ASSERT_TRUE(find_trig_row(kLogonDb, 1048704, r));
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(err_of([] { drop_trigger(kLogonDb, "LT_SW", nullptr); }), 0);
  EXPECT_FALSE(find_trig_row(kLogonDb, 1048704, r));
  EXPECT_EQ(err_of([] { enable_trigger(kLogonDb, "LT_SW", true); }), 204);
  EXPECT_EQ(err_of([] { drop_trigger(kLogonDb, "LT_SW", nullptr); }), 204);
}

TEST_F(TrigLogonTest, CreateRefusesABodyThatDoesNotCompile) {
  EXPECT_EQ(err_of([&] { create(1048703, "LT_NOPE", "BEGIN no_such_var := 1; END"); }), 597);
  EXPECT_TRUE(find_trig_rows(kLogonDb, kLogonDb).empty()) << "nothing registered";
}
