/*
 * Runs schema creation and alteration, each inside a DdlFrame that supplies the database and user
 * and ends with finish() on the successful path. Names are resolved and rights checked before a
 * catalog row is written; a failed check leaves through zm_raise and never reaches finish(). An
 * alteration then keeps a fixed order: row, abort callback, cache, notice, modify log.
 * ddl_make_schema_row stands apart: it runs inside another statement's frame and opens none of its
 * own.
 */
#include "stmt/ddl/ddl_schema.h"

#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_sweep.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/admin_codes.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int SCHEMA_NOTICE_CHANGED = 8;

// True as soon as one row of `table` has `name` in `col`. The scan is opened for reading only, so
// the row it finds is not to be updated through it.
bool name_in(int32_t db, const char *table, const char *col, const char *name) {
  ZMVar k = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, tab_rows::sys_tab(table), col, &k, false));
  return cs->begin() && cs->next();
}

// The record is allocated from the transaction's memory and not on the stack, because the callback
// may read it long after the statement's function has returned. Without a current transaction
// nothing is registered.
void reg_alter_undo(int32_t db, int32_t schema) {
  TransCtl *tr = curr_thd && curr_thd->sto ? curr_thd->sto->curr_trans : nullptr;
  if (tr == nullptr) return;
  auto *u = (SchemaAltUndo *)mc_alloc(&tr->mem, sizeof(SchemaAltUndo));
  u->db_id = db;
  u->schema_id = schema;
  on_trans_abort(undo_alt_cache_sche_name, u);
}

// One registration is enough: the item is skipped only when neither the database nor this schema
// is registered for the modify log.
void schema_modify_log(int kind, int32_t db, int32_t schema_id, const char *text) {
  if (!cache_get_db_reg_modify(db) && !cache_get_schema_reg_modify(db, schema_id)) return;
  tab_ddl_if().modi_send_ddl(kind, db, 0, ADM_KIND_SCHEMA, schema_id, text);
}

// Rewrites USER_ID in the schema's own row; the objects inside follow separately through
// chg_schema_objs_owner. A missing row is passed over without an error.
void schema_owner_row(int32_t db, int32_t schema, int32_t owner) {
  auto cs = tab_rows::scan(db, "SYS_SCHEMAS", "SCHEMA_ID", schema, true);
  if (!cs->begin() || !cs->next()) return;
  tab_rows::RowRec r(cs->table());
  set_field_i4(&r.rec, cs->table(), "USER_ID", owner);
  cs->update(&r.rec);
}

}  // namespace

// Abort callbacks run before the rollback undoes the rows: a reload here
// would read the changed row back into the cache. The entry only goes;
// the next lookup loads the restored row.
void undo_alt_cache_sche_name(void *data, bool) {
  auto *u = (SchemaAltUndo *)data;
  cache_del_schema(u->db_id, u->schema_id);
}

void ddl_cre_schema(CreateSchemaStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  frame.audit(ADM_AUDIT_SCHEMA, 0, 0, stmt->schema, ADM_KIND_SCHEMA, ADM_ACT_CREATE);
  int32_t owner = frame.user();
  // Without AUTHORIZATION the new schema belongs to the user running the statement.
  if (stmt->owner) {
    owner = get_user_id(db, stmt->owner);
    if (owner == 0) zm_raise(ERROR, ERR_USER_NO_EXIST, stmt->owner);
  }
  frame.check_right(0, 0, 0, ADM_KIND_SCHEMA, ADM_ACT_CREATE);
  // User names count as taken because a user's default schema may not have its row yet. With a
  // user BOB, CREATE SCHEMA BOB raises 461 even while SYS_SCHEMAS has no BOB.
  if (name_in(db, "SYS_SCHEMAS", "SCHEMA_NAME", stmt->schema) || name_in(db, "SYS_USERS", "USER_NAME", stmt->schema))
    zm_raise(ERROR, 461, stmt->schema);
  int32_t id = create_schema(db, stmt->schema, owner, false, false, stmt->x_text);
  schema_modify_log(ADM_MODI_CREATE, db, id, curr_thd->stmt_text ? curr_thd->stmt_text : "");
  frame.finish();
}

void ddl_alter_schema(AlterSchemaStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  frame.audit(ADM_AUDIT_SCHEMA, 0, 0, stmt->schema, ADM_KIND_SCHEMA, ADM_ACT_ALTER);
  // Taken before the lookup, so that the id and the owner used below are both read under the
  // catalog lock.
  frame.lock_catalog();
  int32_t id = get_schema_id(db, stmt->schema);
  if (id < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, stmt->schema);
  frame.lock_object(id, -1);
  int32_t owner = get_schema_owner(db, id);
  frame.check_right(id, id, owner, ADM_KIND_SCHEMA, ADM_ACT_ALTER);
  // A rename takes precedence: new_owner is looked at only when new_name is null.
  if (stmt->new_name) {
    if (get_schema_id(db, stmt->new_name) > 0) zm_raise(ERROR, 461, stmt->new_name);
    // Example: schema 120 owned by user 120 is that user's default and raises 930; schema 205
    // owned by user 120 goes on to the rename.
    if (id == owner) zm_raise(ERROR, 930);
    alter_schema_name(db, id, stmt->new_name);
    reg_alter_undo(db, id);
    // The cached entry is dropped by its old name, then reloaded by id. The reload must follow the
    // row change, or it would bring the old name back.
    cache_del_schema(db, stmt->schema);
    load_schema(db, nullptr, id);
    ddl_notify(db, id, SCHEMA_NOTICE_CHANGED, 0, nullptr);
  } else if (stmt->new_owner) {
    int32_t to = get_user_id(db, stmt->new_owner);
    if (to < 1) zm_raise(ERROR, ERR_USER_NO_EXIST, stmt->new_owner);
    schema_owner_row(db, id, to);
    chg_schema_objs_owner(db, id, to);
    reg_alter_undo(db, id);
    cache_del_schema(db, stmt->schema);
    load_schema(db, nullptr, id);
    ddl_notify(db, id, SCHEMA_NOTICE_CHANGED, to, nullptr);
  }
  // Inside the statement's transaction, so the item commits with it.
  schema_modify_log(ADM_MODI_ALTER, db, id, curr_thd->stmt_text ? curr_thd->stmt_text : "");
  frame.finish();
}

// The schema id is used as a user id: the user's name becomes the schema's name and the same id
// its owner, which is the equality ddl_alter_schema tests before a rename.
void ddl_make_schema_row(int32_t db, int32_t schema) {
  if (schema_exists(db, schema)) return;
  tab_rows::FieldText user(get_user_name(db, schema));
  if (user.p == nullptr) zm_raise(ERROR, SCHEMA_NOT_EXIST, "");
  create_schema(db, user.c_str(), schema, true, false, nullptr);
}
