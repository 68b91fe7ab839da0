// INSTEAD OF triggers of a view target (do_view_dml.h).
#include "stmt/dml/do_view_dml.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/trig_door.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_common.h"
#include "stmt/dml/dml_rows.h"
#include "stmt/dml/do_delete.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "text/base64.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

inline constexpr int EV_INSERT = 1, EV_DELETE = 4;
inline constexpr int ROWID_TEXT_LEN = 24;
// Data may not be changed inside a function.
inline constexpr int ERR_CHANGE_IN_FUNC = 984;

// The callers run this before the statement trigger, so a refused statement fires no trigger.
void refuse_in_func() {
  if (dml_in_func()) zm_raise(ERROR, ERR_CHANGE_IN_FUNC);
}

// The VALUES row over the view's columns; a column without a value is
// NULL (a view has no defaults).
void view_row(Eval **exprs, int n, DmlRow &buf, char *frame, bool copy) {
  buf.rec.col_num = (uint16_t)n;
  for (int i = 0; i < n; ++i) {
    // The value is left untouched, so it is NULL only in a fresh or released buffer. That is why
    // the callers release buf after each row; without it a value could carry over from the row
    // before.
    if (!exprs || !exprs[i]) continue;
    if (copy)
      dml_compute_own(exprs[i], &buf.rec.vals[i], frame);
    else
      compute_expr(exprs[i], &buf.rec.vals[i], frame);
  }
}

// Clients see the row as inserted with a zero ROWID.
void send_zero_rowid() {
  DBC *sess = curr_thd->dbc;
  if (!sess || dml_in_proc()) return;
  ROWID zero{};
  char text[ROWID_TEXT_LEN + 4];
  size_t len = base64_encode(&zero, sizeof zero, text);
  sess_send(sess, "I", 1);
  sess_send_value(sess, text, (int)len);
}

}  // namespace

// Without a view or an installed trigger hook the answer is 0, the same as when no trigger ran, so
// the statement goes on to its row triggers. Only the statement-level answer steers the callers;
// they ignore the row-level one.
int run_view_instead(const PlanView *view, int level, int event, Record *nw, Record *old) {
  if (!view || !g_trig_door.run_view_triggers) return 0;
  return g_trig_door.run_view_triggers(view->db_id, view->view_id, level, event, nw, old);
}

void do_insert_view(InsertNode *plan) {
  if (curr_thd->param_rows > 1) return do_bulk_insert_view(plan);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  refuse_in_func();
  // The statement trigger takes the place of the whole statement: no row is computed, and
  // RETURNING is not evaluated.
  if (run_view_instead(plan->view, TRIG_LEVEL_STMT, EV_INSERT, nullptr, nullptr)) return;
  const int n = plan->col_num;
  DmlRow buf(n);
  DmlLinks links(plan, frame);
  // With a source scan the rows expressions, if there are any, are computed once per row it
  // yields. RETURNING and the zero ROWID belong to the VALUES form below.
  if (plan->root) {
    Eval **exprs = plan->rows ? (Eval **)plan_cells(plan->rows)->ptr : nullptr;
    dml_scan_rows(plan->root, frame, [&] {
      view_row(exprs, n, buf, frame, true);
      run_view_instead(plan->view, TRIG_LEVEL_ROW, EV_INSERT, &buf.rec, nullptr);
      buf.release();
    });
    return;
  }
  DmlReturning ret(plan);
  for (PlanCell *r = plan_cells(plan->rows); r; r = r->next) {
    view_row((Eval **)r->ptr, n, buf, frame, false);
    run_view_instead(plan->view, TRIG_LEVEL_ROW, EV_INSERT, &buf.rec, nullptr);
    // Reads the record that was handed to the trigger, so it must run before buf.release().
    ret.row(&buf.rec, nullptr, frame);
    send_zero_rowid();
    buf.release();
  }
}

void do_bulk_insert_view(InsertNode *plan) {
  Thd *thd = curr_thd;
  int32_t groups = thd->param_rows;
  // The entry points choose the array form by param_rows, so the group count is moved to a local
  // and cleared before any trigger runs.
  thd->param_rows = 0;
  // Accepts exactly one VALUES row: a second cell in the list is refused. rows is tested first
  // because the next test reads the list.
  if (!plan->rows || plan_cells(plan->rows)->next || plan->target_num > 0 || plan->root) zm_raise(ERROR, ERR_NO_SUPPORT);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  refuse_in_func();
  int32_t count = 0;
  // Runs once for the whole array, before a group is selected. When it ran, no group is processed
  // and the count sent is 0.
  if (!run_view_instead(plan->view, TRIG_LEVEL_STMT, EV_INSERT, nullptr, nullptr)) {
    const int n = plan->col_num;
    DmlRow buf(n);
    Eval **exprs = (Eval **)plan_cells(plan->rows)->ptr;
    ParamGroups pg(thd);
    for (int32_t g = 0; g < groups; ++g) {
      // The group is selected before the expressions are computed, as they read its parameters.
      // The links are made anew in each pass, so what was prepared for one group ends with it.
      pg.select(g);
      DmlLinks links(plan, frame);
      view_row(exprs, n, buf, frame, false);
      run_view_instead(plan->view, TRIG_LEVEL_ROW, EV_INSERT, &buf.rec, nullptr);
      buf.release();
      ++count;
    }
  }
  dml_set_row_count(count);
  dml_send_count('U', count);
}

namespace {

// Hands every row the scan yields to the view's row-level INSTEAD OF
// DELETE triggers as the old row; `count` grows per row, also when an
// error leaves the loop.
void view_delete_rows(DeleteNode *plan, DmlRow &old, int n, DmlReturning *ret, char *frame, int32_t &count) {
  Thd *thd = curr_thd;
  // The error state at the start of the scan is the baseline: an error already recorded then does
  // not stop the rows.
  int32_t level0 = thd->err_level, no0 = thd->err_no;
  DmlLinks links(plan, frame);
  dml_scan_rows(plan->root, frame, [&] {
    // An error recorded on the thread since the start, for instance during the previous row's
    // trigger, is raised before this row is handled. It counts only when above USEREX and
    // different in level or number from the baseline.
    if (thd->err_level > USEREX && (thd->err_level != level0 || thd->err_no != no0)) zm_raise0();
    // RETURNING gets no records here, only the frame, and is evaluated before the row's trigger
    // runs.
    if (ret) ret->row(nullptr, nullptr, frame);
    eval_old_rec(plan->old_vals, n, &old.rec, frame);
    run_view_instead(plan->view, TRIG_LEVEL_ROW, EV_DELETE, nullptr, &old.rec);
    // Comes after the trigger call, so a row whose trigger raised is not counted.
    ++count;
  });
}

// old_vals ends with a null entry: two expressions and a null give 2, and a missing array gives 0.
int view_col_num(const DeleteNode *plan) {
  int n = 0;
  while (plan->old_vals && plan->old_vals[n]) ++n;
  return n;
}

}  // namespace

void do_view_delete(DeleteNode *plan) {
  Thd *thd = curr_thd;
  if (thd->param_rows > 1) return do_bulk_view_delete(plan);
  // WHERE CURRENT OF comes with the cursors' layer.
  if (plan->current_of || !plan->root) exec_door_closed();
  refuse_in_func();
  dml_set_row_count(0);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  int32_t count = 0;
  if (!run_view_instead(plan->view, TRIG_LEVEL_STMT, EV_DELETE, nullptr, nullptr)) {
    int n = view_col_num(plan);
    DmlRow old(n);
    DmlReturning ret(plan);
    // A null pointer stands for a statement without RETURNING, which spares the call per row.
    view_delete_rows(plan, old, n, ret.any() ? &ret : nullptr, frame, count);
  }
  dml_set_row_count(count);
  dml_send_change_count('D', count);
}

void do_bulk_view_delete(DeleteNode *plan) {
  Thd *thd = curr_thd;
  int32_t groups = thd->param_rows;
  thd->param_rows = 0;
  if (plan->target_num > 0 || plan->current_of) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (!plan->root) exec_door_closed();
  refuse_in_func();
  dml_set_row_count(0);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  int32_t count = 0;
  if (!run_view_instead(plan->view, TRIG_LEVEL_STMT, EV_DELETE, nullptr, nullptr)) {
    int n = view_col_num(plan);
    DmlRow old(n);
    ParamGroups pg(thd);
    try {
      for (int32_t g = 0; g < groups; ++g) {
        pg.select(g);
        // One counter runs through all groups: groups yielding 2, 0 and 3 rows give 5.
        view_delete_rows(plan, old, n, nullptr, frame, count);
      }
    } catch (ZMEx &) {
      // Keeps the rows of the finished groups and of the failing one up to the error visible in
      // the session's row count.
      dml_set_row_count(count);
      throw;
    }
  }
  // The rows handed to the triggers, not the groups run (as for a table).
  dml_set_row_count(count);
  dml_send_change_count('D', count);
}
