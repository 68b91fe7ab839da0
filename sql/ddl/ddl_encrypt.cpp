#include "sql/ddl/ddl_encrypt.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/core/cache_db.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "exec/ddl/ddl_frame.h"
#include "sql/ddl/ddl_codes.h"
#include "storage/chkpt/chkpt.h"
#include "storage/heap/row_image.h"
#include "storage/space/encryptor.h"
#include "types/zm_var.h"

namespace {

constexpr int EN_DATABASE = 1, EN_TABLE = 3, EN_DB_AUDIT_CLASS = 2, EN_KIND_DB = 1, EN_AUDIT_CLASS = 6, EN_ACTION = 33, EN_ALTER = 26, EN_CLOSE_WAIT_MS = 2000;

// The encryptor a statement names: by name (1172 when unknown), else by
// number (1171 when unknown).
int encryptor_of(EncryptStmt *stmt) {
  if (stmt->encryptor) {
    int id = get_encryptor_id(stmt->encryptor, (int)strlen(stmt->encryptor));
    if (id == 0) zm_raise(ERROR, 1172, stmt->encryptor);
    stmt->encryptor_no = id;
    return id;
  }
  exist_encryptor(stmt->encryptor_no);
  return stmt->encryptor_no;
}

void mark(uint32_t head, int encry_id) {
  if (head != 0) encry_gstores(head, encry_id);
}

void encry_index(Index *idx, int encry_id) {
  if (idx == nullptr || idx->idx_partis == nullptr) return;
  int n = (idx->parti_num > 0 ? idx->parti_num : 1) * (idx->subparti_num > 0 ? idx->subparti_num : 1);
  for (int s = 0; s < n; ++s) mark(idx->idx_partis[s].head_gsto_no, encry_id);
}

void set_row_encry(int32_t db, Table *tab, int encry_id) {
  ZMVar k = int_key(tab->obj_id);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_TABLES), "TABLE_ID", &k, true));
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_TAB_NO_EXIST, tab->name);
  Table *t = cs->table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "ENCRY_ID", encry_id);
  cs->update(&rec);
}

}  // namespace

bool encry_table(Table *tab, int encry_id) {
  if (tab->table_type != 0) return true;
  int slots = (tab->parti_num > 0 ? tab->parti_num : 1) * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  for (int s = 0; s < slots; ++s) mark(tab->gsto_nos != nullptr ? tab->gsto_nos[s] : (s == 0 ? tab->gsto_no : 0), encry_id);
  for (int i = 0; i < tab->lob_num; ++i) {
    const LobInfo &l = tab->lob_infos[i];
    for (int s = 0; s < slots; ++s) mark(l.lob_gstos != nullptr ? l.lob_gstos[s] : (s == 0 ? l.lob_gsto : 0), encry_id);
  }
  for (int i = 0; i < tab->idx_num; ++i) encry_index(tab->indexes[i], encry_id);
  return true;
}

void ddl_encry_table(EncryptStmt *stmt) {
  const int encry_id = encryptor_of(stmt);
  bool changed = false;
  {
    DdlFrame frame;
    const int32_t db = frame.db();
    const char *name = stmt->name;
    ObjInfo oi = get_obj_info(db, -1, name);
    frame.lock_catalog();
    frame.audit(EN_AUDIT_CLASS, (int32_t)oi.schema_id, (int32_t)oi.obj_id, name, OBJ_TYPE_TABLE, EN_ACTION);
    if (oi.obj_type != OBJ_TYPE_TABLE) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
    if (oi.is_sys) zm_raise(ERROR, 402, name);
    const int32_t id = (int32_t)oi.obj_id;
    if (tab_ddl_if().using_table(db, id)) zm_raise(ERROR, 1115, name);
    frame.check_right(id, (int32_t)oi.schema_id, (int32_t)oi.user_id, OBJ_TYPE_TABLE, EN_ALTER);
    {
      DdlAsOwner as((int32_t)oi.schema_id, (int32_t)oi.user_id);
      close_depend_objs(db, OBJ_TYPE_TABLE, id, EN_CLOSE_WAIT_MS, true, true);
      Table *tab = open_table(db, name, LOCK_NONE, -1);
      if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
      if (tab->encry_id != encry_id && (tab->encry_id <= 0 || stmt->force)) {
        if (tab->temp_type == TEMP_NONE) {
          encry_table(tab, encry_id);
          tab->encry_id = encry_id;
        }
        set_row_encry(db, tab, encry_id);
        ddl_notify(db, id, EN_ALTER, 0, nullptr);
        changed = true;
      }
    }
    frame.finish();
  }
  // The marked stores reach the data files now, not at the next
  // checkpoint.
  if (changed) sys_checkpoint();
}

void ddl_encry_database(EncryptStmt *stmt) {
  const int encry_id = encryptor_of(stmt);
  DdlFrame frame;
  const int32_t db = frame.db();
  DBInfo info;
  if (!get_db_info(db, info)) zm_raise(ERROR, 181, "");
  frame.audit(EN_DB_AUDIT_CLASS, 0, 0, info.name, EN_KIND_DB, EN_ACTION);
  frame.lock_catalog();
  frame.check_right(0, 0, 0, EN_KIND_DB, EN_ACTION);
  // Encrypting every table of the database with it is not built: refused
  // before anything changes.
  if (stmt->cascade) zm_raise(ERROR, ERR_NO_SUPPORT);
  Table *t = sys_tables[SYSTAB_DATABASES];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  ZMVar key{};
  key.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)strlen(info.name);
  key.data.ptr = (void *)info.name;
  std::unique_ptr<CScan> cs(new CScan(0, t, "DB_NAME", &key, true));
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, 181, info.name);
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  set_field_i4(&rec, t, "ENCRY_ID", encry_id);
  cs->update(&rec);
  cs.reset();
  cache_set_db_encry(db, encry_id);
  ddl_notify(db, 0, EN_ACTION, encry_id, nullptr);
  frame.finish();
}

void ddl_encrypt(EncryptStmt *stmt) {
  if (stmt->target == EN_TABLE) return ddl_encry_table(stmt);
  if (stmt->target == EN_DATABASE) return ddl_encry_database(stmt);
  zm_raise(ERROR, ERR_NO_SUPPORT);
}
