// Row plumbing of the DML executors (dml_rows.h).
#include "stmt/dml/dml_rows.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "stmt/dml/dml_into.h"
#include "sql/plan/plan_node.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

DmlRow::DmlRow(int cols) : n_(cols + 2) {
  rec.col_num = (uint16_t)cols;
  rec.vals = (ZMVar *)mc_alloc0(curr_mem(), sizeof(ZMVar) * (size_t)n_);
}

DmlRow::~DmlRow() {
  release();
  mc_free(mc_owner(rec.vals), rec.vals);
}

void DmlRow::release() {
  for (int i = 0; i < n_; ++i) var_release(&rec.vals[i]);
}

ROWID dml_rowid(Eval *e, char *frame, int err) {
  ZMVar v{};
  compute_expr(e, &v, frame);
  ROWID rid{-1, 0};
  if (!var_is_null(&v) && var_len(&v) == sizeof(ROWID)) memcpy(&rid, var_ptr(&v), sizeof rid);
  var_release(&v);
  if (rid.pos == -1) zm_raise(ERROR, err);
  return rid;
}

void dml_compute_own(Eval *e, ZMVar *cell, char *frame) {
  ZMVar v{};
  compute_expr(e, &v, frame);
  var_release(cell);
  var_copy(cell, &v);
  var_release(&v);
}

void dml_new_row(Eval **new_vals, int n, Record *old_rec, Record *new_rec, char *frame) {
  new_rec->col_num = (uint16_t)n;
  for (int i = 0; i < n; ++i) {
    ZMVar *cell = &new_rec->vals[i];
    if (new_vals && new_vals[i]) {
      dml_compute_own(new_vals[i], cell, frame);
      // The changed mark tells the row layer which indexes, constraints and
      // foreign keys the update touches.
      cell->cap |= CF_CHANGED;
      continue;
    }
    var_release(cell);
    *cell = old_rec->vals[i];
    cell->buf = nullptr;
    cell->cap = 0;
  }
}

void check_view_cond(Eval *check, Record *row, char *frame) {
  constexpr int ERR_VIEW_CHECK = 939;
  ExecThd *ex = exec_thd();
  const uint8_t *row0 = ex->cur_row;
  Record *rec0 = ex->cur_rec;
  ex->cur_row = nullptr;
  ex->cur_rec = row;
  ZMVar v{};
  try {
    compute_expr(check, &v, frame);
  } catch (...) {
    ex->cur_row = row0;
    ex->cur_rec = rec0;
    var_release(&v);
    throw;
  }
  ex->cur_row = row0;
  ex->cur_rec = rec0;
  bool ok = !var_is_null(&v) && var_ptr(&v)[0] > 0;
  var_release(&v);
  if (!ok) zm_raise(ERROR, ERR_VIEW_CHECK);
}

DmlReturning::DmlReturning(const DMLNode *plan)
    : targets_(plan->targets), n_(plan->targets ? plan->target_num : 0), into_(dml_into_count(plan)), cells_(nullptr) {
  if (n_ > 0) cells_ = (ZMVar *)mc_alloc0(curr_mem(), sizeof(ZMVar) * (size_t)n_);
}

DmlReturning::~DmlReturning() {
  for (int i = 0; i < n_; ++i) var_release(&cells_[i]);
  if (cells_) mc_free(mc_owner(cells_), cells_);
}

void DmlReturning::row(Record *new_rec, Record *old_rec, char *frame) {
  if (n_ <= 0) return;
  ExecThd *ex = exec_thd();
  Record *new0 = ex->new_rec, *old0 = ex->old_rec;
  if (new_rec) ex->new_rec = new_rec;
  if (old_rec) ex->old_rec = old_rec;
  try {
    for (int i = 0; i < n_; ++i) {
      var_release(&cells_[i]);
      compute_expr(targets_[i].value, &cells_[i], frame);
    }
    if (into_ > 0) dml_into(n_, targets_, cells_);
  } catch (...) {
    ex->new_rec = new0;
    ex->old_rec = old0;
    throw;
  }
  ex->new_rec = new0;
  ex->old_rec = old0;
  for (int i = 0; i < n_; ++i) var_release(&cells_[i]);
}
