#include "stmt/ddl/alt_cols.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/depend/depend_items.h"
#include "catalog/seq/seq.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_ddl_if.h"
#include "base/setup.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_rebuild.h"
#include "cluster/gstore/gcall.h"
#include "catalog/table/tab_rows.h"
#include "catalog/table/table_mgr.h"
#include "stmt/ddl/row_walk.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/alt_col_clean.h"
#include "stmt/ddl/alt_common.h"
#include "stmt/ddl/alt_rebuild.h"
#include "stmt/ddl/col_defs.h"
#include "stmt/ddl/cons_expr.h"
#include "stmt/ddl/cre_fkey.h"
#include "stmt/ddl/cre_index.h"
#include "stmt/ddl/cre_lob.h"
#include "stmt/ddl/new_stores.h"
#include "stmt/ddl/obj_name.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "storage/btree/bt_idx.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

using namespace tab_rows;

namespace {

constexpr int AC_CONS_CHECK = 4, AC_CONS_PK = 5, AC_CONS_UNIQUE = 6;
constexpr int ITEM_SET_DEFAULT = 0, ITEM_DROP_DEFAULT = 1, ITEM_SET_NOT_NULL = 2, ITEM_DROP_NOT_NULL = 3;
constexpr int MODI_ALTER_COLS = 9;
constexpr int AC_OBJ_TABLE = 5;
constexpr int MAX_COLS = 1023;
constexpr int ERR_REBUILD_LIMIT = 1209;
constexpr int64_t REBUILD_ROWS = 1048576;

const char *elem_name(void *n) { return is_a(n, T_Ident) ? ((Ident *)n)->name : strVal(n); }

int32_t existing_col(const Table *tab, const char *name) {
  int32_t no = alt_live_col(tab, name);
  if (no < 0) zm_raise(ERROR, ERR_FIELD_NO_EXIST, name);
  return no;
}

bool key_column(const Table *tab, int32_t col) {
  for (int i = 0; i < tab->idx_num; ++i) {
    const Index *x = tab->indexes[i];
    if (x == nullptr || !(x->is_primary || x->is_unique)) continue;
    for (int32_t k = 0; k < x->key_num; ++k)
      if (x->key_cols[k] == col) return true;
  }
  return false;
}

// One SYS_COLUMNS field of an existing column.
template <class F>
void change_col_row(int32_t db, int32_t table_id, int32_t col, F fill) {
  auto cs = scan(db, "SYS_COLUMNS", "TABLE_ID", table_id, true);
  ZMVar k = int_key(col);
  cs->add_key("COL_NO", &k);
  if (!cs->begin() || !cs->next()) return;
  RowRec r(cs->table());
  fill(&r.rec, cs->table());
  cs->update(&r.rec);
}

// The column-definition splitter of CREATE TABLE over a list of
// elements: column constraints applied, keys and checks named, types
// resolved.
struct Prepared {
  List *cols = nullptr;  // ColumnSpec
  List *cons = nullptr;  // checks, keys, foreign keys
  List *keys = nullptr;  // PRIMARY KEY and UNIQUE
};

Prepared prepare(int32_t db, const char *table_name, List *elements) {
  Prepared p;
  if (elements == nullptr) return p;
  auto *ct = make_node<CreateTabStmt>();
  ct->rel_name = (char *)table_name;
  ct->elements = elements;
  p.keys = process_table_elements(db, ct);
  p.cols = ct->elements;
  p.cons = ct->x_list;
  return p;
}

struct DropCheck {
  std::vector<int32_t> cols;
};

// DROP COLUMN's checks (220, 443, 408, 991, 254 for the last column).
void check_drops(Table *tab, List *names) {
  std::vector<int32_t> seen;
  for (List *l = names; l; l = l->next) {
    const char *n = (const char *)lfirst(l);
    int32_t no = existing_col(tab, n);
    for (int32_t s : seen)
      if (s == no) zm_raise(ERROR, 443, n);
    for (int32_t k = 0; k < tab->parti_key_num; ++k)
      if (tab->parti_keys[k] == no) zm_raise(ERROR, 408, n);
    for (int32_t k = 0; k < tab->subparti_key_num; ++k)
      if (tab->subparti_keys[k] == no) zm_raise(ERROR, 408, n);
    if (tab->fields[no].xls_pid != 0) zm_raise(ERROR, 409, n);
    if (tab->table_type == TAB_IOT && tab->iot_index != nullptr)
      for (int32_t k = 0; k < tab->iot_index->key_num; ++k)
        if (tab->iot_index->key_cols[k] == no) zm_raise(ERROR, 991, n);
    seen.push_back(no);
  }
  int live = 0;
  for (int32_t i = 0; i < tab->field_num; ++i) live += tab->fields[i].deleted ? 0 : 1;
  if ((int)seen.size() >= live) zm_raise(ERROR, ERR_LAST_COL, tab->name);
}

bool fixed_form(int32_t tid) {
  return (tid >= TID_BOOL && tid <= TID_S && tid != TID_NUM) || tid == TID_GUID || tid == TID_POINT ||
         tid == TID_BOX;
}

struct NotNullWalk {
  int32_t col;
  bool any;
};

bool any_value(void *ctx, Record *rec, int64_t) {
  auto *w = (NotNullWalk *)ctx;
  if (!var_is_null(&rec->vals[w->col])) w->any = true;
  return !w->any;
}

bool any_row(void *ctx, Record *, int64_t) {
  *(bool *)ctx = true;
  return false;
}

bool col_is_all_null(Table *tab, int32_t col) {
  constexpr int64_t MAX_SCANNED = 999999;
  if (tab->row_num > MAX_SCANNED || tab->table_type != TAB_HEAP) return false;
  NotNullWalk w{col, false};
  ddl_walk_rows(tab, any_value, &w);
  return !w.any;
}

// A full redefinition of an existing column; true when it can be written
// without rewriting the rows.
struct Redef {
  ColumnSpec *spec;
  int32_t col;
  bool in_place;
};

// IDENTITY's start and increment as written: 1 and 1 when absent, an
// increment of 0 taken as 1.
std::pair<int64_t, int64_t> identity_numbering(const ColumnSpec *spec) {
  auto *opt = (const SerialOpt *)spec->serial;
  int64_t start = opt != nullptr && opt->seed != nullptr ? intVal(opt->seed) : 1;
  int64_t step = opt != nullptr && opt->step != nullptr ? intVal(opt->step) : 1;
  return {start, step == 0 ? 1 : step};
}

// The identity column's sequence counts as the definition's: same start
// (its minimum) and increment.
bool same_numbering(const FieldInfo &f, const ColumnSpec *spec) {
  if (!f.is_serial || f.serial == nullptr || !spec->is_serial) return false;
  auto [start, step] = identity_numbering(spec);
  return f.serial->min_val == start && f.serial->step_val == step;
}

Redef check_redefinition(int32_t db, Table *tab, ColumnSpec *spec, bool force) {
  int32_t no = existing_col(tab, spec->col_name);
  const FieldInfo &f = tab->fields[no];
  auto *tn = (Typenam *)spec->type_name;
  DType dt = parse_typenam(db, tn, nullptr);
  if (!dt.type) zm_raise(ERROR, ERR_TYPE_NO_EXIST, tn->name);
  const int32_t tid = dt.type->type_id;
  if (tid == f.type_id && tn->typmod == f.scale && (bool)spec->is_serial == (bool)f.is_serial &&
      (!f.is_serial || same_numbering(f, spec)))
    zm_raise(ERROR, 411, spec->col_name);
  if (spec->is_serial && tid != TID_I4 && tid != TID_I8) zm_raise(ERROR, 908, spec->col_name);
  if (force) {
    if (!can_convert(f.type_id, f.scale, tid, tn->typmod)) zm_raise(ERROR, 412, spec->col_name);
  } else {
    int c = can_convert_alt(f.type_id, f.scale, tid, tn->typmod);
    if (c == 0 && !col_is_all_null(tab, no)) zm_raise(ERROR, 412, spec->col_name);
    if (c == 2 && !col_is_all_null(tab, no)) zm_raise(ERROR, 986, spec->col_name);
  }
  bool in_place = tid == f.type_id && (fixed_form(tid) || tn->typmod == f.scale || (tid == TID_CHAR && tn->varying));
  return Redef{spec, no, in_place};
}

// A column's row from its prepared definition.
ColRowDef col_row(ColumnSpec *col, int32_t no) {
  auto *tn = (Typenam *)col->type_name;
  ColRowDef c{};
  c.name = col->col_name;
  c.col_no = no;
  c.type_name = get_type_full_name((const TType *)tn->resolved_type);
  c.scale = tn->typmod;
  c.varying = tn->varying;
  c.not_null = col->x_bool;
  c.ts_kind = tn->is_timestamp ? (char)tn->auto_update : 'n';
  c.def_val = col->x_node ? strof(col->x_node) : nullptr;
  return c;
}

struct UniqueWalk {
  Index *idx;
};

bool unique_row(void *ctx, Record *rec, int64_t pos) {
  auto *w = (UniqueWalk *)ctx;
  if (btidx_stored_key_taken(w->idx->bt_idx, rec, pos)) zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
  return true;
}

// The index statement of a new key, its columns checked against the
// reopened table (220, 443).
IndexStmt *key_index_stmt(Table *tab, ConstraintDef *c) {
  bool primary = c->contype == AC_CONS_PK;
  auto *ix = make_node<IndexStmt>();
  ix->unique = true;
  ix->x_bool1 = primary;
  ix->idx_name = makeObjectName(primary ? "PK_IDX" : "UK_IDX");
  ix->rel_name = (char *)tab->name;
  ix->idx_type = (char *)"BTREE";
  ix->parallel2 = 1;
  for (List *l = c->keys; l; l = l->next) {
    const char *name = elem_name(lfirst(l));
    existing_col(tab, name);
    for (List *p = ix->params; p; p = p->next)
      if (cata_name_eq(((IndexElem *)lfirst(p))->name, name)) zm_raise(ERROR, 443, name);
    auto *e = make_node<IndexElem>();
    e->name = (char *)name;
    ix->params = lappend(ix->params, e);
  }
  return ix;
}

// A new PRIMARY KEY or UNIQUE: an existing plain index on exactly its
// columns takes the key (its rows checked for duplicates), else a new
// index is built over the rows (12 on a duplicate).
void add_key(int32_t db, Table *&tab, ConstraintDef *c, NewStores &stores) {
  const bool primary = c->contype == AC_CONS_PK;
  const int32_t id = tab->obj_id;
  std::string name = tab->name;
  if (primary)
    for (int i = 0; i < tab->idx_num; ++i)
      if (tab->indexes[i] != nullptr && tab->indexes[i]->is_primary) zm_raise(ERROR, 404, tab->name);
  IndexStmt *ix = key_index_stmt(tab, c);
  // NOT NULL on the key columns of a primary key, once no row holds NULL.
  if (primary)
    for (List *l = c->keys; l; l = l->next) {
      int32_t no = existing_col(tab, elem_name(lfirst(l)));
      if (tab->fields[no].not_null) continue;
      alt_check_not_null(tab, no);
      change_col_row(db, id, no, [](Record *rec, Table *t) { set_field_bool(rec, t, "NOT_NULL", true); });
    }
  char *keys = key_cols_text(c->keys);
  if (Index *same = find_index_by_keys(tab, keys)) {
    if (same->is_primary || same->is_unique) zm_raise(ERROR, 1168);
    // A local index keeps a key unique only when the partition keys lead
    // it: equal keys then share one partition's list.
    if (same->is_local && same->parti_type != 0) {
      int32_t pk = tab->parti_key_num, sk = tab->subparti_type != 0 ? tab->subparti_key_num : 0;
      bool leads = same->key_num >= pk + sk;
      for (int32_t k = 0; leads && k < pk + sk; ++k) {
        int32_t col = k < pk ? tab->parti_keys[k] : tab->subparti_keys[k - pk];
        const IdxKey *e = same->keys != nullptr ? &same->keys[k] : nullptr;
        leads = e != nullptr ? e->expr == nullptr && e->field_no == col : same->key_cols[k] == col;
      }
      if (!leads) zm_raise(ERROR, 420);
    }
    UniqueWalk w{same};
    if (same->bt_idx == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
    ddl_walk_rows(tab, unique_row, &w);
    cata_set_index_type(db, same->index_id, primary, !primary);
  } else {
    create_index(ix, true, stores);
  }
  tab = alt_reopen(db, id, name.c_str());
}

// Column names of the table and of the added columns, as the foreign-key
// registration looks them up.
List *all_col_specs(Table *tab, List *added) {
  List *out = nullptr;
  for (int32_t i = 0; i < tab->field_num; ++i) {
    if (tab->fields[i].deleted) continue;
    auto *s = make_node<ColumnSpec>();
    s->col_name = (char *)tab->fields[i].name;
    out = lappend(out, s);
  }
  for (List *l = added; l; l = l->next) out = lappend(out, lfirst(l));
  return out;
}

// A foreign key of the table on itself without parent columns takes the
// primary key's (257 without one).
void complete_self_fkeys(Table *tab, List *cons) {
  for (List *l = cons; l; l = l->next) {
    if (!is_a(lfirst(l), T_FkConstraint)) continue;
    auto *fk = (FkConstraint *)lfirst(l);
    if (!cata_name_eq(fk->pk_table, tab->name) || fk->pk_attrs != nullptr) continue;
    Index *pk = nullptr;
    for (int i = 0; i < tab->idx_num && pk == nullptr; ++i)
      if (tab->indexes[i] != nullptr && tab->indexes[i]->is_primary) pk = tab->indexes[i];
    if (pk == nullptr) zm_raise(ERROR, ERR_PK_NOT_FOUND, tab->name);
    if (pk->key_num != length(fk->fk_attrs)) zm_raise(ERROR, 1046);
    for (int32_t k = 0; k < pk->key_num; ++k)
      fk->pk_attrs = lappend(fk->pk_attrs, makeString((char *)tab->fields[pk->key_cols[k]].name));
  }
}

const char *cons_name_of(Node *n) {
  if (is_a(n, T_ConstraintDef)) return ((ConstraintDef *)n)->name;
  if (is_a(n, T_FkConstraint)) return ((FkConstraint *)n)->constr_name;
  return nullptr;
}

// 921 for a new constraint name the table or the statement already has.
void check_cons_names(int32_t db, int32_t table_id, List *cons) {
  for (List *a = cons; a; a = a->next) {
    const char *n = cons_name_of((Node *)lfirst(a));
    if (n == nullptr) continue;
    for (List *b = a->next; b; b = b->next)
      if (const char *m = cons_name_of((Node *)lfirst(b)); m && cata_name_eq(n, m)) zm_raise(ERROR, 921, m);
    auto cs = scan(db, "SYS_CONSTRAINTS", "TABLE_ID", table_id, false);
    if (cs->begin())
      while (cs->next()) {
        FieldText have(get_field_str(cs.get(), "CONS_NAME"));
        if (cata_name_eq(have.c_str(), n)) zm_raise(ERROR, 921, n);
      }
  }
}

// A constraint added DISABLE or NOVALIDATE leaves the stored rows alone.
bool skips_rows(Node *n) {
  if (is_a(n, T_ConstraintDef)) return ((ConstraintDef *)n)->x_bool1 || !((ConstraintDef *)n)->enabled;
  if (is_a(n, T_FkConstraint)) return ((FkConstraint *)n)->x_bool1 || !((FkConstraint *)n)->enabled;
  return false;
}

// The new sequence of a column redefined as identity. Only its type
// changing, it goes on past every value the old one handed out (its
// stored value), so the next row's value is taken by no stored row.
int32_t redef_sequence(int32_t db, const Table *tab, const Redef &r) {
  const FieldInfo &f = tab->fields[r.col];
  std::optional<int64_t> first;
  if (same_numbering(f, r.spec) && f.serial->step_val > 0) {
    auto cs = scan(db, "SYS_SEQUENCES", "SEQ_ID", f.serial->obj_id, false);
    if (cs->begin() && cs->next()) first = get_field_i8(cs.get(), "CURR_VAL");
  }
  return serial_sequence(db, (int32_t)tab->user_id, tab->obj_id, (const SerialOpt *)r.spec->serial, INT64_MAX, first);
}

}  // namespace

bool ddl_modify_fields(AlterTableStmt *stmt, int32_t session_user) {
  const int32_t db = curr_thd->db_id;
  const char *name = stmt->rel_name;
  Table *tab = open_table(db, name, LOCK_NONE, -1);
  if (tab == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, name);
  if (tab->is_sys) zm_raise(ERROR, 402, name);
  if (tab->temp_type != TEMP_NONE) zm_raise(ERROR, 403, name);
  if (tab->table_type > TAB_IOT) zm_raise(ERROR, 410);
  const int32_t id = tab->obj_id;
  const std::string tname = tab->name;
  const bool captured = tab->reg_modify != 0;

  // Checks, before anything is written.
  Prepared add = prepare(db, tname.c_str(), stmt->add_cols);
  for (List *l = add.cols; l; l = l->next) {
    auto *col = (ColumnSpec *)lfirst(l);
    if (alt_live_col(tab, col->col_name) >= 0) zm_raise(ERROR, ERR_FIELD_EXIST1, tname.c_str(), col->col_name);
  }
  if (stmt->drop_cols != nullptr) check_drops(tab, stmt->drop_cols);
  std::vector<Redef> redefs;
  std::vector<AlterColumnItem *> items;
  List *redef_specs = nullptr;
  for (List *l = stmt->alter_cols; l; l = l->next) {
    Node *n = (Node *)lfirst(l);
    if (is_a(n, T_ColumnSpec)) {
      redef_specs = lappend(redef_specs, n);
      continue;
    }
    auto *it = (AlterColumnItem *)n;
    int32_t no = existing_col(tab, it->col_name);
    if (it->action == ITEM_SET_DEFAULT && tab->fields[no].is_serial) zm_raise(ERROR, 920, it->col_name);
    if (it->action == ITEM_DROP_NOT_NULL && key_column(tab, no)) zm_raise(ERROR, 413);
    items.push_back(it);
  }
  Prepared redef = prepare(db, tname.c_str(), redef_specs);
  for (List *l = redef.cols; l; l = l->next) redefs.push_back(check_redefinition(db, tab, (ColumnSpec *)lfirst(l), stmt->force));
  // A redefinition brings no constraint of its own but the unique key of
  // a column made identity.
  List *ident_keys = nullptr;
  for (List *l = redef.cons; l; l = l->next) {
    auto *c = (ConstraintDef *)lfirst(l);
    bool ident = is_a((Node *)c, T_ConstraintDef) && c->contype == AC_CONS_UNIQUE && length(c->keys) == 1;
    if (ident) {
      ident = false;
      for (const Redef &r : redefs)
        ident = ident || (r.spec->is_serial && cata_name_eq(elem_name(lfirst(c->keys)), r.spec->col_name));
    }
    if (!ident) zm_raise(ERROR, ERR_NO_SUPPORT);
    ident_keys = lappend(ident_keys, c);
  }
  int added = length(add.cols);
  int live = 0;
  for (int32_t i = 0; i < tab->field_num; ++i) live += tab->fields[i].deleted ? 0 : 1;
  if (live + added - length(stmt->drop_cols) > MAX_COLS) zm_raise(ERROR, 882);
  check_cons_names(db, id, add.cons);

  // Rewrite decision.
  bool rewrite = stmt->drop_cols != nullptr;
  for (List *l = add.cols; l; l = l->next) {
    auto *col = (ColumnSpec *)lfirst(l);
    // The stored rows take their values of a new identity column from its
    // sequence, in the order the copy reads them.
    if (col->x_node != nullptr || col->is_serial) rewrite = true;
  }
  std::vector<int32_t> dropped, retyped;
  for (List *l = stmt->drop_cols; l; l = l->next) dropped.push_back(existing_col(tab, (const char *)lfirst(l)));
  std::sort(dropped.begin(), dropped.end());
  // A column redefined in its own type keeps its indexes, an identity
  // column's too: its stored values stay as they are.
  for (const Redef &r : redefs) {
    rewrite = rewrite || !r.in_place;
    if (tab->fields[r.col].type_id != ((TType *)((Typenam *)r.spec->type_name)->resolved_type)->type_id)
      retyped.push_back(r.col);
  }
  if (rewrite) {
    if (tab->table_type != TAB_HEAP) zm_raise(ERROR, ERR_NO_SUPPORT);
    int64_t limit = tab_rebuild_limit;
    if (limit > 0 && tab->row_num > limit * REBUILD_ROWS && session_user != 1)
      zm_raise(ERROR, ERR_REBUILD_LIMIT);
  }
  std::vector<int32_t> both = dropped;
  both.insert(both.end(), retyped.begin(), retyped.end());
  std::vector<PrunedCons> pruned;
  if (rewrite)
    for (int32_t c : both) remove_invalid_cons(tab, c, pruned);

  // A NOT NULL column without default cannot join stored rows.
  for (List *l = add.cols; l; l = l->next) {
    auto *col = (ColumnSpec *)lfirst(l);
    if (!col->x_bool || col->x_node != nullptr || col->is_serial) continue;
    bool rows = false;
    ddl_walk_rows(tab, any_row, &rows);
    if (rows) zm_raise(ERROR, ERR_NULL_VAL, col->col_name);
  }

  // The old definition, read by the row copy from the old stores.
  Table *scratch = rewrite ? dup_temp_table(tab, makeObjectName("ALT_TMP_", NameModule::ALTER_TMP)) : nullptr;
  NewStores stores;
  std::vector<uint32_t> lob_drops;
  if (rewrite) {
    drop_col_indexes(tab, both);
    drop_invalid_constraints(tab, dropped, both, pruned);
    lob_drops = drop_invalid_columns(db, id, dropped);
  }
  // Column rows; an added large-object column gets its stores in every
  // partition (a sub-partitioned table has no large-object storage).
  int32_t next_no = tab->field_num - (int32_t)dropped.size();
  for (List *l = add.cols; l; l = l->next) {
    auto *col = (ColumnSpec *)lfirst(l);
    if (((TType *)((Typenam *)col->type_name)->resolved_type)->is_lob) {
      if (tab->subparti_type != 0) zm_raise(ERROR, ERR_NO_SUPPORT);
      add_lob_col_stores(tab, next_no, stores);
    }
    ColRowDef c = col_row(col, next_no++);
    if (col->is_serial) {
      c.is_serial = true;
      c.not_null = true;
      c.serial_id = serial_sequence(db, (int32_t)tab->user_id, id, (SerialOpt *)col->serial, INT64_MAX);
    }
    reg_attr(db, id, c, nullptr);
  }
  auto renumbered = [&](int32_t c) {
    return c - (int32_t)(std::lower_bound(dropped.begin(), dropped.end(), c) - dropped.begin());
  };
  for (const Redef &r : redefs) {
    ColRowDef c = col_row(r.spec, renumbered(r.col));
    if (r.spec->is_serial) {
      c.is_serial = true;
      c.not_null = true;
      c.serial_id = redef_sequence(db, tab, r);
    }
    if (!c.not_null && tab->fields[r.col].not_null && key_column(tab, r.col)) c.not_null = true;
    if (c.not_null && !tab->fields[r.col].not_null) alt_check_not_null(tab, r.col);
    alt_attr(db, id, c);
  }
  if (added > 0 || !dropped.empty()) set_table_field_num(db, id, -1);
  for (AlterColumnItem *it : items) {
    int32_t no = existing_col(tab, it->col_name);
    // Its stored rows are read under the old numbers; its column row has
    // the new one.
    const int32_t row_no = renumbered(no);
    switch (it->action) {
      case ITEM_SET_DEFAULT:
      case ITEM_DROP_DEFAULT: {
        char *text = it->action == ITEM_SET_DEFAULT && it->expr != nullptr ? strof(it->expr) : nullptr;
        change_col_row(db, id, row_no, [&](Record *rec, Table *t) { set_field_str(rec, t, "DEF_VAL", text); });
        break;
      }
      case ITEM_SET_NOT_NULL:
        alt_check_not_null(tab, no);
        change_col_row(db, id, row_no, [](Record *rec, Table *t) { set_field_bool(rec, t, "NOT_NULL", true); });
        break;
      case ITEM_DROP_NOT_NULL:
        change_col_row(db, id, row_no, [](Record *rec, Table *t) { set_field_bool(rec, t, "NOT_NULL", false); });
        break;
      default:
        zm_raise(ERROR, ERR_NO_SUPPORT);
    }
  }

  bool rewritten = false;
  if (rewrite) {
    tab = alt_move_rows(tab, scratch, stores);
    for (uint32_t g : lob_drops) delay_drop_gstores(g);
    rewritten = true;
  }

  // Constraints: keys first (their indexes), then checks and foreign
  // keys, each checked against the stored rows unless NOVALIDATE.
  tab = alt_reopen(db, id, tname.c_str());
  // A column made identity that already has a key of its own alone needs
  // no second one.
  for (List *l = ident_keys; l; l = l->next) {
    auto *c = (ConstraintDef *)lfirst(l);
    Index *same = find_index_by_keys(tab, key_cols_text(c->keys));
    if (same != nullptr && (same->is_primary || same->is_unique)) continue;
    add.keys = lappend(add.keys, c);
    add.cons = lappend(add.cons, c);
  }
  for (List *l = add.keys; l; l = l->next) {
    auto *c = (ConstraintDef *)lfirst(l);
    // A UNIQUE on the columns of this statement's PRIMARY KEY adds nothing.
    bool twin = false;
    if (c->contype == AC_CONS_UNIQUE)
      for (List *p = add.keys; p && !twin; p = p->next) {
        auto *k = (ConstraintDef *)lfirst(p);
        twin = k->contype == AC_CONS_PK && std::string(key_cols_text(k->keys)) == key_cols_text(c->keys);
      }
    if (twin) {
      add.cons = lremove(c, add.cons);
      continue;
    }
    add_key(db, tab, c, stores);
  }
  register_constraints(db, id, add.cons);
  complete_self_fkeys(tab, add.cons);
  register_fkeys(db, id, tname.c_str(), all_col_specs(tab, nullptr), add.cons);
  tab = alt_reopen(db, id, tname.c_str());
  // Over the reopened table, so new columns resolve in its conditions.
  rebuild_tab_depends(db, (int)tab->user_id, id);
  for (List *l = add.cons; l; l = l->next) {
    Node *n = (Node *)lfirst(l);
    const char *cn = cons_name_of(n);
    bool key = is_a(n, T_ConstraintDef) && ((ConstraintDef *)n)->contype != AC_CONS_CHECK;
    if (cn == nullptr || key || skips_rows(n)) continue;
    alt_check_rows(tab, cn);
  }
  if (captured) {
    const char *text = curr_thd->stmt_text ? curr_thd->stmt_text : "";
    tab_ddl_if().modi_send_tab_ddl(MODI_ALTER_COLS, db, tab->schema_id, AC_OBJ_TABLE, id, text, tab);
  }
  stores.keep();
  return rewritten;
}
