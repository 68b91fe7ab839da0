// The table layer's doors filled from the catalog: object lookups over
// SYS_OBJECTS, the parts of an opening table that the catalog can answer
// today (constraints, row counts, repeat estimates), and the description of an open table the analyser reads.
// What belongs to layers not built keeps raising 245.
#include <cstring>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cons/cons_load.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/cata_rec.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_ddl_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/tab_syn.h"
#include "catalog/table/table.h"
#include "exec/ddl/ddl_doors.h"
#include "exec/ddl/hash_feed.h"
#include "net/dbc.h"
#include "exec/ddl/idx_build.h"
#include "server/boot.h"
#include "server/cmd_log.h"
#include "sql/ddl/cons_expr.h"
#include "server/tab_desc.h"

namespace {

using tab_rows::FieldText;

// One SYS_OBJECTS row into `out`, named by a copy of `name` in the
// statement's memory, which outlives every caller's use of it.
void read_obj_row(CScan *cs, const char *name, ObjInfo &out) {
  out.schema_id = (uint32_t)get_field_i4(cs, "SCHEMA_ID");
  out.user_id = (uint32_t)get_field_i4(cs, "USER_ID");
  out.obj_id = (uint32_t)get_field_i4(cs, "OBJ_ID");
  out.obj_name = name ? mc_strdup(curr_mem(), name) : nullptr;
  out.obj_type = get_field_i4(cs, "OBJ_TYPE");
  out.is_sys = get_field_bool(cs, "IS_SYS") != 0;
  out.stamp = 0;
}

Table *objects_table() {
  Table *t = sys_tables[SYSTAB_OBJECTS];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  return t;
}

// The object `obj` of `schema`: the cache, then SYS_OBJECTS (dropped rows
// skipped). `obj` must outlive the call: a cache hit answers with it.
bool obj_in_schema(int32_t db, int32_t schema, const char *obj, ObjInfo &out) {
  if (cache_get_obj_info(db, schema, obj, out) && out.obj_type != 0) return true;
  ZMVar key = text_key(obj);
  std::unique_ptr<CScan> cs(new CScan(db, objects_table(), "OBJ_NAME", &key, false));
  if (!cs->begin()) return false;
  while (cs->next()) {
    if (get_field_i4(cs.get(), "SCHEMA_ID") != schema || get_field_bool(cs.get(), "DROPED")) continue;
    FieldText found(get_field_str(cs.get(), "OBJ_NAME"));
    if (!cata_name_eq(found.c_str(), obj)) continue;
    read_obj_row(cs.get(), obj, out);
    return true;
  }
  return false;
}

// `name` is "object" (in the session's schema) or "schema.object"; a name
// no object has is followed through synonyms, at most SYNONYM_DEPTH deep.
bool obj_by_name(int32_t db, const char *name, ObjInfo &out) {
  const char *dot = strchr(name, '.');
  // A cache hit answers with this pointer as the name: it must outlive the call.
  const char *obj = mc_strdup(curr_mem(), dot ? dot + 1 : name);
  int32_t schema = curr_thd->schema_id;
  if (dot != nullptr) {
    std::string sname(name, (size_t)(dot - name));
    schema = get_schema_id(db, sname.c_str());
    if (schema < 1) return false;
  }
  for (int depth = 0;; ++depth) {
    if (obj_in_schema(db, schema, obj, out)) return true;
    int32_t ts = 0;
    std::string tn;
    if (depth == SYNONYM_DEPTH || !find_synonym(db, schema, obj, ts, tn)) return false;
    schema = ts;
    obj = mc_strdup(curr_mem(), tn.c_str());
  }
}

// Dropped objects are found by id too.
bool obj_by_id(int32_t db, int32_t id, ObjInfo &out) {
  if (cache_get_obj_info(db, id, out)) return true;
  ZMVar key = int_key(id);
  std::unique_ptr<CScan> cs(new CScan(db, objects_table(), "OBJ_ID", &key, false));
  if (!cs->begin() || !cs->next()) return false;
  FieldText name(get_field_str(cs.get(), "OBJ_NAME"));
  read_obj_row(cs.get(), name.p, out);
  return true;
}

void mark_parti_cols(TabDesc &d, int32_t n, const int32_t *cols) {
  for (int32_t i = 0; i < n; ++i)
    if (cols[i] >= 0 && cols[i] < d.col_num) d.cols[cols[i]].parti_key = 1;
}

}  // namespace

bool open_tab_desc(int32_t db, const char *name, int lock, int32_t wait, TabDesc &d) {
  Table *t = open_table(db, name, (LockT)lock, wait);
  if (t == nullptr) return false;
  // Row policies are a layer not built; a table that has one must not be
  // read unfiltered.
  if (t->vpd_policies != nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  MemCtx *mem = curr_mem();
  d = TabDesc{};
  d.handle = t;
  d.db_id = t->db_id;
  d.obj_id = t->obj_id;
  d.schema_id = t->schema_id;
  d.owner_id = t->user_id;
  d.name = t->name;
  d.org = t->table_type;
  d.sys_flag = t->is_sys;
  d.perm_bits = (int32_t)t->acl_mask;
  d.cs = (int32_t)t->charset_id;
  d.col_num = t->field_num;
  d.cols = (ColDesc *)mc_alloc0(mem, (uint32_t)(sizeof(ColDesc) * (size_t)(t->field_num + 1)));
  for (int32_t i = 0; i < t->field_num; ++i) {
    const FieldInfo &f = t->fields[i];
    // Serial columns draw from sequences, which are not reachable yet; a
    // column carrying one must not be read as plain.
    if (f.is_serial) zm_raise(ERROR, ERR_NO_SUPPORT);
    // A column whose old value a change must carry (keys, checks, foreign
    // keys) is read by DELETE and UPDATE like a partition key.
    d.cols[i] = ColDesc{f.name, f.type, f.scale, f.deleted, f.is_hide, f.not_null, (uint8_t)f.varying, f.indexed};
  }
  mark_parti_cols(d, t->parti_key_num, t->parti_keys);
  mark_parti_cols(d, t->subparti_key_num, t->subparti_keys);
  d.parti_num = t->parti_type != 0 ? t->parti_num : 0;
  d.parti_names = (const char **)t->parti_names;
  d.subparti_num = t->subparti_type != 0 ? t->subparti_num : 0;
  d.subparti_names = (const char **)t->subparti_names;
  d.rows = t->row_num;
  d.temp_kind = t->temp_type;
  d.kind = t->is_sys ? 2 : 0;
  return true;
}

void fill_catalog_doors() {
  TabOpenIf o{};
  o.obj_info_by_name = obj_by_name;
  o.obj_info_by_id = obj_by_id;
  o.load_constraints = load_constraints;  // catalog/cons
  o.table_row_num = get_table_row_num;
  o.compute_field_repeat = compute_field_repeat;
  set_tab_open_if(o);
  fill_cons_expr_doors();
  fill_parti_doors();
  install_tab_ddl_rows();
  install_idx_builder();
  install_hash_row_source();
  // Temporary tables need temporary space: the session user's limit.
  DdlDoors dd{};
  dd.temp_space_quota = []() -> int {
    DBC *s = curr_thd ? curr_thd->dbc : nullptr;
    return s ? s->quota.limit[QUOTA_TEMP_SPACE] : -1;
  };
  dd.log_ddl = [](const char *text) {
    DBC *s = curr_thd ? curr_thd->dbc : nullptr;
    reg_command_log(s, text, (int)strlen(text));
  };
  set_ddl_doors(dd);
  // DROP SCHEMA: its owner or a holder of the drop right; dropping the
  // objects inside is a sweep of every kind's drop, not built, so only an
  // empty schema goes.
  SchemaIf sch{};
  sch.check_drop_auth = [](int db, int user, int, int owner) {
    return user == owner || sys_check_auth(db, user, 0, 0, 0, AK_SCHEMA, AA_DROP);
  };
  sch.drop_schema_objs = [](int db, int schema) {
    auto cs = tab_rows::scan(db, "SYS_OBJECTS", "SCHEMA_ID", schema, false);
    if (!cs->begin()) return;
    while (cs->next())
      if (get_field_i4(cs.get(), "SCHEMA_ID") == schema && !get_field_bool(cs.get(), "DROPED"))
        zm_raise(ERROR, ERR_NO_SUPPORT);
  };
  set_schema_if(sch);
  // No table is registered for automatic analysis until the statistics
  // layer exists: a dropped table has nothing to leave.
  TabDdlIf d = tab_ddl_if();
  d.unreg_statis = [](int32_t, int32_t) {};
  d.forget_key_constraint = forget_key_constraint;
  // A table moving into the recycle bin loses its foreign keys: the rows,
  // and the descriptors its parents keep of them here and on the other
  // nodes (notice 27 with the child's id).
  d.remove_fk_constraints = [](int32_t db, int32_t id) {
    for (int32_t parent : tab_remove_fk_rows(db, id)) {
      if (auto *p = (Table *)cache_get_obj(db, parent); p != nullptr && p->obj_type == OBJ_TYPE_TABLE)
        remove_fkey_cons(p, id);
      ddl_notify(db, parent, 27, id, nullptr);
    }
  };
  set_tab_ddl_if(d);
}
