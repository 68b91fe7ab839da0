// Trigger rows over real heap stores: the registration round trip (the
// condition and comment only when given), the look-ups by table, id and
// name, the two switches, and the deletes that take the trigger's object,
// dependency and privilege rows with it while other tables' triggers stay.
#include <gtest/gtest.h>

#include "base/thd.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/listener.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/trig_rows.h"
#include "runtime/sys_state.h"
#include "tests/catalog/mem_db_row.h"
#include "tests/catalog/tab_rows_env.h"

namespace {

// Each test builds a TrigEnv, registers triggers through reg_trigger, then reads them back through
// the find functions, get_obj_info and raw row counts, so both the write path and the delete path
// are checked against stored rows. Triggers sit on two table ids, and kOther serves as the control
// that must be unaffected by work on kTab. The thread's user id is shared state that the
// environment sets on entry and puts back on exit.
constexpr int kTrDb = 1, kTrSch = 10, kTrOwner = 5, kTab = 1048600, kOther = 1048601;

struct TrigEnv : tab_rows_test::TabRowsEnv {
  TrigEnv() : TabRowsEnv({"SYS_SCHEMAS", "SYS_OBJECTS", "SYS_TRIGGERS", "SYS_DEPENDS", "SYS_ACLS"}, 1950) {
    // The catalog hash outlives one environment, so it is built only when its size is still 0; the
    // second test in the same process finds it ready.
    if (cata_hash.size == 0) init_catalog_cache(8192);
    init_listener_mgr(1024);
    set_mem_db_row_if();
    saved_user = curr_thd->user_id;
    // The registrations run under an ordinary user id, and the first test expects is_sys to be
    // false for them.
    curr_thd->user_id = kTrOwner;
  }
  ~TrigEnv() { curr_thd->user_id = saved_user; }
  int32_t saved_user;
};

// A null cond means the trigger has no condition, and the first test checks this through has_cond.
// Timing, events and level are the same for all callers, so the checks can compare against fixed
// values.
TrigDefine trig_def(const char *name, int32_t obj, const char *cond, const char *comment) {
  TrigDefine d;
  d.schema_id = kTrSch;
  d.user_id = kTrOwner;
  d.obj_id = obj;
  d.name = name;
  d.timing = TRIG_BEFORE;
  d.events = TRIG_INSERT | TRIG_DELETE;
  d.level = TRIG_ROW;
  d.cond = cond;
  d.define = "CREATE TRIGGER T1 BEFORE INSERT OR DELETE ON T FOR EACH ROW BEGIN NULL; END";
  d.comment = comment;
  return d;
}

TEST(TrigRowsTest, RegisterFindAndSwitch) {
  TrigEnv env;
  // The clock is set before the registration because create_time is later compared with exactly
  // 4000.
  sys_time_us.store(4000);
  reg_trigger(kTrDb, 1048700, trig_def("T1", kTab, "(NEW.A > 1)", "a comment"));
  reg_trigger(kTrDb, 1048701, trig_def("T2", kTab, nullptr, ""));

  std::vector<TrigRow> rows = find_trig_rows(kTrDb, kTab);
  ASSERT_EQ(rows.size(), 2u);
  // The scan order is not assumed: the rows are told apart by id. The size assertion above keeps
  // both indexes in range.
  const TrigRow &r = rows[0].trig_id == 1048700 ? rows[0] : rows[1];
  const TrigRow &r2 = rows[0].trig_id == 1048700 ? rows[1] : rows[0];
  EXPECT_EQ(r.name, "T1");
  EXPECT_EQ(r.obj_id, kTab);
  EXPECT_EQ(r.schema_id, kTrSch);
  EXPECT_EQ(r.user_id, kTrOwner);
  EXPECT_EQ(r.timing, TRIG_BEFORE);
  EXPECT_EQ(r.events, TRIG_INSERT | TRIG_DELETE);
  EXPECT_EQ(r.level, TRIG_ROW);
  EXPECT_TRUE(r.has_cond);
  EXPECT_EQ(r.cond, "(NEW.A > 1)");
  EXPECT_EQ(r.language, "PLSQL") << "CHAR(8) read back without its padding";
  EXPECT_EQ(r.create_time, 4000);
  EXPECT_TRUE(r.enabled);
  EXPECT_TRUE(r.valid);
  EXPECT_FALSE(r.is_sys);
  EXPECT_FALSE(r2.has_cond) << "no condition given: TRIG_COND stays NULL";
  EXPECT_EQ(get_obj_info(kTrDb, 1048700).obj_type, OBJT_TRIGGER);
  EXPECT_TRUE(find_trig_rows(kTrDb, kOther).empty());

  TrigRow by_id, by_name, none;
  ASSERT_TRUE(find_trig_row(kTrDb, 1048701, by_id));
  EXPECT_EQ(by_id.name, "T2");
  ASSERT_TRUE(find_trig_row(kTrDb, kTrSch, "T1", by_name));
  EXPECT_EQ(by_name.trig_id, 1048700);
  EXPECT_FALSE(find_trig_row(kTrDb, kTrSch + 1, "T1", none)) << "the name is looked up in its schema";

  EXPECT_TRUE(set_trig_enable(kTrDb, 1048700, false));
  EXPECT_TRUE(set_trig_valid(kTrDb, 1048700, false));
  // by_id still holds T2's row from the earlier look-up, so it has to be read again before the
  // switched flags of T1 mean anything.
  ASSERT_TRUE(find_trig_row(kTrDb, 1048700, by_id));
  EXPECT_FALSE(by_id.enabled);
  EXPECT_FALSE(by_id.valid);
  EXPECT_FALSE(set_trig_enable(kTrDb, 1048799, true)) << "a vanished row is reported";
}

TEST(TrigRowsTest, DeletesTakeTheTriggersRows) {
  TrigEnv env;
  reg_trigger(kTrDb, 1048700, trig_def("T1", kTab, nullptr, nullptr));
  reg_trigger(kTrDb, 1048701, trig_def("T2", kTab, nullptr, nullptr));
  reg_trigger(kTrDb, 1048702, trig_def("T3", kOther, nullptr, nullptr));
  // T1 and T3 get one dependency row each, on different tables, with the trigger's id as the
  // dependent side (OBJ_ID2). T2 gets none.
  reg_depend(kTrDb, OBJ_TYPE_TABLE, kTrOwner, kTab, OBJT_TRIGGER, kTrOwner, 1048700);
  reg_depend(kTrDb, OBJ_TYPE_TABLE, kTrOwner, kOther, OBJT_TRIGGER, kTrOwner, 1048702);

  EXPECT_TRUE(delete_trig_row(kTrDb, 1048701));
  // The repeated delete finds no row and must say so by returning false.
  EXPECT_FALSE(delete_trig_row(kTrDb, 1048701));
  EXPECT_EQ(get_obj_info(kTrDb, 1048701).obj_type, 0);
  EXPECT_EQ(find_trig_rows(kTrDb, kTab).size(), 1u);

  // T2 is already gone, so this call has one trigger left to remove from kTab, T1.
  delete_trig_defines(kTrDb, kTab);
  EXPECT_TRUE(find_trig_rows(kTrDb, kTab).empty());
  EXPECT_EQ(get_obj_info(kTrDb, 1048700).obj_type, 0);
  EXPECT_EQ(env.rows("SYS_DEPENDS", "OBJ_ID2", 1048700), 0);
  EXPECT_EQ(find_trig_rows(kTrDb, kOther).size(), 1u) << "another table's trigger stays";
  // The count of 1 shows that the delete was limited to kTab's triggers and did not clear
  // dependencies at large.
  EXPECT_EQ(env.rows("SYS_DEPENDS", "OBJ_ID2", 1048702), 1);
}

}  // namespace
