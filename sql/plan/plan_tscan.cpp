// The scan of one base table (path kind 301): chosen by what the path
// carries (row ids, hash keys, an index or keys) and else by the table's
// organisation. The filter is split into what the scan's storage side
// tests and a local filter tested where the rows arrive; the columns the
// local filter reads join the scan's outputs.
#include <cstddef>

#include "base/err.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/table/tab_remote.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/scan/func_tscan.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/remote_scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/text_scan.h"
#include "exec/scan/tid_scan.h"
#include "exec/scan/vt_scan.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/copy.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_iscan.h"
#include "sql/plan/plan_parti.h"
#include "text/charset.h"


// A scan's PARTITION clause is the parse node itself: the table layer reads
// it as its own record of the clause, list cells included.
static_assert(offsetof(ClipCell, next) == offsetof(List, next));
static_assert(offsetof(ClipCell, tail) == offsetof(List, tail));
static_assert(offsetof(ClipCell, name) == offsetof(List, data));
static_assert(sizeof(ClipCell) == sizeof(List));
static_assert(offsetof(CataPartiClip, is_sub) == offsetof(PartiClip, is_sub));
static_assert(offsetof(CataPartiClip, names) == offsetof(PartiClip, names));
static_assert(PARTI_CLIP_TAG == T_PartiClip);
namespace {

constexpr int E_NOT_HEAP_ROWID = 1002;
// File tables of the system with an id above this are read as virtual ones.
constexpr int32_t SYS_FILE_VT_ID = 149;

[[noreturn]] void not_built() {
  zm_raise(ERROR, ERR_NO_SUPPORT);
  __builtin_unreachable();
}

void need_heap(const CataTable *t) {
  if (t->org != ORG_HEAP) zm_raise(ERROR, E_NOT_HEAP_ROWID);
}

Eval **compile_all(MemCtx *ctx, List *l, int32_t *n) {
  *n = length(l);
  auto **out = (Eval **)mc_alloc0(ctx, (uint32_t)(sizeof(Eval *) * (*n + 1)));
  int i = 0;
  for (List *c = l; c; c = c->next) out[i++] = plan_expr(ctx, (Expr *)lfirst(c));
  return out;
}

// The path's output columns, then the columns of rel that `local` reads.
List *scan_columns(List *out_cols, RTable *rel, Expr *local) {
  List *cols = nullptr;
  for (List *c = out_cols; c; c = c->next) cols = lappend(cols, lfirst(c));
  if (local) traver_expr(local, pick_fields, rel, &cols);
  return cols;
}

// Whether the row-id scan can take every listed value: one that is not a
// constant must give a ROWID when it runs. Otherwise the table is read
// whole and the filter, which keeps the row-id condition, decides.
bool tid_values_usable(List *ids) {
  for (List *c = ids; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (e->tag != T_ExprConst && (!e->type || e->type->type_id != TID_ROWID)) return false;
  }
  return true;
}

Scan *tid_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  need_heap(rel->table);
  Expr *rest = p->filter;
  Expr *local = split_filter(q, rel, rest);
  Eval *flt = plan_expr(ctx, rest);
  List *cols = scan_columns(p->out_cols, rel, local);
  int32_t n = 0, id_num = 0;
  Eval **tgts = compile_all(ctx, cols, &n);
  Eval **ids = compile_all(ctx, p->rowids, &id_num);
  uint16_t s = ++step;
  auto *scan = new (ctx) TidScan(ctx, (Table *)rel->table->handle, tgts, n, ids, id_num, flt, nullptr,
                                 rel->is_target != 0, s, input);
  plan_rebind(ctx, scan, cols);
  rel->scan = scan;
  scan->local_filter = plan_expr(ctx, local);
  return scan;
}

Scan *heap_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  CataTable *t = rel->table;
  // The partitions the optimizer's restraints let through.
  PartiRanges pr = plan_parti_ranges(ctx, p->parti_restr);
  PartiRanges spr = plan_parti_ranges(ctx, p->subparti_restr);
  Expr *rest = p->filter;
  Expr *local = split_filter(q, rel, rest);
  Eval *flt = plan_expr(ctx, rest);
  // An index-organised table's scan takes no PARTITION (...) clause.
  if (t->org == ORG_IOT && rel->clip) not_built();
  List *cols = scan_columns(p->out_cols, rel, local);
  int32_t n = 0;
  Eval **tgts = compile_all(ctx, cols, &n);
  uint16_t s = ++step;
  TabScan *scan;
  if (t->org == ORG_IOT) {
    scan = new (ctx) IotSeqScan((Table *)t->handle, tgts, n, pr.lows, pr.highs, pr.num, spr.lows, spr.highs, spr.num,
                                flt, nullptr, rel->is_target != 0, s, input);
  } else {
    void *clip = rel->clip ? clone_node(ctx, rel->clip) : nullptr;
    scan = new (ctx) SeqScan((Table *)t->handle, tgts, n, pr.lows, pr.highs, pr.num, spr.lows, spr.highs, spr.num,
                             clip, flt, nullptr, rel->is_target != 0, s, input);
  }
  plan_rebind(ctx, scan, cols);
  rel->scan = scan;
  if (local) {
    scan->local_filter = plan_expr(ctx, local);
    ++step;
  }
  p->filter = plan_and_expr(rest, local);
  return scan;
}

// The node's own logs (ERROR, EVENT, TRACE and COMMAND): the server writes
// them in UTF-8 with its log separators.
Scan *log_scan(MemCtx *ctx, CataTable *t, Eval **tgts, int32_t n, Eval *flt, uint16_t step, uint8_t input) {
  auto *cols = (TextCol *)mc_alloc0(ctx, (uint32_t)(sizeof(TextCol) * (t->col_num > 0 ? t->col_num : 1)));
  for (int32_t i = 0; i < t->col_num; ++i) cols[i] = {t->cols[i].type->type_id, t->cols[i].prec};
  TextTable tt{};
  tt.path = log_table_path(t->obj_id);
  tt.rec_sep = LOG_REC_SEP;
  tt.rec_sep_len = (int32_t)sizeof LOG_REC_SEP;
  tt.col_sep = LOG_COL_SEP;
  tt.col_sep_len = (int32_t)sizeof LOG_COL_SEP;
  tt.cs = err_cset;
  tt.col_num = t->col_num;
  tt.cols = cols;
  tt.name = t->name;
  tt.tab_id = t->obj_id;
  return new (ctx) TextScan(ctx, &tt, tgts, n, flt, step, input);
}

Scan *other_scan(MemCtx *ctx, ScanPath *p, uint16_t &step, uint8_t input) {
  RTable *rel = p->rel;
  CataTable *t = rel->table;
  int32_t n = 0;
  Eval **tgts = compile_all(ctx, p->out_cols, &n);
  Eval *flt = plan_expr(ctx, p->filter);
  bool virt = t->org == ORG_VIRTUAL || (t->org == ORG_FILE && t->sys_flag && t->obj_id > SYS_FILE_VT_ID);
  Scan *scan = nullptr;
  if (virt) {
    uint16_t s = ++step;
    scan = new (ctx) VTScan(ctx, t->obj_id, t->col_num, tgts, n, flt, s, input);
  } else if (t->org == ORG_FILE && t->sys_flag && log_table_path(t->obj_id)) {
    uint16_t s = ++step;
    scan = log_scan(ctx, t, tgts, n, flt, s, input);
  } else if (t->org == ORG_FUNC) {
    Eval *coll = plan_expr(ctx, t->coll_expr);
    uint16_t s = ++step;
    scan = new (ctx) FuncTScan(ctx, coll, t->coll_expr ? t->coll_expr->type : nullptr, t->coll_is_record != 0,
                               t->col_num, tgts, n, flt, s, input);
  } else if (t->org == ORG_REMOTE && t->handle) {
    const auto *r = (const RemoteTabRec *)t->handle;
    RemoteTable rt{r->link_ip, (int32_t)r->file_kind, r->link_rdb_name, r->remote_name,
                   r->link_user, r->link_password, r->link_db_type, r->link_name};
    uint16_t s = ++step;
    scan = new (ctx) RemoteScan(ctx, &rt, tgts, n, flt, s, input);
  } else {
    // File tables (heap-format and text files): their descriptors come
    // from the table layer, which does not hand them to the planner yet.
    not_built();
  }
  plan_rebind(ctx, scan, p->out_cols);
  rel->scan = scan;
  return scan;
}

}  // namespace

bool plan_in_dml(const Query *q) {
  while (q->outer) q = q->outer;
  return q->kind == QK_UPDATE || q->kind == QK_INSERT || q->kind == QK_DELETE || q->kind == QK_MERGE;
}

void plan_plain_read(Scan *s, uint8_t v) {
  if (s->is_tab_scan())
    static_cast<TabScan *>(s)->set_plain_read(v);
  else
    s->plain_read = v;
}

void plan_row_lock_wait(Scan *s, const Query *q) {
  if (!s->for_update || !s->is_tab_scan()) return;
  static_cast<TabScan *>(s)->set_lock_wait(q->lock_wait >= 0 ? q->lock_wait : -1);
}

Scan *plan_table_scan(MemCtx *ctx, Query *q, ScanPath *p, uint16_t &step, uint8_t input) {
  CataTable *t = p->rel->table;
  // A session's temporary table is opened by ids, which the heap scans
  // do not take yet.
  if (!t->handle && (t->org == ORG_HEAP || t->org == ORG_IOT)) not_built();
  Scan *scan = nullptr;
  if (p->rowids && tid_values_usable(p->rowids)) {
    scan = tid_scan(ctx, q, p, step, input);
  } else if (p->rowids) {
    need_heap(t);
    scan = heap_scan(ctx, q, p, step, input);
  } else if (p->hash_keys) {
    need_heap(t);
    not_built();  // the hash-key scan is an operator of the join set
  } else if (p->index || p->keys) {
    scan = plan_index_scan(ctx, q, p, step, input);
  } else if (t->org == ORG_HEAP || t->org == ORG_IOT) {
    scan = heap_scan(ctx, q, p, step, input);
  } else {
    scan = other_scan(ctx, p, step, input);
  }
  if (plan_in_dml(q)) plan_plain_read(scan, 0);
  plan_row_lock_wait(scan, q);
  return scan;
}
