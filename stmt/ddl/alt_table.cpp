#include "stmt/ddl/alt_table.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/parti/parti_online.h"
#include "catalog/table/recycle.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_rows.h"
#include "catalog/table/table.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/alt_cols.h"
#include "stmt/ddl/alt_common.h"
#include "stmt/ddl/alt_cons.h"
#include "stmt/ddl/alt_parti.h"
#include "stmt/ddl/alt_rebuild.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/new_stores.h"
#include "sql/nodes/list.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int AT_OBJ_TABLE = 5;
constexpr int AT_ACT_ALTER = 26;
constexpr int NOTICE_ALTERED = 26;
constexpr uint32_t OP_SELECT = 1;

enum AlterKind {
  K_COLUMNS = 0,
  K_DROP_CONS = 3,
  K_ENABLE_CONS = 4,
  K_DISABLE_CONS = 5,
  K_OWNER = 6,
  K_ADD_PARTI = 7,
  K_DROP_PARTI = 8,
  K_TRUNC_PARTI = 9,
  K_ENABLE_OPS = 10,
  K_DISABLE_OPS = 11,
  K_ONLINE = 12,
  K_OFFLINE = 13,
  K_PARTI_ONLINE = 14,
  K_PARTI_OFFLINE = 15,
  K_REBUILD = 16,
  K_SLOW_ON = 17,
  K_SLOW_OFF = 18,
  K_CACHE_BY = 19,
  K_CACHE_OFF = 20,
};

// The only system table a user may alter: SYS_AUDIT_RESULTS, by the
// auditor whose schema holds it, for its partition drops and truncates.
void check_system_table(const DdlFrame &frame, const ObjInfo &oi, int kind, const char *name) {
  const char *stored = oi.obj_name ? oi.obj_name : "";
  bool allowed = strcasecmp(stored, "SYS_AUDIT_RESULTS") == 0 && (int32_t)oi.schema_id == frame.user() &&
                 (kind == K_DROP_PARTI || kind == K_TRUNC_PARTI);
  if (!allowed) zm_raise(ERROR, 402, name);
  if (!sys_check_auth(frame.db(), frame.user(), 0, 0, 0, 0, ACT_AUDIT)) zm_raise(ERROR, ERR_NO_AUTH);
}

// A change of owner gives the table away: its owner, or a user holding
// the alter right on every table; a grant of ALTER on the table alone is
// not enough.
void check_owner_change(const DdlFrame &frame, const ObjInfo &oi) {
  if ((int32_t)oi.user_id == frame.user()) return;
  if (!sys_check_auth(frame.db(), frame.user(), 0, 0, 0, AT_OBJ_TABLE, AT_ACT_ALTER)) zm_raise(ERROR, ERR_NO_AUTH);
}

// The table DDL key (also the use lock of a global temporary table's
// instances) within the wait; 1268 when it is not granted.
void lock_table_ddl(int32_t db, int32_t id, int wait, const char *name) {
  int got = 0;
  try {
    got = glock(tab_gtemp_lock_id(db, id), LOCK_X, wait);
  } catch (ZMEx &e) {
    if (e.no != ERR_LOCK_TIMEOUT) throw;
    clear_error();
  }
  if (got == 0) zm_raise(ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
}

// Errors after which the other nodes have nothing to drop.
bool quiet_error(int no) {
  return no == ERR_NO_AUTH || no == ERR_TAB_NO_EXIST || no == ERR_TAB_DEPEND || no == ERR_NO_SUPPORT || no == 922;
}

// Kinds whose change leaves the table's statistics stale.
bool drops_statis(int kind) {
  return kind == K_DROP_PARTI || kind == K_TRUNC_PARTI || kind == K_OFFLINE || kind == K_PARTI_ONLINE ||
         kind == K_PARTI_OFFLINE;
}

bool run_kind(AlterTableStmt *stmt, int32_t db, int32_t id, const char *name, int kind, NewStores &stores,
              int32_t session_user) {
  switch (kind) {
    case K_COLUMNS:
      if ((stmt->alter_cols != nullptr || stmt->drop_cols != nullptr) && stmt->behavior == 0 && check_depend(db, id))
        zm_raise(ERROR, ERR_TAB_DEPEND, name);
      invalidate_depend_objs(db, AT_OBJ_TABLE, id, ddl_timeout, false, true, false);
      return ddl_modify_fields(stmt, session_user);
    case K_DROP_CONS:
      ddl_drop_constraints(stmt);
      return false;
    case K_ENABLE_CONS:
    case K_DISABLE_CONS:
      ddl_enable_constraints(stmt);
      return false;
    case K_OWNER:
      invalidate_depend_objs(db, AT_OBJ_TABLE, id, ddl_timeout, false, true, true);
      chg_table_owner(db, name, stmt->owner);
      return false;
    case K_ENABLE_OPS:
    case K_DISABLE_OPS:
      if ((uint32_t)stmt->operation & OP_SELECT) zm_raise(ERROR, 922, kind, stmt->operation);
      set_table_acl(db, id, kind == K_ENABLE_OPS, (uint32_t)stmt->operation);
      return false;
    case K_OFFLINE:
      if (check_depend(db, id)) zm_raise(ERROR, ERR_TAB_DEPEND, name);
      set_table_online(db, name, false);
      return false;
    case K_ONLINE:
      set_table_online(db, name, true);
      return false;
    case K_ADD_PARTI:
      ddl_add_table_parti(stmt, stores);
      return false;
    case K_DROP_PARTI:
      ddl_drop_table_parti(stmt);
      return false;
    case K_TRUNC_PARTI:
      ddl_trunc_table_parti(stmt);
      return false;
    case K_PARTI_ONLINE:
    case K_PARTI_OFFLINE:
      set_parti_online(db, name, stmt->parti_name, kind == K_PARTI_ONLINE);
      return false;
    case K_SLOW_ON:
    case K_SLOW_OFF:
      set_slow_modify(db, name, kind == K_SLOW_ON);
      return false;
    case K_CACHE_BY:
    case K_CACHE_OFF: {
      std::vector<const char *> cols;
      for (List *l = stmt->names; l; l = l->next) cols.push_back((const char *)lfirst(l));
      set_cache_heap_data(db, name, cols);
      return false;
    }
    case K_REBUILD:
      invalidate_depend_objs(db, AT_OBJ_TABLE, id, ddl_timeout, false, true, false);
      rebuild_table_store(stmt, stores);
      return true;
    default:
      // MODIFY CONSTRAINT.
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  return false;
}

}  // namespace

void ddl_alter_table(AlterTableStmt *stmt) {
  DdlFrame frame;
  AltCacheGuard cache;
  const int32_t db = frame.db();
  const char *name = stmt->rel_name;
  const int kind = stmt->sub_kind;
  const int wait = ddl_lock_wait(stmt->wait);
  frame.lock_catalog();
  ObjInfo oi{};
  bool found = tab_open_if().obj_info_by_name(db, name, oi) && oi.obj_type == AT_OBJ_TABLE;
  frame.audit(AUDIT_TABLE, found ? (int32_t)oi.schema_id : 0, found ? (int32_t)oi.obj_id : 0, name, AT_OBJ_TABLE,
              AT_ACT_ALTER);
  if (!found) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  const int32_t id = (int32_t)oi.obj_id;
  const std::string stored = oi.obj_name ? oi.obj_name : name;
  if (oi.is_sys) check_system_table(frame, oi, kind, name);
  if (tab_ddl_if().using_table(db, id)) zm_raise(ERROR, 1115, name);
  frame.check_right(id, (int32_t)oi.schema_id, (int32_t)oi.user_id, AT_OBJ_TABLE, AT_ACT_ALTER);
  if (kind == K_OWNER) check_owner_change(frame, oi);
  // The change runs as the table's owner in its schema; the frame puts
  // the session's own back on every exit.
  curr_thd->schema_id = (int32_t)oi.schema_id;
  curr_thd->user_id = (int32_t)oi.user_id;
  cache.set(db, id);
  close_depend_objs(db, AT_OBJ_TABLE, id, wait, true, true);
  if (Table *g = tab_open_if().temp_by_id(db, id); g != nullptr && g->temp_type == TEMP_GLOBAL && !g->on_commit_del)
    zm_raise(ERROR, ERR_TAB_TEMP_TAB_IN_USE, stored.c_str());
  lock_table_ddl(db, id, wait, stored.c_str());
  // Stores an ADD PARTITION makes: dropped again unless the commit is done.
  NewStores stores;
  bool rewritten = false;
  try {
    rewritten = run_kind(stmt, db, id, name, kind, stores, frame.user());
  } catch (ZMEx &e) {
    // Other nodes may have loaded what the statement changed.
    if (!quiet_error(e.no)) {
      try {
        ddl_notify(db, id, NOTICE_ALTERED, 0, nullptr);
      } catch (ZMEx &) {
      }
    }
    throw;
  }
  alt_close_cached(db, id);
  ddl_notify(db, id, NOTICE_ALTERED, rewritten ? 1 : 0, nullptr);
  ddl_notify_reopen_trig(db, id);
  if (drops_statis(kind)) tab_ddl_if().unreg_statis(db, id);
  cache.done();
  stores.finish(frame);
}
