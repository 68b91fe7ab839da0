// The catalog rows the object registry, dependencies, sequences and
// synonyms read and write, over real heap stores (tab_rows_env.h), with
// the catalog cache, the one-node listener registry, the SYS_DATABASES
// counters behind alloc_oid and the thread acting as the internal user
// (every privilege check passes) in schema 10 of database 1.
#pragma once

#include <gtest/gtest.h>

#include "base/thd.h"
#include "catalog/core/cata_hash_int.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/listen/listener.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/table_mgr.h"
#include "tests/catalog/mem_db_row.h"
#include "tests/catalog/tab_rows_env.h"

namespace obj_test {

inline constexpr int kObjDb = 1, kObjSch = 10, kObjSch2 = 11;

class ObjEnv : public tab_rows_test::TabRowsEnv {
 public:
  explicit ObjEnv(uint32_t first_gsto, int nodes = 1)
      : TabRowsEnv({"SYS_SCHEMAS", "SYS_OBJECTS", "SYS_SYNONYMS", "SYS_SEQUENCES", "SYS_DEPENDS", "SYS_TRIGGERS",
                    "SYS_INDEXES", "SYS_CONSTRAINTS", "SYS_COLUMNS", "SYS_ACLS", "SYS_TABLES", "SYS_VIEWS",
                    "SYS_PROCEDURES", "SYS_PACKAGES", "SYS_TYPES", "SYS_AUDIT_DEFS"},
                   first_gsto, nodes) {
    if (cata_hash.size == 0) init_catalog_cache(8192);
    init_listener_mgr(1024);
    set_mem_db_row_if();
    SchemaIf sif{};
    sif.get_user_id = [](int, const char *) { return 0; };  // no user has a schema to make
    set_schema_if(sif);
    saved_[0] = curr_thd->db_id;
    saved_[1] = curr_thd->schema_id;
    saved_[2] = curr_thd->user_id;
    curr_thd->db_id = kObjDb;
    curr_thd->schema_id = kObjSch;
    curr_thd->user_id = -1;
    schema(kObjSch, "S1", 5);
    schema(kObjSch2, "S2", 6);
  }
  ~ObjEnv() {
    reset_schema_if();
    curr_thd->db_id = saved_[0];
    curr_thd->schema_id = saved_[1];
    curr_thd->user_id = saved_[2];
  }

  void schema(int id, const char *name, int owner) {
    add("SYS_SCHEMAS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", kObjDb);
      set_field_i4(r, t, "SCHEMA_ID", id);
      set_field_str(r, t, "SCHEMA_NAME", name);
      set_field_i4(r, t, "USER_ID", owner);
    });
  }
  void synonym(int id, int schema, const char *name, int targ_schema, const char *target) {
    add("SYS_SYNONYMS", [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", kObjDb);
      set_field_i4(r, t, "SCHEMA_ID", schema);
      set_field_i4(r, t, "SYNO_ID", id);
      set_field_str(r, t, "SYNO_NAME", name);
      set_field_i4(r, t, "TARG_SCHE_ID", targ_schema);
      set_field_str(r, t, "TARG_NAME", target);
      set_field_bool(r, t, "IS_PUBLIC", schema == 0);
    });
  }
  // A definition row (VALID true) of the kinds with one.
  void def_row(const char *table, const char *id_col, int id, int owner) {
    add(table, [&](Record *r, Table *t) {
      set_field_i4(r, t, "DB_ID", kObjDb);
      set_field_i4(r, t, id_col, id);
      if (owner != 0) set_field_i4(r, t, "USER_ID", owner);
      set_field_bool(r, t, "VALID", 1);
    });
  }
  static bool valid(const char *table, const char *id_col, int id) {
    bool v = false;
    rows(table, id_col, id, [&](CScan *cs) { v = get_field_bool(cs, "VALID") != 0; });
    return v;
  }

  // A cached object head of a kind that has no opener here.
  ZMDBObj *cache_head(int id, int schema, const char *name, int type) {
    auto *o = (ZMDBObj *)mc_alloc0(cata_mem, sizeof(ZMDBObj));
    o->obj_id = id;
    o->db_id = kObjDb;
    o->schema_id = schema;
    o->name = mc_strdup(cata_mem, name);
    o->obj_type = type;
    cache_add_obj(kObjDb, schema, name, o);
    return o;
  }

 private:
  int32_t saved_[3];
};

}  // namespace obj_test
