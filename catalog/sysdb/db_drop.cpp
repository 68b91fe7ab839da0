/*
 * Removes a database from the catalog step by step and closes what the node holds open of it. Work
 * owned by other subsystems goes through function pointers kept in process-wide atomics, which
 * have to be filled before drop_database runs. Most of the steps walk a system table through
 * each_row and act on the current row. Their order matters, since some steps read rows that later
 * ones delete.
 */
#include "catalog/sysdb/db_drop.h"

#include <atomic>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/auth/audit.h"
#include "catalog/core/cache_db.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/systab/sys_defs.h"
#include "base/thd.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"

namespace {

constexpr int DDL_ACT_DROP_DB = 7;
constexpr int OBJ_TYPE_DOMAIN = 29;
constexpr int OBJ_TYPE_POLICY = 30;

// Each pointer is stored and loaded on its own, so different subsystems can fill theirs at
// different times during start-up.
std::atomic<decltype(DbDropIf::close_other_objs)> g_close_other{nullptr};
std::atomic<decltype(DbDropIf::drop_obj)> g_drop_obj{nullptr};
std::atomic<decltype(DbDropIf::drop_all_auths)> g_drop_auths{nullptr};
std::atomic<decltype(DbDropIf::drop_all_job)> g_drop_jobs{nullptr};
std::atomic<decltype(DbDropIf::drop_all_modify_info)> g_drop_modi{nullptr};

template <class F>
F need(const std::atomic<F> &f) {
  // The acquire pairs with the release in set_db_drop_if, so whatever the installer wrote before
  // storing the pointer is visible to the caller.
  F fn = f.load(std::memory_order_acquire);
  if (!fn) zm_raise(ERROR, ERR_NO_SUPPORT);
  return fn;
}

// Each row of `pos` in database `db`, its cursor current, for `fn`.
template <class Fn>
void each_row(int pos, int db, bool modify, Fn fn) {
  // No key is given: the scan's database id alone limits the rows. `modify` must be true when fn
  // removes the current row.
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(pos), nullptr, nullptr, modify));
  if (!cs->begin()) return;
  while (cs->next()) fn(cs.get());
}

}  // namespace

void set_db_drop_if(const DbDropIf &dif) {
  if (dif.close_other_objs) g_close_other.store(dif.close_other_objs, std::memory_order_release);
  if (dif.drop_obj) g_drop_obj.store(dif.drop_obj, std::memory_order_release);
  if (dif.drop_all_auths) g_drop_auths.store(dif.drop_all_auths, std::memory_order_release);
  if (dif.drop_all_job) g_drop_jobs.store(dif.drop_all_job, std::memory_order_release);
  if (dif.drop_all_modify_info) g_drop_modi.store(dif.drop_all_modify_info, std::memory_order_release);
}

void reset_db_drop_if() {
  g_close_other.store(nullptr, std::memory_order_release);
  g_drop_obj.store(nullptr, std::memory_order_release);
  g_drop_auths.store(nullptr, std::memory_order_release);
  g_drop_jobs.store(nullptr, std::memory_order_release);
  g_drop_modi.store(nullptr, std::memory_order_release);
}

void close_all_objs(int db_id) {
  // The ring is walked under its lock, the tables closed after it, since
  // closing takes the ring lock again.
  std::vector<Table *> mine;
  {
    MutexLock g(tables_lock);
    // The ring is circular with opened_tables as its head, so coming back to the head ends the
    // walk. System tables and temporary tables are passed over.
    for (Table *t = opened_tables.next; t && t != &opened_tables; t = t->next)
      if ((int)t->db_id == db_id && !t->is_sys && t->temp_type == TEMP_NONE) mine.push_back(t);
  }
  for (Table *t : mine) close_table(t, false);
  // Other kinds exist only once their subsystem has filled the door.
  if (auto f = g_close_other.load(std::memory_order_acquire)) f(db_id);
}

void drop_all_objs(int db_id) {
  // The scan only reads; removing the objects is left to the drop functions called for each row.
  each_row(SYSTAB_OBJECTS, db_id, false, [&](CScan *cs) {
    int kind = get_field_i4(cs, "OBJ_TYPE");
    if (kind == OBJ_TYPE_DOMAIN || kind == OBJ_TYPE_POLICY) return;
    uint32_t id = get_field_oid(cs, "OBJ_ID");
    if (kind != OBJ_TYPE_TABLE) {
      // The pointer is demanded only when a row needs it. A database that holds nothing but tables
      // can be dropped without it, while the first object of another kind raises if it is unset.
      need(g_drop_obj)(db_id, (int)id, kind);
      return;
    }
    char *name = get_field_str(cs, "OBJ_NAME");
    ObjInfo oi{};
    oi.schema_id = get_field_oid(cs, "SCHEMA_ID");
    oi.user_id = get_field_oid(cs, "USER_ID");
    oi.obj_id = id;
    // oi only borrows the name. The guard below owns it and frees it at the end of the lambda,
    // after drop_table has finished with it.
    oi.obj_name = name;
    oi.obj_type = kind;
    oi.is_sys = get_field_bool(cs, "IS_SYS") != 0;
    struct Free {
      char *p;
      ~Free() {
        if (p) mc_free(mc_owner(p), p);
      }
    } own{name};
    drop_table(db_id, oi);
  });
}

void cache_rmv_db_schemas(int db_id) {
  // The ids to evict come from the rows themselves, so this must run before drop_all_schemas;
  // afterwards the walk would find nothing and the entries would stay cached.
  each_row(SYSTAB_SCHEMAS, db_id, true, [&](CScan *cs) { cache_del_schema(db_id, get_field_i4(cs, "SCHEMA_ID")); });
}

void drop_all_schemas(int db_id) {
  each_row(SYSTAB_SCHEMAS, db_id, true, [](CScan *cs) { cs->remove(); });
}

bool drop_database(int db_id) {
  // The listeners drop what they hold of the database before any row goes.
  ddl_notify(db_id, 0, DDL_ACT_DROP_DB, 0, nullptr);
  drop_all_objs(db_id);
  // An unset pointer raises here only after the objects are gone, so the caller must let the error
  // roll the transaction back.
  need(g_drop_auths)(db_id);
  drop_all_audits(db_id);
  cache_rmv_db_schemas(db_id);
  drop_all_schemas(db_id);
  need(g_drop_jobs)(db_id);
  std::unique_ptr<CScan> cs(new CScan(db_id, open_sys_table(SYSTAB_DATABASES), nullptr, nullptr, true));
  if (cs->begin() && cs->next()) cs->remove();
  // Unlike the pointers fetched with need, this one is optional: when it is unset, both the log
  // item and the row removal are skipped.
  if (auto modi = g_drop_modi.load(std::memory_order_acquire)) {
    // The database's log ends with its kind-17 item, then its rows go.
    tab_ddl_if().modi_send_ddl(17, db_id, 0, 0, db_id, curr_thd ? curr_thd->stmt_text : nullptr);
    modi(db_id);
  }
  return true;
}

DbDropIf db_drop_if_now() {
  // Each member is read separately, so a call that overlaps set_db_drop_if may see some new
  // pointers and some old ones.
  DbDropIf s{};
  s.close_other_objs = g_close_other.load(std::memory_order_acquire);
  s.drop_obj = g_drop_obj.load(std::memory_order_acquire);
  s.drop_all_auths = g_drop_auths.load(std::memory_order_acquire);
  s.drop_all_job = g_drop_jobs.load(std::memory_order_acquire);
  s.drop_all_modify_info = g_drop_modi.load(std::memory_order_acquire);
  return s;
}
