// The table DDL doors the catalog answers itself, over real catalog rows:
// the rows of the dropped object deleted and those of others kept, a
// refusal (245, nothing deleted) where a layer that is not built would
// have work to do, and the transaction's hold on a table.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/table/tab_ddl_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/table/tab_syn.h"
#include "storage/txn/glock_if.h"
#include "tests/catalog/tab_rows_env.h"
#include "common/err_of.h"

using namespace tab_rows_test;

namespace {

constexpr int32_t DDL_TAB = 0x100201, DDL_OTHER = 0x100202;

struct DdlRowsEnv : TabRowsEnv {
  DdlRowsEnv()
      : TabRowsEnv({"SYS_CONSTRAINTS", "SYS_DEPENDS", "SYS_OBJECTS", "SYS_ACLS", "SYS_SYNONYMS", "SYS_TRIGGERS"},
                   760) {
    EXPECT_TRUE(init_auth_mgr(32, 32, 32, 32));
  }
  void cons(int32_t table, int32_t ref, const char *type) {
    add("SYS_CONSTRAINTS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", table);
      set_field_i4(r, t, "REF_TABLE_ID", ref);
      set_field_str(r, t, "CONS_TYPE", type);
      set_field_bool(r, t, "ENABLE", 1);
    });
  }
  void depend(int32_t on_obj, int32_t dependant) {
    add("SYS_DEPENDS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "OBJ_ID1", dependant);
      set_field_i4(r, t, "OBJ_ID2", on_obj);
    });
  }
  void object(int32_t id) {
    add("SYS_OBJECTS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "OBJ_ID", id);
      set_field_i4(r, t, "OBJ_TYPE", 5);
    });
  }
  void acl(int32_t obj, int type, int32_t grantee) {
    add("SYS_ACLS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "GRANTEE_ID", grantee);
      set_field_i4(r, t, "OBJECT_ID", obj);
      set_field_i4(r, t, "OBJECT_TYPE", type);
    });
  }
};

}  // namespace

TEST(TabDdlRowsTest, RowsOfTheObjectGoOthersStay) {
  DdlRowsEnv env;
  env.cons(DDL_TAB, 0, "P");
  env.cons(DDL_TAB, DDL_TAB, "F");  // a key of the table on itself
  env.cons(DDL_OTHER, 0, "U");
  env.depend(DDL_TAB, DDL_OTHER);
  env.depend(DDL_OTHER, DDL_TAB);
  env.depend(DDL_OTHER, 0x100300);
  env.object(DDL_TAB);
  env.object(DDL_OTHER);
  env.acl(DDL_TAB, 5, 101);
  env.acl(DDL_TAB, 5, 102);
  env.acl(DDL_TAB, 9, 101);  // another kind of object with the same number
  env.acl(DDL_OTHER, 5, 101);

  tab_remove_constraints(1, DDL_TAB);
  EXPECT_EQ(env.rows("SYS_CONSTRAINTS", "TABLE_ID", DDL_TAB), 0);
  EXPECT_EQ(env.rows("SYS_CONSTRAINTS", "TABLE_ID", DDL_OTHER), 1);

  tab_remove_depend(1, DDL_TAB);  // what the table depends on
  EXPECT_EQ(env.rows("SYS_DEPENDS", "OBJ_ID1", DDL_TAB), 0);
  EXPECT_EQ(env.rows("SYS_DEPENDS", "OBJ_ID2", DDL_TAB), 1);
  tab_remove_depended(1, DDL_TAB);  // what depends on it
  EXPECT_EQ(env.rows("SYS_DEPENDS", "OBJ_ID2", DDL_TAB), 0);
  EXPECT_EQ(env.rows("SYS_DEPENDS", "OBJ_ID2", DDL_OTHER), 1);

  tab_delete_obj_info(1, DDL_TAB);
  EXPECT_EQ(env.rows("SYS_OBJECTS", "OBJ_ID", DDL_TAB), 0);
  EXPECT_EQ(env.rows("SYS_OBJECTS", "OBJ_ID", DDL_OTHER), 1);

  cache_add_auth(1, 101, DDL_TAB, 5, 4);
  tab_remove_acls(1, DDL_TAB, 5);
  EXPECT_EQ(get_auth_mask(1, 101, DDL_TAB, 5), 0u);
  int kinds = 0;
  EXPECT_EQ(env.rows("SYS_ACLS", "OBJECT_ID", DDL_TAB, [&](CScan *cs) { kinds += get_field_i4(cs, "OBJECT_TYPE"); }), 1);
  EXPECT_EQ(kinds, 9);
  EXPECT_EQ(env.rows("SYS_ACLS", "OBJECT_ID", DDL_OTHER), 1);

  // Nothing refers to the table any more: nothing to refuse.
  EXPECT_NO_THROW(tab_invalidate_depend_objs(1, DDL_TAB, 5, 2000));
  EXPECT_NO_THROW(tab_drop_synonym_of(1, 7, "T"));
}

// What only a missing layer could undo refuses the whole drop.
TEST(TabDdlRowsTest, WorkForMissingLayersRefuses) {
  struct Case {
    const char *what;
    std::function<void(DdlRowsEnv &)> setup;
    std::function<void()> call;
  } cases[] = {
      {"foreign key of another table", [](DdlRowsEnv &e) { e.cons(DDL_OTHER, DDL_TAB, "F"); },
       [] { tab_remove_constraints(1, DDL_TAB); }},
      {"dependant object", [](DdlRowsEnv &e) { e.depend(DDL_TAB, DDL_OTHER); },
       [] { tab_invalidate_depend_objs(1, DDL_TAB, 5, 2000); }},
      {"synonym",
       [](DdlRowsEnv &e) {
         e.add("SYS_SYNONYMS", [](Record *r, Table *t) {
           set_field_i4(r, t, "DB_ID", 1);
           set_field_i4(r, t, "TARG_SCHE_ID", 7);
           set_field_str(r, t, "TARG_NAME", "T");
         });
       },
       [] { tab_drop_synonym_of(1, 7, "T"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DdlRowsEnv env;
    env.cons(DDL_TAB, 0, "P");
    c.setup(env);
    EXPECT_EQ(err_of(c.call), ERR_NO_SUPPORT);
    EXPECT_EQ(env.rows("SYS_CONSTRAINTS", "TABLE_ID", DDL_TAB), 1);
  }
}

TEST(TabDdlRowsTest, ForeignKeyDependsOnlyOnKeyIndexes) {
  DdlRowsEnv env;
  Table tab{};
  tab.db_id = 1;
  tab.obj_id = DDL_TAB;
  Index plain{}, unique{};
  unique.is_unique = 1;
  EXPECT_FALSE(tab_have_fk_depend(&tab, &unique));
  env.cons(DDL_OTHER, DDL_TAB, "F");
  EXPECT_TRUE(tab_have_fk_depend(&tab, &unique));
  EXPECT_FALSE(tab_have_fk_depend(&tab, &plain));
}

TEST(TabDdlRowsTest, UsingTableFollowsTheTransactionsHold) {
  DdlRowsEnv env;
  EXPECT_FALSE(tab_using_table(1, DDL_TAB));
  ASSERT_NE(glock(tab_lock_id(1, DDL_TAB), LOCK_IS, -1), 0);
  EXPECT_TRUE(tab_using_table(1, DDL_TAB));
  EXPECT_FALSE(tab_using_table(1, DDL_OTHER));
  EXPECT_FALSE(tab_using_table(2, DDL_TAB));
  gunlock(tab_lock_id(1, DDL_TAB), LOCK_IS);
  EXPECT_FALSE(tab_using_table(1, DDL_TAB));
}

// A table moving into the recycle bin loses its own foreign keys only:
// their rows go and each table they referred to is named once; its other
// constraints and the foreign keys of other tables stay.
TEST(TabDdlRowsTest, ForeignKeyRowsOfTheTableGo) {
  DdlRowsEnv env;
  env.cons(DDL_TAB, 0, "P");
  env.cons(DDL_TAB, DDL_OTHER, "F");
  env.cons(DDL_TAB, DDL_OTHER, "f");
  env.cons(DDL_TAB, DDL_TAB, "F");
  env.cons(DDL_OTHER, DDL_TAB, "F");
  EXPECT_EQ(tab_remove_fk_rows(1, DDL_TAB), (std::vector<int32_t>{DDL_OTHER, DDL_TAB}));
  std::vector<std::string> left;
  env.rows("SYS_CONSTRAINTS", "TABLE_ID", DDL_TAB, [&](CScan *cs) { left.push_back(TabRowsEnv::text(cs, "CONS_TYPE")); });
  EXPECT_EQ(left, std::vector<std::string>{"P"});
  EXPECT_EQ(env.rows("SYS_CONSTRAINTS", "TABLE_ID", DDL_OTHER), 1);
  EXPECT_TRUE(tab_remove_fk_rows(1, DDL_TAB).empty());
}

// Synonyms in name lookup: the schema's own synonym before the public one
// of the same name, names by the catalog rule, nothing for a name without
// one; with the catalog search switched off only cached synonyms count.
TEST(TabDdlRowsTest, SynonymTargets) {
  DdlRowsEnv env;
  if (cata_hash.size == 0) init_catalog_cache(8192);
  auto syn = [&](int32_t schema, const char *name, int32_t ts, const char *tn) {
    env.add("SYS_SYNONYMS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "SCHEMA_ID", schema);
      set_field_str(r, t, "SYNO_NAME", name);
      set_field_i4(r, t, "TARG_SCHE_ID", ts);
      set_field_str(r, t, "TARG_NAME", tn);
      set_field_bool(r, t, "IS_PUBLIC", schema == 0);
    });
  };
  syn(7, "S", 8, "PRIV");
  syn(0, "S", 9, "PUB");
  syn(0, "ONLY_PUB", 9, "T2");
  struct {
    int32_t schema;
    const char *name;
    bool found;
    int32_t ts;
    const char *tn;
  } cases[] = {{7, "S", true, 8, "PRIV"},       {7, "s", true, 8, "PRIV"}, {6, "S", true, 9, "PUB"},
               {7, "ONLY_PUB", true, 9, "T2"}, {7, "NONE", false, 0, ""}};
  for (const auto &c : cases) {
    int32_t ts = 0;
    std::string tn;
    EXPECT_EQ(find_synonym(1, c.schema, c.name, ts, tn), c.found) << c.name;
    EXPECT_EQ(ts, c.ts) << c.name;
    EXPECT_EQ(tn, c.tn) << c.name;
  }
  enable_find_synonym = false;
  int32_t ts = 0;
  std::string tn;
  EXPECT_FALSE(find_synonym(1, 7, "S", ts, tn));
  enable_find_synonym = true;
}
