// Per-row update of a target list (upd_rows.h).
#include "stmt/dml/upd_rows.h"

#include "base/err.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/trig_door.h"
#include "stmt/dml/dml_common.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/do_delete.h"
#include "stmt/dml/do_view_dml.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_UPD_ROW_NOT_LOCATED = 848;

bool udt_type(int32_t type) { return type == TID_OBJECT || type == TID_VARRAY || type == TID_NTABLE; }

// Returns exactly one entry per target, in list order, with null for a view. The other methods
// step an index `k` along with the list and depend on this match.
std::vector<Table *> tables_of(List *targets) {
  if (!targets) exec_door_closed();
  std::vector<Table *> tabs;
  for (PlanCell *c = plan_cells(targets); c; c = c->next) {
    auto *t = (UpdTarget *)c->ptr;
    if (!t->table && !t->tab_id) {
      // A view: its INSTEAD OF triggers take the rows.
      if (!t->view) exec_door_closed();
      tabs.push_back(nullptr);
      continue;
    }
    // A table the plan does not hold is opened by its ids with LOCK_NONE, so no table lock is
    // requested here.
    Table *tab = t->table ? t->table : open_table(t->db_id, t->tab_id, LOCK_NONE);
    if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, "");
    if (tab->is_sys || tab->table_type > TAB_IOT) zm_raise(ERROR, ERR_MODI_SYS_TAB, tab->name ? tab->name : "");
    if (!t->rowid) exec_door_closed();
    // The test of new_vals sits in the loop condition, so a target without the array skips the
    // check.
    for (int i = 0; i < tab->field_num && t->new_vals; ++i)
      if (t->new_vals[i] && udt_type(t->new_vals[i]->type)) exec_door_closed();
    tabs.push_back(tab);
  }
  return tabs;
}

// Without an expression the thread's row version is left alone; an expression that yields NULL
// sets it to 0.
void set_row_version(Eval *row_ver, char *frame) {
  if (!row_ver) return;
  ZMVar v{};
  compute_expr(row_ver, &v, frame);
  exec_thd()->row_ver = var_is_null(&v) ? 0 : (uint64_t)v.data.i64;
  var_release(&v);
}

}  // namespace

// Members are initialised in the order the class declares them, so tabs_ is ready when widest()
// reads it for the two buffers. Moving old_ or new_ above tabs_ in the class would break this.
UpdRows::UpdRows(List *targets)
    : targets_(targets), tabs_(tables_of(targets)), old_(widest(targets, tabs_)), new_(widest(targets, tabs_)) {}

// One pair of row buffers serves all targets, so it must fit the largest: tables of 4 and 9
// columns and a view of 6 give 9.
int UpdRows::widest(List *targets, const std::vector<Table *> &tabs) {
  int n = 0;
  size_t k = 0;
  for (PlanCell *c = plan_cells(targets); c; c = c->next, ++k) {
    int w = tabs[k] ? tabs[k]->field_num : ((UpdTarget *)c->ptr)->col_num;
    n = w > n ? w : n;
  }
  return n;
}

void UpdRows::fire_statement(int phase) {
  size_t k = 0;
  for (PlanCell *c = plan_cells(targets_); c; c = c->next, ++k) {
    Table *tab = tabs_[k];
    auto *t = (UpdTarget *)c->ptr;
    // The trigger's result is kept in the target itself and read by apply(), so the BEFORE phase
    // has to run ahead of the first row. For a view the AFTER phase does nothing.
    if (!tab) {
      // A view has only its INSTEAD OF statement trigger, run before the rows.
      if (phase == TRIG_PHASE_BEFORE) t->instead_of = (uint8_t)run_view_instead(t->view, TRIG_LEVEL_STMT, 2, nullptr, nullptr);
      continue;
    }
    if (tab->triggers == nullptr) continue;
    // One byte per column marks the assigned ones: with three columns and a new value for the
    // second alone it holds 0, 1, 0.
    std::vector<uint8_t> set_cols((size_t)tab->field_num, 0);
    for (int i = 0; i < tab->field_num && t->new_vals; ++i) set_cols[(size_t)i] = t->new_vals[i] != nullptr;
    fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 2, phase, nullptr, nullptr, false, set_cols.data());
  }
}

int UpdRows::apply(const DMLNode *plan, Eval *row_ver, char *frame, DmlReturning *ret) {
  int changed = 0;
  size_t k = 0;
  for (PlanCell *c = plan_cells(targets_); c; c = c->next, ++k) {
    auto *t = (UpdTarget *)c->ptr;
    Table *tab = tabs_[k];
    if (!tab) {
      // The statement trigger has already stood in for the rows of this view.
      if (t->instead_of) continue;
      // Unchanged columns keep the old values; the view's rows are not counted.
      eval_old_rec(t->old_vals, t->col_num, &old_.rec, frame);
      dml_new_row(t->new_vals, t->col_num, &old_.rec, &new_.rec, frame);
      run_view_instead(t->view, TRIG_LEVEL_ROW, 2, &new_.rec, &old_.rec);
      new_.release();
      continue;
    }
    ROWID rid = dml_rowid(t->rowid, frame, ERR_UPD_ROW_NOT_LOCATED);
    set_row_version(row_ver, frame);
    eval_old_rec(t->old_vals, tab->field_num, &old_.rec, frame);
    dml_new_row(t->new_vals, tab->field_num, &old_.rec, &new_.rec, frame);
    // The view condition is tested on the finished new row, before the change is counted and
    // before the table is touched.
    if (t->check) check_view_cond(t->check, &new_.rec, frame);
    dml_count_change(plan);
    update_table_row(tab, &rid, &old_.rec, &new_.rec, true, plan->flags);
    if (ret) ret->row(&new_.rec, &old_.rec, frame);
    new_.release();
    ++changed;
  }
  // View targets are left out of the result, so a source row that reaches views alone returns 0.
  return changed;
}
