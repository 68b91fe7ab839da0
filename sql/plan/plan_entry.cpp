// plan: the planner's one entry. Checks the rights first (nothing is
// planned for a user who lacks one), then restarts the statement's step
// numbers and plans by statement kind. plan_for_proc plans a statement
// compiled into a stored program: it collects the rights tree to test at
// each call instead of checking now, and plans into the catalog context
// so the plan lives as long as the cached program.
#include "catalog/seq/seq.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/scan/isync_scan.h"
#include "exec/scan/sync_scan.h"
#include "sql/analyze/an_door.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan_build.h"
#include "sql/plan/plan_int.h"
#include "sql/plan/plan_link.h"
#include "sql/plan/plan_util.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

MemCtx *plan_new_mem(MemCtx *ctx) { return create_link_mem(ctx, false); }

namespace {

DMLNode *plan_by_kind(MemCtx *ctx, Query *q, bool all_kinds) {
  switch (q->kind) {
    case QK_SELECT: return plan_select(ctx, q);
    case QK_UPDATE: return plan_update(ctx, q);
    case QK_INSERT: return plan_insert(ctx, q);
    case QK_DELETE: return plan_delete(ctx, q);
    case QK_MERGE: return all_kinds ? plan_merge_into(ctx, q) : nullptr;
    case QK_MULTI_INSERT: return all_kinds ? plan_insert_multi_tab(ctx, q) : nullptr;
    default: return nullptr;
  }
}

// The row version an UPDATE gives each row it changes: the writing
// transaction's id, read when the statement runs (a kept plan runs in
// later transactions), as INSERT stamps a new row.
void curr_row_version(ZMVar *, ZMVar *res) {
  TransCtl *tr = curr_thd && curr_thd->sto ? sto_thd(curr_thd)->curr_trans : nullptr;
  if (tr == nullptr || tr->tid == 0) zm_raise(ERROR, ERR_NO_SUPPORT);
  var_set_scalar<int64_t>(res, (int64_t)tr->tid);
}

const Method row_version_method = {"DBTS", "ROWVERSION", 0, nullptr, curr_row_version, 0, MP_VARYING};

}  // namespace

DMLNode *plan(MemCtx *ctx, Query *q) {
  Thd *t = curr_thd;
  t->err_start_pos = t->err_end_pos = t->err_start_loc = t->err_end_loc = 0;
  check_access_auth(q);
  exec_thd()->step_no = 0;
  return plan_by_kind(ctx, q, true);
}

DMLNode *plan_for_proc(MemCtx *ctx, Query *q, AuthChk **rights) {
  *rights = collect_access_auth(ctx ? ctx : (MemCtx *)&curr_thd->own_mem, q);
  return plan_by_kind(cata_mem, q, false);
}

void compute_expr_once(MemCtx *ctx, Expr *e, ZMVar *out) {
  ZMVar v{};
  {
    PlanFrame frame(nullptr);
    Eval *ev = plan_expr(ctx, e);
    uint32_t len = exec_thd()->frame_len;
    char *fr = len ? exec_new_frame(ctx, len) : nullptr;
    compute_expr(ev, &v, fr);
  }
  // The value may point into the compiled constants: the caller gets a copy.
  var_copy(out, &v);
  var_release(&v);
}

void plan_entry_seam_defaults(PlanDoor &d) {
  // SELECT FOR SNAPSHOT reads its table through a synchronisation scan; a
  // table opened only by ids (temporary) has no record for it to walk.
  d.new_sync_scan = [](MemCtx *ctx, CataTable *t, const uint64_t *ctl) -> Scan * {
    if (!t || !t->handle) zm_raise(ERROR, ERR_NO_SUPPORT);
    if (t->org == ORG_IOT) return new (ctx) ISyncScan(ctx, (Table *)t->handle, SyncCtl{ctl[0], ctl[1], ctl[2]});
    return new (ctx) SyncScan(ctx, (Table *)t->handle, SyncCtl{ctl[0], ctl[1], ctl[2]});
  };
  // The snapshot form's WHERE, simplified as a block's would be.
  d.simplify_where_clause = [](Expr *w) -> Expr * { return simplify_where_clause(nullptr, w); };
  d.row_ver_expr = [](MemCtx *ctx) -> Eval * {
    Eval *e = make_funcall_node(ctx, (void *)&row_version_method, nullptr, 0, 0);
    e->type = TID_ROWVER;
    return e;
  };
  d.seq_ids = [](int32_t db, int32_t seq, int32_t ids[2]) -> bool {
    Sequence *s = open_sequence(db, seq);
    if (s == nullptr) return false;
    ids[0] = s->schema_id;
    ids[1] = s->user_id;
    return true;
  };
}
