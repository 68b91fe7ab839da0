// The query analyser's doors to the request and the session: the bound
// parameters read with the request and the session's RETURN_ROWID option;
// its catalog door's tables, schemas, databases and sequences.
// Both live above the analyser (net/), so it reaches them through here.
// Rights tests of analysis and planning go to the privilege caches, and
// the analyser's planner door to the planner; the optimizer reads the
// session's optimizer mode, and the planner whether result-column names
// carry schemas.
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/seq/seq.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/tab_remote.h"
#include "catalog/table/tab_row_num.h"
#include "catalog/table/table.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "server/boot.h"
#include "server/tab_desc.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "stmt/ddl/cons_expr.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_door.h"

namespace {

// A column default as the planner compiles it: the analysed form kept
// with the table. Planning keeps the compiled form of ROWNUM in its
// expression node, which a default shared by every statement must not
// hold; such a default (it reads no rows, so it is NULL in the table's
// own compiled form too) is left to the planner as none.
int find_rownum(Expr *e, void *found, void *) {
  if (e->tag == T_ExprRownum) *(bool *)found = true;
  return 1;
}

Expr *planned_default(void *compiled) {
  Expr *e = default_expr_of(compiled);
  if (e == nullptr) return nullptr;
  bool rownum = false;
  traver_expr(e, find_rownum, &rownum, nullptr);
  return rownum ? nullptr : e;
}

// The analyser's view of an open table, in the statement's memory.
CataTable *open_cata_table(int32_t db, const char *name, int lock, int32_t wait) {
  TabDesc d;
  if (!open_tab_desc(db, name, lock, wait, d)) return nullptr;
  MemCtx *mem = curr_mem();
  auto *t = (CataTable *)mc_alloc0(mem, sizeof(CataTable));
  t->handle = d.handle;
  t->db_id = d.db_id;
  t->obj_id = d.obj_id;
  t->schema_id = d.schema_id;
  t->owner_id = d.owner_id;
  t->name = d.name;
  t->org = d.org;
  t->sys_flag = d.sys_flag;
  t->perm_bits = d.perm_bits;
  t->cs = d.cs;
  t->col_num = d.col_num;
  t->cols = (CataCol *)mc_alloc0(mem, (uint32_t)(sizeof(CataCol) * (size_t)(d.col_num + 1)));
  const auto *tab = (const Table *)d.handle;
  for (int32_t i = 0; i < d.col_num; ++i) {
    const ColDesc &s = d.cols[i];
    CataCol &c = t->cols[i];
    c.name = s.name;
    c.type = s.type;
    c.prec = s.prec;
    c.deleted = s.deleted;
    c.hidden = s.hidden;
    c.not_null = s.not_null;
    c.varying = s.varying;
    c.parti_key = s.parti_key;
    const FieldInfo &f = tab->fields[i];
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
  t->parti_num = d.parti_num;
  t->parti_names = d.parti_names;
  t->subparti_num = d.subparti_num;
  t->subparti_names = d.subparti_names;
  t->rows = d.rows;
  t->temp_kind = d.temp_kind;
  t->kind = d.kind;
  t->mem = mem;
  return t;
}

// A table behind a database link: its columns as the remote server
// described them.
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

}  // namespace

void fill_analysis_doors() {
  g_an_door.bound_param = [](int32_t idx, int32_t *type_id, const char **name, ZMVar **value) -> bool {
    Thd *t = curr_thd;
    if (idx < 0 || idx >= t->param_num || !t->params) return false;
    auto *p = (ZMParam *)t->params + idx;
    *type_id = p->type_id;
    *name = p->name;
    *value = &p->value;
    return true;
  };
  g_an_door.return_rowid = [](DBC *sess) -> int { return sess && sess->return_rowid; };
  g_cata_door.check_auth = [](int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner, int kind,
                              int right) { return sys_check_auth(db, user, obj, schema, owner, (int8_t)kind, right); };
  g_cata_door.open_table = open_cata_table;
  g_cata_door.open_remote_table = open_remote_cata_table;
  g_cata_door.get_schema_id = [](int32_t db, const char *name) -> int32_t { return get_schema_id(db, name); };
  g_cata_door.get_db_id = [](const char *name) -> int32_t {
    DBInfo info;
    return get_db_info(name, info) ? info.db_id : 0;
  };
  // The sequence as NEXTVAL names it, in the statement's memory.
  g_cata_door.open_sequence = [](int32_t db, int32_t schema, const char *name, int lock) -> CataSeq * {
    Sequence *s = open_sequence(db, schema, name, lock);
    if (s == nullptr) return nullptr;
    auto *c = (CataSeq *)mc_alloc0(curr_mem(), sizeof(CataSeq));
    *c = CataSeq{s->db_id, s->obj_id, s->schema_id, s->user_id};
    return c;
  };
  plan_fill_doors();
  opt_fill_doors();
  // Result-column names carry the schema when the session asked for it
  // at login (RETURN_SCHEMA).
  g_plan_door.show_schema = []() -> int {
    DBC *d = curr_thd->dbc;
    return d ? d->return_schema : 0;
  };
  g_plan_door.schema_name = [](int32_t db, int32_t schema) -> const char * { return get_schema_name(db, schema); };
  g_opt_door.optimizer_mode = []() -> int32_t {
    DBC *d = curr_thd->dbc;
    return d ? d->optimizer_mode : 0;
  };
  // Whether a lone COUNT(*) may read the stored count: asked again when
  // the count is read, since a kept plan can run in another snapshot.
  g_opt_door.count_is_snapshot = [](RTable *r) -> bool {
    auto *t = r && r->table ? (Table *)r->table->handle : nullptr;
    int64_t n = 0;
    return t != nullptr && get_snapshot_table_row_num(t, n);
  };
  g_opt_door.filter_policy = []() -> uint32_t {
    DBC *d = curr_thd->dbc;
    return d ? d->filter_policy : 0;
  };
}
