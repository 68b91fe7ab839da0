/*
 * Empties a table after deciding which kind the name refers to. A session's temporary instance is
 * tried first, then the catalog table, where a global temporary one ends the statement with
 * nothing to do. An ordinary table is opened under an exclusive lock and must pass the right,
 * system-table and foreign-key checks before truncate_table runs. The modify log is written last.
 */
#include "stmt/ddl/ddl_trunc.h"

#include <strings.h>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_trunc.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"

namespace {

constexpr int MODI_TRUNCATE = 13;
// A session's own temporary table: emptied in place; 1116 while a
// statement of the session uses it.
void truncate_temp(Table *tmp, const char *name) {
  if (tmp->use_count >= 1) zm_raise(ERROR, 1116, name);
  truncate_table(tmp, false);
  tmp->row_num = 0;
}

// Reads the type from the catalog row, so the table need not be opened; 0 when the row is missing.
int32_t temp_type_of(int32_t db, int32_t table_id) {
  auto cs = tab_rows::scan(db, "SYS_TABLES", "TABLE_ID", table_id, false);
  if (!cs->begin() || !cs->next()) return 0;
  return get_field_i4(cs.get(), "TEMP_TYPE");
}

}  // namespace

bool ddl_table_referenced(int32_t db, int32_t table_id) {
  auto cs = tab_rows::scan(db, "SYS_CONSTRAINTS", "REF_TABLE_ID", table_id, false);
  if (!cs->begin()) return false;
  while (cs->next()) {
    // A key from the table to itself does not count, because its child rows are emptied together
    // with their parents.
    if (get_field_i4(cs.get(), "TABLE_ID") == table_id) continue;
    tab_rows::FieldText type(get_field_str(cs.get(), "CONS_TYPE"));
    if ((type.c_str()[0] == 'F' || type.c_str()[0] == 'f') && get_field_bool(cs.get(), "ENABLE")) return true;
  }
  return false;
}

void ddl_truncate_table(TruncateStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *name = stmt->rel_name;
  int wait = ddl_lock_wait(stmt->wait);
  const TabOpenIf &o = tab_open_if();
  ObjInfo oi{};
  // A name that belongs to another kind of object counts as not found.
  bool found = o.obj_info_by_name(db, name, oi) && oi.obj_type == OBJ_TYPE_TABLE;
  // Audited before the not-found error can be raised, with zero for the ids when there is no such
  // table.
  frame.audit(AUDIT_TABLE, found ? (int32_t)oi.schema_id : 0, found ? (int32_t)oi.obj_id : 0, name, OBJ_TYPE_TABLE,
              ACT_TRUNCATE);
  if (Table *tmp = o.temp_by_name(db, curr_thd->schema_id, name, 0)) {
    if (!found && tmp->temp_type == TEMP_GLOBAL) {
      // The session's instance outlived its catalog table.
      close_table(tmp, false);
      zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
    }
    truncate_temp(tmp, name);
    frame.finish();
    return;
  }
  if (!found) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  int32_t id = (int32_t)oi.obj_id;
  // A global temporary table's rows live only in the sessions' instances.
  if (temp_type_of(db, id) == TEMP_GLOBAL) {
    frame.finish();
    return;
  }
  // Looks for uses of the table by id before open_table asks for the exclusive lock.
  if (tab_ddl_if().using_table(db, id)) zm_raise(ERROR, 1116, name);
  Table *tab = open_table(db, name, LOCK_X, wait);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  // Truncating needs the DROP right on the table. It is checked here because the owner and schema
  // come from the opened table.
  frame.check_right(id, tab->schema_id, tab->user_id, OBJ_TYPE_TABLE, ACT_DROP);
  // SYS_AUDIT_RESULTS is the one system table that may be emptied, and only by the user whose id
  // equals the table's schema id and who also holds the audit right.
  if (tab->is_sys) {
    bool audit_results = strcasecmp(tab->name, "SYS_AUDIT_RESULTS") == 0;
    if (!audit_results || frame.user() != tab->schema_id) zm_raise(ERROR, ERR_MODI_SYS_TAB, name);
    if (!sys_check_auth(db, frame.user(), 0, 0, 0, 0, ACT_AUDIT)) zm_raise(ERROR, ERR_NO_AUTH);
  }
  // The last check before the rows go, made with the table already locked.
  if (ddl_table_referenced(db, id)) zm_raise(ERROR, 365);
  truncate_table(tab, false);
  // With change capture off the modify log takes nothing.
  if (tab->reg_modify != 0) {
    const char *text = curr_thd->stmt_text ? curr_thd->stmt_text : "";
    tab_ddl_if().modi_send_ddl(MODI_TRUNCATE, db, tab->schema_id, OBJ_TYPE_TABLE, id, text);
  }
  frame.finish();
}
