// The dynamic SQL built-ins over session-owned statements.
//
// A statement lives in its own memory context inside the session's, from
// PARSE to CLOSE_STMT or the end of the session (or USE). Its plan holds
// counted references on its tables' locks (inc_lock_ref) for its whole
// life; EXECUTE and FETCH take the locks in the current transaction before
// every run (lock_dml_objs). A query's operators run through CurRun with
// the statement's held resources, so a paused scan keeps what it holds
// across requests.
#include "pl/builtins/bldin_dbms.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/with_qry.h"
#include "exec/scan.h"
#include "net/dbc.h"
#include "pl/builtins/bldin_util.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/pl_sql.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/coll_append.h"
#include "pl/values/pls_obj.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_node.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dml/dml_common.h"
#include "stmt/dml/plan_lock.h"
#include "stmt/sess/cur_run.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

constexpr int ERR_BIND_NO_VAR = 1229, ERR_NO_DML_OBJ = 1124, ERR_DEFINE_NO_OBJ = 1067;
constexpr int ERR_NOT_QUERY = 1068, ERR_NO_OUT_FIELD = 1069, ERR_TYPE_WRONG = 361;
constexpr int kHandleLen = 16;

enum ParseResult : int32_t { kSelect = 1, kUpdate = 2, kInsert = 3, kDelete = 4, kMerge = 7, kOther = 0, kFailed = -1 };

struct DynStmt {
  DynStmt *next;
  char handle[kHandleLen + 1];
  MemCtx *mem;          // the statement's own context
  DMLNode *plan;
  char *frame;          // frame_len + 8 bytes
  ParamEntry *params;   // param_num records
  int32_t param_num;
  HeldRes held;         // what the paused operators hold
  bool started;         // SELECT: EXECUTE began the scan, FETCH has not ended it
  bool fetched;         // SELECT: a row is current
  bool snap_kept;       // SELECT: `snap` is held for the running scan
  KeptSnap snap;        // the snapshot of the EXECUTE that began it
};

DynStmt *&stmt_head(DBC *s) { return *reinterpret_cast<DynStmt **>(&s->dyn_stmts); }

DBC *session() {
  DBC *s = curr_thd->dbc;
  if (!s || !s->mem) zm_raise(ERROR, ERR_NO_SUPPORT);
  return s;
}

// The statement an argument names, or null (NULL, or no open statement).
DynStmt *find_stmt(const ZMVar *h) {
  DBC *s = curr_thd->dbc;
  if (!s || var_is_null(h) || var_len(h) != kHandleLen) return nullptr;
  for (DynStmt *d = stmt_head(s); d; d = d->next)
    if (memcmp(d->handle, var_ptr(h), kHandleLen) == 0) return d;
  return nullptr;
}

bool is_query(const DynStmt *d) { return d->plan->tag == PLAN_SELECT; }

void free_ctx(MemCtx *m) {
  m->clear(m);
  mc_free(mc_owner(m), m);
}

// The query's operators stopped and cleaned.
void end_scan(DynStmt *d) {
  if (d->snap_kept) {
    d->snap_kept = false;
    release_kept_snap(d->snap);
  }
  if (!d->started) return;
  d->started = false;
  d->fetched = false;
  CurRun run(&d->held, d->mem, d->params, d->param_num, true);
  DmlLinks links(d->plan, d->frame);
  if (d->plan->root) {
    d->plan->root->stop(d->frame);
    d->plan->root->clean(d->frame);
  }
  for (PlanCell *w = plan_cells(d->plan->withs); w; w = w->next) ((WithQry *)w->ptr)->clean(d->frame);
}

void destroy(DynStmt *d) {
  try {
    end_scan(d);
  } catch (ZMEx &) {
    // The statement goes anyway; its held resources are released below.
  }
  cur_release_held(&d->held);
  dec_lock_ref(d->plan);
  MemCtx *own = d->mem;
  mc_free(mc_owner(d), d);
  free_ctx(own);
}

void unlink_stmt(DBC *s, DynStmt *d) {
  for (DynStmt **p = &stmt_head(s); *p; p = &(*p)->next)
    if (*p == d) {
      *p = d->next;
      return;
    }
}

// A handle no open statement of the session has: the session number and
// a process-wide serial (no address of the server's memory shows).
void new_handle(DBC *s, DynStmt *d) {
  static std::atomic<uint32_t> serial{0};
  for (;;) {
    uint64_t v = (uint64_t)s->session_id << 32 | serial.fetch_add(1, std::memory_order_relaxed);
    snprintf(d->handle, sizeof d->handle, "%016llX", (unsigned long long)v);
    bool taken = false;
    for (DynStmt *o = stmt_head(s); o; o = o->next) taken = taken || memcmp(o->handle, d->handle, kHandleLen) == 0;
    if (!taken) return;
  }
}

// The text of an argument as UTF-8 in a block of the current context.
char *utf8_text(const ZMVar *arg) {
  std::string t = bldin_utf8(arg);
  return mc_strdup(curr_mem(), t.c_str());
}

Query *analyse_stmt(Node *st) {
  switch ((int)st->tag) {
    case T_InsertStmt: return parse_insert(st, 1, nullptr);
    case T_MergeIntoStmt: return parse_mergeinto(st, 1, nullptr);
    case T_DeleteStmt: return parse_delete(st, 1, nullptr);
    case T_UpdateStmt: return parse_update(st, 1, nullptr);
    case T_SelectStmt:
      return ((SelectStmt *)st)->set_op ? parse_setop(nullptr, st, 1, nullptr) : parse_select(nullptr, st, 1, nullptr);
    default: return nullptr;
  }
}

int32_t result_of(int tag) {
  switch (tag) {
    case T_SelectStmt: return kSelect;
    case T_UpdateStmt: return kUpdate;
    case T_InsertStmt: return kInsert;
    case T_DeleteStmt: return kDelete;
    case T_MergeIntoStmt: return kMerge;
    default: return kOther;
  }
}

// The thread's statement kind and parameter count, 0 while the text is
// analysed, put back on every exit.
struct AnalysisState {
  Thd *t;
  int32_t pnum;
  void *params;
  explicit AnalysisState(Thd *thd) : t(thd), pnum(thd->param_num), params(thd->params) {
    t->param_num = 0;
    t->params = nullptr;
  }
  ~AnalysisState() {
    t->param_num = pnum;
    t->params = params;
  }
};

// A value copied into the statement's context as the record's own.
void bind_value(DynStmt *d, ParamEntry *p, int32_t type_id, const ZMVar *v) {
  pl_release(&p->val);
  p->type_id = type_id;
  p->mode = 1;
  p->length = (int32_t)var_len(v);
  if (var_is_null(v)) return;
  if ((v->len & VF_OBJECT) && v->data.ptr) {
    p->val.data.ptr = clone_obj(d->mem, v->data.ptr);
    p->val.len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | var_len(v);
    p->val.cap = CF_OWNS_OBJECT;
    return;
  }
  mcSetData(d->mem, &p->val, var_ptr(v), var_len(v));
}

bool name_eq(const char *a, const char *b) { return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0; }

void check_column(DynStmt *d, const ZMVar *pos, int32_t *col) {
  int32_t n = bldin_i4(pos, 0);
  if (n < 1 || n > d->plan->target_num) zm_raise(ERROR, ERR_NO_OUT_FIELD, n);
  *col = n - 1;
}

// A description text: UTF-8 as analysis holds names, in the database
// character set as PL values are, by the cell rule in `mem`.
void set_desc_text(ZMVar *cell, const std::string &utf8, bool global) {
  MemCtx *mem = global ? proc_gmem() : curr_mem();
  const CharSet *cs = curr_thd->db_cs ? curr_thd->db_cs : &zm_charset_utf8_general_ci;
  int n = (int)utf8.size();
  const char *conv = n ? strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, utf8.data(), n, &n) : "";
  mcSetData(mem, cell, conv, (uint32_t)n);
  if (global) cell->cap |= CF_GLOBAL;
}

void set_desc_int(ZMVar *cell, int32_t v, bool global) {
  var_set_scalar<int32_t>(cell, v);
  if (global) cell->cap |= CF_GLOBAL;
}

// A nested table of `n` records of `fields` cells, in proc_gmem when the
// target lives there.
PlsTab *desc_table(int32_t n, int32_t fields, bool global) {
  PlsTab *t = make_pls_tab(n, global, PLS_RECORD);
  try {
    tab_append_r(t, fields, n, global);
  } catch (ZMEx &) {
    free_obj(t);
    throw;
  }
  return t;
}

Record *desc_row(PlsTab *t, int32_t i) { return (Record *)tab_slot(t, i)->data.ptr; }

// One record per parameter: its name (":" and the position when it has
// none), position, type id, precision, 0.
PlsTab *param_descs(const DynStmt *d, const Query *q, bool global) {
  PlsTab *t = desc_table(d->param_num, 5, global);
  int32_t i = 0;
  for (List *c = q->params; c; c = c->next, ++i) {
    auto *p = (const ExprParam *)lfirst(c);
    Record *r = desc_row(t, i + 1);
    std::string name = d->params[i].name ? std::string(":") + d->params[i].name : ":" + std::to_string(i + 1);
    set_desc_text(&r->vals[0], name, global);
    set_desc_int(&r->vals[1], i + 1, global);
    set_desc_int(&r->vals[2], d->params[i].type_id, global);
    set_desc_int(&r->vals[3], p->prec, global);
    set_desc_int(&r->vals[4], 0, global);
  }
  return t;
}

// One record per select-list column the client would see: name, type id,
// precision, flags, 0, 0.
PlsTab *column_descs(const DMLNode *plan, bool global) {
  int32_t m = 0;
  for (int32_t i = 0; i < plan->target_num; ++i) m += !(plan->targets[i].flags & TGT_PLANNER_COL);
  PlsTab *t = desc_table(m, 6, global);
  int32_t k = 0;
  for (int32_t i = 0; i < plan->target_num; ++i) {
    const Target &tg = plan->targets[i];
    if (tg.flags & TGT_PLANNER_COL) continue;
    Record *r = desc_row(t, ++k);
    set_desc_text(&r->vals[0], tg.name ? tg.name : "", global);
    set_desc_int(&r->vals[1], tg.type_id, global);
    set_desc_int(&r->vals[2], tg.prec, global);
    set_desc_int(&r->vals[3], tg.flags, global);
    set_desc_int(&r->vals[4], 0, global);
    set_desc_int(&r->vals[5], 0, global);
  }
  return t;
}

// The OUT variable takes the table (null: NULL); what it held is freed.
void store_desc(ZMVar *target, PlsTab *t, bool global) {
  bldin_empty(target);
  if (t) set_obj_cell(target, t, global);
}

}  // namespace

void dbms_parse(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0])) {
    bldin_set_i4(res, kFailed);
    return;
  }
  DBC *s = session();
  Thd *t = curr_thd;
  // Text, tree and plan in the statement's own context; the caller's
  // context is current again on every way out.
  MemCtx *smem = create_link_mem(s->mem, false);
  MemCtx *saved = t->curr_mem;
  DMLNode *plan = nullptr;
  Query *q = nullptr;
  int32_t kind = kOther;
  try {
    AnalysisState as(t);
    t->curr_mem = smem;
    char *text = utf8_text(&args[0]);
    List *stmts = parse_str(text, false, 0);
    if (!stmts) zm_raise(ERROR, ERR_PARSE);
    Node *st = (Node *)lfirst(stmts);
    kind = result_of((int)st->tag);
    if (kind != kOther) {
      q = analyse_stmt(st);
      plan = ::plan(smem, q);
    }
    t->curr_mem = saved;
  } catch (ZMEx &) {
    t->curr_mem = saved;
    free_ctx(smem);
    throw;
  }
  if (kind == kOther || !plan) {
    free_ctx(smem);
    if (kind != kOther) zm_raise(ERROR, ERR_NO_SUPPORT);
    bldin_set_i4(res, kOther);
    return;
  }
  auto *d = (DynStmt *)mc_alloc0(smem, sizeof(DynStmt));
  d->mem = smem;
  d->plan = plan;
  d->frame = exec_new_frame(smem, (uint32_t)plan->frame_len + 8);
  cur_held_init(&d->held);
  int32_t n = 0;
  for (List *c = q->params; c; c = c->next) ++n;
  d->param_num = n;
  if (n) {
    d->params = (ParamEntry *)mc_alloc0(smem, (uint32_t)(sizeof(ParamEntry) * (size_t)n));
    int32_t i = 0;
    for (List *c = q->params; c; c = c->next, ++i) {
      auto *p = (const ExprParam *)lfirst(c);
      d->params[i].type_id = p->type ? p->type->type_id : TID_NULL;
      if (p->name && p->name[0]) d->params[i].name = mc_strdup(smem, p->name[0] == ':' ? p->name + 1 : p->name);
    }
  }
  // The description tables are made before the statement is kept, so a
  // failure leaves nothing behind.
  ZMVar *pv = bldin_out_target(&args[2]), *cv = bldin_out_target(&args[3]);
  PlsTab *pdesc = nullptr, *cdesc = nullptr;
  try {
    if (pv && n > 0) pdesc = param_descs(d, q, bldin_out_global(&args[2]));
    if (cv && kind == kSelect) cdesc = column_descs(plan, bldin_out_global(&args[3]));
  } catch (ZMEx &) {
    free_obj(pdesc);
    free_ctx(smem);
    throw;
  }
  plan->ref_count.store(1, std::memory_order_relaxed);
  inc_lock_ref(plan);
  if (pv) store_desc(pv, pdesc, bldin_out_global(&args[2]));
  if (cv) store_desc(cv, cdesc, bldin_out_global(&args[3]));
  new_handle(s, d);
  if (ZMVar *hv = bldin_out_target(&args[1])) {
    bool global = bldin_out_global(&args[1]);
    bldin_empty(hv);
    mcSetStr(global ? proc_gmem() : saved, hv, d->handle, kHandleLen);
    if (global) hv->cap |= CF_GLOBAL;
  }
  d->next = stmt_head(s);
  stmt_head(s) = d;
  bldin_set_i4(res, kind);
}

void dbms_bind(ZMVar *args, ZMVar *res) {
  DynStmt *d = find_stmt(&args[0]);
  if (!d) bldin_arg_error();
  int32_t pos = bldin_i4(&args[1], 0);
  if (pos < 1 || pos > d->param_num) zm_raise(ERROR, ERR_BIND_NO_VAR);
  bind_value(d, &d->params[pos - 1], bldin_i4(&args[2], TID_NULL), &args[3]);
  bldin_set_i4(res, 0);
}

void dbms_bind_by_name(ZMVar *args, ZMVar *res) {
  DynStmt *d = find_stmt(&args[0]);
  if (!d) bldin_arg_error();
  std::string name = bldin_utf8(&args[1]);
  const char *n = name.c_str();
  if (*n == ':') ++n;
  if (int32_t pos = atoi(n); pos != 0) {
    if (pos < 1 || pos > d->param_num) zm_raise(ERROR, ERR_BIND_NO_VAR);
    bind_value(d, &d->params[pos - 1], bldin_i4(&args[2], TID_NULL), &args[3]);
    bldin_set_i4(res, 0);
    return;
  }
  for (int32_t i = 0; i < d->param_num; ++i)
    if (d->params[i].name && name_eq(d->params[i].name, n)) {
      bind_value(d, &d->params[i], bldin_i4(&args[2], TID_NULL), &args[3]);
      bldin_set_i4(res, 0);
      return;
    }
  zm_raise(ERROR, ERR_BIND_NO_VAR, n);
}

void dbms_execute(ZMVar *args, ZMVar *res) {
  DynStmt *d = find_stmt(&args[0]);
  if (!d) zm_raise(ERROR, ERR_NO_DML_OBJ);
  lock_dml_objs(d->plan);
  // Each run is a command of its own, as a static statement is.
  PlCmdScope cmd;
  if (!is_query(d)) {
    Thd *t = curr_thd;
    void *saved = t->params;
    int32_t pnum = t->param_num, prows = t->param_rows;
    t->params = d->params;
    t->param_num = d->param_num;
    t->param_rows = d->param_num > 0 ? 1 : 0;
    try {
      exec_dml(d->plan, false);
    } catch (ZMEx &) {
      t->params = saved;
      t->param_num = pnum;
      t->param_rows = prows;
      throw;
    }
    t->params = saved;
    t->param_num = pnum;
    t->param_rows = prows;
    bldin_set_i4(res, t->dbc ? t->dbc->row_count : 0);
    return;
  }
  end_scan(d);
  {
    CurRun run(&d->held, d->mem, d->params, d->param_num, true);
    memset(d->frame, 0, (size_t)d->plan->frame_len + 8);
    for (PlanCell *w = plan_cells(d->plan->withs); w; w = w->next) ((WithQry *)w->ptr)->prepare(d->frame);
    d->started = true;
    d->fetched = false;
    // The query's fetches read with the snapshot of this run.
    d->snap = keep_cmd_snap();
    d->snap_kept = true;
    if (d->plan->root) {
      d->plan->root->init(d->frame);
      d->plan->root->begin(d->frame);
      d->plan->root->pause(d->frame);
    }
  }
  bldin_set_i4(res, 0);
}

void dbms_fetch(ZMVar *args, ZMVar *res) {
  DynStmt *d = find_stmt(&args[0]);
  if (!d) bldin_arg_error();
  if (!is_query(d)) zm_raise(ERROR, ERR_NOT_QUERY);
  if (!d->plan->root) {
    bldin_set_i4(res, 0);
    return;
  }
  // FETCH before EXECUTE has no scan to step.
  if (!d->started) bldin_arg_error();
  lock_dml_objs(d->plan);
  bool row;
  {
    CurRun run(&d->held, d->mem, d->params, d->param_num, true);
    CmdSnapUse snap(d->snap);
    row = d->plan->root->next(d->frame);
    if (row) d->plan->root->pause(d->frame);
  }
  if (!row) end_scan(d);
  d->fetched = row;
  bldin_set_i4(res, row ? 1 : 0);
}

void dbms_get(ZMVar *args, ZMVar *res) {
  DynStmt *d = find_stmt(&args[0]);
  if (!d) bldin_arg_error();
  if (!is_query(d)) zm_raise(ERROR, ERR_NOT_QUERY);
  int32_t col;
  check_column(d, &args[1], &col);
  // GET reads the row the last FETCH left current.
  if (!d->fetched) bldin_arg_error();
  const Target &tg = d->plan->targets[col];
  int32_t want = bldin_i4(&args[2], tg.type_id);
  ZMVar tmp{};
  {
    CurRun run(&d->held, d->mem, d->params, d->param_num, true);
    compute_expr(tg.value, &tmp, d->frame);
  }
  // The value in the caller's context; the statement's copy goes.
  int ok = 1;
  try {
    if (want == tg.type_id)
      var_copy(res, &tmp);
    else
      ok = convert_data(&tmp, tg.type_id, res, want, bldin_i4(&args[3], -1));
  } catch (ZMEx &) {
    var_release(&tmp);
    throw;
  }
  var_release(&tmp);
  if (!ok) zm_raise(ERROR, ERR_TYPE_WRONG, want);
}

void dbms_define_column(ZMVar *args, ZMVar *res) {
  DynStmt *d = find_stmt(&args[0]);
  if (!d) zm_raise(ERROR, ERR_DEFINE_NO_OBJ);
  if (!is_query(d)) zm_raise(ERROR, ERR_NOT_QUERY);
  int32_t col;
  check_column(d, &args[1], &col);
  const Target &tg = d->plan->targets[col];
  int32_t want = bldin_i4(&args[2], TID_NULL);
  if (!can_convert(tg.type_id, tg.prec, want, bldin_i4(&args[3], -1))) zm_raise(ERROR, ERR_TYPE_WRONG, want);
  bldin_set_i4(res, 1);
}

void dbms_close_stmt(ZMVar *args, ZMVar *res) {
  DynStmt *d = find_stmt(&args[0]);
  if (!d) {
    bldin_set_i4(res, -1);
    return;
  }
  unlink_stmt(curr_thd->dbc, d);
  destroy(d);
  bldin_set_i4(res, 1);
}

void dbms_exec_sql(ZMVar *args, ZMVar *res) {
  bldin_set_i4(res, 0);
  if (var_is_null(&args[0])) return;
  char *text = utf8_text(&args[0]);
  if (!exec_sql(text, 0)) zm_raise0();
}

void dbms_para_name_cmp(ZMVar *args, ZMVar *res) {
  if (var_is_null(&args[0]) || var_is_null(&args[1])) bldin_arg_error();
  std::string a(var_ptr(&args[0]), var_len(&args[0]));
  std::string b = bldin_utf8(&args[1]);
  bldin_set_bool(res, name_eq(a.c_str(), b.c_str()));
}

void close_dyn_stmts(DBC *sess) {
  if (!sess) return;
  while (DynStmt *d = stmt_head(sess)) {
    stmt_head(sess) = d->next;
    destroy(d);
  }
}
