/*
 * Applies one operation to each SYS_OBJECTS row of a schema or user. each_obj runs the scan and
 * hands the cursor to a callback, which reads the object's id and drops the object, changes its
 * owner, or sets the owner in the cached head alone.
 */
#include "catalog/obj/obj_sweep.h"

#include "base/err.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"

namespace {

constexpr int kInUse = 1114;

template <class Fn>
void each_obj(int db, const char *col, int key, Fn fn) {
  auto cs = cata_scan(db, SYSTAB_OBJECTS, col, key, false);
  if (!cs->begin()) return;
  while (cs->next()) fn(cs.get());
}

void drop_objs(int db, const char *col, int key) {
  // Nothing goes while one of the objects is in use here.
  const TabDdlIf &d = tab_ddl_if();
  // This pass has to finish before any drop: in a single pass, an object in use in third place
  // would be found after two were already gone.
  each_obj(db, col, key, [&](CScan *cs) {
    if (!d.using_table(db, get_field_i4(cs, "OBJ_ID"))) return;
    char *name = get_field_str(cs, "OBJ_NAME");
    std::string n = name ? name : "";
    // Freed before the raise, which does not come back here; n keeps the text for the message.
    cata_free_text(name);
    zm_raise(ERROR, kInUse, n.c_str());
  });
  each_obj(db, col, key, [&](CScan *cs) { drop_obj(db, get_field_i4(cs, "OBJ_ID")); });
}

}  // namespace

void drop_schema_objs(int db, int schema_id) { drop_objs(db, "SCHEMA_ID", schema_id); }

void drop_user_objs(int db, int user_id) { drop_objs(db, "USER_ID", user_id); }

void chg_schema_objs_owner(int db, int schema_id, int new_owner) {
  each_obj(db, "SCHEMA_ID", schema_id, [&](CScan *cs) { chg_obj_owner(db, get_field_i4(cs, "OBJ_ID"), new_owner); });
}

void chg_user_objs_owner(int db, int user_id, int new_owner) {
  each_obj(db, "USER_ID", user_id, [&](CScan *cs) { chg_obj_owner(db, get_field_i4(cs, "OBJ_ID"), new_owner); });
}

void on_chg_schema_objs_owner(int db, int schema_id, int new_owner) {
  each_obj(db, "SCHEMA_ID", schema_id, [&](CScan *cs) {
    if (auto *o = (ZMDBObj *)cache_get_obj(db, get_field_i4(cs, "OBJ_ID"))) o->user_id = new_owner;
  });
}
