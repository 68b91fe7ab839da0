/*
 * Renames a table or one of its columns and carries the new name into the catalog rows that store
 * it as text. A session's own temporary table is changed in memory and the statement ends there.
 * For other tables, rights, dependents and name clashes are checked before the table is opened
 * exclusively and its rows are edited. old_col decides the case: set means a column, null means
 * the table itself. The cached table is closed afterwards so that the next open reads the new
 * name.
 */
#include "stmt/ddl/alt_rename.h"

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/cons/cons_rows.h"
#include "catalog/core/cache_obj.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/syn/synonym.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table_mgr.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/alt_common.h"
#include "stmt/ddl/ddl_codes.h"
#include "storage/txn/glock_if.h"

using namespace tab_rows;

namespace {

constexpr int RN_OBJ_TABLE = 5;
constexpr int RN_ACT_ALTER = 26;
constexpr int NOTICE_CHANGED = 26, NOTICE_TAB_RENAMED = 28, NOTICE_COL_RENAMED = 29;
constexpr int MODI_ALTER = 9;
constexpr int32_t RN_SYS_DB = 1, RN_SYS_SCHEMA = 1;

// A live column of that name, or -1.
// 221 when the new name is taken, 654 when the old one is missing.
int32_t check_col_rename(const Table *tab, const char *table_name, const char *old_name, const char *new_name) {
  // The new name is tested first, so a statement with both faults reports the taken name. Renaming
  // a column to its present name is refused here as well, since that column is live.
  if (alt_live_col(tab, new_name) >= 0) zm_raise(ERROR, ERR_FIELD_EXIST1, table_name, new_name);
  int32_t no = alt_live_col(tab, old_name);
  if (no < 0) zm_raise(ERROR, 654, table_name, old_name);
  return no;
}

// Rewrites a text column of every row the cursor yields through `edit`.
template <class F>
void edit_texts(CScan *cs, const char *col, F edit) {
  if (!cs->begin()) return;
  while (cs->next()) {
    FieldText old(get_field_str(cs, col));
    // Rows with a null text, and rows the edit leaves unchanged, are passed over without a catalog
    // write.
    if (old.p == nullptr) continue;
    std::string now = edit(old.c_str());
    if (now == old.c_str()) continue;
    RowRec r(cs->table());
    set_field_str(&r.rec, cs->table(), col, now.c_str());
    cs->update(&r.rec);
  }
}

void rename_column(Table *tab, const char *table_name, const char *old_name, const char *new_name) {
  const int32_t db = tab->db_id, id = tab->obj_id;
  int32_t no = check_col_rename(tab, table_name, old_name, new_name);
  // The name as the descriptor holds it, not as the statement spells it, is what the stored texts
  // are searched for. It is a copy, independent of the descriptor.
  std::string stored = tab->fields[no].name;
  {
    auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", id, true);
    ZMVar k = int_key(no);
    cs->add_key("COL_NO", &k);
    // The position found in the descriptor must also have its SYS_COLUMNS row; otherwise the
    // rename stops before any text is edited.
    if (!cs->begin() || !cs->next()) zm_raise(ERROR, 654, table_name, old_name);
    RowRec r(cs->table());
    set_field_str(&r.rec, cs->table(), "COL_NAME", new_name);
    cs->update(&r.rec);
  }
  auto rename_in = [&](const char *text) { return replace_pk_str(text, stored.c_str(), new_name); };
  // Partition keys of the table, key texts of every index and the
  // partition keys of its partitioned indexes.
  edit_texts(scan(db, "SYS_TABLES", "TABLE_ID", id, true).get(), "PARTI_KEY", rename_in);
  // The scan is a temporary that lives to the end of the whole call expression, so the raw pointer
  // stays good while edit_texts runs.
  edit_texts(scan(db, "SYS_TABLES", "TABLE_ID", id, true).get(), "SUBPARTI_KEY", rename_in);
  edit_texts(scan(db, "SYS_INDEXES", "TABLE_ID", id, true).get(), "KEYS",
             [&](const char *text) { return rename_key_text(text, stored.c_str(), new_name); });
  edit_texts(scan(db, "SYS_INDEXES", "TABLE_ID", id, true).get(), "PARTI_KEY", rename_in);
  edit_texts(scan(db, "SYS_INDEXES", "TABLE_ID", id, true).get(), "SUBPARTI_KEY", rename_in);
  // A primary or unique key finds its index by comparing key text with the constraint's text, so
  // the constraint rows must change in the same statement as KEYS above.
  update_cons_col_name(db, id, stored.c_str(), new_name);
  ZMVar v = alt_text_value(new_name);
  ddl_notify(db, id, NOTICE_COL_RENAMED, no, &v);
}

void rename_table(Table *tab, int32_t schema, const char *old_name, const char *new_name) {
  const int32_t db = tab->db_id, id = tab->obj_id;
  // Dependency entries are removed while the table still carries its old name in the catalog.
  remove_depended(db, id, true);
  // Builds a scan for rows holding the old name within one schema; tables of the same name in
  // other schemas are left alone.
  auto by_name = [&](const char *table, const char *name_col, const char *schema_col) {
    ZMVar kn = text_key(old_name), ks = int_key(schema);
    auto cs = std::unique_ptr<CScan>(new CScan(db, sys_tab(table), name_col, &kn, true));
    cs->add_key(schema_col, &ks);
    return cs;
  };
  {
    auto cs = by_name("SYS_TABLES", "TABLE_NAME", "SCHEMA_ID");
    if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_TAB_NO_EXIST, old_name);
    RowRec r(cs->table());
    set_field_str(&r.rec, cs->table(), "TABLE_NAME", new_name);
    cs->update(&r.rec);
  }
  {
    auto cs = by_name("SYS_OBJECTS", "OBJ_NAME", "SCHEMA_ID");
    // A missing SYS_OBJECTS row is tolerated, whereas a missing SYS_TABLES row above is an error.
    if (cs->begin() && cs->next()) {
      RowRec r(cs->table());
      set_field_str(&r.rec, cs->table(), "OBJ_NAME", new_name);
      cs->update(&r.rec);
    }
  }
  // Every synonym of the table follows it, not only the first.
  {
    // Synonyms are matched by target name and target schema, not by table id, so one left unedited
    // would go on naming the old table.
    auto cs = by_name("SYS_SYNONYMS", "TARG_NAME", "TARG_SCHE_ID");
    if (cs->begin())
      while (cs->next()) {
        int32_t syn = get_field_i4(cs.get(), "SYNO_ID");
        RowRec r(cs->table());
        set_field_str(&r.rec, cs->table(), "TARG_NAME", new_name);
        cs->update(&r.rec);
        // Removal from the cache hands the synonym back, and it is freed here; null means nothing
        // was cached.
        if (auto *s = (Synonym *)cache_remove_synonym(db, syn)) free_synonym(s);
        ddl_notify(db, syn, NOTICE_CHANGED, 0, nullptr);
      }
  }
  // The object cache is keyed by schema and name, so the entry under the old name has to go.
  cache_remove_obj(db, schema, old_name);
  ZMVar v = alt_text_value(new_name);
  ddl_notify(db, id, NOTICE_TAB_RENAMED, 0, &v);
}

// A session's own temporary table: the in-memory record only.
void rename_own_temp(Table *tmp, RenameStmt *stmt) {
  if (tmp->use_count > 0) zm_raise(ERROR, 1114, stmt->rel_name);
  if (stmt->old_col != nullptr) {
    int32_t no = check_col_rename(tmp, tmp->name, stmt->old_col, stmt->new_name);
    change_col_name(tmp, no, stmt->new_name);
    return;
  }
  // The name is copied into the table's own memory context, so it does not depend on the
  // statement's text.
  tmp->name = mc_strdup(tmp->mem, stmt->new_name);
}

// A global temporary table whose rows outlive the commit: not while this
// session uses it, and only once no other session holds its instance.
void lock_global_temp(int32_t db, Table *tab, const char *name) {
  // This session's own use is tested separately, through its instance, before the lock is used to
  // detect other sessions.
  if (Table *inst = tab_open_if().temp_by_id(db, tab->obj_id); inst != nullptr && inst->use_count > 0)
    zm_raise(ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
  int got = 0;
  try {
    got = glock(tab_gtemp_lock_id(db, tab->obj_id), LOCK_X, ddl_timeout);
  } catch (ZMEx &e) {
    // Only a timeout is turned into the in-use error; its error state is cleared first so that the
    // raise below is the one reported. Other errors pass on.
    if (e.no != ERR_LOCK_TIMEOUT) throw;
    clear_error();
  }
  if (got == 0) zm_raise(ERROR, ERR_TAB_TEMP_TAB_IN_USE, name);
}

}  // namespace

void ddl_rename(RenameStmt *stmt) {
  DdlFrame frame;
  AltCacheGuard cache;
  const int32_t db = frame.db();
  const char *name = stmt->rel_name;
  frame.lock_catalog();
  frame.audit(AUDIT_TABLE, 0, 0, name, RN_OBJ_TABLE, RN_ACT_ALTER);
  // The session's temporary table is looked up first, so it hides a catalog table of the same
  // name.
  if (Table *tmp = tab_open_if().temp_by_name(db, curr_thd->schema_id, name, 0);
      tmp != nullptr && tmp->temp_type == TEMP_LOCAL) {
    rename_own_temp(tmp, stmt);
    frame.finish();
    return;
  }
  ObjInfo oi{};
  if (!tab_open_if().obj_info_by_name(db, name, oi) || oi.obj_type != RN_OBJ_TABLE)
    zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (oi.is_sys) zm_raise(ERROR, 402, name);
  const int32_t id = (int32_t)oi.obj_id, schema = (int32_t)oi.schema_id;
  std::string stored = oi.obj_name ? oi.obj_name : name;
  // The guard learns the table as soon as its id is known; an error after this leaves the function
  // without reaching done().
  cache.set(db, id);
  frame.check_right(id, schema, (int32_t)oi.user_id, RN_OBJ_TABLE, RN_ACT_ALTER);
  // With a behavior given, dependents are invalidated; without one, a single dependent is enough
  // to refuse the rename.
  if (stmt->behavior != 0)
    invalidate_depend_objs(db, RN_OBJ_TABLE, id, ddl_timeout, true, true, true);
  else if (check_depend(db, id))
    zm_raise(ERROR, ERR_TAB_DEPEND, stored.c_str());
  if (!frame.lock_object(id, ddl_timeout)) zm_raise(ERROR, 874);
  // A new table name must be free both in the table's own schema and in the system schema of
  // database 1; a column rename skips both tests.
  if (stmt->old_col == nullptr) {
    if (get_obj_info(db, schema, stmt->new_name).obj_type != 0) zm_raise(ERROR, OBJ_EXIST, stmt->new_name);
    ObjInfo sys = get_obj_info(RN_SYS_DB, RN_SYS_SCHEMA, stmt->new_name);
    if (sys.obj_type != 0) zm_raise(ERROR, 364, obj_type_name(sys.obj_type), stmt->new_name);
  }
  Table *tab = open_table(db, id, LOCK_X);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (tab->temp_type == TEMP_GLOBAL && !tab->on_commit_del) lock_global_temp(db, tab, name);
  // Read now, because the descriptor is closed before the flag is needed.
  const bool captured = tab->reg_modify != 0;
  if (stmt->old_col != nullptr)
    rename_column(tab, stored.c_str(), stmt->old_col, stmt->new_name);
  else
    rename_table(tab, schema, stored.c_str(), stmt->new_name);
  alt_close_cached(db, id);
  if (captured) {
    const char *text = curr_thd->stmt_text ? curr_thd->stmt_text : "";
    // Opened again after the close so that the message carries the definition with the new name.
    Table *now = open_table(db, id, LOCK_X);
    tab_ddl_if().modi_send_tab_ddl(MODI_ALTER, db, schema, RN_OBJ_TABLE, id, text, now);
  }
  cache.done();
  frame.finish();
}
