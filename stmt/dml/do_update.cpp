// UPDATE on table targets (do_update.h).
#include "stmt/dml/do_update.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "stmt/dml/dml_common.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_rows.h"
#include "stmt/dml/upd_rows.h"
#include "catalog/table/trig_door.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "types/zm_var.h"

namespace {

// WHERE CURRENT OF comes with the cursors' layer.
void refuse_unbuilt(UpdateNode *plan) {
  if (plan->current_of) exec_door_closed();
}

// SET (a, b) = (SELECT ...): the sub-query's row for the current source
// row, published for the SET values that read its columns (no row: every
// such column NULL); the thread's previous row is put back at scope end.
class MultiSetRow {
 public:
  MultiSetRow(Eval *multi_set, char *frame) : ex_(exec_thd()), saved_(ex_->sublk_row) {
    if (!multi_set) return;
    compute_expr(multi_set, &v_, frame);
    ex_->sublk_row = var_is_null(&v_) ? nullptr : (const uint8_t *)var_ptr(&v_);
  }
  ~MultiSetRow() {
    ex_->sublk_row = saved_;
    var_release(&v_);
  }
  MultiSetRow(const MultiSetRow &) = delete;
  MultiSetRow &operator=(const MultiSetRow &) = delete;

 private:
  ExecThd *ex_;
  const uint8_t *saved_;
  ZMVar v_{};
};

// Runs the scan once, updating every target per row; `count` grows per
// target changed, also when an error leaves the loop.
void update_rows(UpdateNode *plan, UpdRows &rows, DmlReturning *ret, char *frame, int32_t &count) {
  DmlLinks links(plan, frame);
  dml_scan_rows(plan->root, frame, [&] {
    MultiSetRow sub(plan->multi_set, frame);
    count += rows.apply(plan, plan->row_ver, frame, ret);
  });
}

}  // namespace

void do_update(UpdateNode *plan) {
  dml_set_row_count(0);
  if (curr_thd->param_rows > 1) return do_bulk_update(plan);
  refuse_unbuilt(plan);
  UpdRows rows(plan->upd_targets);
  DmlReturning ret(plan);
  int32_t count = 0;
  rows.fire_statement(TRIG_PHASE_BEFORE);
  if (plan->root) {
    char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
    try {
      update_rows(plan, rows, ret.any() ? &ret : nullptr, frame, count);
    } catch (ZMEx &) {
      dml_set_row_count(count);
      throw;
    }
  }
  rows.fire_statement(TRIG_PHASE_AFTER);
  dml_set_row_count(count);
  dml_send_change_count('U', count);
}

void do_bulk_update(UpdateNode *plan) {
  Thd *thd = curr_thd;
  int32_t groups = thd->param_rows;
  thd->param_rows = 0;
  if (plan->target_num > 0 || plan->current_of) zm_raise(ERROR, ERR_NO_SUPPORT);
  refuse_unbuilt(plan);
  UpdRows rows(plan->upd_targets);
  int32_t count = 0;
  rows.fire_statement(TRIG_PHASE_BEFORE);
  if (plan->root) {
    char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
    ParamGroups pg(thd);
    try {
      for (int32_t g = 0; g < groups; ++g) {
        pg.select(g);
        update_rows(plan, rows, nullptr, frame, count);
      }
    } catch (ZMEx &) {
      dml_set_row_count(count);
      throw;
    }
  }
  rows.fire_statement(TRIG_PHASE_AFTER);
  // The rows updated, not the groups run.
  dml_set_row_count(count);
  dml_send_change_count('U', count);
}
