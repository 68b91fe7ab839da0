/*
 * Routes work on one catalog object to its kind: type codes index two arrays of function pointers,
 * one for closing and one for dropping, and a third table maps a code to its definition table and
 * id column. Changes of validity or owner find rows by id through modifying scans and write back a
 * record in which only the changed column is set. Closing works on the cached copy found by id,
 * and the rollback step ends in the same close path. install_obj_ops has to run before tables can
 * be closed or dropped through here, as the slots start out null.
 */
#include "catalog/obj/obj_ops.h"

#include <atomic>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/db_drop.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/tab_open.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int kTypes = 32;
// Written with release and read with acquire, so a thread that sees a routine also sees what was
// written before it was registered. Only codes 1 to 31 can be registered; slot 0 stays null.
std::atomic<ObjCloseFn> g_closers[kTypes];
std::atomic<ObjDropFn> g_droppers[kTypes];

struct DefTab {
  int type;
  const char *table;
  const char *id_col;
};
const DefTab kDefTabs[] = {
    {OBJ_TYPE_TABLE, "SYS_TABLES", "TABLE_ID"}, {OBJT_PROC, "SYS_PROCEDURES", "PROC_ID"},
    {OBJT_SEQ, "SYS_SEQUENCES", "SEQ_ID"},      {OBJT_VIEW, "SYS_VIEWS", "VIEW_ID"},
    {OBJT_TRIGGER, "SYS_TRIGGERS", "TRIG_ID"},  {OBJT_PACKAGE, "SYS_PACKAGES", "PACK_ID"},
    {OBJT_UDT, "SYS_TYPES", "TYPE_ID"},
};

const DefTab *def_tab(int type) {
  for (const DefTab &d : kDefTabs)
    if (d.type == type) return &d;
  return nullptr;
}

// The definition row of the object with only `col` assigned.
template <class Set>
void update_def_row(int db, const DefTab &d, int obj_id, Set set) {
  int pos = sys_tab_pos(d.table);
  ZMVar k = int_key(obj_id);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(pos), d.id_col, &k, true));
  // An object without a definition row is passed over silently.
  if (!cs->begin() || !cs->next()) return;
  CataRec cr(cs->table());
  set(cr.p(), cs->table());
  cs->update(cr.p());
}

void undo_open_cb(void *data, bool) { undo_open_obj((UndoOpenObj *)data); }

void close_table_obj(ZMDBObj *obj, int) { close_table(static_cast<Table *>(obj), false); }
void drop_table_obj(int db, const ObjInfo &oi) { drop_table(db, oi); }

}  // namespace

void set_obj_closer(int type, ObjCloseFn fn) {
  if (type > 0 && type < kTypes) g_closers[type].store(fn, std::memory_order_release);
}

void set_obj_dropper(int type, ObjDropFn fn) {
  if (type > 0 && type < kTypes) g_droppers[type].store(fn, std::memory_order_release);
}

void set_obj_valid(int db, int type, int obj_id, bool valid) {
  const DefTab *d = def_tab(type);
  if (d == nullptr) return;
  update_def_row(db, *d, obj_id, [&](Record *r, Table *t) { set_field_bool(r, t, "VALID", valid ? 1 : 0); });
}

void chg_obj_owner(int db, int obj_id, int new_owner) {
  // Stays 0 when the object has no SYS_OBJECTS row; def_tab(0) then finds nothing, so the
  // definition update is skipped.
  int type = 0;
  {
    auto cs = cata_scan(db, SYSTAB_OBJECTS, "OBJ_ID", obj_id, true);
    if (cs->begin() && cs->next()) {
      type = get_field_i4(cs.get(), "OBJ_TYPE");
      CataRec cr(cs->table());
      set_field_oid(cr.p(), cs->table(), "USER_ID", (uint32_t)new_owner);
      cs->update(cr.p());
    }
  }
  if (const DefTab *d = def_tab(type))
    update_def_row(db, *d, obj_id, [&](Record *r, Table *t) { set_field_oid(r, t, "USER_ID", (uint32_t)new_owner); });
  if (auto *o = (ZMDBObj *)cache_get_obj(db, obj_id)) o->user_id = new_owner;
}

void close_obj(ZMDBObj *obj, int mode) {
  if (obj == nullptr || obj->obj_type <= 0 || obj->obj_type >= kTypes) return;
  if (ObjCloseFn fn = g_closers[obj->obj_type].load(std::memory_order_acquire)) fn(obj, mode);
}

void close_other_objs(int db) {
  ZMVar k = int_key(db);
  std::unique_ptr<CScan> cs(new CScan(0, open_sys_table(SYSTAB_OBJECTS), "DB_ID", &k, false));
  if (!cs->begin()) return;
  while (cs->next()) {
    auto *o = (ZMDBObj *)cache_get_obj(db, get_field_i4(cs.get(), "OBJ_ID"));
    if (o != nullptr && o->obj_type != OBJ_TYPE_TABLE) close_obj(o, 0);
  }
}

void drop_obj(int db, int obj_id) {
  ObjInfo oi = get_obj_info(db, obj_id);
  // An unknown id comes back with type 0 and ends here without an error, as does a kind such as 15
  // that has no definition table. The check also keeps the index below in range, since the largest
  // code in kDefTabs is 19 and the array has 32 slots.
  if (def_tab(oi.obj_type) == nullptr) return;
  ObjDropFn fn = g_droppers[oi.obj_type].load(std::memory_order_acquire);
  // A kind whose drop is not built would leave its rows behind.
  if (fn == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  fn(db, oi);
}

void close_cached_obj(int db, int obj_id) {
  if (auto *o = (ZMDBObj *)cache_get_obj(db, obj_id)) close_obj(o, 0);
}

void undo_open_obj(UndoOpenObj *rec) { close_cached_obj(rec->db_id, rec->obj_id); }

void reg_undo_open_obj(int db, int obj_id) {
  Thd *t = curr_thd;
  TransCtl *tr = t && t->sto ? sto_thd(t)->curr_trans : nullptr;
  if (tr == nullptr || tr->tid == 0) return;
  // Taken from the transaction's memory because the record is read only at abort, after this call
  // has returned.
  auto *u = (UndoOpenObj *)mc_alloc(&tr->mem, sizeof(UndoOpenObj));
  u->db_id = db;
  u->obj_id = obj_id;
  on_trans_abort(undo_open_cb, u);
}

void install_obj_ops() {
  set_obj_closer(OBJ_TYPE_TABLE, close_table_obj);
  set_obj_dropper(OBJ_TYPE_TABLE, drop_table_obj);
  DbDropIf d{};
  d.close_other_objs = close_other_objs;
  d.drop_obj = [](int db, int obj_id, int) { drop_obj(db, obj_id); };
  set_db_drop_if(d);
}
