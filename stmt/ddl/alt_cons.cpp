/*
 * Switches table constraints on or off and drops them by name, by rewriting SYS_CONSTRAINTS rows
 * and bringing the matching indexes, NOT NULL column flags and other tables' foreign keys into
 * line. Both entry points open the table and resolve the full name list first, so an unknown name
 * fails before a row is touched. The resolved constraints are then handled one at a time, with
 * primary and unique keys taking a separate path because an index stands behind them. Enabling
 * ends with a check of the stored rows, dropping with a rebuild of the table's dependencies, and
 * both then report the statement to the modify log if the table is registered for it.
 */
#include "stmt/ddl/alt_cons.h"

#include <strings.h>

#include <string>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/depend/depend_items.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_drop.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table_mgr.h"
#include "stmt/ddl/ddl_rows.h"
#include "stmt/ddl/alt_common.h"
#include "sql/nodes/list.h"

using namespace tab_rows;

namespace {

constexpr int MODI_ALTER_CONS = 9;
constexpr int CONS_OBJ_TABLE = 5;

// Holds copies of the catalog texts, so a constraint can still be written back after its row has
// been deleted.
struct ConsRowInfo {
  std::string name, type, define;
};

// An empty type yields a blank, which matches none of the letters tested below, so such a row is
// handled as a plain constraint without an index.
char type_of(const ConsRowInfo &c) { return (char)toupper((unsigned char)(c.type.empty() ? ' ' : c.type[0])); }

// Raises 402 for a system table and 403 for a local temporary table or a log file, so callers
// never get null.
Table *open_target(int32_t db, const char *name, LockT mode) {
  Table *tab = open_table(db, name, mode, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (tab->is_sys) zm_raise(ERROR, 402, name);
  if (tab->temp_type == TEMP_LOCAL || tab->table_type == TAB_LOG_FILE) zm_raise(ERROR, 403, name);
  return tab;
}

// The table's rows of the named constraints, in catalog order; 414 with
// every name it lacks, quoted, before anything changes.
std::vector<ConsRowInfo> find_named(int32_t db, int32_t table_id, List *names) {
  std::vector<const char *> wanted;
  for (List *l = names; l; l = l->next) wanted.push_back((const char *)lfirst(l));
  std::vector<bool> seen(wanted.size(), false);
  std::vector<ConsRowInfo> out;
  auto cs = scan(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id, false);
  if (cs->begin())
    while (cs->next()) {
      FieldText n(get_field_str(cs.get(), "CONS_NAME"));
      bool hit = false;
      // The loop does not stop at the first match: for the list C1, C1 both entries are marked
      // seen, while the row is still collected once.
      for (size_t i = 0; i < wanted.size(); ++i)
        if (cata_name_eq(wanted[i], n.c_str())) seen[i] = hit = true;
      if (!hit) continue;
      FieldText t(get_field_str(cs.get(), "CONS_TYPE")), d(get_field_str(cs.get(), "DEFINE"));
      out.push_back(ConsRowInfo{n.c_str(), t.c_str(), d.c_str()});
    }
  std::string missing;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (seen[i]) continue;
    if (!missing.empty()) missing += ',';
    append_std_name(missing, wanted[i]);
  }
  if (!missing.empty()) zm_raise(ERROR, 414, missing.c_str());
  return out;
}

// Changes (or with a null `enable`, deletes) the rows the cursor yields
// whose CONS_NAME is `name`; `only_fk` keeps to foreign keys.
void change_rows(CScan *cs, const char *name, const bool *enable, bool only_fk) {
  if (!cs->begin()) return;
  while (cs->next()) {
    if (name != nullptr) {
      FieldText n(get_field_str(cs, "CONS_NAME"));
      if (!cata_name_eq(n.c_str(), name)) continue;
    }
    if (only_fk && toupper((unsigned char)get_field_char(cs, "CONS_TYPE")) != 'F') continue;
    if (enable == nullptr) {
      cs->remove();
      continue;
    }
    RowRec r(cs->table());
    set_field_bool(&r.rec, cs->table(), "ENABLE", *enable);
    cs->update(&r.rec);
  }
}

// Other tables' foreign keys on this one: disabled (`enable` false) or
// deleted (null); their cached tables are closed so they reload.
void change_referencing(Table *tab, const bool *enable) {
  // The children are gathered before the change, because after a delete their rows could no longer
  // be found. The inner block ends the reading cursor before the updating one is opened.
  std::vector<int32_t> children;
  {
    auto cs = scan(tab->db_id, "SYS_CONSTRAINTS", "REF_TABLE_ID", tab->obj_id, false);
    if (cs->begin())
      while (cs->next())
        if (toupper((unsigned char)get_field_char(cs.get(), "CONS_TYPE")) == 'F')
          children.push_back(get_field_i4(cs.get(), "TABLE_ID"));
  }
  change_rows(scan(tab->db_id, "SYS_CONSTRAINTS", "REF_TABLE_ID", tab->obj_id, true).get(), nullptr, enable, true);
  // A self-referencing table is skipped, since the caller is still using this open copy of it.
  for (int32_t child : children)
    if (child != tab->obj_id) alt_close_cached(tab->db_id, child);
}

// False also when no index has these key columns.
bool referenced_key(Table *tab, const char *define) {
  Index *idx = find_index_by_keys(tab, define);
  return idx != nullptr && tab_ddl_if().have_fk_depend(tab, idx);
}

// A column named by a NOT NULL row's DEFINE ("A" or A).
std::string unquoted(const std::string &s) {
  // Strips the outer quotes and turns each doubled quote into one: "A""B" becomes A"B. Text
  // without outer quotes is returned unchanged.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      out += s[i];
      if (s[i] == '"' && s[i + 1] == '"') ++i;
    }
    return out;
  }
  return s;
}

// True when the column is part of a primary or unique index, at any position in the key.
bool key_column(Table *tab, int32_t col) {
  for (int i = 0; i < tab->idx_num; ++i) {
    Index *x = tab->indexes[i];
    if (x == nullptr || !(x->is_primary || x->is_unique)) continue;
    for (int32_t k = 0; k < x->key_num; ++k)
      if (x->key_cols[k] == col) return true;
  }
  return false;
}

// Table id and column number together select the row; nothing happens when there is none.
void set_col_not_null(int32_t db, int32_t table_id, int32_t col, bool on) {
  auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, true);
  ZMVar k = int_key(col);
  cs->add_key("COL_NO", &k);
  if (!cs->begin() || !cs->next()) return;
  RowRec r(cs->table());
  set_field_bool(&r.rec, cs->table(), "NOT_NULL", on);
  cs->update(&r.rec);
}

void send_modify_log(Table *tab) {
  if (tab->reg_modify == 0) return;
  const char *text = curr_thd->stmt_text ? curr_thd->stmt_text : "";
  tab_ddl_if().modi_send_ddl(MODI_ALTER_CONS, tab->db_id, tab->schema_id, CONS_OBJ_TABLE, tab->obj_id, text);
}

}  // namespace

// Sub-kind 4 enables, any other value disables. Each ENABLE flag is written first, then the index
// behind a key is adjusted.
void ddl_enable_constraints(AlterTableStmt *stmt) {
  const int32_t db = curr_thd->db_id;
  const bool enable = stmt->sub_kind == 4;
  const bool keep = stmt->keep_index;
  Table *tab = open_target(db, stmt->rel_name, LOCK_X);
  const int32_t id = tab->obj_id;
  const bool iot = tab->table_type == TAB_IOT;
  std::vector<ConsRowInfo> found = find_named(db, id, stmt->names2);
  std::vector<std::string> to_check;
  for (const ConsRowInfo &c : found) {
    change_rows(scan(db, "SYS_CONSTRAINTS", "TABLE_ID", id, true).get(), c.name.c_str(), &enable, false);
    char t = type_of(c);
    if (t != 'P' && t != 'U') {
      if (enable) to_check.push_back(c.name);
      continue;
    }
    if (enable) {
      // Enabling does not build an index, it only marks an existing one with the same key columns
      // as primary or unique. If disabling dropped the index, it has to be created again first,
      // otherwise this raises.
      Index *idx = find_index_by_keys(tab, c.define.c_str());
      if (idx == nullptr) zm_raise(ERROR, ERR_CONS_13095);
      cata_set_index_type(db, idx->index_id, t == 'P', t == 'U');
      to_check.push_back(c.name);
      continue;
    }
    if (referenced_key(tab, c.define.c_str())) {
      if (stmt->behavior == 0) zm_raise(ERROR, ERR_CONS_13096);
      // A named variable is needed because change_rows tells a pointer to false (disable) from a
      // null pointer (delete).
      const bool off = false;
      change_referencing(tab, &off);
    }
    // The index stays as a non-unique one when the statement asks for it, and in any case for an
    // index-organised table.
    if (keep || iot) {
      set_index_not_uk(tab, c.define.c_str());
      continue;
    }
    // Dropping the index deletes the rows of its constraints; a disabled
    // constraint stays, to be enabled once its index exists again.
    drop_uk_index(tab, c.define.c_str());
    // Clears whatever row of that name is left, so the insert that follows cannot leave two.
    change_rows(scan(db, "SYS_CONSTRAINTS", "TABLE_ID", id, true).get(), c.name.c_str(), nullptr, false);
    reg_constraint_row(db, id, ConsRow{c.name.c_str(), c.type.c_str(), c.define.c_str(), false, true});
  }
  // The stored rows must meet what is switched on.
  if (!to_check.empty()) {
    // The copy opened at the start predates these changes, and the row check does nothing for a
    // constraint that is not loaded. Reopening closes that copy, so the old pointer must not be
    // used afterwards.
    tab = alt_reopen(db, id, stmt->rel_name);
    for (const std::string &n : to_check) alt_check_rows(tab, n.c_str());
  }
  send_modify_log(tab);
}

// With behavior 0 a key that foreign keys still reference raises 415; otherwise those foreign keys
// are deleted with it, where disabling would only switch them off.
void ddl_drop_constraints(AlterTableStmt *stmt) {
  const int32_t db = curr_thd->db_id;
  const bool keep = stmt->keep_index;
  Table *tab = open_target(db, stmt->rel_name, LOCK_NONE);
  const int32_t id = tab->obj_id;
  const bool iot = tab->table_type == TAB_IOT;
  std::vector<ConsRowInfo> found = find_named(db, id, stmt->names2);
  for (const ConsRowInfo &c : found) {
    char t = type_of(c);
    if (t == 'P' || t == 'U') {
      if (referenced_key(tab, c.define.c_str())) {
        if (stmt->behavior == 0) zm_raise(ERROR, 415);
        change_referencing(tab, nullptr);
      }
      // Deleted explicitly because the branch that keeps the index does not remove the constraint
      // row.
      change_rows(scan(db, "SYS_CONSTRAINTS", "TABLE_ID", id, true).get(), c.name.c_str(), nullptr, false);
      if (keep || iot)
        set_index_not_uk(tab, c.define.c_str());
      else
        drop_uk_index(tab, c.define.c_str());
      continue;
    }
    // A NOT NULL constraint also lives as a flag on the column, so both must go. Columns of a
    // primary or unique key refuse with 413; if the column is not found, just the constraint row
    // is deleted.
    if (t == 'N') {
      int32_t col = get_field_no(tab, unquoted(c.define).c_str());
      if (col >= 0) {
        if (key_column(tab, col)) zm_raise(ERROR, 413);
        set_col_not_null(db, id, col, false);
      }
    }
    change_rows(scan(db, "SYS_CONSTRAINTS", "TABLE_ID", id, true).get(), c.name.c_str(), nullptr, false);
  }
  // A dropped foreign key or check takes its dependencies with it.
  rebuild_tab_depends(db, (int)tab->user_id, id);
  send_modify_log(tab);
}
