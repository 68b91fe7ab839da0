// DELETE on a table (do_delete.h).
#include "stmt/dml/do_delete.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/trig_door.h"
#include "stmt/dml/dml_common.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_rows.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_ROW_NOT_LOCATED = 946;

Table *target_of(DeleteNode *plan) {
  Table *tab = plan->table ? plan->table : open_table(plan->db_id, plan->tab_id, LOCK_NONE);
  if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, "");
  if (tab->is_sys || tab->table_type > TAB_IOT) zm_raise(ERROR, ERR_DEL_SYS_TAB, tab->name ? tab->name : "");
  return tab;
}

void refuse_unbuilt(DeleteNode *plan) {
  if (plan->current_of || !plan->root || !plan->rowid) exec_door_closed();
}

// Deletes every row the scan yields; `count` grows per row deleted, also
// when an error leaves the loop.
void delete_rows(DeleteNode *plan, Table *tab, DmlRow &old, DmlReturning *ret, char *frame, int32_t &count) {
  Thd *thd = curr_thd;
  // An error another part of the plan records without raising it stops
  // the statement at the next row; one left from before the statement
  // (already handled by whoever caught it) does not.
  int32_t level0 = thd->err_level, no0 = thd->err_no;
  DmlLinks links(plan, frame);
  dml_scan_rows(plan->root, frame, [&] {
    if (thd->err_level > USEREX && (thd->err_level != level0 || thd->err_no != no0)) zm_raise0();
    // RETURNING reads the row as the scan gives it, before it goes.
    if (ret) ret->row(nullptr, nullptr, frame);
    ROWID rid = dml_rowid(plan->rowid, frame, ERR_ROW_NOT_LOCATED);
    eval_old_rec(plan->old_vals, tab->field_num, &old.rec, frame);
    dml_count_change(plan);
    delete_table_row(tab, &rid, &old.rec, plan->flags);
    ++count;
  });
}

}  // namespace

void eval_old_rec(Eval **exprs, int n, Record *rec, char *frame) {
  rec->col_num = (uint16_t)n;
  for (int i = 0; i < n; ++i) {
    var_release(&rec->vals[i]);
    if (exprs && exprs[i]) compute_expr(exprs[i], &rec->vals[i], frame);
  }
}

void do_table_delete(DeleteNode *plan) {
  if (curr_thd->param_rows > 1) return do_bulk_table_delete(plan);
  Table *tab = target_of(plan);
  dml_set_row_count(0);
  refuse_unbuilt(plan);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  DmlRow old(tab->field_num);
  DmlReturning ret(plan);
  int32_t count = 0;
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 4, TRIG_PHASE_BEFORE, nullptr, nullptr);
  try {
    delete_rows(plan, tab, old, ret.any() ? &ret : nullptr, frame, count);
  } catch (ZMEx &) {
    dml_set_row_count(count);
    throw;
  }
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 4, TRIG_PHASE_AFTER, nullptr, nullptr);
  dml_set_row_count(count);
  dml_send_change_count('D', count);
}

void do_bulk_table_delete(DeleteNode *plan) {
  Thd *thd = curr_thd;
  int32_t groups = thd->param_rows;
  thd->param_rows = 0;
  if (plan->target_num > 0 || plan->current_of) zm_raise(ERROR, ERR_NO_SUPPORT);
  Table *tab = target_of(plan);
  dml_set_row_count(0);
  refuse_unbuilt(plan);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  DmlRow old(tab->field_num);
  int32_t count = 0;
  ParamGroups pg(thd);
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 4, TRIG_PHASE_BEFORE, nullptr, nullptr);
  try {
    for (int32_t g = 0; g < groups; ++g) {
      pg.select(g);
      delete_rows(plan, tab, old, nullptr, frame, count);
    }
  } catch (ZMEx &) {
    dml_set_row_count(count);
    throw;
  }
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 4, TRIG_PHASE_AFTER, nullptr, nullptr);
  // The rows deleted, not the groups run.
  dml_set_row_count(count);
  dml_send_change_count('D', count);
}
