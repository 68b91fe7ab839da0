// The view rows over real heap stores: a definition round trip (the text
// kept inside the row and read back through the catalog cursor), the
// rewrite by OR REPLACE keeping the id and its comment rules, column rows,
// and DROP VIEW's refusals before anything is touched.
#include <gtest/gtest.h>

#include <string>

#include "base/thd.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/listener.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/view/view_rows.h"
#include "tests/catalog/cata_env.h"
#include "tests/catalog/err_cleared.h"
#include "tests/catalog/mem_db_row.h"
#include "tests/catalog/tab_rows_env.h"

namespace {

constexpr int kDb = 1, kSch = 10, kOwner = 5;

struct ViewEnv : tab_rows_test::TabRowsEnv {
  ViewEnv()
      : TabRowsEnv({"SYS_SCHEMAS", "SYS_OBJECTS", "SYS_VIEWS", "SYS_VIEW_COLUMNS", "SYS_DEPENDS", "SYS_SYNONYMS"},
                   1900) {
    if (cata_hash.size == 0) init_catalog_cache(8192);
    init_listener_mgr(1024);
    set_mem_db_row_if();
    saved[0] = curr_thd->db_id;
    saved[1] = curr_thd->schema_id;
    saved[2] = curr_thd->user_id;
    curr_thd->db_id = kDb;
    curr_thd->schema_id = kSch;
    curr_thd->user_id = -1;
    add("SYS_SCHEMAS", [](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", kDb);
      set_field_i4(r, t, "SCHEMA_ID", kSch);
      set_field_str(r, t, "SCHEMA_NAME", "S1");
      set_field_i4(r, t, "USER_ID", kOwner);
    });
  }
  ~ViewEnv() {
    curr_thd->db_id = saved[0];
    curr_thd->schema_id = saved[1];
    curr_thd->user_id = saved[2];
  }
  int32_t saved[3];
};

TEST(ViewRowsTest, Define_RoundTripReplaceAndColumns) {
  ViewEnv env;
  // Long enough to need its own block, short enough for one row.
  std::string text = "CREATE VIEW \"V\" AS SELECT ";
  for (int i = 0; i < 300; ++i) text += "\"A\",";
  text += "1 FROM \"T\"";
  reg_view_def(kDb, kOwner, kSch, 1048600, "V", text.c_str(), 2, true, "first");

  ViewRow by_name, by_id;
  ASSERT_TRUE(find_view_row(kDb, kSch, "V", by_name));
  ASSERT_TRUE(find_view_row(kDb, 1048600, by_id));
  for (const ViewRow *r : {&by_name, &by_id}) {
    EXPECT_EQ(r->view_id, 1048600);
    EXPECT_EQ(r->user_id, kOwner);
    EXPECT_EQ(r->schema_id, kSch);
    EXPECT_EQ(r->define, text);
    EXPECT_EQ(r->option, 2);
    EXPECT_TRUE(r->valid);
    EXPECT_TRUE(r->is_sys) << "an internal user's view is a system one";
  }
  EXPECT_FALSE(find_view_row(kDb, kSch + 1, "V", by_name)) << "another schema";
  EXPECT_EQ(get_obj_info(kDb, kSch, "V").obj_type, OBJT_VIEW);

  // OR REPLACE: same id, new text and state; a null comment keeps it, an
  // empty one clears it.
  EXPECT_EQ(replace_view_def(kDb, 6, kSch, "V", "CREATE VIEW \"V\" AS SELECT 2 FROM \"T\"", 0, false, nullptr),
            1048600);
  auto comment = [] {
    std::string c;
    ViewEnv::rows("SYS_VIEWS", "VIEW_ID", 1048600, [&](CScan *cs) { c = ViewEnv::text(cs, "COMMENTS"); });
    return c;
  };
  EXPECT_EQ(comment(), "first");
  replace_view_def(kDb, 6, kSch, "V", "CREATE VIEW \"V\" AS SELECT 3 FROM \"T\"", 0, true, "");
  EXPECT_EQ(comment(), "<null>");
  ASSERT_TRUE(find_view_row(kDb, 1048600, by_id));
  EXPECT_EQ(by_id.define, "CREATE VIEW \"V\" AS SELECT 3 FROM \"T\"");
  EXPECT_EQ(by_id.user_id, 6);
  EXPECT_EQ(err_cleared([] { replace_view_def(kDb, 6, kSch, "NONE", "x", 0, true, nullptr); }), 206);

  set_view_status(kDb, 1048600, false);
  ASSERT_TRUE(find_view_row(kDb, 1048600, by_id));
  EXPECT_FALSE(by_id.valid);

  reg_view_column_infos(kDb, 1048600, {{"#COL1", "INTEGER", -1}, {"B", "VARCHAR", 10}});
  std::string cols;
  ViewEnv::rows("SYS_VIEW_COLUMNS", "VIEW_ID", 1048600, [&](CScan *cs) {
    cols += ViewEnv::text(cs, "COL_NAME") + ":" + std::to_string(get_field_i4(cs, "COL_NO")) + ":" +
            ViewEnv::text(cs, "TYPE_NAME") + " ";
  });
  EXPECT_EQ(cols, "#COL1:0:INTEGER B:1:VARCHAR ");
  delete_view_column_infos(kDb, 1048600);
  EXPECT_EQ(ViewEnv::rows("SYS_VIEW_COLUMNS", "VIEW_ID", 1048600), 0);
}

// DROP VIEW refuses before it changes anything: no view of the name
// (206, also for a table's name), a built-in view (1001), a view another
// object depends on without CASCADE (207).
TEST(ViewRowsTest, DropView_Refusals) {
  ViewEnv env;
  // Made by a user (not the internal one, whose views are built-in).
  curr_thd->user_id = kOwner;
  reg_view_def(kDb, kOwner, kSch, 1048601, "W", "CREATE VIEW \"W\" AS SELECT 1 FROM \"T\"", 0, true, nullptr);
  curr_thd->user_id = -1;
  reg_obj_info(kDb, kOwner, kSch, 1048602, "TAB", OBJ_TYPE_TABLE, false);
  reg_depend(kDb, OBJT_VIEW, kOwner, 1048601, OBJT_VIEW, kOwner, 1048603);
  struct Case {
    const char *name;
    int err;
  } cases[] = {{"NO_VIEW", 206}, {"TAB", 206}, {"DBA_USERS", 1001}, {"W", 207}};
  for (const Case &c : cases) {
    int got = 0;
    try {
      drop_view(kDb, c.name, 0, nullptr);
    } catch (ZMEx &e) {
      clear_error();
      got = e.no;
    }
    EXPECT_EQ(got, c.err) << c.name;
  }
  ViewRow row;
  EXPECT_TRUE(find_view_row(kDb, 1048601, row)) << "a refused drop leaves the view";
}

}  // namespace
