/*
 * Records which catalog objects use which others, and carries a change of one object to its
 * dependants. A breadth-first walk over SYS_DEPENDS yields a list of edges; locking, invalidating,
 * closing and trigger reloading each run over that list. When locks are asked for, they are taken
 * after the walk and before the first dependant is touched. Effects reach this node through its
 * object cache and others through ddl_notify.
 */
#include "catalog/depend/depend.h"

#include <algorithm>
#include <atomic>

#include "base/err.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_rows.h"
#include "catalog/table/table.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kDependBusy = 874;

std::atomic<TrigReloadFn> g_trig_reload{nullptr};

bool in_ids(const std::vector<int32_t> &v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The object a trigger belongs to: (type, id), type 0 when unknown.
void trig_owner(int db, int trig_id, int &type, int &obj_id) {
  // Both results are cleared first, so each early return reports type 0, which callers match
  // against no owner type.
  type = obj_id = 0;
  int pos = sys_tab_pos("SYS_TRIGGERS");
  if (pos < 0 || sys_tables[pos] == nullptr) return;
  auto cs = cata_scan(db, pos, "TRIG_ID", trig_id, false);
  if (!cs->begin() || !cs->next()) return;
  obj_id = get_field_i4(cs.get(), "OBJ_ID");
  type = get_obj_info(db, obj_id).obj_type;
}

void reload_trigger(int db, int owner_type, int owner, int trig_id) {
  // The reload function is needed only when the owner is cached here under the expected type.
  // Otherwise the call just sends the notice, and an unset function raises nothing.
  if (auto *o = (ZMDBObj *)cache_get_obj(db, owner); o != nullptr && o->obj_type == owner_type) {
    TrigReloadFn fn = g_trig_reload.load(std::memory_order_acquire);
    if (fn == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
    fn(o, trig_id);
  }
  ddl_notify(db, owner, NT_REOPEN_TRIG, trig_id, nullptr);
}

void lock_one(int db, int obj, int wait) {
  // The id puts db in the high half and the object in the low: db 1, object 5 gives
  // 0x2000000100000005. A result of 0 from glock counts as not granted.
  if (glock(depend_lock_id(db, obj), LOCK_X, wait) == 0) zm_raise(ERROR, kDependBusy);
}

void lock_list(int db, int type, int obj, int wait, const DependList &edges) {
  lock_one(db, obj, wait);
  if (type == OBJ_TYPE_TABLE)
    for (int32_t r : get_ref_tab_oids(db, obj)) lock_one(db, r, wait);
  for (const DependObj &e : edges) {
    if (e.obj_type2 == OBJT_INDEX) {
      int32_t t = get_index_table_oid(db, e.obj_id2);
      // Table id 0 means no table was found for the index, so there is nothing to lock.
      if (t != 0) lock_one(db, t, wait);
    } else if (e.obj_type2 == OBJT_TRIGGER) {
      int ot, oid;
      trig_owner(db, e.obj_id2, ot, oid);
      if (ot == OBJ_TYPE_TABLE) lock_one(db, oid, wait);
    } else {
      lock_one(db, e.obj_id2, wait);
    }
  }
}

void close_cached(int db, int obj) {
  if (auto *o = (ZMDBObj *)cache_get_obj(db, obj)) close_obj(o, 0);
}

}  // namespace

void set_trig_reload(TrigReloadFn fn) { g_trig_reload.store(fn, std::memory_order_release); }

void reg_depend(int db, int type1, int owner1, int id1, int type2, int owner2, int id2) {
  // An object that uses itself needs no row.
  if (id1 == id2) return;
  {
    // The pair is looked up by the two ids alone, so a second call with other types or owners
    // leaves the first row as it is. The block ends the cursor before the insert.
    auto cs = cata_scan(db, SYSTAB_DEPENDS, "OBJ_ID1", id1, false);
    ZMVar k2 = int_key(id2);
    cs->add_key("OBJ_ID2", &k2);
    if (cs->begin()) return;
  }
  Table *t = open_sys_table(SYSTAB_DEPENDS);
  CataRec cr(t);
  Record *r = cr.p();
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "OBJ_TYPE1", type1);
  set_field_i4(r, t, "OWNER_ID1", owner1);
  set_field_i4(r, t, "OBJ_ID1", id1);
  set_field_i4(r, t, "OBJ_TYPE2", type2);
  set_field_i4(r, t, "OWNER_ID2", owner2);
  set_field_i4(r, t, "OBJ_ID2", id2);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
}

void remove_depend(int db, int obj) {
  // The modify flag locks the rows as they are read, since each one is then deleted.
  auto cs = cata_scan(db, SYSTAB_DEPENDS, "OBJ_ID2", obj, true);
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

void remove_depended(int db, int obj, bool all) {
  auto cs = cata_scan(db, SYSTAB_DEPENDS, "OBJ_ID1", obj, true);
  if (!cs->begin()) return;
  while (cs->next()) {
    // Without `all`, foreign-key rows stay: a row of types table and table is kept, one of types
    // table and view goes.
    if (!all && get_field_i4(cs.get(), "OBJ_TYPE1") == OBJ_TYPE_TABLE &&
        get_field_i4(cs.get(), "OBJ_TYPE2") == OBJ_TYPE_TABLE)
      continue;
    cs->remove();
  }
}

bool check_depend(int db, int obj) { return cata_scan(db, SYSTAB_DEPENDS, "OBJ_ID1", obj, false)->begin(); }

bool check_tab_depend(int db, int obj) {
  auto cs = cata_scan(db, SYSTAB_DEPENDS, "OBJ_ID1", obj, false);
  if (!cs->begin()) return false;
  while (cs->next()) {
    int t2 = get_field_i4(cs.get(), "OBJ_TYPE2");
    if (t2 == OBJ_TYPE_TABLE || t2 == OBJT_INDEX) return true;
  }
  return false;
}

bool check_user_depend(int db, int user) {
  // Starts from what the user owns as object 1; rows whose dependant has the same owner do not
  // count.
  auto cs = cata_scan(db, SYSTAB_DEPENDS, "OWNER_ID1", user, false);
  if (!cs->begin()) return false;
  while (cs->next())
    if (get_field_i4(cs.get(), "OWNER_ID2") != user) return true;
  return false;
}

DependList get_depend_list(int db, int obj) {
  DependList out;
  // `frontier` holds the objects whose dependants are sought at this level, `next` those found for
  // the following one. With views and rows 1-2, 2-3, 3-1 (object 1, object 2), a walk from 1 adds
  // 2, then 3, then skips the row back to 1 and stops with two edges.
  std::vector<int32_t> frontier{obj}, next;
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_DEPENDS), nullptr, nullptr, false));
  while (!frontier.empty()) {
    next.clear();
    // The cursor is restarted for each level, because a row passed over earlier may start from an
    // object found since.
    if (cs->begin()) {
      while (cs->next()) {
        int32_t id1 = get_field_i4(cs.get(), "OBJ_ID1"), id2 = get_field_i4(cs.get(), "OBJ_ID2");
        if (id2 == obj || !in_ids(frontier, id1)) continue;
        // With rows 1-2, 1-3, 2-4 and 3-4, object 4 enters once. The edge kept also decides its
        // obj_type1, which invalidate_obj tests for tables.
        if (std::any_of(out.begin(), out.end(), [&](const DependObj &e) { return e.obj_id2 == id2; })) continue;
        DependObj e{get_field_i4(cs.get(), "OBJ_TYPE1"), id1, get_field_i4(cs.get(), "OBJ_TYPE2"), id2};
        out.push_back(e);
        // Indexes and tables enter the result but end their branch, so a foreign key does not pull
        // in everything built on the referring table.
        if (e.obj_type2 != OBJT_INDEX && e.obj_type2 != OBJ_TYPE_TABLE) next.push_back(id2);
      }
    }
    frontier.swap(next);
  }
  return out;
}

DependList get_depend_list(int db, int type, int obj, int wait, bool lock, bool) {
  DependList edges = get_depend_list(db, obj);
  if (lock) lock_list(db, type, obj, wait, edges);
  return edges;
}

void lock_depend_objs(int db, int type, int obj, int wait) { get_depend_list(db, type, obj, wait, true, false); }

void invalidate_obj(int db, const DependObj &e, bool notify, bool views_too) {
  int id = e.obj_id2;
  switch (e.obj_type2) {
    case OBJ_TYPE_TABLE:
      // A table that depends on another table or a view is left alone here.
      if (e.obj_type1 != OBJT_PROC && e.obj_type1 != OBJT_PACKAGE && e.obj_type1 != OBJT_UDT) return;
      if (auto *o = (ZMDBObj *)cache_get_obj(db, id); o != nullptr && o->obj_type == OBJ_TYPE_TABLE) close_obj(o, 0);
      ddl_notify(db, id, NT_DROPPED, 0, nullptr);
      return;
    case OBJT_PROC:
    case OBJT_PACKAGE:
    case OBJT_UDT:
      close_cached(db, id);
      set_obj_valid(db, e.obj_type2, id, false);
      if (notify) ddl_notify(db, id, NT_CHANGED, 0, nullptr);
      return;
    case OBJT_VIEW:
      close_cached(db, id);
      if (views_too) set_obj_valid(db, OBJT_VIEW, id, false);
      if (notify) ddl_notify(db, id, NT_CHANGED, 0, nullptr);
      return;
    case OBJT_INDEX: {
      // The notice and the cached flag both go by the owning table, so its id is looked up from
      // the index id first.
      int32_t tab = get_index_table_oid(db, id);
      set_index_valid(db, id, false);
      if (auto *o = (ZMDBObj *)cache_get_obj(db, tab); o != nullptr && o->obj_type == OBJ_TYPE_TABLE) {
        auto *t = static_cast<Table *>(o);
        // Clears the flag in the cached table directly, so this node stops treating the index as
        // usable without reopening the table.
        for (int i = 0; i < t->idx_num; ++i)
          if (t->indexes[i] != nullptr && t->indexes[i]->index_id == id) t->indexes[i]->usable = 0;
      }
      ddl_notify(db, tab, NT_REOPEN_INDEX, id, nullptr);
      return;
    }
    case OBJT_TRIGGER: {
      close_cached(db, id);
      set_obj_valid(db, OBJT_TRIGGER, id, false);
      if (notify) ddl_notify(db, id, NT_CHANGED, 0, nullptr);
      int ot, owner;
      // The trigger is already marked invalid in the catalog when its owner reloads it.
      trig_owner(db, id, ot, owner);
      if (ot == OBJT_VIEW || ot == OBJ_TYPE_TABLE) reload_trigger(db, ot, owner, id);
      return;
    }
    default:
      return;
  }
}

void invalidate_depend_list(int db, DependList &edges, bool notify, bool views_too) {
  for (const DependObj &e : edges) {
    int t1 = e.obj_type1;
    // Edges are filtered by the type of the object used. The walk does follow triggers, but what
    // depends on a trigger is not invalidated through that edge.
    if (t1 == OBJ_TYPE_TABLE || t1 == OBJT_PROC || t1 == OBJT_SEQ || t1 == OBJT_VIEW || t1 == OBJT_PACKAGE ||
        t1 == OBJT_UDT)
      invalidate_obj(db, e, notify, views_too);
  }
  // The caller's list comes back empty, including the edges that were passed over.
  edges.clear();
}

void invalidate_depend_objs(int db, int type, int obj, int wait, bool lock, bool notify, bool views_too) {
  DependList edges = get_depend_list(db, type, obj, wait, lock, false);
  invalidate_depend_list(db, edges, notify, views_too);
}

// Closes dependants without marking them invalid in the catalog, unlike invalidate_depend_objs.
void close_depend_objs(int db, int type, int obj, int wait, bool lock, bool notify) {
  DependList edges = get_depend_list(db, type, obj, wait, lock, false);
  for (const DependObj &e : edges) {
    // Tables and indexes stay open unless the edge comes from a OBJT_UDT object.
    if ((e.obj_type2 == OBJ_TYPE_TABLE || e.obj_type2 == OBJT_INDEX) && e.obj_type1 != OBJT_UDT) continue;
    close_cached(db, e.obj_id2);
    // Other nodes may hold it though this one does not.
    if (notify) ddl_notify(db, e.obj_id2, NT_CHANGED, 0, nullptr);
  }
}

void ddl_notify_reopen_trig(int db, int obj) {
  for (const DependObj &e : get_depend_list(db, obj)) {
    if (e.obj_type2 != OBJT_TRIGGER) continue;
    int ot, owner;
    trig_owner(db, e.obj_id2, ot, owner);
    // Triggers that belong to `obj` itself are skipped; only those on other tables or views that
    // depend on it, directly or through other objects, are reloaded.
    if (owner == obj || (ot != OBJT_VIEW && ot != OBJ_TYPE_TABLE)) continue;
    reload_trigger(db, ot, owner, e.obj_id2);
  }
}

void install_depend_doors() {
  // Starts from the doors already set and replaces three, so the others keep their functions.
  TabDdlIf d = tab_ddl_if();
  d.remove_depend = [](int32_t db, int32_t obj) { remove_depend(db, obj); };
  d.remove_depended = [](int32_t db, int32_t obj) { remove_depended(db, obj, true); };
  d.invalidate_depend_objs = [](int32_t db, int32_t obj, int type, int timeout) {
    // Through this door the dependants are always locked, other nodes are notified and views turn
    // invalid; `timeout` becomes the wait for each lock.
    invalidate_depend_objs(db, type, obj, timeout, true, true, true);
  };
  set_tab_ddl_if(d);
}
