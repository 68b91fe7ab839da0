/*
 * Drops tables and indexes by deleting their catalog rows and handing their stores to the delayed
 * drop. The forms that take a name resolve it, check rights and use, and then call the forms that
 * do the work; with enable_recycle set, a named table goes to recycle_table instead. Store numbers
 * live in the catalog rows, so they are read before a row is removed. Other layers are reached
 * through tab_ddl_if and tab_open_if, and errors are raised as exceptions, so the order of steps
 * decides what a failed drop has already touched.
 */
#include "catalog/table/tab_drop.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/idx_open.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/recycle.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table_mgr.h"
#include "cluster/gstore/gcall.h"
#include "storage/txn/glock_if.h"

using namespace tab_rows;

namespace {

constexpr int ACT_DROP_INDEX = 13;
constexpr int ACT_DROP_TABLE = 32;
constexpr int NOTICE_DROP_INDEX = 13;
constexpr int NOTICE_DROP_TABLE = 32;
constexpr int MODI_DROP_TABLE = 10;
constexpr int MODI_DROP_INDEX = 12;

int32_t curr_user() { return curr_thd ? curr_thd->user_id : 0; }
const char *curr_stmt() { return curr_thd && curr_thd->stmt_text ? curr_thd->stmt_text : ""; }

// Rights are asked on the table for an index drop too; only the action number differs.
bool allowed(int32_t db, const ObjInfo &oi, int action) {
  return sys_check_auth(db, curr_user(), (int32_t)oi.obj_id, (int32_t)oi.schema_id, (int32_t)oi.user_id,
                        OBJ_TYPE_TABLE, action);
}

// Hands the store numbers of a GSTO_NOS-like column to the delayed drop:
// `n` raw numbers with sub-partitions, else the one integer when non-zero.
void drop_stores_of(CScan *cs, const char *col, bool sub, int32_t n) {
  if (sub) {
    const auto *b = (const uint8_t *)get_field_bin(cs, col);
    // The column's real length also bounds the loop: with n = 4 and 12 bytes stored, three numbers
    // are read. They are copied out bytewise because the buffer need not be aligned.
    int have = get_field_len(cs, col) / 4;
    for (int i = 0; b != nullptr && i < n && i < have; ++i) {
      uint32_t g;
      memcpy(&g, b + 4 * i, 4);
      if (g != 0) delay_drop_gstores(g);
    }
    return;
  }
  uint32_t g = (uint32_t)get_field_i4(cs, col);
  if (g != 0) delay_drop_gstores(g);
}

void delete_rows(int32_t db, const char *table, const char *col, int32_t key) {
  auto cs = scan(db, table, col, key, true);
  if (!cs->begin()) return;
  while (cs->next()) cs->remove();
}

// The SYS_IDX_PARTIS rows of an index: stores dropped, rows deleted.
void drop_idx_partis(int32_t db, int32_t index_id, bool sub, int32_t sub_num) {
  auto cs = scan(db, "SYS_IDX_PARTIS", "INDEX_ID", index_id, true);
  if (!cs->begin()) return;
  while (cs->next()) {
    drop_stores_of(cs.get(), "GSTO_NOS", sub, sub_num);
    cs->remove();
  }
}

// Deletes the P or U constraint rows of the table whose DEFINE is `keys`.
void delete_key_constraints(int32_t db, int32_t table_id, const char *keys) {
  ZMVar kt = int_key(table_id), kd = text_key(keys);
  // Matched by key text, then by type below, so a foreign key or check row with the same DEFINE
  // text stays.
  std::unique_ptr<CScan> cs(new CScan(db, sys_tab("SYS_CONSTRAINTS"), "TABLE_ID", &kt, true));
  cs->add_key("DEFINE", &kd);
  if (!cs->begin()) return;
  while (cs->next()) {
    char t = get_field_char(cs.get(), "CONS_TYPE");
    if (t == 'P' || t == 'p' || t == 'U' || t == 'u') cs->remove();
  }
}

// The statement is written out anew with the schema always named, as in DROP INDEX S.T.I; so its
// meaning does not hang on a session's current schema.
void send_drop_index_log(Table *tab, const char *index_name) {
  FieldText schema(get_schema_name(tab->db_id, tab->schema_id));
  std::string text = "DROP INDEX ";
  append_std_name(text, schema.c_str());
  text += '.';
  append_std_name(text, tab->name);
  text += '.';
  append_std_name(text, index_name);
  text += ';';
  tab_open_if().build_modify_key(tab);
  tab_ddl_if().modi_send_ddl(MODI_DROP_INDEX, tab->db_id, tab->schema_id, OBJ_TYPE_TABLE, tab->obj_id,
                             text.c_str());
}

}  // namespace

// The catalog half of an index drop, which needs no loaded Index. A missing row ends it quietly,
// so a repeated call does nothing.
void disk_drop_index(int32_t db, int32_t index_id) {
  auto cs = scan(db, "SYS_INDEXES", "INDEX_ID", index_id, true);
  if (!cs->begin() || !cs->next()) return;
  // All values are taken here because the row is removed before the partition rows are handled.
  int32_t parti_type = get_field_i4(cs.get(), "PARTI_TYPE");
  int32_t sub_type = get_field_i4(cs.get(), "SUBPARTI_TYPE");
  int32_t sub_num = get_field_i4(cs.get(), "SUBPARTI_NUM");
  uint32_t g = (uint32_t)get_field_i4(cs.get(), "GSTO_NO");
  if (g != 0) delay_drop_gstores(g);
  cs->remove();
  if (parti_type != 0) drop_idx_partis(db, index_id, sub_type != 0, sub_num);
  // These rows are only deleted: the stores of sub-partitions are listed in GSTO_NOS of the
  // partition rows, already handled above.
  if (sub_type != 0) delete_rows(db, "SYS_IDX_SUBPARTIS", "INDEX_ID", index_id);
}

void drop_index(Index *idx) {
  Table *tab = idx->table;
  if (tab == nullptr) return;
  // One slot per partition and sub-partition, with a missing level counted as one: 3 partitions of
  // 4 sub-partitions give 12, a plain index 1.
  int slots = (idx->parti_num > 0 ? idx->parti_num : 1) * (idx->subparti_num > 0 ? idx->subparti_num : 1);
  if (tab->slow_modify || idx->slow_modify)
    for (int s = 0; idx->idx_partis != nullptr && s < slots; ++s)
      if (idx->idx_partis[s].head_gsto_no != 0) drop_native_dups(idx->idx_partis[s].head_gsto_no);
  if (idx->is_primary || idx->is_unique) {
    // The constraint has no index id to match here; the key text built from the loaded index is
    // what ties the two together.
    FieldText keys(index_key2str(idx));
    delete_key_constraints(tab->db_id, tab->obj_id, keys.c_str());
    // The record is found through idx, so it must go while the index is still open.
    if (tab->constraints != nullptr) tab_ddl_if().forget_key_constraint(tab, idx);
  }
  disk_drop_index(idx->db_id, idx->index_id);
  // Last, so that a failure above leaves the index where the rolled-back
  // rows say it is.
  close_table_index(tab, idx->index_id);
}

// Drops the index with exactly this key text. Nothing happens when no row has it or the index is
// not loaded in tab; rights and use are left to the caller.
void drop_uk_index(Table *tab, const char *keys) {
  int32_t id = 0;
  {
    // The inner block ends this read scan of SYS_INDEXES before drop_index opens a deleting scan
    // on the same table.
    ZMVar kt = int_key(tab->obj_id), kk = text_key(keys);
    std::unique_ptr<CScan> cs(new CScan(tab->db_id, sys_tab("SYS_INDEXES"), "TABLE_ID", &kt, false));
    cs->add_key("KEYS", &kk);
    if (!cs->begin() || !cs->next()) return;
    id = get_field_i4(cs.get(), "INDEX_ID");
  }
  if (id <= 0) return;
  Index *idx = get_index(tab, id);
  if (idx != nullptr) drop_index(idx);
}

void drop_index(int32_t db, const char *text) {
  std::string all = text ? text : "";
  // Split at the last dot, since the table part may hold one itself: S.T.I gives table S.T and
  // index I.
  size_t dot = all.rfind('.');
  if (dot == std::string::npos) zm_raise(ERROR, ERR_IDX_TAB_NAME, all.c_str());
  std::string tname = all.substr(0, dot), iname = all.substr(dot + 1);
  const TabDdlIf &d = tab_ddl_if();
  ObjInfo oi{};
  if (!tab_open_if().obj_info_by_name(db, tname.c_str(), oi) || oi.obj_type != OBJ_TYPE_TABLE)
    zm_raise(ERROR, ERR_TAB_NO_EXIST, tname.c_str());
  // Asked before open_table, whose exclusive lock would otherwise make this transaction look like
  // an earlier user of the table.
  if (d.using_table(db, (int32_t)oi.obj_id)) zm_raise(ERROR, 1115, tname.c_str());
  if (!allowed(db, oi, ACT_DROP_INDEX)) zm_raise(ERROR, ERR_NO_AUTH);
  // Looked up in the catalog rather than in the open table, so an index that is recorded but not
  // loaded can still be dropped.
  int32_t index_id = get_index_id(db, (int32_t)oi.obj_id, iname.c_str());
  if (index_id == 0) zm_raise(ERROR, ERR_IDX_NO_EXIST, iname.c_str());
  Table *tab = open_table(db, tname.c_str(), LOCK_X, ddl_timeout);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, tname.c_str());
  if (tab->table_type == TAB_IOT) zm_raise(ERROR, 993, iname.c_str());
  if (Index *idx = get_index(tab, iname.c_str())) {
    if (idx->is_primary || d.have_fk_depend(tab, idx)) zm_raise(ERROR, 415);
    drop_index(idx);
  } else {
    // With no loaded index, only its rows and stores go; constraint rows are not touched on this
    // path.
    disk_drop_index(db, index_id);
  }
  // Uses the id found earlier, because idx has been closed by now.
  ddl_notify(db, tab->obj_id, NOTICE_DROP_INDEX, index_id, nullptr);
  d.remove_depend(db, index_id);
  if (tab->reg_modify) send_drop_index_log(tab, iname.c_str());
}

void drop_table(int32_t db, const char *name, bool cascade, bool if_exists) {
  const TabOpenIf &o = tab_open_if();
  int32_t schema = curr_thd ? curr_thd->schema_id : 0;
  if (Table *tmp = o.temp_by_name(db, schema, name, 0)) {
    // An instance still in use, for example by an open scan, must not be closed under its user.
    if (tmp->use_count >= 1) zm_raise(ERROR, 1114, name);
    bool global = tmp->temp_type == TEMP_GLOBAL;
    if (global) {
      glock(db_ddl_lock_id(db), LOCK_X, -1);
      ObjInfo t{(uint32_t)tmp->schema_id, (uint32_t)tmp->user_id, (uint32_t)tmp->obj_id, tmp->name,
                OBJ_TYPE_TABLE, false, 0};
      // Checked before the instance is closed, so a refused drop leaves it as it was.
      if (!allowed(db, t, ACT_DROP_TABLE)) zm_raise(ERROR, ERR_NO_AUTH);
    }
    close_table(tmp, false);
    // A temporary table that is not global ends with its instance; a global one goes on to lose
    // its shared definition below.
    if (!global) return;
  } else {
    // Taken before the name is looked up, with no time limit, so that DDL under the same lock
    // cannot change what the name means in between.
    glock(db_ddl_lock_id(db), LOCK_X, -1);
  }
  ObjInfo oi{};
  if (!o.obj_info_by_name(db, name, oi) || oi.obj_type != OBJ_TYPE_TABLE) {
    // An object of another type with this name counts as missing, so IF EXISTS passes over it
    // silently too.
    if (if_exists) return;
    zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  }
  if (oi.is_sys) zm_raise(ERROR, 1001, obj_type_name(OBJ_TYPE_TABLE), name);
  if (!allowed(db, oi, ACT_DROP_TABLE)) zm_raise(ERROR, ERR_NO_AUTH);
  // CASCADE skips only this refusal; rights and system tables were checked above regardless.
  if (!cascade && cache_check_depend(db, (int32_t)oi.obj_id)) zm_raise(ERROR, ERR_TAB_DEPEND, name);
  if (enable_recycle)
    recycle_table(db, oi);
  else
    drop_table(db, oi);
}

void drop_table(int32_t db, const ObjInfo &oi) {
  const TabOpenIf &o = tab_open_if();
  const TabDdlIf &d = tab_ddl_if();
  int32_t id = (int32_t)oi.obj_id;
  const char *name = oi.obj_name ? oi.obj_name : "";
  if (d.using_table(db, id)) zm_raise(ERROR, 1114, name);
  bool captured = false;
  // This session's own instance would stand in the way of the exclusive use lock below, so it is
  // closed first. Its reg_modify is saved before that, as g must not be read afterwards.
  if (Table *g = o.temp_by_id(db, id); g != nullptr && g->temp_type == TEMP_GLOBAL && !g->on_commit_del) {
    captured = g->reg_modify != 0;
    if (g->use_count >= 1) zm_raise(ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
    close_table(g, false);
  }
  int timeout = ddl_timeout;
  // Another session's instance holds the use lock; when this session held
  // it too, the wait is a conversion, whose time-out is raised rather than
  // answered: either way the table is in use.
  int got = 0;
  try {
    got = glock(tab_gtemp_lock_id(db, id), LOCK_X, timeout);
  } catch (ZMEx &e) {
    if (e.no != ERR_LOCK_TIMEOUT) throw;
    // The time-out is turned into the in-use error below, so the error state it left is cleared
    // first.
    clear_error();
  }
  if (got == 0) zm_raise(ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
  // Nobody may still read or change the table while its rows go.
  if (glock(tab_lock_id(db, id), LOCK_X, timeout) == 0) zm_raise(ERROR, 900, name);
  d.invalidate_depend_objs(db, id, OBJ_TYPE_TABLE, timeout);
  ddl_notify(db, id, NOTICE_DROP_TABLE, 0, nullptr);
  if (auto *t = (Table *)cache_get_obj(db, id); t != nullptr && t->obj_type == OBJ_TYPE_TABLE) {
    // Either instance may carry the flag; it is read before the close and decides at the end
    // whether the drop is logged.
    captured = captured || t->reg_modify != 0;
    close_table(t, false);
  }
  d.remove_constraints(db, id);
  d.drop_synonym_of(db, (int32_t)oi.schema_id, name);
  d.del_obj_audits(db, id);
  d.remove_depend(db, id);
  d.remove_depended(db, id);

  // The table's row.
  {
    auto cs = scan(db, "SYS_TABLES", "TABLE_ID", id, true);
    ZMVar ks = int_key((int32_t)oi.schema_id);
    // The schema must match as well, so an ObjInfo that no longer fits the row raises an error
    // instead of dropping the table.
    cs->add_key("SCHEMA_ID", &ks);
    if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
    int32_t type = get_field_i4(cs.get(), "TABLE_TYPE");
    int32_t parti = get_field_i4(cs.get(), "PARTI_TYPE");
    int32_t sub = get_field_i4(cs.get(), "SUBPARTI_TYPE");
    int32_t sub_num = get_field_i4(cs.get(), "SUBPARTI_NUM");
    int32_t temp = get_field_i4(cs.get(), "TEMP_TYPE");
    if (get_field_i4(cs.get(), "AUTO_PARTI_TYPE") != 0) {
      // A running interval extension ends first.
      uint64_t pl = tab_parti_lock_id(db, id);
      // Taken and released at once: getting the lock is the wait, and nothing is done under it.
      glock(pl, LOCK_X, -1);
      gunlock(pl, LOCK_X);
    }
    // A partitioned table keeps its stores in the SYS_PARTIS rows handled below instead.
    if (type == TAB_HEAP && parti == 0) {
      uint32_t g = (uint32_t)get_field_i4(cs.get(), "GSTO_NO");
      if (g != 0) delay_drop_gstores(g);
    }
    if (temp == TEMP_GLOBAL) cache_remove_temp_tab(db, id);
    cs->remove();
    if (parti != 0) {
      auto ps = scan(db, "SYS_PARTIS", "TABLE_ID", id, true);
      if (ps->begin())
        while (ps->next()) {
          // With 3 partitions of 4 sub-partitions, each of the 3 rows yields 4 numbers, 12 stores
          // in all.
          drop_stores_of(ps.get(), "GSTO_NOS", sub != 0, sub_num);
          ps->remove();
        }
      if (sub != 0) delete_rows(db, "SYS_SUBPARTIS", "TABLE_ID", id);
    }
    auto ls = scan(db, "SYS_LOBS", "TABLE_ID", id, true);
    if (ls->begin())
      while (ls->next()) {
        drop_stores_of(ls.get(), "LOB_GSTOS", sub != 0, sub_num);
        ls->remove();
      }
  }

  // Indexes: stores, rows, partitions and their dependencies.
  {
    // Works from the rows alone, as the Table was closed above; the constraint rows of key indexes
    // went with remove_constraints.
    auto is = scan(db, "SYS_INDEXES", "TABLE_ID", id, true);
    if (is->begin())
      while (is->next()) {
        int32_t index_id = get_field_i4(is.get(), "INDEX_ID");
        int32_t parti = get_field_i4(is.get(), "PARTI_TYPE");
        int32_t sub = get_field_i4(is.get(), "SUBPARTI_TYPE");
        int32_t sub_num = get_field_i4(is.get(), "SUBPARTI_NUM");
        uint32_t g = (uint32_t)get_field_i4(is.get(), "GSTO_NO");
        // Only an index without partitions has its store here; the others' are collected by
        // drop_idx_partis.
        if (parti == 0 && g != 0) delay_drop_gstores(g);
        is->remove();
        if (parti != 0) drop_idx_partis(db, index_id, sub != 0, sub_num);
        if (sub != 0) delete_rows(db, "SYS_IDX_SUBPARTIS", "INDEX_ID", index_id);
        d.remove_depend(db, index_id);
      }
  }

  // Columns: serial sequences and domain dependencies.
  {
    auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", id, true);
    if (cs->begin())
      while (cs->next()) {
        int32_t serial = get_field_i4(cs.get(), "SERIAL_ID");
        if (serial > 0) d.drop_serial(db, serial);
        // A column has no object id of its own, so its dependency is filed under table id times
        // 1024 plus column number: column 3 of table 50 is 51203. The formula must match the one
        // used when the dependency was recorded.
        if (get_field_i4(cs.get(), "DOMAIN_ID") > 0) d.remove_depend(db, (int32_t)((int64_t)id * 1024 + get_field_i4(cs.get(), "COL_NO")));
        cs->remove();
      }
  }
  d.delete_trig_defines(db, id);
  d.remove_acls(db, id, OBJ_TYPE_TABLE);
  d.delete_obj_info(db, id);
  d.unreg_statis(db, id);
  // Sent after every deletion has succeeded, so a drop that raised on the way logs nothing. Unlike
  // the index drop, it passes on the session's own statement text.
  if (captured)
    d.modi_send_ddl(MODI_DROP_TABLE, curr_thd ? curr_thd->db_id : db, (int32_t)oi.schema_id, OBJ_TYPE_TABLE, id,
                    curr_stmt());
}
