/*
 * Brings this node's caches and opened objects in line with a catalog change announced by a
 * notice. Two arrays of function pointers, indexed by notice code, hold the handlers;
 * install_ddl_notices fills them and then makes on_ddl_notify the receiver. A notice is first
 * tried as a code that needs no cached object, then the object is looked up and its handler runs
 * on it. An object handler that throws costs the object its place in the cache, so stale state is
 * dropped rather than repaired.
 */
#include "catalog/obj/obj_notice.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_notice.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/listen/listen_calls.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/obj/obj_sweep.h"
#include "catalog/syn/synonym.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/sysdb/sys_db.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "text/charset.h"

// Read with relaxed ordering, since it only gates a trace line and no other data depends on it.
std::atomic<bool> g_debug_print{false};

namespace {

// Valid codes are 0 to 63. Both arrays have static storage and so start out null, which
// on_ddl_notify reads as not registered.
constexpr int kCodes = 64;
std::atomic<DdlActionFn> g_ddl_acts[kCodes];
std::atomic<ObjActionFn> g_obj_acts[kCodes];

// Codes with an effect in the tables of the header.
bool effectful_plain(int c) {
  // Registering a handler is not enough: a code listed neither here nor in effectful_obj never
  // reaches its handler. Code 20, for example, would be stored by the setters, yet on_ddl_notify
  // would return without calling it.
  return c == 7 || c == 8 || c == 9 || (c >= 14 && c <= 17) || c == 33 || (c >= 47 && c <= 52);
}
bool effectful_obj(int c) {
  return (c >= 11 && c <= 13) || c == 18 || c == 19 || (c >= 23 && c <= 29) || c == 32 || (c >= 35 && c <= 37) ||
         (c >= 59 && c <= 61);
}

// A cached temporary table's shared record: its context, then the record.
void free_temp_rec(ZMDBObj *t) {
  // The context pointer has to be read before the memset below wipes the record that holds it.
  if (MemCtx *m = t->mem) {
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  MemCtx *owner = mc_owner(t);
  memset((void *)t, 0, sizeof(ZMDBObj));
  mc_free(owner, t);
}

void drop_db(int db, int, int, const ZMVar *) {
  close_db_sessions(db);
  cache_del_dbinfo(db);
  cache_remove_all_auths(db);
  cache_remove_db_audit(db);
  cache_rmv_db_acls(db);
  cache_rmv_db_roles(db);
  cache_rmv_db_users(db);
  cache_remove_db_audit(db);
  cache_rmv_db_schemas(db);
}

// The cached schema is dropped and loaded afresh. A nonzero arg is handed on as the owner for the
// schema's objects; 0 leaves their owner alone.
void alter_schema(int db, int obj, int arg, const ZMVar *) {
  cache_del_schema(db, obj);
  load_schema(db, nullptr, obj);
  if (arg != 0) on_chg_schema_objs_owner(db, obj, arg);
}

void security(int code, int db, int obj, int arg, const ZMVar *value) { on_security_notice(db, obj, code, arg, value); }

// DdlActionFn carries no code, so each instantiation bakes its own in: security_code<49> ends in
// on_security_notice with code 49.
template <int Code>
void security_code(int db, int obj, int arg, const ZMVar *value) {
  security(Code, db, obj, arg, value);
}

}  // namespace

void set_ddl_action(int code, DdlActionFn fn) {
  // A code outside 0 to 63 is ignored silently. The release store pairs with the acquire load in
  // on_ddl_notify.
  if (code >= 0 && code < kCodes) g_ddl_acts[code].store(fn, std::memory_order_release);
}

void set_obj_action(int code, ObjActionFn fn) {
  if (code >= 0 && code < kCodes) g_obj_acts[code].store(fn, std::memory_order_release);
}

std::string notice_text(const ZMVar *value) {
  if (value == nullptr || var_is_null(value)) return std::string();
  const char *p = var_ptr(value);
  size_t n = var_len(value);
  // A text ends at its length, or at an earlier NUL.
  const void *nul = memchr(p, 0, n);
  if (nul) n = (size_t)((const char *)nul - p);
  return std::string(p, n);
}

bool notice_bool(const ZMVar *value) {
  // The length test must precede the read of byte 0. The byte is tested raw, so the one-character
  // text "0" (byte 48) counts as true.
  if (value == nullptr || var_is_null(value) || var_len(value) == 0) return false;
  return var_ptr(value)[0] != 0;
}

void set_database_modify_trace(int db, int action) {
  bool on = action == NT_DB_TRACE_ON;
  cache_set_db_reg_modify(db, on);
  MutexLock g(tables_lock);
  // The list is circular with opened_tables as its head, so the walk ends on coming back to it;
  // tables_lock is held throughout. Only bit value 4 changes: a reg_modify of 6 becomes 2 when
  // database capture goes off, which keeps the schema's capture.
  for (Table *t = opened_tables.next; t && t != &opened_tables; t = t->next)
    if (t->db_id == db) t->reg_modify = on ? (uint8_t)(t->reg_modify | 4) : (uint8_t)(t->reg_modify & ~4);
}

void set_schema_modify_trace(int db, int schema, int action) {
  bool on = action == NT_SCH_TRACE_ON;
  schema_exists(db, schema);
  cache_set_schema_reg_modify(db, schema, on);
  MutexLock g(tables_lock);
  for (Table *t = opened_tables.next; t && t != &opened_tables; t = t->next)
    if (t->db_id == db && t->schema_id == schema)
      t->reg_modify = on ? (uint8_t)(t->reg_modify | 2) : (uint8_t)(t->reg_modify & ~2);
}

void on_ddl_notify(int db, int obj, int action, int arg, const ZMVar *value) {
  if (g_debug_print.load(std::memory_order_relaxed))
    debug_printf("on_ddl_notify", "db=%d obj=%d action=%d", db, obj, action);
  // Guards the array indexing below. An out-of-range action is not rejected here, because it may
  // still have to remove a cached synonym or temporary table.
  bool in_range = action >= 0 && action < kCodes;
  if (in_range && effectful_plain(action)) {
    DdlActionFn fn = g_ddl_acts[action].load(std::memory_order_acquire);
    if (fn == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
    fn(db, obj, arg, value);
    return;
  }
  auto *o = (ZMDBObj *)cache_get_obj(db, obj);
  if (o == nullptr) {
    if (auto *s = (Synonym *)cache_remove_synonym(db, obj))
      free_synonym(s);
    else if (auto *t = (ZMDBObj *)cache_remove_temp_tab(db, obj))
      free_temp_rec(t);
    return;
  }
  // Tested only after the look-up, so that a code without effect still clears a synonym or
  // temporary table of this id.
  if (!in_range || !effectful_obj(action)) return;
  ObjActionFn fn = g_obj_acts[action].load(std::memory_order_acquire);
  if (fn == nullptr) {
    // Not applied here: the stale copy goes all the same.
    close_cached_obj(db, obj);
    zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  Thd *thd = curr_thd;
  // Taken before the handler runs, so that the catch block can go back to this depth and leave
  // what was held on entry.
  int32_t depth = thd ? thd->latch_num : 0;
  try {
    fn(o, arg, value);
  } catch (ZMEx &e) {
    if (thd) FreeRsTo(thd, depth);
    // The change is committed: a copy half brought up to date would serve
    // the old definition (a dropped key still enforced, a new one not), so
    // it goes and the next use reloads it, whatever the error; one above
    // level 3 (memory exhausted) still reaches the sender. The handler may
    // have closed it already, hence the second look-up.
    if (e.level > ERROR) {
      // A second failure while closing is swallowed so that the sender gets the first one: once
      // the inner handler has ended, the bare throw rethrows the handler's original error.
      try {
        close_cached_obj(db, obj);
      } catch (ZMEx &) {
      }
      throw;
    }
    clear_error();
    close_cached_obj(db, obj);
  }
}

void install_ddl_notices() {
  set_ddl_action(NT_DROP_DB, drop_db);
  set_ddl_action(NT_ALTER_SCHEMA, alter_schema);
  set_ddl_action(NT_DROP_SCHEMA, [](int db, int obj, int, const ZMVar *) { cache_del_schema(db, obj); });
  set_ddl_action(NT_DB_TRACE_ON, [](int db, int, int, const ZMVar *) { set_database_modify_trace(db, NT_DB_TRACE_ON); });
  set_ddl_action(NT_DB_TRACE_OFF,
                 [](int db, int, int, const ZMVar *) { set_database_modify_trace(db, NT_DB_TRACE_OFF); });
  set_ddl_action(NT_SCH_TRACE_ON,
                 [](int db, int obj, int, const ZMVar *) { set_schema_modify_trace(db, obj, NT_SCH_TRACE_ON); });
  set_ddl_action(NT_SCH_TRACE_OFF,
                 [](int db, int obj, int, const ZMVar *) { set_schema_modify_trace(db, obj, NT_SCH_TRACE_OFF); });
  set_ddl_action(47, security_code<47>);
  set_ddl_action(48, security_code<48>);
  set_ddl_action(49, security_code<49>);
  set_ddl_action(50, security_code<50>);
  set_ddl_action(51, security_code<51>);
  set_ddl_action(52, security_code<52>);
  set_obj_action(NT_RENAME, [](ZMDBObj *o, int, const ZMVar *v) {
    // The local string keeps the text alive during the call. Null is tested again because
    // notice_text returns an empty string both for no value and for an empty text, and only the
    // former is passed as nullptr.
    std::string name = notice_text(v);
    change_obj_name(o, v == nullptr || var_is_null(v) ? nullptr : name.c_str());
  });
  set_obj_action(NT_DROPPED, [](ZMDBObj *o, int, const ZMVar *) { close_obj(o, 0); });
  // Any kind but a table: the opened copy goes; tables reopen (the table
  // actions register their own code 26 over this one).
  set_obj_action(NT_CHANGED, [](ZMDBObj *o, int, const ZMVar *) { close_obj(o, 0); });
  // Has to follow the registration of NT_CHANGED above: a later store replaces an earlier one in
  // the same slot, so the reverse order would lose the table version.
  install_tab_notices();
  // Comes last, so that a notice arriving through the handler finds the tables already filled
  // instead of raising ERR_NO_SUPPORT for a code about to be registered.
  set_ddl_notice_handler(on_ddl_notify);
}
