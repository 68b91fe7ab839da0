/*
 * Moves a dropped table to the recycler, and gives a table to another user. Recycling keeps the
 * SYS_TABLES row but renames it and marks it invalid, then pairs the old and new names in
 * SYS_RECYCLER. The owner change rewrites user and schema ids in the catalog rows, points synonyms
 * at the new schema and drops the cached entries that carry the old one. Both end by sending the
 * DDL text to the modify log when the table is captured.
 */
#include "catalog/table/recycle.h"

#include <cstring>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "runtime/sys_state.h"
#include "storage/txn/glock_if.h"
#include "text/base64.h"
#include "types/rowid_type.h"

using namespace tab_rows;

namespace {

constexpr int NOTICE_DROP_TABLE = 32;
constexpr int MODI_DROP_TABLE = 10;
constexpr int MODI_CHG_OWNER = 9;
constexpr int ACT_ALTER = 26;
constexpr size_t NAME_BUF = 400;

const char *curr_stmt() { return curr_thd && curr_thd->stmt_text ? curr_thd->stmt_text : ""; }

}  // namespace

std::string recycle_name(const void *rowid16) {
  // Room for base64 in groups of three bytes plus one character: 16 bytes would make 6 groups, so
  // 4 x 6 + 1 = 25.
  char out[4 * ((ROWID_LEN + 2) / 3) + 1];
  size_t n = base64_encode(rowid16, ROWID_LEN, out);
  return std::string(out, n);
}

void recycle_table(int32_t db, const ObjInfo &oi) {
  const TabDdlIf &d = tab_ddl_if();
  int32_t id = (int32_t)oi.obj_id;
  const char *name = oi.obj_name ? oi.obj_name : "";
  // A table in use is refused before any dependent object or catalog row is touched.
  if (d.using_table(db, id)) zm_raise(ERROR, 1114, name);
  d.invalidate_depend_objs(db, id, OBJ_TYPE_TABLE, ddl_timeout);
  ddl_notify(db, id, NOTICE_DROP_TABLE, 0, nullptr);
  bool captured = false;
  if (auto *t = (Table *)cache_get_obj(db, id); t != nullptr && t->obj_type == OBJ_TYPE_TABLE) {
    // The capture flag is read while the cached table is still held; the event that needs it goes
    // out at the very end.
    captured = t->reg_modify != 0;
    close_table(t, false);
  }
  d.remove_fk_constraints(db, id);
  d.drop_synonym_of(db, (int32_t)oi.schema_id, name);
  d.del_obj_audits(db, id);
  d.remove_depend(db, id);
  d.remove_depended(db, id);
  d.delete_obj_info(db, id);

  auto cs = scan(db, "SYS_TABLES", "TABLE_ID", id, true);
  ZMVar ks = int_key((int32_t)oi.schema_id);
  cs->add_key("SCHEMA_ID", &ks);
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  Table *tt = cs->table();
  // Index field_num lies just past the table's own columns, where the cursor gives the row's
  // ROWID. A name made from it differs from row to row, so several dropped tables that shared a
  // name do not collide in the recycler.
  std::string rname = recycle_name(var_ptr(cs->cell(tt->field_num)));
  // Read from the cursor before the row is updated through it.
  bool interval = get_field_i4(cs.get(), "AUTO_PARTI_TYPE") != 0;
  {
    RowRec r(tt);
    set_field_str(&r.rec, tt, "TABLE_NAME", rname.c_str());
    set_field_bool(&r.rec, tt, "VALID", 0);
    cs->update(&r.rec);
  }
  if (interval) {
    // A running interval extension ends first.
    uint64_t pl = tab_parti_lock_id(db, id);
    // The lock protects nothing here: taking it exclusively waits until the present holders are
    // done, and it is given back at once. It comes after the row was marked invalid.
    glock(pl, LOCK_X, -1);
    gunlock(pl, LOCK_X);
  }
  Table *rt = sys_tab("SYS_RECYCLER");
  RowRec r(rt);
  set_field_i4(&r.rec, rt, "DB_ID", db);
  set_field_i4(&r.rec, rt, "OBJECT_ID", id);
  set_field_i4(&r.rec, rt, "OBJECT_TYPE", OBJ_TYPE_TABLE);
  set_field_i4(&r.rec, rt, "SCHEMA_ID", (int32_t)oi.schema_id);
  // The original name is kept beside the generated one, as the SYS_TABLES row no longer holds it.
  set_field_str(&r.rec, rt, "OBJECT_NAME", name);
  set_field_str(&r.rec, rt, "RECYCLE_NAME", rname.c_str());
  set_field_i8(&r.rec, rt, "DROPED_TIME", sys_time_us.load());
  ROWID rid{};
  insert_table_row(rt, &r.rec, &rid, 0);
  d.delete_trig_defines(db, id);
  d.unreg_statis(db, id);
  if (captured)
    d.modi_send_ddl(MODI_DROP_TABLE, curr_thd ? curr_thd->db_id : db, (int32_t)oi.schema_id, OBJ_TYPE_TABLE, id,
                    curr_stmt());
}

// Returns 1 on success; every refusal is raised as an error.
int chg_table_owner(int32_t db, const char *name, const char *user) {
  const TabDdlIf &d = tab_ddl_if();
  int32_t uid = get_user_id(db, user);
  if (uid < 1) zm_raise(ERROR, ERR_USER_NO_EXIST, user);
  int32_t sid = get_schema_id(db, user);
  if (sid < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, user);
  // A user's schema id can be known before the schema exists, so the schema is made here on first
  // need.
  if (!schema_exists(db, sid)) create_schema(db, user, uid, true, false, nullptr);
  if (strlen(name) >= NAME_BUF) zm_raise(ERROR, OBJ_NAME_ERR, name);
  std::string tname = name;
  // At most one qualifier is accepted: "S1.T1" becomes "T1", "T1" stays as it is, and "A.S1.T1" is
  // an error.
  if (size_t dot = tname.find('.'); dot != std::string::npos) {
    std::string rest = tname.substr(dot + 1);
    if (rest.find('.') != std::string::npos) zm_raise(ERROR, OBJ_NAME_ERR, tname.substr(0, dot).c_str());
    tname = rest;
  }
  ObjInfo there{};
  // The new owner's schema must not hold an object of this name, whatever its type: moving S1.T1
  // to U2 is refused when U2.T1 exists.
  std::string in_new = std::string(user) + "." + tname;
  if (tab_open_if().obj_info_by_name(db, in_new.c_str(), there) && there.obj_type != 0)
    zm_raise(ERROR, 929, user, tname.c_str(), obj_type_name(there.obj_type));
  ObjInfo oi{};
  if (!tab_open_if().obj_info_by_name(db, name, oi) || oi.obj_type != OBJ_TYPE_TABLE)
    zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  // The alter right on the table, checked here and not left to callers.
  if (!sys_check_auth(db, curr_thd ? curr_thd->user_id : 0, (int32_t)oi.obj_id, (int32_t)oi.schema_id,
                      (int32_t)oi.user_id, OBJ_TYPE_TABLE, ACT_ALTER))
    zm_raise(ERROR, ERR_NO_AUTH);
  // The old ids are saved because the searches, the cache removal and the event below still need
  // them after the rows have changed.
  int32_t old_schema = (int32_t)oi.schema_id, old_owner = (int32_t)oi.user_id, id = (int32_t)oi.obj_id;
  std::string oname = oi.obj_name ? oi.obj_name : tname;
  // Finds the row by name and old schema and gives it the new user and schema ids. A catalog table
  // without such a row is passed over silently.
  auto move = [&](const char *table, const char *name_col) {
    ZMVar kn = text_key(oname.c_str()), ks = int_key(old_schema);
    std::unique_ptr<CScan> cs(new CScan(db, sys_tab(table), name_col, &kn, true));
    cs->add_key("SCHEMA_ID", &ks);
    if (!cs->begin() || !cs->next()) return;
    RowRec r(cs->table());
    set_field_i4(&r.rec, cs->table(), "USER_ID", uid);
    set_field_i4(&r.rec, cs->table(), "SCHEMA_ID", sid);
    cs->update(&r.rec);
  };
  move("SYS_TABLES", "TABLE_NAME");
  move("SYS_OBJECTS", "OBJ_NAME");
  // The cached entry is filed under the old schema, so it is removed by the old id before the
  // table is opened again below.
  cache_remove_obj(db, old_schema, oname.c_str());
  {
    ZMVar kn = text_key(oname.c_str()), ks = int_key(old_schema);
    std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_SYNONYMS"), "TARG_NAME", &kn, true));
    cs->add_key("TARG_SCHE_ID", &ks);
    if (cs->begin())
      while (cs->next()) {
        int32_t syn = get_field_i4(cs.get(), "SYNO_ID");
        RowRec r(cs->table());
        set_field_i4(&r.rec, cs->table(), "TARG_SCHE_ID", sid);
        cs->update(&r.rec);
        cache_remove_synonym(db, syn);
      }
  }
  d.acl_chg_obj_owner(db, id, OBJ_TYPE_TABLE, old_owner, uid);
  // Opened without a lock, just to read the capture flag and the id; both are copied out before
  // the table is closed.
  Table *tab = open_table(db, id, LOCK_NONE);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  bool captured = tab->reg_modify != 0;
  int32_t tab_id = tab->obj_id;
  close_table(tab, false);
  if (captured) d.modi_send_ddl(MODI_CHG_OWNER, db, old_schema, OBJ_TYPE_TABLE, tab_id, curr_stmt());
  return 1;
}
