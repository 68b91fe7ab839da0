// The catalog door's real entries (cata_door.h): an open table, a table
// behind a database link and a sequence as analysis reads them, in the
// statement's memory, and the look-ups of schemas, databases, rights and
// audit definitions.
#include "sql/analyze/cata_open.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/vpd_policy.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/seq/seq.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_remote.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "sql/analyze/analyze.h"

namespace {

// A column default as the planner compiles it: the analysed form kept
// with the table. Planning keeps the compiled form of ROWNUM in its
// expression node, which a default shared by every statement must not
// hold; such a default (it reads no rows, so it is NULL in the table's
// own compiled form too) is left to the planner as none.
int note_default_rownum(Expr *e, void *found, void *) {
  if (e->tag == T_ExprRownum) *(bool *)found = true;
  return 1;
}

Expr *planned_default(void *compiled) {
  auto of = cons_expr_if().default_expr;
  Expr *e = compiled && of ? (Expr *)of(compiled) : nullptr;
  if (e == nullptr) return nullptr;
  bool rownum = false;
  traver_expr(e, note_default_rownum, &rownum, nullptr);
  return rownum ? nullptr : e;
}

void mark_parti_cols(CataTable *t, int32_t n, const int32_t *cols) {
  for (int32_t i = 0; i < n; ++i)
    if (cols[i] >= 0 && cols[i] < t->col_num) t->cols[cols[i]].parti_key = 1;
}

// The table's enabled policies copied into the statement's memory: the
// chain changes only under the table's X lock, which this statement's own
// lock excludes while it is read here.
List *enabled_policies(Table *tab, MemCtx *mem) {
  List *out = nullptr;
  for (auto *p = (VpdPolicy *)tab->vpd_policies; p; p = p->next) {
    if (!p->enabled || !p->function) continue;
    auto *c = (CataPolicy *)mc_alloc0(mem, sizeof(CataPolicy));
    c->schema = p->pf_owner && p->pf_owner[0] ? mc_strdup(mem, p->pf_owner) : nullptr;
    c->pack = p->package ? mc_strdup(mem, p->package) : nullptr;
    c->func = mc_strdup(mem, p->function);
    c->on_select = p->on_select;
    c->on_update = p->on_update;
    c->on_delete = p->on_delete;
    out = lappend(out, c);
  }
  return out;
}

}  // namespace

CataTable *open_cata_table(int32_t db, const char *name, int lock, int32_t wait) {
  Table *tab = open_table(db, name, (LockT)lock, wait);
  if (tab == nullptr) return nullptr;
  MemCtx *mem = curr_mem();
  auto *t = (CataTable *)mc_alloc0(mem, sizeof(CataTable));
  t->handle = tab;
  t->db_id = tab->db_id;
  t->obj_id = tab->obj_id;
  t->schema_id = tab->schema_id;
  t->owner_id = tab->user_id;
  t->name = tab->name;
  t->org = tab->table_type;
  t->sys_flag = tab->is_sys;
  t->has_triggers = tab->triggers != nullptr;
  t->perm_bits = (int32_t)tab->acl_mask;
  t->cs = (int32_t)tab->charset_id;
  t->col_num = tab->field_num;
  t->cols = (CataCol *)mc_alloc0(mem, (uint32_t)(sizeof(CataCol) * (size_t)(tab->field_num + 1)));
  for (int32_t i = 0; i < tab->field_num; ++i) {
    const FieldInfo &f = tab->fields[i];
    CataCol &c = t->cols[i];
    c.name = f.name;
    c.type = f.type;
    c.prec = f.scale;
    c.deleted = f.deleted;
    c.hidden = f.is_hide;
    c.not_null = f.not_null;
    c.varying = (uint8_t)f.varying;
    // A column whose old value a change must carry (keys, checks, foreign
    // keys) is read by DELETE and UPDATE like a partition key.
    c.parti_key = f.indexed;
    // 'i' insert time, 'u' also refreshed by every UPDATE.
    c.auto_mark = f.ts_kind ? f.ts_kind : 'n';
    c.def = planned_default(f.def_val);
    if (f.is_serial && f.serial != nullptr) {
      // NEXTVAL of the column names its sequence by database and id.
      c.serial = 1;
      auto *q = (CataSeq *)mc_alloc0(mem, sizeof(CataSeq));
      *q = CataSeq{f.serial->db_id, f.serial->obj_id, f.serial->schema_id, f.serial->user_id};
      c.seq = q;
      c.seq_no[0] = f.serial->obj_id;
      c.seq_no[1] = f.serial->db_id;
    }
  }
  mark_parti_cols(t, tab->parti_key_num, tab->parti_keys);
  mark_parti_cols(t, tab->subparti_key_num, tab->subparti_keys);
  {
    // An interval-partitioned table grows under its extension lock: the
    // count and the names are read as one list.
    PartiReadLock rel(tab->db_id, tab->obj_id, tab->auto_parti_type != 0);
    t->parti_num = tab->parti_type != 0 ? tab->parti_num : 0;
    t->parti_names = (const char **)tab->parti_names;
  }
  t->subparti_num = tab->subparti_type != 0 ? tab->subparti_num : 0;
  t->subparti_names = (const char **)tab->subparti_names;
  t->rows = table_rows(tab);  // other sessions move it as they store rows
  t->temp_kind = tab->temp_type;
  t->kind = tab->is_sys ? 2 : 0;
  t->mem = mem;
  t->policies = enabled_policies(tab, mem);
  return t;
}

CataTable *open_remote_cata_table(int32_t db, const char *link, const char *name, int lock) {
  Table *r = open_remote_table(db, link, name, (LockT)lock);
  if (r == nullptr) return nullptr;
  MemCtx *mem = curr_mem();
  auto *t = (CataTable *)mc_alloc0(mem, sizeof(CataTable));
  t->handle = r;
  t->db_id = db;
  t->name = r->name;
  t->org = r->table_type;
  t->perm_bits = (int32_t)r->acl_mask;
  t->col_num = r->field_num;
  t->cols = (CataCol *)mc_alloc0(mem, (uint32_t)(sizeof(CataCol) * (size_t)(r->field_num + 1)));
  for (int32_t i = 0; i < r->field_num; ++i) {
    const FieldInfo &f = r->fields[i];
    CataCol &c = t->cols[i];
    c.name = f.name;
    c.type = f.type;
    c.prec = f.scale;
    c.varying = (uint8_t)f.varying;
    c.auto_mark = 'n';
  }
  t->rows = r->row_num;
  t->mem = mem;
  return t;
}

int32_t cata_schema_id(int32_t db, const char *name) { return get_schema_id(db, name); }

int32_t cata_db_id(const char *name) {
  DBInfo info;
  return get_db_info(name, info) ? info.db_id : 0;
}

CataSeq *open_cata_sequence(int32_t db, int32_t schema, const char *name, int lock) {
  Sequence *s = open_sequence(db, schema, name, lock);
  if (s == nullptr) return nullptr;
  auto *c = (CataSeq *)mc_alloc0(curr_mem(), sizeof(CataSeq));
  *c = CataSeq{s->db_id, s->obj_id, s->schema_id, s->user_id};
  return c;
}

bool cata_check_auth(int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner, int kind, int right) {
  return sys_check_auth(db, user, obj, schema, owner, (int8_t)kind, right);
}

int32_t cata_find_audit_def(int32_t db, int32_t user, int32_t obj, int action) {
  return find_audit_def(db, user, obj, action);
}

void cata_audit_reg(int action, int32_t db, int32_t schema, int32_t obj, const char *name, int obj_kind,
                    int stmt_kind, int32_t setting) {
  audit_reg(action, db, schema, obj, name, obj_kind, stmt_kind, setting);
}
