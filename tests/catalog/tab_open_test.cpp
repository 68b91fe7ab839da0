// Opening tables without lock modes: the session's temporary tables come
// first, a cached record is answered (another kind of object is not, an
// invalid record raises 1280), the name road's refusals (279, 280) and
// its fall-through to the system tables.
#include <gtest/gtest.h>

#include <string>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table.h"
#include "cata_env.h"

using namespace cata_test;

namespace {

Table *temp_tab = nullptr;
ObjInfo name_answer{};
int modify_keys_built = 0;

struct OpenEnv : CataEnv {
  OpenEnv() {
    temp_tab = nullptr;
    name_answer = ObjInfo{};
    modify_keys_built = 0;
    TabOpenIf f{};
    f.temp_by_id = [](int32_t db, int32_t id) -> Table * {
      return temp_tab && temp_tab->db_id == db && temp_tab->obj_id == id ? temp_tab : nullptr;
    };
    f.temp_by_name = [](int32_t, int32_t schema, const char *name, int kind) -> Table * {
      if (!temp_tab || temp_tab->schema_id != schema || strcmp(temp_tab->name, name) != 0) return nullptr;
      return kind == 0 || kind == temp_tab->temp_type ? temp_tab : nullptr;
    };
    f.obj_info_by_name = [](int32_t, const char *, ObjInfo &out) -> bool {
      out = name_answer;
      return name_answer.obj_type != 0;
    };
    f.build_modify_key = [](Table *t) {
      ++modify_keys_built;
      t->modify_key_num = 1;
    };
    set_tab_open_if(f);
  }
  ~OpenEnv() { reset_tab_open_if(); }
};

void make_tab(Table &t, int db, int id, int schema, const char *name, int obj_type = OBJ_TYPE_TABLE) {
  t.db_id = db;
  t.obj_id = id;
  t.schema_id = schema;
  t.name = (char *)name;
  t.obj_type = obj_type;
}

TEST(TabOpenTest, ByIdTemporaryThenCache) {
  OpenEnv env;
  Table tmp{};
  make_tab(tmp, 401, 7, 1, "T");
  tmp.temp_type = TEMP_LOCAL;
  temp_tab = &tmp;
  Table cached{};
  make_tab(cached, 401, 7, 1, "T");
  cache_add_obj(401, 1, "T", &cached);
  EXPECT_EQ(open_table(401, 7, LOCK_NONE), &tmp) << "the session's own table first";
  temp_tab = nullptr;
  EXPECT_EQ(open_table(401, 7, LOCK_NONE), &cached);

  // The change-record key is chosen once, on the first open that needs it.
  cached.reg_modify = 1;
  EXPECT_EQ(open_table(401, 7, LOCK_NONE), &cached);
  EXPECT_EQ(open_table(401, 7, LOCK_NONE), &cached);
  EXPECT_EQ(modify_keys_built, 1);

  cached.cache_invalid = 1;
  EXPECT_EQ(CATA_ERR(open_table(401, 7, LOCK_NONE)), 1280);
  EXPECT_EQ(cache_remove_obj(401, 7), &cached);

  // A view cached under the id is no table.
  Table view{};
  make_tab(view, 401, 8, 1, "V", 9);
  cache_add_obj(401, 1, "V", &view);
  EXPECT_EQ(open_table(401, 8, LOCK_NONE), nullptr);
  EXPECT_EQ(cache_remove_obj(401, 8), &view);
}

// Without an object lookup for what is not cached, the open cannot be
// decided: 245, never a guess.
TEST(TabOpenTest, ByIdUncachedNeedsTheLookup) {
  OpenEnv env;
  EXPECT_EQ(CATA_ERR(open_table(402, 99, LOCK_NONE)), 245);
}

TEST(TabOpenTest, ByName) {
  OpenEnv env;
  Table cached{};
  make_tab(cached, 403, 20, 3, "EMP");
  cache_add_obj(403, 3, "EMP", &cached);
  name_answer = ObjInfo{3, 3, 20, "EMP", OBJ_TYPE_TABLE, false, 0};
  EXPECT_EQ(open_table(403, "emp", LOCK_NONE, -1), &cached);
  // A session instance of a global temporary table comes before the record.
  Table gtmp{};
  make_tab(gtmp, 403, 20, 3, "EMP");
  gtmp.temp_type = TEMP_GLOBAL;
  temp_tab = &gtmp;
  EXPECT_EQ(open_table(403, "EMP", LOCK_NONE, -1), &gtmp);
  temp_tab = nullptr;
  EXPECT_EQ(cache_remove_obj(403, 20), &cached);

  // Not a catalog object: refusals, then the session's local temporary
  // table, then the system tables.
  name_answer = ObjInfo{};
  EXPECT_EQ(CATA_ERR(open_table(403, std::string(400, 'A').c_str(), LOCK_NONE, -1)), 279);
  EXPECT_EQ(CATA_ERR(open_table(403, "A.B.C", LOCK_NONE, -1)), 279);
  Table ltmp{};
  make_tab(ltmp, 403, (int)0xC0000001, 0, "LT");
  ltmp.temp_type = TEMP_LOCAL;
  temp_tab = &ltmp;
  EXPECT_EQ(open_table(403, "LT", LOCK_NONE, -1), &ltmp);
  temp_tab = nullptr;

  Table *saved = sys_tables[SYSTAB_TABLES];
  Table *sys = build_sys_table(sys_tab_def(SYSTAB_TABLES));
  sys_tables[SYSTAB_TABLES] = sys;
  for (const char *n : {"SYS_TABLES", "sys_tables", "Sys_Tables"}) EXPECT_EQ(open_table(403, n, LOCK_NONE, -1), sys) << n;
  g_cata_caps = 0;
  EXPECT_EQ(open_table(403, "sys_tables", LOCK_NONE, -1), nullptr) << "the lookup itself keeps the name rule";
  g_cata_caps = 1;
  for (const char *n : {"SYS", "DUALX", "TABLES"}) EXPECT_EQ(open_table(403, n, LOCK_NONE, -1), nullptr) << n;
  sys_tables[SYSTAB_TABLES] = saved;
}

TEST(TabOpenTest, ColumnLists) {
  OpenEnv env;
  Table t{};
  t.mem = (MemCtx *)create_link_mem(cata_mem, true);
  FieldInfo f[3] = {};
  f[0].name = "A";
  f[1].name = "B\"Q";
  f[2].name = "C D";
  t.fields = f;
  t.field_num = 3;
  int32_t n = 0, *cols = nullptr;
  split_col_list(&t, "\"C D\",\"B\"\"Q\", a", &n, &cols);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(cols[0], 2);
  EXPECT_EQ(cols[1], 1);
  EXPECT_EQ(cols[2], 0);
  EXPECT_EQ(CATA_ERR(split_col_list(&t, "A,NOPE", &n, &cols)), 220);
}

}  // namespace
