// The notices that concern an open table, as on_ddl_notify applies them
// to this node's copy (obj_notice.h).
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/auth/vpd_policy.h"
#include "catalog/cons/cons_load.h"
#include "catalog/core/cata_rec.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/statis/statis_reload.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/tab_insert_ctl.h"
#include "catalog/table/tab_modify_key.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "text/charset.h"

namespace {

Table *as_table(ZMDBObj *o) { return o->obj_type == OBJ_TYPE_TABLE ? static_cast<Table *>(o) : nullptr; }

const CharSet *db_charset(int db) {
  DBInfo info;
  if (get_db_info(db, info) && info.charset) return info.charset;
  return &zm_charset_utf8_general_ci;
}

// The thread acts for the table's database, schema and owner while the
// table is built again, and for its own afterwards, also on an error.
class ActAs {
 public:
  ActAs(int db, int schema, int user) {
    Thd *t = kept_.thd();
    if (!t) return;
    if (db != t->db_id) t->db_cs = db_charset(db);
    pub_store(t->db_id, db);
    t->schema_id = schema;
    t->user_id = user;
  }

 private:
  ThdIdentity kept_;
};

void reopen_table(Table *t, int mode) {
  std::string name = t->name ? t->name : "";
  int db = t->db_id;
  ActAs as(db, t->schema_id, t->user_id);
  close_obj(t, mode);
  open_table(db, name.c_str(), LOCK_NONE, -1);
}

void rebuild_key_if_traced(Table *t) {
  if (t->reg_modify != 0) build_modify_key(t, true);
}

void cre_index(ZMDBObj *o, int arg, const ZMVar *v) {
  Table *t = as_table(o);
  if (t == nullptr || get_index(t, arg) != nullptr) return;
  open_table_index(t, arg);
  Index *idx = get_index(t, arg);
  // A unique key's constraint comes with its catalog row: the table's
  // constraints are read again so that it is enforced here too.
  if (idx != nullptr && idx->is_unique && v != nullptr && !var_is_null(v)) {
    unload_constraints(t);
    load_constraints(t);
  }
  rebuild_key_if_traced(t);
}

void reopen_index(ZMDBObj *o, int arg, const ZMVar *v) {
  Table *t = as_table(o);
  if (t == nullptr) return;
  if (arg <= 0)
    reopen_table_indexes(t);
  else
    reopen_table_index(t, arg, notice_bool(v));
}

void drop_index(ZMDBObj *o, int arg, const ZMVar *) {
  Table *t = as_table(o);
  if (t == nullptr) return;
  // A unique key's constraint points at the index: it goes first, or the
  // next insert would check its key through the freed index.
  if (Index *idx = get_index(t, arg)) forget_key_constraint(t, idx);
  close_table_index(t, arg);
  rebuild_key_if_traced(t);
}

void trace_on(ZMDBObj *o, int, const ZMVar *) {
  if (Table *t = as_table(o)) t->reg_modify = (uint8_t)(t->reg_modify | 1);
}

void trace_off(ZMDBObj *o, int, const ZMVar *) {
  if (Table *t = as_table(o)) t->reg_modify = (uint8_t)(t->reg_modify & ~1);
}

void changed(ZMDBObj *o, int arg, const ZMVar *) {
  if (Table *t = as_table(o))
    reopen_table(t, arg);
  else
    close_obj(o, 0);
}

void drop_fkey(ZMDBObj *o, int arg, const ZMVar *) {
  if (Table *t = as_table(o)) remove_fkey_cons(t, arg);
}

void rename_col(ZMDBObj *o, int arg, const ZMVar *v) {
  Table *t = as_table(o);
  if (t == nullptr || arg < 0 || arg >= t->field_num) return;
  change_col_name(t, arg, notice_text(v).c_str());
}

void slow_modify(ZMDBObj *o, int arg, const ZMVar *v) {
  Table *t = as_table(o);
  if (t == nullptr) return;
  if (Index *idx = get_index(t, arg)) idx->slow_modify = notice_bool(v) ? 1 : 0;
}

// 36: the columns' statistics; 37: the table's analysis settings (argument
// 0) or its columns' analysis flags (1). Other arguments mean nothing.
// Another node emptied the table: its chains were cut back to their heads.
void truncated(ZMDBObj *o, int, const ZMVar *) {
  if (Table *t = as_table(o)) reopen_table_stores(t);
}

void stats(ZMDBObj *o, int, const ZMVar *) {
  if (Table *t = as_table(o)) reget_table_stats(t);
}

void stat_cfg(ZMDBObj *o, int arg, const ZMVar *) {
  Table *t = as_table(o);
  if (t == nullptr) return;
  if (arg == 0) reget_table_stat_cfg(t);
  else if (arg == 1) reget_table_col_cfg(t);
}

void vpd_created(ZMDBObj *o, int arg, const ZMVar *) {
  if (Table *t = as_table(o)) open_vpd_policy(t, arg);
}

void vpd_dropped(ZMDBObj *o, int arg, const ZMVar *) {
  if (Table *t = as_table(o)) close_vpd_policy(t, arg);
}

}  // namespace

void install_tab_notices() {
  set_obj_action(NT_CRE_INDEX, cre_index);
  set_obj_action(NT_REOPEN_INDEX, reopen_index);
  set_obj_action(NT_DROP_INDEX, drop_index);
  set_obj_action(NT_TAB_TRACE_ON, trace_on);
  set_obj_action(NT_TAB_TRACE_OFF, trace_off);
  set_obj_action(NT_CHANGED, changed);
  set_obj_action(NT_DROP_FKEY, drop_fkey);
  set_obj_action(NT_RENAME_COL, rename_col);
  set_obj_action(NT_TRUNCATE, truncated);
  set_obj_action(NT_STATS, stats);
  set_obj_action(NT_STAT_CFG, stat_cfg);
  set_obj_action(NT_SLOW_MODIFY, slow_modify);
  set_obj_action(NT_VPD_CREATED, vpd_created);
  set_obj_action(NT_VPD_DROPPED, vpd_dropped);
}
