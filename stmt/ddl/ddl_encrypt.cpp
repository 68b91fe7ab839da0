#include "stmt/ddl/ddl_encrypt.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "base/mem_ctx.h"
#include "net/sess_mgr.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/chkpt/chkpt.h"
#include "storage/heap/row_image.h"
#include "storage/space/encryptor.h"
#include "types/zm_var.h"

namespace {

constexpr int EN_DATABASE = 1, EN_USER = 2, EN_TABLE = 3, EN_DB_AUDIT_CLASS = 2, EN_USER_AUDIT_CLASS = 3, EN_KIND_DB = 1,
              EN_KIND_USER = 16, EN_AUDIT_CLASS = 6, EN_ACTION = 33, EN_ALTER = 26, EN_CLOSE_WAIT_MS = 2000;
constexpr int32_t EN_SYSSSO = 2, EN_SYSAUDITOR = 3;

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

struct EncTab {
  int32_t user_id, schema_id, table_id;
  std::string name;
};

// The table step of ENCRYPT TABLE and of the CASCADE forms, in the
// table's context (its schema and owner, restored on every exit): the
// dependants closed, the table opened and, unless it already has this
// encryptor or has another one and FORCE was not given, its stores
// marked (a temporary table keeps its stores as they are) and its row and
// the other nodes told. True when the table changed.
bool encry_table(DdlFrame &frame, int32_t db, const EncTab &t, int encry_id, bool force) {
  if (tab_ddl_if().using_table(db, t.table_id)) zm_raise(ERROR, 1115, t.name.c_str());
  frame.check_right(t.table_id, t.schema_id, t.user_id, OBJ_TYPE_TABLE, EN_ALTER);
  DdlAsOwner as(t.schema_id, t.user_id);
  close_depend_objs(db, OBJ_TYPE_TABLE, t.table_id, EN_CLOSE_WAIT_MS, true, true);
  Table *tab = open_table(db, t.table_id, LOCK_NONE);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, t.name.c_str());
  if (tab->encry_id == encry_id || (tab->encry_id > 0 && !force)) return false;
  if (tab->temp_type == TEMP_NONE) {
    encry_table(tab, encry_id);
    tab->encry_id = encry_id;
  }
  set_row_encry(db, tab, encry_id);
  ddl_notify(db, t.table_id, EN_ALTER, 0, nullptr);
  return true;
}

// The tables a CASCADE form encrypts: every non-system table of the
// database, or of one owner when `owner` is above 0.
std::vector<EncTab> enc_tabs(int32_t db, int32_t owner) {
  std::vector<EncTab> out;
  ZMVar k = int_key(owner);
  std::unique_ptr<CScan> cs(
      new CScan(db, open_sys_table(SYSTAB_TABLES), owner > 0 ? "USER_ID" : nullptr, owner > 0 ? &k : nullptr, false));
  if (!cs->begin()) return out;
  while (cs->next()) {
    if (get_field_bool(cs.get(), "IS_SYS")) continue;
    char *name = get_field_str(cs.get(), "TABLE_NAME");
    out.push_back({get_field_i4(cs.get(), "USER_ID"), get_field_i4(cs.get(), "SCHEMA_ID"),
                   get_field_i4(cs.get(), "TABLE_ID"), name ? name : ""});
    if (name) mc_free(mc_owner(name), name);
  }
  return out;
}

// Each table changed reaches the data files before the next is taken.
void encry_tables(DdlFrame &frame, int32_t db, const std::vector<EncTab> &tabs, int encry_id, bool force) {
  for (const EncTab &t : tabs)
    if (encry_table(frame, db, t, encry_id, force)) sys_checkpoint();
}

// Sets ENCRY_ID in the one row the cursor finds; 0 when it finds none.
bool set_encry_col(CScan *cs, int encry_id) {
  if (!cs->begin() || !cs->next()) return false;
  Table *t = cs->table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec{(uint16_t)t->field_num, cells.data()};
  init_record(&rec, cs);
  set_field_i4(&rec, t, "ENCRY_ID", encry_id);
  cs->update(&rec);
  return true;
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
    changed = encry_table(frame, db, {(int32_t)oi.user_id, (int32_t)oi.schema_id, (int32_t)oi.obj_id, name}, encry_id,
                          stmt->force);
    frame.finish();
  }
  // The marked stores reach the data files now, not at the next
  // checkpoint.
  if (changed) sys_checkpoint();
}

void ddl_encry_user(EncryptStmt *stmt) {
  const int encry_id = encryptor_of(stmt);
  DdlFrame frame;
  const int32_t db = frame.db();
  frame.audit(EN_USER_AUDIT_CLASS, 0, 0, stmt->name, EN_KIND_USER, EN_ACTION);
  const int32_t user = get_user_id(db, stmt->name);
  if (user < 1) zm_raise(ERROR, 498, stmt->name);
  // The security officer's and the auditor's keys are theirs alone.
  if (user == EN_SYSSSO || user == EN_SYSAUDITOR) zm_raise(ERROR, ERR_NO_AUTH);
  frame.lock_catalog();
  frame.check_right(0, 0, 0, EN_KIND_USER, EN_ACTION);
  if (stmt->cascade) encry_tables(frame, db, enc_tabs(db, user), encry_id, stmt->force);
  ZMVar k = int_key(user);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_USERS), "USER_ID", &k, true));
  ZMVar no = bool_key(false);
  cs->add_key("IS_ROLE", &no);
  if (!set_encry_col(cs.get(), encry_id)) zm_raise(ERROR, 498, stmt->name);
  char *name = get_field_str(cs.get(), "USER_NAME");
  char *alias = get_field_str(cs.get(), "ALIAS");
  cache_set_user_encry(db, name, alias, encry_id);
  for (char *p : {name, alias})
    if (p) mc_free(mc_owner(p), p);
  cs.reset();
  set_dbcs_encry(db, user, encry_id);
  ddl_notify(db, user, EN_ACTION, encry_id, nullptr);
  frame.finish();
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
  if (stmt->cascade) encry_tables(frame, db, enc_tabs(db, 0), encry_id, stmt->force);
  ZMVar key = text_key(info.name);
  std::unique_ptr<CScan> cs(new CScan(0, open_sys_table(SYSTAB_DATABASES), "DB_NAME", &key, true));
  if (!set_encry_col(cs.get(), encry_id)) zm_raise(ERROR, 181, info.name);
  cs.reset();
  cache_set_db_encry(db, encry_id);
  ddl_notify(db, 0, EN_ACTION, encry_id, nullptr);
  frame.finish();
}

// CREATE ENCRYPTOR: the dispatcher has checked the system database (188)
// and the security officer's right. Lengths past 16 bits are refused as
// too long (1173), never cut to a shorter key.
void ddl_cre_encryptor(CreateEncryptStmt *stmt) {
  size_t nl = stmt->name ? strlen(stmt->name) : 0, kl = stmt->key ? strlen(stmt->key) : 0;
  if (nl > ENCRY_NAME_MAX || kl > ENCRY_KEY_MAX) zm_raise(ERROR, ERR_ENCRY_LENGTH);
  create_encryptor(stmt->name ? stmt->name : "", (uint16_t)nl, stmt->key ? stmt->key : "", (uint16_t)kl);
}

void ddl_encrypt(EncryptStmt *stmt) {
  if (stmt->target == EN_TABLE) return ddl_encry_table(stmt);
  if (stmt->target == EN_USER) return ddl_encry_user(stmt);
  if (stmt->target == EN_DATABASE) return ddl_encry_database(stmt);
}
