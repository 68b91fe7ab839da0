/*
 * Resolves the foreign keys of a CREATE TABLE to column names and a parent id, then passes each to
 * reg_fkconstraint. register_fkeys walks the constraints in list order. Child columns, and the
 * parent columns of a self-reference, are looked up in the statement's own column list; for
 * another table the parent is opened and its fields and indexes are read. An error raises at once,
 * when earlier constraints may already have been registered, so the caller's transaction has to
 * undo them.
 */
#include "stmt/ddl/cre_fkey.h"

#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/cons/cons_rows.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "stmt/ddl/obj_name.h"
#include "sql/nodes/list.h"

namespace {

const char *key_name(void *n) { return is_a(n, T_Ident) ? ((Ident *)n)->name : strVal(n); }

const char *col_name(List *columns, const char *name) {
  for (List *l = columns; l; l = l->next)
    if (cata_name_eq(((ColumnSpec *)lfirst(l))->col_name, name)) return ((ColumnSpec *)lfirst(l))->col_name;
  zm_raise(ERROR, ERR_FK_NOT_FOUND, name);
  return nullptr;
}

// An index holds its columns in one of two arrays; keys wins when it is present.
int32_t key_col(const Index *x, int j) { return x->keys ? x->keys[j].field_no : x->key_cols[j]; }

// The parent's column names: given, or its primary key's.
std::vector<const char *> parent_cols(Table *parent, FkConstraint *fk) {
  std::vector<const char *> out;
  if (fk->pk_attrs) {
    for (List *l = fk->pk_attrs; l; l = l->next) {
      int32_t no = get_field_no(parent, key_name(lfirst(l)));
      if (no < 0) zm_raise(ERROR, ERR_UNIQUE_MISMATCH, fk->pk_table);
      out.push_back(parent->fields[no].name);
    }
    return out;
  }
  // With no columns given, the primary key supplies them in key order.
  for (int i = 0; i < parent->idx_num; ++i) {
    Index *x = parent->indexes[i];
    if (x == nullptr || !x->is_primary) continue;
    for (int j = 0; j < x->key_num; ++j) out.push_back(parent->fields[key_col(x, j)].name);
    return out;
  }
  zm_raise(ERROR, ERR_PK_NOT_FOUND, parent->name);
  return out;
}

// A primary or unique key of the parent on exactly these columns.
void check_parent_key(Table *parent, const std::vector<const char *> &cols, const char *written) {
  for (int i = 0; i < parent->idx_num; ++i) {
    Index *x = parent->indexes[i];
    if (x == nullptr || !(x->is_primary || x->is_unique) || x->key_num != (int)cols.size()) continue;
    bool all = true;
    // Column order does not matter: (B, A) matches a key on (A, B). An expression entry never
    // matches a column.
    for (const char *c : cols) {
      bool in = false;
      for (int j = 0; j < x->key_num && !in; ++j) in = (x->keys == nullptr || x->keys[j].expr == nullptr) &&
                                                     cata_name_eq(parent->fields[key_col(x, j)].name, c);
      all = all && in;
    }
    if (all) return;
  }
  zm_raise(ERROR, ERR_UNIQUE_MISMATCH, written);
}

}  // namespace

void register_fkeys(int32_t db, int32_t table_id, const char *table_name, List *columns, List *constraints) {
  for (List *l = constraints; l; l = l->next) {
    if (!is_a(lfirst(l), T_FkConstraint)) continue;
    auto *fk = (FkConstraint *)lfirst(l);
    std::vector<const char *> cols, refs;
    for (List *c = fk->fk_attrs; c; c = c->next) cols.push_back(col_name(columns, key_name(lfirst(c))));
    int32_t parent_id = table_id;
    // A self-reference opens no parent and keeps parent_id at table_id; its names come from the
    // statement's columns.
    if (cata_name_eq(fk->pk_table, table_name)) {
      for (List *c = fk->pk_attrs; c; c = c->next) refs.push_back(col_name(columns, key_name(lfirst(c))));
    } else {
      Table *parent = open_fk_parent(db, fk->pk_table);
      refs = parent_cols(parent, fk);
      // Two child columns against a one-column primary key stop here, before any index is
      // compared.
      if (refs.size() != cols.size()) zm_raise(ERROR, 1046);
      check_parent_key(parent, refs, fk->pk_table);
      parent_id = parent->obj_id;
    }
    FkDef d{};
    d.name = fk->constr_name ? fk->constr_name : makeObjectName("CONS");
    d.col_num = (int32_t)cols.size();
    // d points into cols and refs, so both vectors must stay alive and unresized until
    // reg_fkconstraint returns.
    d.cols = cols.data();
    d.ref_cols = refs.data();
    d.match = fk->match_type;
    d.actions = fk->actions;
    d.deferrable = fk->deferrable;
    d.initdeferred = fk->initdeferred;
    d.enabled = fk->enabled;
    reg_fkconstraint(db, table_id, parent_id, d);
  }
}
