#include "stmt/ddl/cre_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/core/db_counter.h"
#include "catalog/core/cache_db.h"
#include "catalog/parti/parti_rows.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/idx_rows.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "net/dbc.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_rows.h"
#include "runtime/sys_state.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/col_defs.h"
#include "stmt/ddl/cons_depend.h"
#include "stmt/ddl/cre_fkey.h"
#include "stmt/ddl/cre_lob.h"
#include "stmt/ddl/cre_parti.h"
#include "stmt/ddl/cre_temp.h"
#include "stmt/ddl/ddl_domain.h"
#include "stmt/ddl/new_stores.h"
#include "runtime/log.h"
#include "stmt/ddl/obj_name.h"
#include "sql/nodes/list.h"
#include "storage/txn/glock_if.h"
#include "types/ttype.h"

namespace {

constexpr int CONS_CHECK = 4, CONS_PK = 5, CONS_UNIQUE = 6;
constexpr int ERR_CHECK_TEXT = 1050;
constexpr int ERR_NEW_TAB_OPEN = 820;
constexpr int ERR_NODE_LOST = 1125;

// The new table is opened from its rows before the statement commits, so
// that a definition that cannot be read back is refused while it can
// still be rolled back, instead of leaving a table no one can open. Opened
// twice, the second time from the rows alone; a rollback closes it.
void open_new_table(int32_t db, int32_t id, const char *name, bool keep_open) {
  Table *t = nullptr;
  try {
    if ((t = open_table(db, id, LOCK_X)) != nullptr) {
      close_table(t, false);
      reg_undo_open_obj(db, id);
      t = open_table(db, id, LOCK_X);
    }
  } catch (ZMEx &e) {
    // A cancelled statement, a lost node or a fault of the server is the
    // statement's own error; a definition that does not read back is 820,
    // its cause kept in the trace.
    if (e.level > ERROR || e.no == ERR_NODE_LOST) throw;
    reg_sys_trace("TABLE", "new table %s not opened err_no:%d,err_level:%d", name, e.no, e.level);
    clear_error();
    t = nullptr;
  }
  if (t == nullptr) zm_raise(ERROR, ERR_NEW_TAB_OPEN, name);
  if (!keep_open) close_table(t, false);
}
constexpr int OBJ_KIND_TABLE = 5;
constexpr int MAX_COLS = 1023, MAX_KEY_LEN = 1024;
constexpr int STORE_DATA = 0;
constexpr int NOTICE_CREATE = 26;
constexpr int MODI_CREATE_TABLE = 8;
constexpr int FLAG_NOLOGGING = 32;

const char *key_name(void *n) { return is_a(n, T_Ident) ? ((Ident *)n)->name : strVal(n); }

ColumnSpec *find_col(List *cols, const char *name) {
  for (List *l = cols; l; l = l->next)
    if (cata_name_eq(((ColumnSpec *)lfirst(l))->col_name, name)) return (ColumnSpec *)lfirst(l);
  return nullptr;
}

List *idx_cols(IndexStmt *ix) {
  List *out = nullptr;
  for (List *l = ix->params; l; l = l->next) out = lappend(out, makeString(((IndexElem *)lfirst(l))->name));
  return out;
}

bool same_cols(List *a, List *b) {
  if (length(a) != length(b)) return false;
  for (; a && b; a = a->next, b = b->next)
    if (!cata_name_eq(key_name(lfirst(a)), key_name(lfirst(b)))) return false;
  return true;
}

bool same_keys(ConstraintDef *a, ConstraintDef *b) { return same_cols(a->keys, b->keys); }

// A PRIMARY KEY makes a UNIQUE on the same columns redundant.
void drop_uk_twins(CreateTabStmt *stmt, List *&keys) {
  for (bool again = true; again;) {
    again = false;
    for (List *p = stmt->x_list; p && !again; p = p->next) {
      auto *pk = (ConstraintDef *)lfirst(p);
      if (!is_a(pk, T_ConstraintDef) || pk->contype != CONS_PK) continue;
      for (List *u = stmt->x_list; u; u = u->next) {
        auto *uk = (ConstraintDef *)lfirst(u);
        if (!is_a(uk, T_ConstraintDef) || uk->contype != CONS_UNIQUE || !same_keys(pk, uk)) continue;
        stmt->x_list = lremove(uk, stmt->x_list);
        keys = lremove(uk, keys);
        again = true;
        break;
      }
    }
  }
}

bool names_eq(const char *a, const char *b) { return a && b && cata_name_eq(a, b); }

void check_duplicates(List *cons) {
  for (List *a = cons; a; a = a->next)
    for (List *b = a->next; b; b = b->next) {
      auto *x = (Node *)lfirst(a), *y = (Node *)lfirst(b);
      if (is_a(x, T_ConstraintDef) && is_a(y, T_ConstraintDef)) {
        auto *c = (ConstraintDef *)x, *d = (ConstraintDef *)y;
        if (c->contype != d->contype) continue;
        bool dup = (c->contype == CONS_CHECK && names_eq(c->name, d->name)) ||
                   ((c->contype == CONS_PK || c->contype == CONS_UNIQUE) &&
                    (names_eq(c->name, d->name) || same_keys(c, d)));
        if (dup) zm_raise(ERROR, 921, d->name);
      } else if (is_a(x, T_FkConstraint) && is_a(y, T_FkConstraint)) {
        auto *f = (FkConstraint *)x, *g = (FkConstraint *)y;
        if (names_eq(f->constr_name, g->constr_name) ||
            (names_eq(f->pk_table, g->pk_table) && same_cols(f->fk_attrs, g->fk_attrs)))
          zm_raise(ERROR, 921, g->constr_name ? g->constr_name : g->pk_table);
      }
    }
}

// Foreign keys on the new table itself are checked against its own keys;
// one naming another table is checked against that table when its row is
// registered.
void check_fkeys(CreateTabStmt *stmt, List *indexes, const char *table) {
  for (List *l = stmt->x_list; l; l = l->next) {
    if (!is_a(lfirst(l), T_FkConstraint)) continue;
    auto *fk = (FkConstraint *)lfirst(l);
    for (List *c = fk->fk_attrs; c; c = c->next)
      if (!find_col(stmt->elements, key_name(lfirst(c)))) zm_raise(ERROR, ERR_FK_NOT_FOUND, key_name(lfirst(c)));
    if (!cata_name_eq(fk->pk_table, stmt->rel_name)) continue;  // another table: register_fkeys
    if (!fk->pk_attrs) {
      auto *pk = indexes && ((IndexStmt *)lfirst(indexes))->x_bool1 ? (IndexStmt *)lfirst(indexes) : nullptr;
      if (!pk) zm_raise(ERROR, ERR_PK_NOT_FOUND, table);
      if (length(pk->params) != length(fk->fk_attrs)) zm_raise(ERROR, 1046);
      fk->pk_attrs = idx_cols(pk);
      continue;
    }
    if (length(fk->pk_attrs) != length(fk->fk_attrs)) zm_raise(ERROR, 1046);
    bool found = false;
    for (List *i = indexes; i && !found; i = i->next) found = same_cols(idx_cols((IndexStmt *)lfirst(i)), fk->pk_attrs);
    if (!found) zm_raise(ERROR, ERR_UNIQUE_MISMATCH, fk->pk_table);
  }
}

struct Storage {
  int hotspot = 0, copies = 0, pct_free = 0, flags = 0, compress = 0, zone = 0;
};

// Every CHECK must compile over the new columns (1050 with its text): a
// condition naming no column of the table would otherwise be stored and
// refuse every later change.
void check_conditions(List *columns, List *constraints) {
  for (List *l = constraints; l; l = l->next) {
    auto *c = (ConstraintDef *)lfirst(l);
    if (!is_a(c, T_ConstraintDef) || c->contype != CONS_CHECK) continue;
    if (!check_check_val(nullptr, columns, c->cooked)) zm_raise(ERROR, ERR_CHECK_TEXT, c->cooked);
  }
}

Storage storage_values(CreateTabStmt *stmt) {
  Storage s;
  if (auto *p = (StoreProp *)stmt->store_props) {
    s.hotspot = p->hotspot;
    s.copies = p->copy_num;
    s.pct_free = p->pct_free;
    s.flags = p->flag;
    s.compress = p->compress;
    s.zone = p->zone;
  }
  if (s.hotspot <= 0) s.hotspot = 1;
  if (s.hotspot > max_hotspot_num) s.hotspot = max_hotspot_num;
  if (s.copies == 0) s.copies = default_copy_num;
  if (s.pct_free == 0) s.pct_free = block_pctfree;
  if (s.copies < 1 || s.copies > 3) zm_raise(ERROR, 313);
  return s;
}

// A key index of the new (empty) table: its row and its store, the store
// registered for undo so a rollback leaves none behind. An empty table
// has no entries to build.
// A key led by the partition keys in order is local to the partitions:
// its rows with the same key value share one partition.
bool key_is_local(CreateTabStmt *stmt, const PartiFields &pf, IndexStmt *ix) {
  auto *pp = (PartiProp *)stmt->partitioning;
  if (pf.type == 0 || pp == nullptr || pf.sub_type != 0) return false;
  List *e = ix->params;
  for (List *k = pp->keys; k; k = k->next, e = e->next)
    if (e == nullptr || !cata_name_eq(((IndexElem *)lfirst(e))->name, (const char *)lfirst(k))) return false;
  return true;
}

void create_key_index(int32_t db, int32_t table_id, IndexStmt *ix, const Storage &s, int encry, bool stored,
                      bool local, const PartiFields &pf, NewStores &stores) {
  int32_t id = alloc_oid(db);
  auto new_store = [&] {
    return stores.add((uint64_t)(uint32_t)db << 32 | (uint32_t)table_id, s.copies, STORE_DATA, encry, s.zone);
  };
  // Index stores carry the table's key, like its data stores; a global
  // temporary table's sessions make their own when they open it.
  uint32_t head = stored && !local ? new_store() : 0;
  if (local)
    for (int32_t p = 0; p < pf.num; ++p) reg_idx_parti_row(db, id, p, nullptr, nullptr, new_store());
  IdxRowDesc d{};
  d.db_id = db;
  d.table_id = table_id;
  d.index_id = id;
  d.name = ix->idx_name;
  d.gsto_no = head;
  d.key_num = length(ix->params);
  d.keys = key_cols_text(idx_cols(ix));
  d.copy_num = s.copies;
  d.enable_trans = true;
  d.is_primary = ix->x_bool1;
  d.is_unique = ix->unique;
  d.nologging = ix->x_bool2;
  if (local) {
    d.is_local = true;
    d.parti_type = pf.type;
    d.parti_num = pf.num;
  }
  reg_index_info(d);
}

}  // namespace

List *make_index_list(int32_t db, CreateTabStmt *stmt, List *keys) {
  List *out = nullptr;
  bool nolog = stmt->store_props && (((StoreProp *)stmt->store_props)->flag & FLAG_NOLOGGING);
  for (List *k = keys; k; k = k->next) {
    auto *c = (ConstraintDef *)lfirst(k);
    bool primary = c->contype == CONS_PK;
    auto *ix = make_node<IndexStmt>();
    ix->unique = true;
    ix->x_bool1 = primary;
    ix->x_bool2 = nolog;
    ix->idx_name = makeObjectName(primary ? "PK_IDX" : "UK_IDX");
    ix->rel_name = stmt->rel_name;
    ix->idx_type = (char *)"BTREE";
    int64_t key_len = 0;
    for (List *l = c->keys; l; l = l->next) {
      const char *name = key_name(lfirst(l));
      ColumnSpec *col = find_col(stmt->elements, name);
      if (!col) zm_raise(ERROR, ERR_FIELD_NO_EXIST, name);
      auto *tn = (Typenam *)col->type_name;
      DType dt = parse_typenam(db, tn, nullptr);
      if (!dt.type) {
        curr_thd->err_start_loc = col->start_loc;
        zm_raise(ERROR, ERR_TYPE_NO_EXIST, tn->name);
      }
      if (!dt.type->cmp_func) zm_raise(ERROR, ERR_NO_COMP_FUNC, name);
      if (primary) col->x_bool = true;
      key_len += dt.type->type_id == TID_CHAR ? (tn->typmod < 0 ? 1 : tn->typmod) : 8;
      if (key_len > MAX_KEY_LEN) zm_raise(ERROR, 917);
      for (List *p = ix->params; p; p = p->next)
        if (cata_name_eq(((IndexElem *)lfirst(p))->name, name)) zm_raise(ERROR, 443, name);
      auto *e = make_node<IndexElem>();
      e->name = (char *)name;
      ix->params = lappend(ix->params, e);
    }
    List *cols = idx_cols(ix);
    if (primary) {
      if (out && ((IndexStmt *)lfirst(out))->x_bool1) zm_raise(ERROR, ERR_MULT_PRIM_KEY, stmt->rel_name);
      for (List *l = out; l; l = l->next)
        if (same_cols(idx_cols((IndexStmt *)lfirst(l)), cols)) {
          out = lremove(lfirst(l), out);
          break;
        }
      out = lcons(ix, out);
      continue;
    }
    bool twin = false;
    for (List *l = out; l && !twin; l = l->next) {
      auto *o = (IndexStmt *)lfirst(l);
      if (!same_cols(idx_cols(o), cols)) continue;
      twin = true;
      if (!o->idx_name) o->idx_name = ix->idx_name;
      o->unique = true;
    }
    if (!twin) out = lappend(out, ix);
  }
  return out;
}

bool ddl_create_table_made(CreateTabStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  // Name: [ignored.]schema.table.
  std::string written = stmt->rel_name;
  std::string schema_name, name = written;
  size_t dots = 0;
  for (char ch : written) dots += ch == '.';
  if (dots > 2) zm_raise(ERROR, 279, stmt->rel_name);
  if (dots >= 1) {
    size_t last = written.rfind('.');
    name = written.substr(last + 1);
    std::string head = written.substr(0, last);
    size_t prev = head.rfind('.');
    schema_name = prev == std::string::npos ? head : head.substr(prev + 1);
  }
  int32_t schema = curr_thd->schema_id;
  if (!schema_name.empty()) {
    schema = get_schema_id(db, schema_name.c_str());
    if (schema < 1) zm_raise(ERROR, 280, schema_name.c_str());
  }
  const int kind = stmt->flags;
  if (kind < TEMP_NONE || kind > TEMP_GLOBAL) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Temporary tables need temporary space: a session user's limit of 0
  // allows none (-1: no limit; internal work has no session).
  DBC *sess = curr_thd->dbc;
  if (kind != TEMP_NONE && sess != nullptr && sess->quota.limit[QUOTA_TEMP_SPACE] == 0) zm_raise(ERROR, 1038);
  if (kind == TEMP_GLOBAL && !support_global_tab) zm_raise(ERROR, 403, stmt->rel_name);
  frame.audit(AUDIT_TABLE, schema, 0, name.c_str(), OBJ_KIND_TABLE, ACT_CREATE);
  curr_thd->schema_id = schema;
  frame.check_right(0, schema, 0, OBJ_KIND_TABLE, ACT_CREATE);
  if (!stmt->elements) zm_raise(ERROR, 469);
  if (kind != TEMP_LOCAL) frame.lock_catalog();
  // A table in another user's schema belongs to the schema's owner.
  int32_t owner = frame.user();
  if (schema != owner) {
    int32_t o = get_schema_owner(db, schema);
    owner = o > 0 ? o : (owner < 0 ? schema : owner);
  }
  char *tab_name = mc_strdup(curr_mem(), name.c_str());
  if (temp_list_find(db, schema, tab_name, 0) != nullptr) zm_raise(ERROR, ERR_TAB_EXIST, tab_name);
  ObjInfo oi{};
  if (tab_open_if().obj_info_by_name(db, tab_name, oi) && oi.obj_type != 0) {
    if (stmt->if_not_exists) {
      frame.finish();
      return false;
    }
    zm_raise(ERROR, 364, "TABLE", tab_name);
  }
  stmt->rel_name = tab_name;
  List *keys = process_table_elements(db, stmt);
  if (length(stmt->elements) > MAX_COLS) zm_raise(ERROR, 882);
  if (kind != TEMP_NONE) {
    if (stmt->partitioning) zm_raise(ERROR, 479);
    for (List *l = stmt->x_list; l; l = l->next)
      if (is_a(lfirst(l), T_FkConstraint)) zm_raise(ERROR, ERR_TAB_5257);
  }
  bool external = stmt->phys_props && ((PhysProp *)stmt->phys_props)->is_external;
  if (external) {
    if (stmt->x_list) zm_raise(ERROR, 883);
    if (stmt->partitioning || stmt->subpartitioning) zm_raise(ERROR, 884);
    check_external_files((PhysProp *)stmt->phys_props);
  }
  // A global temporary table's instances, external files and sub-partitions
  // keep no large-object storage yet.
  if (kind == TEMP_GLOBAL || external || stmt->subpartitioning)
    for (List *l = stmt->elements; l; l = l->next)
      if (((TType *)((Typenam *)((ColumnSpec *)lfirst(l))->type_name)->resolved_type)->is_lob)
        zm_raise(ERROR, ERR_NO_SUPPORT);
  drop_uk_twins(stmt, keys);
  List *indexes = make_index_list(db, stmt, keys);
  check_duplicates(stmt->x_list);
  check_fkeys(stmt, indexes, tab_name);
  check_conditions(stmt->elements, stmt->x_list);
  PartiFields pf = check_partitioning(db, stmt);
  Storage s = storage_values(stmt);
  if (external) {
    make_external_tab(db, owner, schema, tab_name, stmt);
    frame.finish();
    return true;
  }
  if (kind == TEMP_LOCAL) {
    make_temp_heap_table(db, owner, schema, tab_name, stmt, indexes, 0);
    frame.finish();
    return true;
  }
  int32_t id = alloc_oid(db);
  glock(tab_lock_id(db, id), LOCK_X, -1);
  if (kind == TEMP_NONE && pf.type == 0 && stmt->on_commit != -1) zm_raise(ERROR, 1221);
  NewStores stores;
  // A global temporary table's rows live in each session's own stores.
  uint32_t gsto =
      kind == TEMP_NONE && pf.type == 0 ? stores.add((uint64_t)(uint32_t)db << 32 | (uint32_t)id, s.copies, STORE_DATA, 0, s.zone) : 0;
  NewTableRow row{db, owner, schema, id, tab_name, kind, length(stmt->elements), s.hotspot, gsto, s.copies,
                  s.pct_free, curr_thd->user_id < 0, stmt->on_commit == 1, stmt->comment};
  row.parti_type = pf.type;
  row.parti_num = pf.num;
  row.parti_key = pf.key;
  row.auto_parti_type = pf.auto_type;
  row.auto_parti_span = pf.auto_span;
  row.auto_parti_no = pf.auto_no;
  row.subparti_type = pf.sub_type;
  row.subparti_num = pf.sub_num;
  row.subparti_key = pf.sub_key;
  reg_table_row(row);
  reg_obj_row(db, owner, schema, id, tab_name, OBJ_KIND_TABLE);
  process_columns(db, owner, id, stmt->elements);
  reg_column_domains(db, owner, id, stmt->elements);
  if (pf.type != 0) process_partition(db, id, stmt, s.copies, kind, 0, s.zone, stores);
  if (kind == TEMP_NONE) process_lob(db, id, stmt->elements, pf.type != 0 ? pf.num : 1, s.copies, s.zone, stores);
  for (List *l = indexes; l; l = l->next)
    create_key_index(db, id, (IndexStmt *)lfirst(l), s, 0, kind == TEMP_NONE,
                     kind == TEMP_NONE && key_is_local(stmt, pf, (IndexStmt *)lfirst(l)), pf, stores);
  register_constraints(db, id, stmt->x_list);
  register_fkeys(db, id, tab_name, stmt->elements, stmt->x_list);
  reg_constraint_depend(db, id, stmt->x_list);
  // A global temporary table's rows outlive the commit only in its
  // sessions' instances: its definition is not kept open.
  open_new_table(db, id, tab_name, kind != TEMP_GLOBAL || stmt->on_commit == 1);
  if (indexes && kind == TEMP_NONE) ddl_notify(db, id, NOTICE_CREATE, 0, nullptr);
  // Captured schemas and databases log the statement with the table's
  // definition, which readers of its rows need.
  if (cache_get_schema_reg_modify(db, schema) || cache_get_db_reg_modify(db))
    tab_ddl_if().modi_send_tab_ddl(MODI_CREATE_TABLE, db, schema, OBJ_KIND_TABLE, id,
                                   curr_thd->stmt_text ? curr_thd->stmt_text : "", open_table(db, id, LOCK_IS));
  stores.finish(frame);
  return true;
}

void ddl_create_table(CreateTabStmt *stmt) { ddl_create_table_made(stmt); }
