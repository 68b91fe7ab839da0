// The administration handlers' pieces that SQL cannot reach: ALTER
// SCHEMA's abort callback over a real catalog (after a rename rolls back,
// the cache answers with the catalog's old name again; abort callbacks run
// before the rows are undone, so a callback that reloaded the schema kept
// the new name cached), and the data-file name rule of the tablespaces.
#include <gtest/gtest.h>

#include "base/thd.h"
#include "catalog/core/cache_db.h"
#include "catalog/sysdb/schema.h"
#include "stmt/ddl/ddl_schema.h"
#include "stmt/ddl/ddl_space.h"
#include "storage/txn/trans_life.h"
#include "tests/stmt/ddl_cata_env.h"

TEST(DdlAdminTest, AlterSchemaRolledBack_CacheShowsTheOldName) {
  ddl_cata::DdlCataEnv env;
  SchemaIf sif{};
  sif.get_user_id = [](int, const char *) { return 0; };  // no user has these names
  set_schema_if(sif);
  const int db = curr_thd->db_id;
  begin_trans(false);
  int id = create_schema(db, "SCH_OLD", 1, false, false, nullptr);
  commit_trans();
  ASSERT_EQ(get_schema_id(db, "SCH_OLD"), id);

  begin_trans(false);
  alter_schema_name(db, id, "SCH_NEW");
  SchemaAltUndo undo{db, id};
  on_trans_abort(undo_alt_cache_sche_name, &undo);
  cache_del_schema(db, "SCH_OLD");
  load_schema(db, nullptr, id);
  EXPECT_EQ(get_schema_id(db, "SCH_NEW"), id) << "renamed inside the transaction";
  rollback_trans();
  commit_trans();
  EXPECT_EQ(get_schema_id(db, "SCH_OLD"), id);
  EXPECT_EQ(get_schema_id(db, "SCH_NEW"), 0) << "the rolled-back name stayed cached";
  reset_schema_if();
}

TEST(DdlAdminTest, DataFileNames) {
  struct Case {
    const char *path;
    bool ok;
  } cases[] = {
      {"a.dbf", true},       {"/DATA/X.DBF", true}, {"b.DbF", true}, {".DBF", false},
      {"a.DAT", false},      {"a.dbf.bak", false},  {"DBF", false},  {"", false},
      {nullptr, false},
  };
  for (const Case &c : cases) EXPECT_EQ(data_file_name_ok(c.path), c.ok) << (c.path ? c.path : "(null)");
}
