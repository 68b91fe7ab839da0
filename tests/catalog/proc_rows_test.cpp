// Procedure rows over real heap stores: the definition round trip, OR
// REPLACE keeping the id and IS_SYS with the comment rules, and the
// validity task's refusal to touch a row dropped or replaced since the
// failed load it reports.
#include <gtest/gtest.h>

#include <string>

#include "base/thd.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/listen/listener.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/depend/depend.h"
#include "catalog/programs/prog_validity.h"
#include "catalog/programs/proc_drop.h"
#include "catalog/programs/proc_rows.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "tests/catalog/err_cleared.h"
#include "tests/catalog/mem_db_row.h"
#include "tests/catalog/tab_rows_env.h"

namespace {

constexpr int kDb = 1, kSch = 10, kOwner = 5;

struct ProcEnv : tab_rows_test::TabRowsEnv {
  ProcEnv() : TabRowsEnv({"SYS_SCHEMAS", "SYS_OBJECTS", "SYS_PROCEDURES", "SYS_PACKAGES", "SYS_DEPENDS"}, 1950) {
    if (cata_hash.size == 0) init_catalog_cache(8192);
    init_listener_mgr(1024);
    set_mem_db_row_if();
    saved[0] = curr_thd->db_id;
    saved[1] = curr_thd->schema_id;
    saved[2] = curr_thd->user_id;
    saved_time = sys_time_us.load();
    curr_thd->db_id = kDb;
    curr_thd->schema_id = kSch;
    curr_thd->user_id = -1;
  }
  ~ProcEnv() {
    curr_thd->db_id = saved[0];
    curr_thd->schema_id = saved[1];
    curr_thd->user_id = saved[2];
    sys_time_us.store(saved_time);
  }
  int32_t saved[3];
  int64_t saved_time;
};

ProcDefine def(const char *name, const char *text, const char *ret, bool valid, const char *comment) {
  ProcDefine d;
  d.user_id = kOwner;
  d.schema_id = kSch;
  d.name = name;
  d.ret_type = ret;
  d.define = text;
  d.valid = valid;
  d.comment = comment;
  return d;
}

TEST(ProcRowsTest, Define_RoundTripAndReplace) {
  ProcEnv env;
  // Long enough to need its own block, short enough for one row.
  std::string text = "CREATE FUNCTION F(A INT) RETURN INT AS BEGIN RETURN ";
  for (int i = 0; i < 300; ++i) text += "A+";
  text += "1; END";
  sys_time_us.store(1000);
  register_proc(kDb, 1048700, def("F", text.c_str(), "INT", true, "first"));

  ProcRow by_name, by_id;
  ASSERT_TRUE(find_proc_row(kDb, kSch, "F", by_name));
  ASSERT_TRUE(find_proc_row(kDb, 1048700, by_id));
  for (const ProcRow *r : {&by_name, &by_id}) {
    EXPECT_EQ(r->proc_id, 1048700);
    EXPECT_EQ(r->user_id, kOwner);
    EXPECT_EQ(r->define, text);
    EXPECT_EQ(r->language, "PLSQL") << "CHAR(8) read back without its padding";
    EXPECT_TRUE(r->has_ret);
    EXPECT_EQ(r->ret_type, "INT");
    EXPECT_EQ(r->create_time, 1000);
    EXPECT_TRUE(r->valid);
    EXPECT_TRUE(r->is_sys) << "an internal user's procedure is a system one";
    EXPECT_EQ(r->comments, "first");
  }
  EXPECT_NE(by_name.rowid, 0u);
  EXPECT_EQ(check_exist_proc(kDb, kSch, "F"), 1);
  EXPECT_EQ(check_exist_proc(kDb, kSch + 1, "F"), 0) << "another schema";
  EXPECT_EQ(get_obj_info(kDb, kSch, "F").obj_type, OBJT_PROC);

  // OR REPLACE by another user as a procedure: id and IS_SYS kept, time
  // renewed, RET_TYPE cleared; a null comment keeps COMMENTS, an empty one
  // clears it.
  curr_thd->user_id = kOwner;
  sys_time_us.store(2000);
  EXPECT_TRUE(replace_proc(kDb, 1048700, def("F", "CREATE PROCEDURE F AS BEGIN NULL; END", nullptr, false, nullptr)));
  ASSERT_TRUE(find_proc_row(kDb, 1048700, by_id));
  EXPECT_EQ(by_id.define, "CREATE PROCEDURE F AS BEGIN NULL; END");
  EXPECT_FALSE(by_id.has_ret);
  EXPECT_EQ(by_id.create_time, 2000);
  EXPECT_FALSE(by_id.valid);
  EXPECT_TRUE(by_id.is_sys);
  EXPECT_EQ(by_id.comments, "first");
  replace_proc(kDb, 1048700, def("F", "CREATE PROCEDURE F AS BEGIN NULL; END", nullptr, true, ""));
  ASSERT_TRUE(find_proc_row(kDb, 1048700, by_id));
  EXPECT_FALSE(by_id.has_comments);
  EXPECT_EQ(ProcEnv::rows("SYS_OBJECTS", "OBJ_ID", 1048700), 1) << "replace files no second object row";

  EXPECT_FALSE(replace_proc(kDb, 1048799, def("G", "x", nullptr, true, nullptr)));
  EXPECT_EQ(check_exist_proc(kDb, kSch, "G"), 0) << "a replace of no row inserts none";
  EXPECT_EQ(err_cleared([] { delete_proc_row(kDb, kSch, "G"); }), 509);
  EXPECT_EQ(delete_proc_row(kDb, kSch, "F"), 1048700);
  EXPECT_FALSE(find_proc_row(kDb, 1048700, by_id));
}

// The task writes VALID false only for the row it names as it was when
// the load failed; ALL_OK for a package's body report.
TEST(ProcRowsTest, Validity_OnlyTheReportedRow) {
  ProcEnv env;
  sys_time_us.store(5000);
  register_proc(kDb, 1048710, def("P", "CREATE PROCEDURE P AS BEGIN NULL; END", nullptr, true, nullptr));
  env.add("SYS_PACKAGES", [](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", kDb);
    set_field_i4(r, t, "PACK_ID", 1048720);
    set_field_str(r, t, "PACK_NAME", "K");
    set_field_bool(r, t, "VALID", 1);
    set_field_bool(r, t, "ALL_OK", 0);
  });
  auto valid = [] {
    ProcRow r;
    return find_proc_row(kDb, 1048710, r) && r.valid;
  };
  auto pack = [](const char *col) {
    int v = -1;
    ProcEnv::rows("SYS_PACKAGES", "PACK_ID", 1048720, [&](CScan *cs) { v = get_field_bool(cs, col); });
    return v;
  };
  struct Case {
    const char *what;
    ValidityRec rec;
    bool changed;
  } cases[] = {
      {"replaced since the failed load", {7, kDb, 1048710, 0, 0, 4000}, false},
      {"dropped since (no such id)", {7, kDb, 1048711, 0, 0, 0}, false},
      {"a kind with no definition table", {10, kDb, 1048710, 0, 0, 0}, false},
      {"the row as it failed", {7, kDb, 1048710, 0, 0, 5000}, true},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(valid()) << c.what;
    EXPECT_EQ(apply_validity(c.rec), c.changed) << c.what;
  }
  EXPECT_FALSE(valid());

  EXPECT_TRUE(apply_validity({18, kDb, 1048720, 1, 1, 0}));
  EXPECT_EQ(pack("ALL_OK"), 1);
  EXPECT_EQ(pack("VALID"), 1) << "a body report leaves VALID";
  EXPECT_TRUE(apply_validity({18, kDb, 1048720, 0, 0, 0}));
  EXPECT_EQ(pack("VALID"), 0);
}

// DROP PROCEDURE refuses before it changes anything: no procedure of the
// name (509, also for a table's name), a system procedure outside
// maintenance mode (1001), a plain drop of one something depends on
// (218); CASCADE refuses only for a depending table.
TEST(ProcRowsTest, DropProcedure_Refusals) {
  ProcEnv env;
  curr_thd->user_id = kOwner;
  register_proc(kDb, 1048730, def("USED", "CREATE PROCEDURE USED AS BEGIN NULL; END", nullptr, true, nullptr));
  register_proc(kDb, 1048731, def("BY_TAB", "CREATE FUNCTION BY_TAB RETURN INT AS BEGIN RETURN 1; END", "INT",
                                  true, nullptr));
  curr_thd->user_id = -1;
  register_proc(kDb, 1048732, def("SYSP", "CREATE PROCEDURE SYSP AS BEGIN NULL; END", nullptr, true, nullptr));
  reg_obj_info(kDb, kOwner, kSch, 1048733, "TAB", OBJ_TYPE_TABLE, false);
  reg_depend(kDb, OBJT_PROC, kOwner, 1048730, OBJT_VIEW, kOwner, 1048734);
  reg_depend(kDb, OBJT_PROC, kOwner, 1048731, OBJ_TYPE_TABLE, kOwner, 1048733);
  struct Case {
    const char *name;
    int mode;
    int err;
  } cases[] = {{"NO_PROC", 0, 509}, {"TAB", 0, 509},  {"SYSP", 0, 1001}, {"SYSP", 1, 1001},
               {"USED", 0, 218},    {"BY_TAB", 1, 218}, {"BY_TAB", 0, 218}};
  for (const Case &c : cases) {
    int got = 0;
    try {
      drop_procedure(kDb, c.name, c.mode, false, nullptr);
    } catch (ZMEx &e) {
      clear_error();
      got = e.no;
    }
    EXPECT_EQ(got, c.err) << c.name << " mode " << c.mode;
  }
  for (int id : {1048730, 1048731, 1048732}) EXPECT_EQ(ProcEnv::rows("SYS_PROCEDURES", "PROC_ID", id), 1) << id;
}

}  // namespace
