/*
 * Writes, finds, flags and removes SYS_OBJECTS rows and answers lookups by name or id. The
 * get_obj_info lookups ask the cache first and scan the table only on a miss; the one by name then
 * goes on to synonyms when neither knows the name. Row changes other than the insert find their
 * row by OBJ_ID, while change_obj_name leaves the rows alone and alters only the cached object.
 * Scans and record cells are released when their owners go out of scope.
 */
#include "catalog/obj/obj_reg.h"

#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/syn/synonym.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/table/table.h"

namespace {

std::unique_ptr<CScan> objects_by_id(int db, int obj_id, bool modify) {
  return cata_scan(db, SYSTAB_OBJECTS, "OBJ_ID", obj_id, modify);
}

// Counts as a hit only with a nonzero type. On a miss, whatever the cache wrote into out is wiped,
// so no half-filled answer reaches the caller.
bool cached(int db, int schema, const char *name, ObjInfo &out) {
  out = ObjInfo{};
  if (cache_get_obj_info(db, schema, name, out) && out.obj_type != 0) return true;
  out = ObjInfo{};
  return false;
}

}  // namespace

void reg_obj_info(int db, int user, int schema, int obj_id, const char *name, int type, bool is_sys) {
  Table *t = open_sys_table(SYSTAB_OBJECTS);
  CataRec cr(t);
  Record *rec = cr.p();
  set_field_oid(rec, t, "DB_ID", (uint32_t)db);
  set_field_oid(rec, t, "USER_ID", (uint32_t)user);
  set_field_oid(rec, t, "SCHEMA_ID", (uint32_t)schema);
  set_field_oid(rec, t, "OBJ_ID", (uint32_t)obj_id);
  set_field_str(rec, t, "OBJ_NAME", name);
  set_field_i4(rec, t, "OBJ_TYPE", type);
  set_field_bool(rec, t, "DROPED", 0);
  set_field_bool(rec, t, "IS_SYS", is_sys ? 1 : 0);
  ROWID rid{};
  insert_table_row(t, rec, &rid, 0);
}

ObjInfo load_obj_info(int db, int schema, const char *name) {
  ObjInfo out{};
  if (name == nullptr) return out;
  ZMVar kn = text_key(name), ks = int_key(schema), kd = bool_key(false);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_OBJECTS), "OBJ_NAME", &kn, false));
  cs->add_key("SCHEMA_ID", &ks);
  // Without this key a row marked DROPED could answer for its name.
  cs->add_key("DROPED", &kd);
  if (!cs->begin() || !cs->next()) return out;
  out.obj_id = get_field_oid(cs.get(), "OBJ_ID");
  out.obj_type = get_field_i4(cs.get(), "OBJ_TYPE");
  out.user_id = get_field_oid(cs.get(), "USER_ID");
  out.schema_id = get_field_oid(cs.get(), "SCHEMA_ID");
  // The text asked for is copied, not the row's own, so the caller may free name afterwards;
  // get_obj_info relies on this when it frees target.
  out.obj_name = mc_strdup(curr_mem(), name);
  out.is_sys = get_field_bool(cs.get(), "IS_SYS") != 0;
  return out;
}

ObjInfo get_obj_info(int db, int schema, const char *name) {
  ObjInfo out{};
  if (name == nullptr) return out;
  int syn_schema = schema < 0 ? 0 : schema;
  int search = schema;
  if (const char *dot = strchr(name, '.')) {
    size_t qlen = (size_t)(dot - name);
    if (qlen > (size_t)OBJ_QUALIFIER_MAX) return out;
    char qual[OBJ_QUALIFIER_MAX + 1];
    memcpy(qual, name, qlen);
    qual[qlen] = 0;
    int sid = get_schema_id(db, qual);
    if (sid == 0) return out;
    // Only the first dot splits the name: a.b.c is looked up as b.c in schema a.
    name = dot + 1;
    syn_schema = search = sid;
    if (cached(db, sid, name, out)) return out;
  } else if (schema <= 0) {
    search = curr_thd ? curr_thd->schema_id : 0;
    if (cached(db, search, name, out)) return out;
  } else if (cached(db, schema, name, out)) {
    return out;
  }
  out = load_obj_info(db, search, name);
  if (out.obj_type != 0) return out;

  char *target = get_synonym(db, syn_schema, name, syn_schema);
  if (target == nullptr) return out;
  for (int i = 0; i < 10; ++i) {
    // Passed to get_synonym to receive the schema of the next target, so that each hop searches
    // from the schema the previous one led to. It is kept apart from syn_schema until the hop is
    // known to have found something.
    int next_schema = syn_schema;
    char *next = get_synonym(db, syn_schema, target, next_schema);
    if (next == nullptr) break;
    cata_free_text(target);
    target = next;
    syn_schema = next_schema;
  }
  // The answer names the target: the text stays in the caller's memory.
  if (cached(db, syn_schema, target, out)) return out;
  out = load_obj_info(db, syn_schema, target);
  cata_free_text(target);
  return out;
}

ObjInfo get_obj_info(int db, int obj_id) {
  ObjInfo out{};
  if (cache_get_obj_info(db, obj_id, out)) return out;
  out = ObjInfo{};
  auto cs = objects_by_id(db, obj_id, false);
  if (!cs->begin() || !cs->next()) return out;
  out.schema_id = get_field_oid(cs.get(), "SCHEMA_ID");
  out.user_id = get_field_oid(cs.get(), "USER_ID");
  out.obj_id = get_field_oid(cs.get(), "OBJ_ID");
  out.obj_type = get_field_i4(cs.get(), "OBJ_TYPE");
  out.obj_name = get_field_str(cs.get(), "OBJ_NAME");
  out.is_sys = get_field_bool(cs.get(), "IS_SYS") != 0;
  return out;
}

void delete_obj_info(int db, int obj_id) {
  auto cs = objects_by_id(db, obj_id, true);
  if (cs->begin() && cs->next()) cs->remove();
}

void set_obj_droped(int db, int obj_id, bool dropped) {
  auto cs = objects_by_id(db, obj_id, true);
  if (!cs->begin() || !cs->next()) return;
  Table *t = cs->table();
  CataRec cr(t);
  Record *rec = cr.p();
  // Only this cell is assigned. Passing false lets load_obj_info find the row by name again.
  set_field_bool(rec, t, "DROPED", dropped ? 1 : 0);
  cs->update(rec);
}

char *get_obj_name(int db, int obj_id) {
  int schema = 0;
  char *obj = nullptr;
  ObjInfo oi{};
  if (cache_get_obj_info(db, obj_id, oi)) {
    schema = (int)oi.schema_id;
    obj = (char *)oi.obj_name;
  } else {
    auto cs = objects_by_id(db, obj_id, false);
    if (!cs->begin() || !cs->next()) return nullptr;
    schema = get_field_i4(cs.get(), "SCHEMA_ID");
    obj = get_field_str(cs.get(), "OBJ_NAME");
  }
  char *sname = get_schema_name(db, schema);
  size_t ls = sname ? strlen(sname) : 0, lo = obj ? strlen(obj) : 0;
  // The two extra bytes hold the dot and the terminator: app and orders need 3 + 6 + 2 = 11, with
  // the dot at index 3 and the zero at 10. If the schema yields no name, the text starts with the
  // dot.
  char *out = (char *)mc_alloc(curr_mem(), (uint32_t)(ls + lo + 2));
  if (ls) memcpy(out, sname, ls);
  out[ls] = '.';
  if (lo) memcpy(out + ls + 1, obj, lo);
  out[ls + lo + 1] = 0;
  cata_free_text(sname);
  cata_free_text(obj);
  return out;
}

void change_obj_name(ZMDBObj *obj, const char *new_name) {
  // The cache is re-keyed first, because the call needs the old name and the next line frees it.
  cache_adj_obj(obj->db_id, obj->schema_id, obj->name, new_name);
  cata_free_text(obj->name);
  obj->name = nullptr;
  if (new_name == nullptr) return;
  // The choice matters only for the new text: cata_free_text finds a block's context from its
  // header, so the old name could be freed above whichever context it came from.
  bool own_mem = (obj->obj_type == OBJ_TYPE_TABLE || obj->obj_type == OBJT_VIEW) && obj->mem != nullptr;
  obj->name = mc_strdup(own_mem ? obj->mem : cata_mem, new_name);
}
