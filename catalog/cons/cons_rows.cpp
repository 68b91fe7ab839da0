/*
 * Writes, checks and deletes constraint rows in SYS_CONSTRAINTS and keeps cached tables in step
 * when a parent is dropped. A new foreign key is turned into its DEFINE text and action letters,
 * compared with the child's existing rows, and only then inserted along with a dependency on the
 * parent. A drop deletes rows from both sides of the relation at once, but the cached children are
 * changed only when the transaction commits, through callbacks that carry ids. Checks that raise
 * come before the insert, and that order has to stay.
 */
#include "catalog/cons/cons_rows.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "catalog/cursor/cata_field.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/cons/cons_load.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_open.h"
#include "storage/txn/trans_life.h"

void set_cons_valid(int32_t db, int32_t table_id, const char *name, bool valid) {
  Table *t = tab_rows::sys_tab("SYS_CONSTRAINTS");
  ZMVar kt = int_key(table_id), kn = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, t, "TABLE_ID", &kt, true));
  cs->add_key("CONS_NAME", &kn);
  // The two keys together pick the row, and only the first match is changed.
  if (!cs->begin() || !cs->next()) return;
  tab_rows::RowRec r(t);
  set_field_bool(&r.rec, t, "VALID", valid ? 1 : 0);
  cs->update(&r.rec);
}

namespace {

// Inner quotes are doubled so that next_token can read the name back: a"b is stored as "a""b". An
// `n` of 0 gives "()".
void append_list(std::string &out, const char *const *names, int32_t n) {
  out += '(';
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '"';
    for (const char *p = names[i]; *p; ++p) out += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    out += '"';
  }
  out += ')';
}

// The comparison ignores case; a null or unknown word counts as unspecified, 'U'.
char match_letter(const char *m) {
  if (m != nullptr && strcasecmp(m, "FULL") == 0) return 'F';
  if (m != nullptr && strcasecmp(m, "PARTIAL") == 0) return 'P';
  return 'U';
}

}  // namespace

std::string fk_define_text(const FkDef &fk) {
  std::string out;
  append_list(out, fk.cols, fk.col_num);
  append_list(out, fk.ref_cols, fk.col_num);
  return out;
}

// Only zero or a single one of the four bits is accepted, so a combination such as 3 raises.
char fk_action_letter(int32_t value) {
  switch (value) {
    case 0:
      return 'n';
    case 1:
      return 'r';
    case 2:
      return 'c';
    case 4:
      return 'u';
    case 8:
      return 'd';
    default:
      zm_raise(ERROR, ERR_FK_ON_UPDATE);
      return 0;
  }
}

void check_exist_cons(int32_t db, int32_t table_id, int32_t ref_id, const char *name, char type,
                      const char *define) {
  auto cs = tab_rows::scan(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id, false);
  if (!cs->begin()) return;
  // A matching definition is only remembered while the scan goes on, so a name clash in a later
  // row is still the error reported. The first such constraint's name is kept for the message.
  std::string same;
  while (cs->next()) {
    // The stored letter is folded to upper case but `type` is not, so callers must pass it in
    // upper case.
    if (toupper((unsigned char)get_field_char(cs.get(), "CONS_TYPE")) != type) continue;
    tab_rows::FieldText n(get_field_str(cs.get(), "CONS_NAME"));
    if (cata_name_eq(n.c_str(), name)) zm_raise(ERROR, ERR_CONS_EXIST, name);
    // A `ref_id` of 0 or less turns the parent filter off. For foreign keys it matters, because
    // equal column names in two different parents are different keys.
    if (ref_id > 0 && get_field_i4(cs.get(), "REF_TABLE_ID") != ref_id) continue;
    tab_rows::FieldText d(get_field_str(cs.get(), "DEFINE"));
    if (same.empty() && cata_name_eq(d.c_str(), define)) same = n.c_str();
  }
  if (!same.empty()) zm_raise(ERROR, 975, same.c_str(), name);
}

// The table is returned still open.
Table *open_fk_parent(int32_t db, const char *name) {
  Table *t = open_table(db, name, LOCK_S, -1);
  if (t == nullptr) zm_raise(ERROR, 1136, name);
  if (t->temp_type != TEMP_NONE) zm_raise(ERROR, ERR_TAB_5257);
  return t;
}

void reg_fkconstraint(int32_t db, int32_t child_id, int32_t parent_id, const FkDef &fk) {
  std::string define = fk_define_text(fk);
  char match[2] = {match_letter(fk.match), 0};
  // The high four bits hold the update action and the low four the delete action: 0x42 gives 'u'
  // for update and 'c' for delete.
  char upd[2] = {fk_action_letter((fk.actions >> 4) & 0xF), 0};
  char del[2] = {fk_action_letter(fk.actions & 0xF), 0};
  // Higher bits would be lost by the two masks above, so they are refused before the row is built.
  if ((fk.actions & ~0xFF) != 0) zm_raise(ERROR, ERR_FK_ON_UPDATE);
  Table *t = tab_rows::sys_tab("SYS_CONSTRAINTS");
  check_exist_cons(db, child_id, parent_id, fk.name, 'F', define.c_str());
  tab_rows::RowRec r(t);
  set_field_i4(&r.rec, t, "DB_ID", db);
  set_field_i4(&r.rec, t, "TABLE_ID", child_id);
  set_field_i4(&r.rec, t, "REF_TABLE_ID", parent_id);
  set_field_str(&r.rec, t, "CONS_NAME", fk.name);
  set_field_str(&r.rec, t, "CONS_TYPE", "F");
  set_field_str(&r.rec, t, "MATCH_TYPE", match);
  set_field_bool(&r.rec, t, "DEFERRABLE", fk.deferrable ? 1 : 0);
  set_field_bool(&r.rec, t, "INITDEFERRED", fk.initdeferred ? 1 : 0);
  set_field_str(&r.rec, t, "DEFINE", define.c_str());
  set_field_str(&r.rec, t, "UPDATE_ACTION", upd);
  set_field_str(&r.rec, t, "DELETE_ACTION", del);
  set_field_bool(&r.rec, t, "ENABLE", fk.enabled ? 1 : 0);
  set_field_bool(&r.rec, t, "VALID", 1);
  ROWID rid{};
  insert_table_row(t, &r.rec, &rid, 0);
  // The child depends on its parent (a key on the table itself adds no row).
  reg_depend(db, OBJ_TYPE_TABLE, (int)get_obj_info(db, parent_id).user_id, parent_id, OBJ_TYPE_TABLE,
             (int)get_obj_info(db, child_id).user_id, child_id);
}

namespace {

// A child whose foreign key to a dropped table goes with the drop.
struct DroppedRef {
  // Ids instead of a Table pointer: the callback runs at the end of the transaction and looks the
  // child up again, so a child no longer cached is simply passed over.
  int32_t db, child_id, parent_id;
};

// Exactly one of commit and abort runs: a rolled-back drop leaves the
// child's key in place.
void forget_dropped_ref(void *data, bool ok) {
  auto *d = (DroppedRef *)data;
  // The callback owns its record. It copies the ids and frees the record first, so that both
  // outcomes release it.
  DroppedRef r = *d;
  mc_free(cata_mem, d);
  if (!ok) return;
  if (auto *c = (Table *)cache_get_obj(r.db, r.child_id); c != nullptr && c->obj_type == OBJ_TYPE_TABLE)
    remove_check_fkey(c, r.parent_id);
}

}  // namespace

void remove_constraints(int32_t db, int32_t table_id) {
  std::vector<int32_t> children;
  {
    Table *t = tab_rows::sys_tab("SYS_CONSTRAINTS");
    ZMVar k = int_key(table_id);
    std::unique_ptr<CScan> cs(new CScan(db, t, "REF_TABLE_ID", &k, true));
    if (cs->begin())
      while (cs->next()) {
        // The child's id has to be read before the row under the cursor is removed.
        int32_t child = get_field_i4(cs.get(), "TABLE_ID");
        cs->remove();
        // One callback per child is enough, since remove_check_fkey takes out every key that
        // references this parent. The dropped table itself is not listed as its own child.
        if (child != table_id && std::find(children.begin(), children.end(), child) == children.end())
          children.push_back(child);
      }
  }
  {
    Table *t = tab_rows::sys_tab("SYS_CONSTRAINTS");
    ZMVar k = int_key(table_id);
    std::unique_ptr<CScan> cs(new CScan(db, t, "TABLE_ID", &k, true));
    if (cs->begin())
      while (cs->next()) cs->remove();
  }
  for (int32_t child : children) {
    // The record must outlive this call until the transaction ends, hence cata_mem.
    auto *d = (DroppedRef *)mc_alloc0(cata_mem, sizeof(DroppedRef));
    *d = DroppedRef{db, child, table_id};
    // Registered for both outcomes, because the one that runs also frees the record.
    on_trans_commit(forget_dropped_ref, d);
    on_trans_abort(forget_dropped_ref, d);
  }
}
