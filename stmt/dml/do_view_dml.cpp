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

// The VALUES row over the view's columns; a column without a value is
// NULL (a view has no defaults).
void view_row(Eval **exprs, int n, DmlRow &buf, char *frame, bool copy) {
  buf.rec.col_num = (uint16_t)n;
  for (int i = 0; i < n; ++i) {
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

int run_view_instead(const PlanView *view, int level, int event, Record *nw, Record *old) {
  if (!view || !g_trig_door.run_view_triggers) return 0;
  return g_trig_door.run_view_triggers(view->db_id, view->view_id, level, event, nw, old);
}

void do_insert_view(InsertNode *plan) {
  if (curr_thd->param_rows > 1) exec_door_closed();
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  if (run_view_instead(plan->view, TRIG_LEVEL_STMT, EV_INSERT, nullptr, nullptr)) return;
  const int n = plan->col_num;
  DmlRow buf(n);
  DmlLinks links(plan, frame);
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
    ret.row(&buf.rec, nullptr, frame);
    send_zero_rowid();
    buf.release();
  }
}

void do_view_delete(DeleteNode *plan) {
  Thd *thd = curr_thd;
  if (thd->param_rows > 1 || plan->current_of || !plan->root) exec_door_closed();
  dml_set_row_count(0);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  int32_t count = 0;
  if (!run_view_instead(plan->view, TRIG_LEVEL_STMT, EV_DELETE, nullptr, nullptr)) {
    int n = 0;
    while (plan->old_vals && plan->old_vals[n]) ++n;
    DmlRow old(n);
    DmlReturning ret(plan);
    int32_t level0 = thd->err_level, no0 = thd->err_no;
    DmlLinks links(plan, frame);
    dml_scan_rows(plan->root, frame, [&] {
      if (thd->err_level > USEREX && (thd->err_level != level0 || thd->err_no != no0)) zm_raise0();
      if (ret.any()) ret.row(nullptr, nullptr, frame);
      eval_old_rec(plan->old_vals, n, &old.rec, frame);
      run_view_instead(plan->view, TRIG_LEVEL_ROW, EV_DELETE, nullptr, &old.rec);
      ++count;
    });
  }
  dml_set_row_count(count);
  dml_send_change_count('D', count);
}
