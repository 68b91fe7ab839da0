#include "stmt/ddl/ddl_drop.h"

#include <strings.h>

#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/label_policy.h"
#include "catalog/auth/role_grant.h"
#include "catalog/auth/user_admin.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/job/job_rows.h"
#include "catalog/programs/pack_drop.h"
#include "catalog/programs/proc_drop.h"
#include "catalog/programs/udt_drop.h"
#include "catalog/seq/seq.h"
#include "catalog/syn/synonym.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/db_online.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/tab_remote.h"
#include "catalog/view/view_rows.h"
#include "exec/settings/sys_setting.h"
#include "stmt/ddl/ddl_trig.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int KIND_DATABASE = 1, KIND_TABLESPACE = 2, KIND_SCHEMA = 3, KIND_TABLE = 4, KIND_SEQUENCE = 5,
              KIND_TRIGGER = 10,
              KIND_VIEW = 6, KIND_PROCEDURE = 7, KIND_INDEX = 8, KIND_TYPE = 11, KIND_USER = 12, KIND_ROLE = 13, KIND_LINK = 14, KIND_SYNONYM = 15,
              KIND_PUBLIC_SYNONYM = 16, KIND_POLICY = 20, KIND_PACKAGE = 22, KIND_CONTEXT = 24;
// Audit classes and object kinds of the drops built here.
constexpr int DROP_AUDIT_DATABASE = 2, DROP_AUDIT_USER = 3, DROP_AUDIT_ROLE = 4, DROP_AUDIT_SCHEMA = 5,
              DROP_AUDIT_VIEW = 7, DROP_AUDIT_INDEX = 8, DROP_AUDIT_PROCEDURE = 9, DROP_AUDIT_SEQUENCE = 11, DROP_AUDIT_LINK = 28, DROP_AUDIT_SYNONYM = 29,
              DROP_AUDIT_POLICY = 22, DROP_AUDIT_PACKAGE = 26, DROP_AUDIT_TYPE = 27;
constexpr int OK_DATABASE = 1, OK_SCHEMA = 4, OK_TABLE = 5, OK_PROCEDURE = 7, OK_SEQUENCE = 8, OK_VIEW = 9, OK_INDEX = 10, OK_LINK = 12,
              OK_SYNONYM = 15, OK_USER = 16, OK_ROLE = 17, OK_PACKAGE = 18, OK_TYPE = 19, OK_POLICY = 23;
// The modify log's item kind of a dropped database.
constexpr int MODI_DROP_DATABASE = 17;

// Rights of this statement are tested at database level.
bool may(DdlFrame &f, int kind, int action) {
  return sys_check_auth(f.db(), f.user(), 0, 0, 0, (int8_t)kind, action);
}

// True when a live (not dropped) object is registered in the schema.
bool schema_has_objects(int32_t db, int32_t schema) {
  auto cs = tab_rows::scan(db, "SYS_OBJECTS", "SCHEMA_ID", schema, false);
  if (!cs->begin()) return false;
  while (cs->next())
    if (get_field_i4(cs.get(), "SCHEMA_ID") == schema && !get_field_bool(cs.get(), "DROPED")) return true;
  return false;
}

void drop_schema_stmt(DropStmt *stmt) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(DROP_AUDIT_SCHEMA, 0, 0, stmt->name, OK_SCHEMA, ACT_DROP);
  int32_t id = get_schema_id(frame.db(), stmt->name);
  if (id > 0 && get_schema_owner(frame.db(), id) == id) zm_raise(ERROR, ERR_DROP_DEF_SCHEMA, stmt->name);
  // Without CASCADE a schema that still holds objects stays.
  if (id > 0 && stmt->behavior == 0 && schema_has_objects(frame.db(), id)) zm_raise(ERROR, ERR_DEPEND_SCHEMA);
  drop_schema(frame.db(), stmt->name, stmt->behavior != 0 ? 1 : 0);
  frame.finish();
}

void drop_user_stmt(DropStmt *stmt) {
  DdlFrame frame;
  glock(ddl_user_lock_id(frame.db()), LOCK_X, -1);
  frame.audit(DROP_AUDIT_USER, 0, 0, stmt->name, OK_USER, ACT_DROP);
  if (!may(frame, OK_USER, ACT_DROP)) zm_raise(ERROR, ERR_NO_AUTH);
  // The session's own user, by id: the name rule of the catalog decides.
  if (get_user_id(frame.db(), stmt->name) == frame.user()) zm_raise(ERROR, ERR_DROP_SELF, stmt->name);
  sys_drop_user(frame.db(), stmt->name, false, stmt->behavior != 0);
  frame.finish();
}

void drop_role_stmt(DropStmt *stmt) {
  DdlFrame frame;
  glock(ddl_user_lock_id(frame.db()), LOCK_X, -1);
  frame.audit(DROP_AUDIT_ROLE, 0, 0, stmt->name, OK_ROLE, ACT_DROP);
  if (!may(frame, OK_ROLE, ACT_DROP)) zm_raise(ERROR, ERR_NO_AUTH);
  sys_drop_role(frame.db(), stmt->name);
  frame.finish();
}

// The sequence layer's drop checks the right, the system mark (880) and
// every dependant (889). It has no form in which only depending tables
// refuse, so CASCADE refuses as RESTRICT does rather than drop a sequence
// a view or program still uses.
void drop_sequence_stmt(DropStmt *stmt) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(DROP_AUDIT_SEQUENCE, 0, 0, stmt->name, OK_SEQUENCE, ACT_DROP);
  drop_sequence(frame.db(), stmt->name, 0);
  frame.finish();
}

void drop_view_stmt(DropStmt *stmt) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(DROP_AUDIT_VIEW, 0, 0, stmt->name, OK_VIEW, ACT_DROP);
  drop_view(frame.db(), stmt->name, stmt->behavior != 0 ? 1 : 0, curr_thd->stmt_text);
  frame.finish();
}

// DROP PROCEDURE, PACKAGE and TYPE: one frame, audit and call shape.
void drop_program_stmt(DropStmt *stmt, int audit_kind, int obj_kind,
                       void (*drop)(int, const char *, int, bool, const char *)) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(audit_kind, 0, 0, stmt->name, obj_kind, ACT_DROP);
  drop(frame.db(), stmt->name, stmt->behavior != 0 ? 1 : 0, g_sys_maint_mode.load(std::memory_order_relaxed),
       curr_thd->stmt_text);
  frame.finish();
}

void drop_procedure_stmt(DropStmt *stmt) {
  drop_program_stmt(stmt, DROP_AUDIT_PROCEDURE, OK_PROCEDURE, drop_procedure);
}

void drop_package_stmt(DropStmt *stmt) { drop_program_stmt(stmt, DROP_AUDIT_PACKAGE, OK_PACKAGE, drop_package); }

void drop_type_stmt(DropStmt *stmt) { drop_program_stmt(stmt, DROP_AUDIT_TYPE, OK_TYPE, drop_udt); }

void drop_synonym_stmt(DropStmt *stmt, bool is_public) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(DROP_AUDIT_SYNONYM, 0, 0, stmt->name, OK_SYNONYM, ACT_DROP);
  drop_synonym(frame.db(), stmt->name, is_public);
  frame.finish();
}

// Links record no owner: dropping one takes the DROP right on links (the
// right to create links does not reach other users' links).
void drop_link_stmt(DropStmt *stmt) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(DROP_AUDIT_LINK, 0, 0, stmt->name, OK_LINK, ACT_DROP);
  if (!may(frame, OK_LINK, ACT_DROP)) zm_raise(ERROR, ERR_NO_AUTH);
  drop_db_link(frame.db(), stmt->name);
  frame.finish();
}

// DROP POLICY: the policy layer checks the security officer's right (168)
// and that no user or table is bound to the policy (302).
void drop_policy_stmt(DropStmt *stmt) {
  DdlFrame frame;
  frame.lock_catalog();
  frame.audit(DROP_AUDIT_POLICY, 0, 0, stmt->name, OK_POLICY, ACT_DROP);
  drop_policy(frame.db(), stmt->name);
  frame.finish();
}

// DROP DATABASE runs its whole sequence here, under the creation lock for
// the run and the database's security-definition and catalog locks from
// the lookup until its rows are gone.
void drop_database_stmt(DropStmt *stmt) {
  DdlFrame frame;
  glock(DDL_DB_CREATE_LOCK_ID, LOCK_X, -1);
  frame.audit(DROP_AUDIT_DATABASE, 0, 0, stmt->name, OK_DATABASE, ACT_DROP);
  if (strcasecmp(stmt->name, "SYSTEM") == 0) zm_raise(ERROR, ERR_DROP_SYS_DB);
  if (frame.db() != 1) zm_raise(ERROR, ERR_NEED_SYS_DB);
  DBInfo info;
  if (!get_db_info(stmt->name, info) || info.db_id < 1) zm_raise(ERROR, ERR_DB_NO_EXIST, stmt->name);
  const int32_t id = info.db_id;
  if (glock(ddl_secdef_lock_id(id), LOCK_X, ddl_timeout) == 0) zm_raise(ERROR, 874);
  if (glock(db_ddl_lock_id(id), LOCK_X, ddl_timeout) == 0) zm_raise(ERROR, 874);
  if (!sys_check_auth(1, frame.user(), 0, 0, 0, OK_DATABASE, ACT_DROP)) zm_raise(ERROR, ERR_NO_AUTH);
  // Read before the drop takes the database's cache entry away.
  const bool captured = cache_get_db_reg_modify(id);
  set_all_job_disable(id);
  // Taking it offline closes its sessions, those that came in meanwhile
  // included.
  set_database_online(stmt->name, false);
  if (!drop_database(id)) zm_raise(ERROR, ERR_DROP_DB, stmt->name);
  if (captured) tab_ddl_if().modi_send_ddl(MODI_DROP_DATABASE, id, 0, OK_DATABASE, id, curr_thd->stmt_text);
  gunlock(db_ddl_lock_id(id), LOCK_X);
  gunlock(ddl_secdef_lock_id(id), LOCK_X);
  frame.finish();
}

}  // namespace

void ddl_drop_obj(DropStmt *stmt) {
  switch (stmt->obj_type) {
    case KIND_TABLESPACE:
      // Dropping a tablespace is not built: the space stays, and saying so
      // beats a success that removed nothing.
      zm_raise(ERROR, ERR_NO_SUPPORT);
      return;
    case KIND_CONTEXT:
      return;
    case KIND_TABLE: {
      DdlFrame frame;
      frame.audit(AUDIT_TABLE, 0, 0, stmt->name, OK_TABLE, ACT_DROP);
      drop_table(frame.db(), stmt->name, stmt->behavior != 0, stmt->if_exists);
      frame.finish();
      return;
    }
    case KIND_INDEX: {
      DdlFrame frame;
      frame.audit(DROP_AUDIT_INDEX, 0, 0, stmt->name, OK_INDEX, ACT_DROP);
      drop_index(frame.db(), stmt->name);
      frame.finish();
      return;
    }
    case KIND_SCHEMA:
      drop_schema_stmt(stmt);
      return;
    case KIND_USER:
      drop_user_stmt(stmt);
      return;
    case KIND_ROLE:
      drop_role_stmt(stmt);
      return;
    case KIND_LINK:
      drop_link_stmt(stmt);
      return;
    case KIND_DATABASE:
      drop_database_stmt(stmt);
      return;
    case KIND_SEQUENCE:
      drop_sequence_stmt(stmt);
      return;
    case KIND_VIEW:
      drop_view_stmt(stmt);
      return;
    case KIND_PROCEDURE:
      drop_procedure_stmt(stmt);
      return;
    case KIND_PACKAGE:
      drop_package_stmt(stmt);
      return;
    case KIND_TYPE:
      drop_type_stmt(stmt);
      return;
    case KIND_POLICY:
      drop_policy_stmt(stmt);
      return;
    case KIND_SYNONYM:
    case KIND_PUBLIC_SYNONYM:
      drop_synonym_stmt(stmt, stmt->obj_type == KIND_PUBLIC_SYNONYM);
      return;
    case KIND_TRIGGER:
      drop_trigger_stmt(stmt);
      return;
    default:
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
}
