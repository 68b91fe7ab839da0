// DROP INDEX, DROP TABLE and the recycle bin over real catalog rows: the
// refusals in step order, the rows deleted and the stores handed to the
// delayed drop, the services of other layers called through their door,
// the recycle name and the SYS_RECYCLER row.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_hash.h"
#include "catalog/listen/listener.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/recycle.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_rows.h"
#include "catalog/table/tab_open.h"
#include "cluster/gstore/gcall.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/trans_life.h"
#include "tests/catalog/tab_rows_env.h"
#include "tests/storage/tx_worker.h"
#include "common/err_of.h"

using namespace tab_rows_test;

namespace {

// The other ids are offsets from this one: +1 to +4 are indexes of the table, the larger offsets
// further tables or views. In decimal it is 1048833, which helps when a failed comparison of
// recorded calls prints ids.
constexpr int32_t DROP_TID = 0x100101;
constexpr int32_t SCHEMA = 7;

// The trace of steps the drop asked of other layers, in call order. Tests compare the whole
// vector, so one extra, absent or reordered step fails them.
std::vector<std::string> calls;
// Stands in for name resolution. The key is the whole text the lookup is given, so a qualified
// name such as "U2.V" needs an entry under exactly that text.
std::map<std::string, ObjInfo> objects;
// The answer of using_table for whatever table or index is asked about; it is not tied to an id.
bool in_use = false;
// Id of the object that first_depend reports as depending on the table; 0 means that nothing
// depends on it.
int32_t depend_on = 0;
// The session's own instance of a temporary table. It is handed out only when its obj_id equals
// the id asked for, and the test that sets it keeps ownership.
Table *session_temp = nullptr;

std::string call(const char *what, long long a = 0) { return std::string(what) + "(" + std::to_string(a) + ")"; }

// Makes a table in schema 7 whose owner is user 9. The privilege test relies on that owner being
// neither -1 nor 0x30.
ObjInfo table_info(int32_t id, const char *name, bool is_sys = false) {
  return ObjInfo{(uint32_t)SCHEMA, 9, (uint32_t)id, name, OBJ_TYPE_TABLE, is_sys, 0};
}

// Catalog tables that the drop paths read or write in these tests. Tests that also touch users,
// schemas, synonyms or grants must name those tables in `more`, or there is nowhere to add the
// rows.
std::vector<const char *> drop_tables(std::vector<const char *> more) {
  std::vector<const char *> v = {"SYS_TABLES", "SYS_COLUMNS",     "SYS_INDEXES",     "SYS_IDX_PARTIS", "SYS_IDX_SUBPARTIS",
                                 "SYS_LOBS",   "SYS_PARTIS",      "SYS_SUBPARTIS",   "SYS_CONSTRAINTS", "SYS_RECYCLER"};
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// Fixture for the tests below: it clears the shared state, fills the doors to other layers with
// stubs and puts the globals back at the end. The stubs capture nothing and reach their data
// through the namespace variables above, so those must be reset before a test sets up its own
// case.
struct DropEnv : TabRowsEnv {
  explicit DropEnv(std::vector<const char *> more = {}) : TabRowsEnv(drop_tables(std::move(more))) {
    // The caches are set up once per process and outlive each fixture. A record that a test puts
    // into them must therefore be taken out again before its memory goes away.
    static bool once = [] {
      init_catalog_cache(8192);
      init_listener_mgr(1024);
      return true;
    }();
    (void)once;
    calls.clear();
    objects.clear();
    in_use = false;
    depend_on = 0;
    session_temp = nullptr;
    saved_user_ = curr_thd->user_id;
    curr_thd->user_id = -1;  // the internal user passes every privilege check
    saved_recycle_ = enable_recycle;
    saved_timeout_ = ddl_timeout;
    TabOpenIf o{};
    // Looks at the map alone, not at the SYS_TABLES rows. A table is found by name only if table()
    // or the test itself registered it here.
    o.obj_info_by_name = [](int32_t, const char *name, ObjInfo &out) {
      auto it = objects.find(name);
      if (it == objects.end()) return false;
      out = it->second;
      return true;
    };
    // Searches by id over the entries that are left. When a second table is registered under the
    // same name, the first one's entry is overwritten and its id is no longer found.
    o.obj_info_by_id = [](int32_t, int32_t id, ObjInfo &out) {
      for (auto &[n, oi] : objects)
        if ((int32_t)oi.obj_id == id) {
          out = oi;
          return true;
        }
      return false;
    };
    o.temp_by_id = [](int32_t, int32_t id) { return session_temp && session_temp->obj_id == id ? session_temp : nullptr; };
    set_tab_open_if(o);
    CataIf c{};
    // Writes *other even when it returns false, in which case the value written is 0.
    c.first_depend = [](int, int, int *other) {
      *other = depend_on;
      return depend_on != 0;
    };
    c.reg_listener = [](int, int) {};
    c.unreg_listener = [](int, int) {};
    set_cata_if(c);
    TabDdlIf f{};
    f.using_table = [](int32_t, int32_t) { return in_use; };
    // Answers no for every table and index, so none of the drops here is refused because of a
    // foreign key that refers to the table.
    f.have_fk_depend = [](Table *, Index *) { return false; };
    // From here on the stubs only append to `calls`. Steps whose target matters record the id as
    // well, for example "serial(1049856)" for 0x100500; the others record a bare word, so only
    // their place in the order is checked.
    f.drop_serial = [](int32_t, int32_t id) { calls.push_back(call("serial", id)); };
    f.remove_constraints = [](int32_t, int32_t) { calls.push_back("constraints"); };
    f.remove_fk_constraints = [](int32_t, int32_t) { calls.push_back("fks"); };
    f.invalidate_depend_objs = [](int32_t, int32_t, int, int) { calls.push_back("invalidate"); };
    f.remove_depend = [](int32_t, int32_t id) { calls.push_back(call("depend", id)); };
    f.remove_depended = [](int32_t, int32_t) { calls.push_back("depended"); };
    f.delete_obj_info = [](int32_t, int32_t) { calls.push_back("object"); };
    f.drop_synonym_of = [](int32_t, int32_t, const char *) { calls.push_back("synonyms"); };
    f.del_obj_audits = [](int32_t, int32_t) { calls.push_back("audits"); };
    f.delete_trig_defines = [](int32_t, int32_t) { calls.push_back("triggers"); };
    f.remove_acls = [](int32_t, int32_t, int) { calls.push_back("acls"); };
    f.unreg_statis = [](int32_t, int32_t) { calls.push_back("statis"); };
    // Records the kind alone. The exact comparisons in the drop tests contain no such entry, so a
    // message sent on those paths would make them fail.
    f.modi_send_ddl = [](int kind, int32_t, int32_t, int, int32_t, const char *) { calls.push_back(call("modi", kind)); };
    set_tab_ddl_if(f);
  }
  // Runs also when an ASSERT returns early from a test body, so changed settings and stubs do not
  // leak into the next test of the same process.
  ~DropEnv() {
    reset_schema_if();  // user_u2's, also when an assertion ended the test
    reset_tab_ddl_if();
    reset_tab_open_if();
    curr_thd->user_id = saved_user_;
    enable_recycle = saved_recycle_;
    ddl_timeout = saved_timeout_;
  }

  // Adds a table both ways the drop finds it: as an entry for name lookup and as rows in
  // SYS_TABLES and SYS_COLUMNS. Calling it again with the same name redirects the name to the new
  // id but leaves the earlier rows in place.
  void table(int32_t id, const char *name, uint32_t gsto) {
    objects[name] = table_info(id, name);
    add("SYS_TABLES", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "SCHEMA_ID", SCHEMA);
      set_field_i4(r, t, "TABLE_ID", id);
      set_field_str(r, t, "TABLE_NAME", name);
      set_field_i4(r, t, "GSTO_NO", (int32_t)gsto);
      set_field_bool(r, t, "VALID", 1);
    });
    for (int c = 0; c < 2; ++c)
      add("SYS_COLUMNS", [&](Record *r, Table *t) {
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "TABLE_ID", id);
        set_field_i4(r, t, "COL_NO", c);
        set_field_str(r, t, "COL_NAME", c ? "B" : "A");
        // Column A has only a serial and column B only a domain, so dropping the table must
        // release exactly one of each: "serial" for 0x100500 and a "depend" entry for column 1.
        set_field_i4(r, t, "SERIAL_ID", c ? 0 : 0x100500);
        set_field_i4(r, t, "DOMAIN_ID", c ? 0x100600 : 0);
      });
  }
  // An index; with `subs` > 0 partitioned in 2 partitions of `subs`
  // sub-partitions whose stores start at gsto.
  void index(int32_t table_id, int32_t id, const char *name, uint32_t gsto, int subs = 0) {
    add("SYS_INDEXES", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", table_id);
      set_field_i4(r, t, "INDEX_ID", id);
      set_field_str(r, t, "INDEX_NAME", name);
      // The key text is the quoted column name. The unique constraint rows and the argument of
      // drop_uk_index use the same form, which is what lets them match.
      set_field_str(r, t, "KEYS", "\"A\"");
      // A partitioned index has no store of its own; its store numbers are in the SYS_IDX_PARTIS
      // rows, so a drop that read only this column would hand over none.
      set_field_i4(r, t, "GSTO_NO", subs ? 0 : (int32_t)gsto);
      set_field_i4(r, t, "PARTI_TYPE", subs ? 1 : 0);
      set_field_i4(r, t, "SUBPARTI_TYPE", subs ? 2 : 0);
      set_field_i4(r, t, "SUBPARTI_NUM", subs);
    });
    // With gsto 31000 and subs 2, partition 0 gets stores 31000 and 31001 and partition 1 gets
    // 31002 and 31003. With subs 0 the loop does not run at all.
    for (int p = 0; subs && p < 2; ++p) {
      std::vector<uint32_t> nos;
      for (int s = 0; s < subs; ++s) nos.push_back(gsto + (uint32_t)(p * subs + s));
      add("SYS_IDX_PARTIS", [&](Record *r, Table *t) {
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "INDEX_ID", id);
        set_field_i4(r, t, "PARTI_NO", p);
        // The store numbers are kept as a packed array of 4-byte values, so two sub-partitions
        // give 8 bytes.
        set_field_data(r, t, "GSTO_NOS", nos.data(), (int)(nos.size() * 4));
      });
      add("SYS_IDX_SUBPARTIS", [&](Record *r, Table *t) {
        set_field_i4(r, t, "DB_ID", 1);
        set_field_i4(r, t, "INDEX_ID", id);
        set_field_i4(r, t, "SUBPARTI_NO", p);
      });
    }
  }

  // User U2 (0x20), in SYS_USERS and known to the schema layer by name.
  void user_u2() {
    SchemaIf sif{};
    // Returns 0 for any other name, which the change of owner reports as an unknown user.
    sif.get_user_id = [](int, const char *name) { return strcmp(name, "U2") == 0 ? 0x20 : 0; };
    set_schema_if(sif);
    add("SYS_USERS", [](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "USER_ID", 0x20);
      set_field_str(r, t, "USER_NAME", "U2");
      set_field_bool(r, t, "IS_ROLE", 0);
    });
  }
  // Table T (store base + 1) with a plain index I (base + 2), a
  // partitioned index P (base + 10 on) and a large-object column (base + 3).
  void full_table(uint32_t base) {
    table(DROP_TID, "T", base + 1);
    index(DROP_TID, DROP_TID + 1, "I", base + 2);
    index(DROP_TID, DROP_TID + 2, "P", base + 10, 2);
    add("SYS_LOBS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", 1);
      set_field_i4(r, t, "TABLE_ID", DROP_TID);
      set_field_i4(r, t, "COL_NO", 1);
      set_field_i4(r, t, "LOB_GSTOS", (int32_t)(base + 3));
    });
  }

 private:
  int32_t saved_user_;
  uint8_t saved_recycle_;
  int saved_timeout_;
};

// A cached table record the drop may look at but never frees.
struct CachedTable {
  Table tab{};
  Index idx{};
  Index *list[1] = {&idx};
  CachedTable(int32_t id, const char *name, int type) {
    tab.db_id = 1;
    tab.obj_id = id;
    tab.schema_id = SCHEMA;
    tab.name = (char *)name;
    tab.obj_type = OBJ_TYPE_TABLE;
    tab.table_type = type;
    idx.table = &tab;
    idx.index_name = (char *)"PK";
    idx.is_primary = 1;
    tab.indexes = list;
    tab.idx_num = 1;
    cache_add_obj(1, SCHEMA, name, &tab);
  }
  ~CachedTable() { cache_remove_obj(1, tab.obj_id); }
};

}  // namespace

TEST(TabDropTest, DropIndexRefusalsInOrder) {
  DropEnv env;
  env.table(DROP_TID, "T", 0);
  env.index(DROP_TID, DROP_TID + 1, "I", 0);
  CachedTable iot(DROP_TID + 10, "IOT", TAB_IOT);
  CachedTable heap(DROP_TID + 20, "H", TAB_HEAP);
  objects["IOT"] = table_info(DROP_TID + 10, "IOT");
  objects["H"] = table_info(DROP_TID + 20, "H");
  env.index(DROP_TID + 10, DROP_TID + 11, "I", 0);
  env.index(DROP_TID + 20, DROP_TID + 21, "PK", 0);
  // Each row gets past the checks of the rows before it: no table part, unknown table, index in
  // use, unknown index, index of an index-organised table, and last the primary key's index.
  struct {
    const char *text;
    bool using_it;
    int want;
  } cases[] = {
      {"TI", false, ERR_IDX_TAB_NAME},    {"NOTAB.I", false, ERR_TAB_NO_EXIST}, {"T.I", true, 1115},
      {"T.NOIDX", false, ERR_IDX_NO_EXIST}, {"IOT.I", false, 993},               {"H.PK", false, 415},
  };
  for (const auto &c : cases) {
    in_use = c.using_it;
    EXPECT_EQ(err_of([&] { drop_index(1, c.text); }), c.want) << c.text;
  }
  EXPECT_EQ(TabRowsEnv::rows("SYS_INDEXES", "TABLE_ID", DROP_TID + 20), 1);
}

TEST(TabDropTest, DropIndexNotOpenRemovesRowsAndStores) {
  DropEnv env;
  env.table(DROP_TID, "T", 0);
  env.index(DROP_TID, DROP_TID + 1, "I", 0);
  env.index(DROP_TID, DROP_TID + 2, "J", 0);
  env.index(DROP_TID, DROP_TID + 3, "K", 0);
  CachedTable t(DROP_TID, "T", TAB_HEAP);
  // With no index in the cached record, the drop has to work from the catalog rows alone.
  t.tab.idx_num = 0;  // the record opened none of them
  env.index(DROP_TID, DROP_TID + 4, "P", 31000, 2);
  int before = delay_drop_gstore_count();
  drop_index(1, "T.P");
  EXPECT_EQ(delay_drop_gstore_count() - before, 4);  // 2 partitions x 2 sub-partitions
  EXPECT_EQ(TabRowsEnv::rows("SYS_INDEXES", "INDEX_ID", DROP_TID + 4), 0);
  EXPECT_EQ(TabRowsEnv::rows("SYS_IDX_PARTIS", "INDEX_ID", DROP_TID + 4), 0);
  EXPECT_EQ(TabRowsEnv::rows("SYS_IDX_SUBPARTIS", "INDEX_ID", DROP_TID + 4), 0);
  // Dropping an index by its rows asks one thing of the other layers: to remove the index's own
  // dependencies.
  EXPECT_EQ(calls, std::vector<std::string>{call("depend", DROP_TID + 4)});
  EXPECT_EQ(TabRowsEnv::rows("SYS_INDEXES", "TABLE_ID", DROP_TID), 3);
}

TEST(TabDropTest, DropTableRefusals) {
  DropEnv env;
  env.table(DROP_TID, "T", 0);
  objects["SYSX"] = table_info(DROP_TID + 5, "SYSX", true);
  EXPECT_EQ(err_of([] { drop_table(1, "NONE", false, true); }), 0);
  EXPECT_EQ(err_of([] { drop_table(1, "NONE", false, false); }), ERR_TAB_NO_EXIST);
  EXPECT_EQ(err_of([] { drop_table(1, "SYSX", false, false); }), 1001);
  // The dependent object must be in the cache under the id that first_depend reports. It is a
  // local variable, so it is taken out again before the test ends.
  Table view{};
  view.obj_id = DROP_TID + 50;
  view.db_id = 1;
  view.obj_type = 16;
  cache_add_obj(1, SCHEMA, "V", &view);
  depend_on = DROP_TID + 50;
  EXPECT_EQ(err_of([] { drop_table(1, "T", false, false); }), ERR_TAB_DEPEND);
  cache_remove_obj(1, DROP_TID + 50);
  in_use = true;
  // `depend_on` is still set, but the third argument is now true and the refusal seen is the
  // in-use one, 1114, instead of ERR_TAB_DEPEND.
  EXPECT_EQ(err_of([] { drop_table(1, "T", true, false); }), 1114);
  EXPECT_EQ(TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", DROP_TID), 1);
  // A refused drop must not have started any step in another layer, since those steps come after
  // the checks.
  EXPECT_TRUE(calls.empty());
}

TEST(TabDropTest, DropTableRemovesEveryRow) {
  DropEnv env;
  env.full_table(32000);
  int before = delay_drop_gstore_count();
  drop_table(1, "T", false, false);
  // Table, plain index, large-object store and the 4 partitioned ones.
  EXPECT_EQ(delay_drop_gstore_count() - before, 7);
  for (const char *t : {"SYS_TABLES", "SYS_COLUMNS", "SYS_INDEXES", "SYS_LOBS"})
    EXPECT_EQ(TabRowsEnv::rows(t, "TABLE_ID", DROP_TID), 0) << t;
  EXPECT_EQ(TabRowsEnv::rows("SYS_IDX_PARTIS", "INDEX_ID", DROP_TID + 2), 0);
  // The order is part of the contract: dependencies of the table, then of each index, then the
  // serial, then column B's domain. A column's dependency id is table id * 1024 + column number,
  // here 1048833 * 1024 + 1 = 1074004993. Column A has no domain and so gives no entry.
  std::vector<std::string> want = {"invalidate",          "constraints",         "synonyms", "audits",
                                   call("depend", DROP_TID),   "depended",            call("depend", DROP_TID + 1),
                                   call("depend", DROP_TID + 2), call("serial", 0x100500),
                                   call("depend", (long long)DROP_TID * 1024 + 1), "triggers", "acls", "object", "statis"};
  EXPECT_EQ(calls, want);
}

TEST(TabDropTest, RecycleKeepsRowsUnderANewName) {
  DropEnv env;
  env.table(DROP_TID, "T", 33001);
  env.index(DROP_TID, DROP_TID + 1, "I", 33002);
  enable_recycle = 1;
  int before = delay_drop_gstore_count();
  drop_table(1, "T", false, false);
  // Second table of the same name, dropped the same way.
  env.table(DROP_TID + 7, "T", 33003);
  // The name now resolves to DROP_TID + 7, while the first table's row is still there under its
  // recycle name.
  drop_table(1, "T", false, false);
  // The stores have to survive in the recycle bin, so none may reach the delayed drop.
  EXPECT_EQ(delay_drop_gstore_count(), before);

  std::vector<std::string> names;
  for (int32_t id : {DROP_TID, DROP_TID + 7}) {
    TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", id, [&](CScan *cs) {
      std::string n = TabRowsEnv::text(cs, "TABLE_NAME");
      EXPECT_EQ(n.size(), 24u);
      EXPECT_EQ(n.substr(22), "==");
      EXPECT_FALSE(get_field_bool(cs, "VALID"));
      // The cell just past the last column carries the row id. Rebuilding the name from it shows
      // that the name belongs to this very row, which is also why two tables called "T" get
      // different names.
      EXPECT_EQ(n, recycle_name(var_ptr(cs->cell(cs->table()->field_num))));
      names.push_back(n);
    });
    EXPECT_EQ(TabRowsEnv::rows("SYS_COLUMNS", "TABLE_ID", id), 2);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(TabRowsEnv::rows("SYS_INDEXES", "TABLE_ID", DROP_TID), 1);
  int seen = TabRowsEnv::rows("SYS_RECYCLER", "OBJECT_ID", DROP_TID, [&](CScan *cs) {
    EXPECT_EQ(TabRowsEnv::text(cs, "OBJECT_NAME"), "T");
    EXPECT_EQ(TabRowsEnv::text(cs, "RECYCLE_NAME"), names[0]);
    EXPECT_EQ(get_field_i4(cs, "OBJECT_TYPE"), OBJ_TYPE_TABLE);
    EXPECT_EQ(get_field_i4(cs, "SCHEMA_ID"), SCHEMA);
  });
  EXPECT_EQ(seen, 1);
  // Foreign keys are removed for each of the two tables, whereas the grants are left in place.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fks"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "acls"), 0);
}

TEST(TabDropTest, RecycleNameIsBase64OfTheRowId) {
  uint8_t rid[16] = {};
  EXPECT_EQ(recycle_name(rid), "AAAAAAAAAAAAAAAAAAAAAA==");
  for (int i = 0; i < 16; ++i) rid[i] = 0xFF;
  // 16 bytes are 128 bits: 21 characters take 126 of them, and the last two bits, 11, are padded
  // to 110000 = 48, which is "w". Two "=" then fill the text up to 24 characters.
  EXPECT_EQ(recycle_name(rid), "/////////////////////w==");
}

namespace {

// A cached table with two columns, its record and one unique index in
// memory of their own, as opening builds them.
struct OpenTable {
  Table tab{};
  FieldInfo fields[2] = {};
  Index *list[2] = {};
  OpenTable(int32_t id, const char *name, const char *col1) {
    tab.db_id = 1;
    tab.obj_id = id;
    tab.schema_id = SCHEMA;
    tab.name = (char *)name;
    tab.obj_type = OBJ_TYPE_TABLE;
    tab.mem = (MemCtx *)create_link_mem(curr_mem(), true);
    fields[0].name = "A";
    fields[1].name = col1;
    tab.fields = fields;
    tab.field_num = 2;
    tab.indexes = list;
    cache_add_obj(1, SCHEMA, name, &tab);
  }
  // The record comes from the table's context, while its name and keys come from the index's own.
  // `list` has room for two indexes, so call this at most twice per table.
  Index *add_unique(int32_t id, const char *name) {
    auto *idx = (Index *)mc_alloc0(tab.mem, sizeof(Index));
    idx->table = &tab;
    idx->db_id = 1;
    idx->table_id = tab.obj_id;
    idx->index_id = id;
    idx->mem = (MemCtx *)create_link_mem(tab.mem, true);
    idx->index_name = mc_strdup(idx->mem, name);
    idx->is_unique = 1;
    idx->key_num = 1;
    idx->keys = (IdxKey *)mc_alloc0(idx->mem, sizeof(IdxKey));
    idx->parti_num = 1;
    idx->subparti_num = 1;
    list[tab.idx_num++] = idx;
    return idx;
  }
  // The cache entry goes first, because it points at `tab`. The context is then cleared and given
  // back to the context that owns it.
  ~OpenTable() {
    cache_remove_obj(1, tab.obj_id);
    tab.mem->clear(tab.mem);
    mc_free(mc_owner(tab.mem), tab.mem);
  }
};

void add_constraint(DropEnv &env, int32_t table_id, const char *type, const char *define) {
  env.add("SYS_CONSTRAINTS", [&](Record *r, Table *t) {
    set_field_i4(r, t, "DB_ID", 1);
    set_field_i4(r, t, "TABLE_ID", table_id);
    set_field_str(r, t, "CONS_TYPE", type);
    set_field_str(r, t, "DEFINE", define);
  });
}

}  // namespace

// Dropping the index of a unique constraint takes its "U" row with it and
// leaves a foreign key of the same columns alone.
TEST(TabDropTest, DropUniqueIndexWithItsConstraintRow) {
  DropEnv env;
  env.table(DROP_TID, "T", 0);
  env.index(DROP_TID, DROP_TID + 1, "U1", 35001);
  OpenTable t(DROP_TID, "T", "B");
  t.add_unique(DROP_TID + 1, "U1");
  // Lower case on purpose of the check: this row must go with the index just as an upper-case "U"
  // would, so the type has to be compared without regard to case.
  add_constraint(env, DROP_TID, "u", "\"A\"");
  add_constraint(env, DROP_TID, "F", "\"A\"");
  int before = delay_drop_gstore_count();
  drop_uk_index(&t.tab, "\"B\"");  // no index has that text
  EXPECT_EQ(t.tab.idx_num, 1);
  drop_uk_index(&t.tab, "\"A\"");
  EXPECT_EQ(t.tab.idx_num, 0);
  // The one store is 35001, from the SYS_INDEXES row; the call that matched no index added
  // nothing.
  EXPECT_EQ(delay_drop_gstore_count() - before, 1);
  EXPECT_EQ(TabRowsEnv::rows("SYS_INDEXES", "TABLE_ID", DROP_TID), 0);
  std::vector<std::string> kinds;
  TabRowsEnv::rows("SYS_CONSTRAINTS", "TABLE_ID", DROP_TID,
                   [&](CScan *cs) { kinds.push_back(TabRowsEnv::text(cs, "CONS_TYPE")); });
  EXPECT_EQ(kinds, std::vector<std::string>{"F"});
}

// The hash-cache key: each column quoted by itself (inner quotes
// doubled), an empty list clears it; refusals by table kind and column.
TEST(TabDropTest, CacheHashKey) {
  DropEnv env;
  env.table(DROP_TID, "T", 0);
  // The second column is called B"C in the cached record but B in the SYS_COLUMNS row, so the key
  // is accepted only if column names are checked against the record.
  OpenTable t(DROP_TID, "T", "B\"C");
  auto key = [] {
    std::string k;
    TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", DROP_TID, [&](CScan *cs) { k = TabRowsEnv::text(cs, "CACHE_HASH_KEY"); });
    return k;
  };
  set_cache_heap_data(1, "T", {"A", "B\"C"});
  EXPECT_EQ(key(), "\"A\",\"B\"\"C\"");
  set_cache_heap_data(1, "T", {});
  EXPECT_EQ(key(), "<null>");
  EXPECT_EQ(err_of([] { set_cache_heap_data(1, "T", {"A", "Z"}); }), ERR_FIELD_NO_EXIST);
  EXPECT_EQ(err_of([] { set_cache_heap_data(1, "NONE", {"A"}); }), ERR_TAB_NO_EXIST);
  // Each entry breaks a single rule, so the code returned points to that rule. The fields are
  // changed in the cached record while the catalog row stays as it was.
  struct {
    uint8_t is_sys;
    int temp_type, table_type, want;
  } kinds[] = {{1, TEMP_NONE, TAB_HEAP, 402}, {0, TEMP_LOCAL, TAB_HEAP, 403}, {0, TEMP_NONE, TAB_VIRTUAL, 410}};
  for (const auto &k : kinds) {
    t.tab.is_sys = k.is_sys;
    t.tab.temp_type = k.temp_type;
    t.tab.table_type = k.table_type;
    EXPECT_EQ(err_of([] { set_cache_heap_data(1, "T", {"A"}); }), k.want);
  }
  EXPECT_EQ(key(), "<null>");
}

// Change of owner: the new owner must exist (158); a missing schema of
// that name is made first; the name text is refused when it has three
// parts or fills the work buffer (279); the new schema may not hold the
// name already (929); the text must name a table (191).
TEST(TabDropTest, ChangeOwnerRefusals) {
  DropEnv env({"SYS_USERS", "SYS_SCHEMAS", "SYS_OBJECTS", "SYS_SYNONYMS"});
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  env.user_u2();
  objects["U2.V"] = ObjInfo{0x20, 0x20, DROP_TID + 9, "V", 16, false, 0};
  // Long enough to overfill the work buffer although it has only one part, so this refusal is
  // separate from the one for three parts.
  std::string long_name(400, 'N');
  struct {
    const char *name, *user;
    // "S.V" is refused because of the entry "U2.V": the name is looked up in the new owner's
    // schema, not in the one written in the text.
    int want;
  } cases[] = {{"T", "NOBODY", ERR_USER_NO_EXIST}, {"S.T.X", "U2", OBJ_NAME_ERR}, {long_name.c_str(), "U2", OBJ_NAME_ERR},
               {"S.V", "U2", 929},                 {"NOTAB", "U2", ERR_TAB_NO_EXIST}};
  for (const auto &c : cases) EXPECT_EQ(err_of([&] { chg_table_owner(1, c.name, c.user); }), c.want) << c.name;
  // Four of the calls name U2, yet there is one row: the schema is made when it is absent and
  // found again afterwards, even though every one of these calls ends in a refusal.
  EXPECT_EQ(TabRowsEnv::rows("SYS_SCHEMAS", "SCHEMA_ID", 0x20), 1);
  reset_schema_if();
}

// The privilege checks of both drops and of the change of owner, each
// after the refusals that come before it: a user who neither owns the
// table nor holds a grant is refused with 168 and nothing changes.
TEST(TabDropTest, RefusedWithoutTheRight) {
  DropEnv env({"SYS_USERS", "SYS_SCHEMAS", "SYS_OBJECTS", "SYS_SYNONYMS", "SYS_ACLS"});
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  env.user_u2();
  env.table(DROP_TID, "T", 0);
  env.index(DROP_TID, DROP_TID + 1, "I", 0);
  // Replaces the internal user set by the fixture, which would pass every check. The fixture's
  // destructor restores the saved id.
  curr_thd->user_id = 0x30;  // the table's owner is 9
  // The pairs show the order of checks: an index in use gives 1115 and an unknown object or user
  // its own code, even to a user without rights; only a request that is otherwise valid gets as
  // far as ERR_NO_AUTH.
  struct {
    const char *what;
    bool using_it;
    std::function<void()> run;
    int want;
  } cases[] = {
      {"index, in use", true, [] { drop_index(1, "T.I"); }, 1115},
      {"index", false, [] { drop_index(1, "T.I"); }, ERR_NO_AUTH},
      {"index of no table", false, [] { drop_index(1, "NOTAB.I"); }, ERR_TAB_NO_EXIST},
      {"table", false, [] { drop_table(1, "T", false, false); }, ERR_NO_AUTH},
      {"missing table", false, [] { drop_table(1, "NONE", false, false); }, ERR_TAB_NO_EXIST},
      {"missing table, if exists", false, [] { drop_table(1, "NONE", false, true); }, 0},
      {"owner", false, [] { chg_table_owner(1, "T", "U2"); }, ERR_NO_AUTH},
      {"owner, no user", false, [] { chg_table_owner(1, "T", "NOBODY"); }, ERR_USER_NO_EXIST},
  };
  for (const auto &c : cases) {
    in_use = c.using_it;
    EXPECT_EQ(err_of(c.run), c.want) << c.what;
  }
  EXPECT_EQ(TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", DROP_TID), 1);
  EXPECT_EQ(TabRowsEnv::rows("SYS_INDEXES", "TABLE_ID", DROP_TID), 1);
  TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", DROP_TID, [](CScan *cs) { EXPECT_EQ(get_field_i4(cs, "SCHEMA_ID"), SCHEMA); });
  EXPECT_TRUE(calls.empty());
  reset_schema_if();
}

// Removing a table waits for its users within the DDL time-out: a session
// using it as a global temporary table (1268, its own instance or
// another's use lock) or a transaction holding its table lock (900).
TEST(TabDropTest, RemovalWaitsForUsers) {
  DropEnv env;
  env.table(DROP_TID, "T", 0);
  ddl_timeout = 100;
  Table gtmp{};
  gtmp.db_id = 1;
  gtmp.obj_id = DROP_TID;
  gtmp.temp_type = TEMP_GLOBAL;
  gtmp.use_count = 1;
  session_temp = &gtmp;
  EXPECT_EQ(err_of([] { drop_table(1, "T", false, false); }), ERR_TAB_TEMP_TAB_IN_USE);
  // Cleared so that the refusals below can come only from the locks.
  session_temp = nullptr;
  // The lock must belong to another transaction, because a session is not blocked by a lock it
  // holds itself.
  txn_test::TxWorker other;
  for (uint64_t lock : {tab_gtemp_lock_id(1, DROP_TID), tab_lock_id(1, DROP_TID)}) {
    ASSERT_EQ(other.run([lock] { return glock(lock, LOCK_S, -1); }), 1);
    int want = lock == tab_lock_id(1, DROP_TID) ? 900 : ERR_TAB_TEMP_TAB_IN_USE;
    EXPECT_EQ(err_of([] { drop_table(1, "T", false, false); }), want);
    // Released before the next round, so that each refusal has a single cause.
    other.run([lock] {
      gunlock(lock, LOCK_S);
      return 0;
    });
  }
  EXPECT_EQ(TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", DROP_TID), 1);
  EXPECT_TRUE(calls.empty());
}

// A drop that the statement then rolls back, whole or after a failure part
// way, leaves every row as it was and drops no store; the same after a
// move into the recycle bin.
TEST(TabDropTest, RolledBackDropKeepsRowsAndStores) {
  DropEnv env;
  auto count_all = [] {
    std::vector<int> n;
    for (const char *t : {"SYS_TABLES", "SYS_COLUMNS", "SYS_INDEXES", "SYS_LOBS"})
      n.push_back(TabRowsEnv::rows(t, "TABLE_ID", DROP_TID));
    n.push_back(TabRowsEnv::rows("SYS_IDX_PARTIS", "INDEX_ID", DROP_TID + 2));
    n.push_back(TabRowsEnv::rows("SYS_RECYCLER", "OBJECT_ID", DROP_TID));
    return n;
  };
  // Looks the row up by id, since a move into the recycle bin changes the name.
  auto name_of = [] {
    std::string n;
    TabRowsEnv::rows("SYS_TABLES", "TABLE_ID", DROP_TID, [&](CScan *cs) { n = TabRowsEnv::text(cs, "TABLE_NAME"); });
    return n;
  };
  env.full_table(36000);
  // Fixes the rows as the state to return to; without this commit the first rollback would also
  // undo the rows just added.
  ASSERT_EQ(commit_trans(), 0);
  const std::vector<int> before = count_all();
  // One table, two columns, two indexes, one large-object row, two partitions of P and nothing in
  // the recycle bin.
  EXPECT_EQ(before, (std::vector<int>{1, 2, 2, 1, 2, 0}));
  forget_delay_gstores();

  struct {
    const char *what;
    bool recycle, fail_late;
  } cases[] = {{"whole drop", false, false}, {"drop failing at its last step", false, true}, {"recycle", true, false}};
  for (const auto &c : cases) {
    begin_trans(false);
    enable_recycle = c.recycle;
    // A copy of the doors in use, so that one step can be replaced for this round and put back at
    // its end.
    TabDdlIf f = tab_ddl_if();
    // unreg_statis is the last step of a table drop, so when it raises, the rows are already
    // deleted and all seven stores already queued.
    if (c.fail_late) f.unreg_statis = [](int32_t, int32_t) { zm_raise(ERROR, ERR_NO_SUPPORT); };
    set_tab_ddl_if(f);
    int err = err_of([] { drop_table(1, "T", false, false); });
    EXPECT_EQ(err, c.fail_late ? ERR_NO_SUPPORT : 0) << c.what;
    if (c.recycle) {
      EXPECT_EQ(name_of().size(), 24u) << c.what;
      EXPECT_EQ(delay_drop_gstore_count(), 0) << c.what;
    } else {
      EXPECT_EQ(count_all()[0], 0) << c.what;
      EXPECT_EQ(delay_drop_gstore_count(), 7) << c.what;
    }
    // What the DDL statement does when it does not commit.
    rollback_trans();
    // The queue of delayed stores is emptied by its own call, next to the rollback of the rows. If
    // entries stayed in it, the stores of a table that exists again would still be waiting to be
    // dropped.
    forget_delay_gstores();
    EXPECT_EQ(count_all(), before) << c.what;
    EXPECT_EQ(name_of(), "T") << c.what;
    EXPECT_EQ(delay_drop_gstore_count(), 0) << c.what;
    f.unreg_statis = [](int32_t, int32_t) { calls.push_back("statis"); };
    set_tab_ddl_if(f);
  }
  // The loop leaves its last transaction rolled back, so a new one is opened for whatever the
  // fixture does at teardown.
  begin_trans(false);
}
