/*
 * Answers part of the table DDL calls by reading and deleting system catalog rows. The functions
 * scan one table by key, with the scan's last argument true where rows are removed, and treat a
 * failed begin as no rows. Where a row found belongs to another layer, they raise ERR_NO_SUPPORT
 * instead of deleting it. install_tab_ddl_rows puts six entries into the shared function table.
 */
#include "catalog/table/tab_ddl_rows.h"

#include "catalog/auth/audit.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/programs/trig_rows.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "storage/txn/lock.h"

#include <algorithm>

using namespace tab_rows;

namespace {

void delete_rows(int32_t db, const char *table, const char *col, int32_t key) {
  auto cs = scan(db, table, col, key, true);
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

bool any_row(int32_t db, const char *table, const char *col, int32_t key) {
  auto cs = scan(db, table, col, key, false);
  return cs->begin() && cs->next();
}

}  // namespace

bool tab_using_table(int32_t db, int32_t table_id) {
  return trans_holds_lock(tab_lock_id(db, table_id) | LOCK_GLOBAL_BIT);
}

// Foreign keys and checks have no loaded records while their layer is
// missing: the rows are all there is.
void tab_remove_constraints(int32_t db, int32_t table_id) {
  // A foreign key of another table pointing here would be left dangling.
  auto cs = scan(db, "SYS_CONSTRAINTS", "REF_TABLE_ID", table_id, false);
  // Checked before anything is deleted. For table 50, a row with TABLE_ID 50 is its own key on
  // itself and passes, while one with TABLE_ID 61 stops the call.
  if (cs->begin())
    while (cs->next())
      if (get_field_i4(cs.get(), "TABLE_ID") != table_id) zm_raise(ERROR, ERR_NO_SUPPORT);
  delete_rows(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id);
}

std::vector<int32_t> tab_remove_fk_rows(int32_t db, int32_t table_id) {
  std::vector<int32_t> parents;
  auto cs = scan(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id, true);
  if (!cs->begin()) return parents;
  while (cs->next()) {
    FieldText type(get_field_str(cs.get(), "CONS_TYPE"));
    if (type.c_str()[0] != 'F' && type.c_str()[0] != 'f') continue;
    // Read before the row is removed. Keys referring to tables 40, 40 and 41 give the list 40, 41,
    // in the order first met.
    int32_t ref = get_field_i4(cs.get(), "REF_TABLE_ID");
    cs->remove();
    if (std::find(parents.begin(), parents.end(), ref) == parents.end()) parents.push_back(ref);
  }
  return parents;
}

bool tab_have_fk_depend(Table *tab, Index *idx) {
  // A foreign key can only refer to unique or primary key columns, so other indexes need no scan.
  if (!idx->is_unique && !idx->is_primary) return false;
  auto cs = scan(tab->db_id, "SYS_CONSTRAINTS", "REF_TABLE_ID", tab->obj_id, false);
  if (!cs->begin()) return false;
  while (cs->next()) {
    FieldText type(get_field_str(cs.get(), "CONS_TYPE"));
    if (type.c_str()[0] == 'F' || type.c_str()[0] == 'f') return true;
  }
  return false;
}

// OBJ_ID1 is the object that depends and OBJ_ID2 the one depended on: this clears what the object
// itself relies on, the next function what relies on it.
void tab_remove_depend(int32_t db, int32_t obj_id) { delete_rows(db, "SYS_DEPENDS", "OBJ_ID1", obj_id); }

void tab_remove_depended(int32_t db, int32_t obj_id) { delete_rows(db, "SYS_DEPENDS", "OBJ_ID2", obj_id); }

// Dependants are views and stored programs, whose layer invalidates them.
void tab_invalidate_depend_objs(int32_t db, int32_t obj_id, int, int) {
  if (any_row(db, "SYS_DEPENDS", "OBJ_ID2", obj_id)) zm_raise(ERROR, ERR_NO_SUPPORT);
}

void tab_delete_obj_info(int32_t db, int32_t obj_id) { delete_rows(db, "SYS_OBJECTS", "OBJ_ID", obj_id); }

void tab_drop_synonym_of(int32_t db, int32_t schema_id, const char *name) {
  ZMVar ks = int_key(schema_id), kn = text_key(name ? name : "");
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_SYNONYMS"), "TARG_SCHE_ID", &ks, false));
  // The second key narrows the scan to synonyms of this very name in the schema; a single match is
  // enough to refuse.
  cs->add_key("TARG_NAME", &kn);
  if (cs->begin() && cs->next()) zm_raise(ERROR, ERR_NO_SUPPORT);
}

void tab_delete_trig_defines(int32_t db, int32_t table_id) { delete_trig_defines(db, table_id); }

void tab_remove_acls(int32_t db, int32_t obj_id, int obj_type) {
  ZMVar ko = int_key(obj_id), kt = int_key(obj_type);
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_ACLS"), "OBJECT_ID", &ko, true));
  cs->add_key("OBJECT_TYPE", &kt);
  if (!cs->begin()) return;
  while (cs->next()) {
    // The grantee is needed after the row is gone, to take all 64 right bits out of the cache;
    // otherwise the cached rights would outlive the privilege row.
    int32_t grantee = get_field_i4(cs.get(), "GRANTEE_ID");
    cs->remove();
    cache_revoke_auth(db, grantee, obj_id, (int8_t)obj_type, ~0ull);
  }
}

void install_tab_ddl_rows() {
  // Starts from a copy of the current table, so that entries set by other installers survive when
  // the whole table is written back.
  TabDdlIf f = tab_ddl_if();
  f.using_table = tab_using_table;
  f.have_fk_depend = tab_have_fk_depend;
  f.delete_obj_info = tab_delete_obj_info;
  f.del_obj_audits = [](int32_t db, int32_t obj) { del_obj_audits(db, obj); };
  f.delete_trig_defines = tab_delete_trig_defines;
  f.remove_acls = tab_remove_acls;
  set_tab_ddl_if(f);
}
