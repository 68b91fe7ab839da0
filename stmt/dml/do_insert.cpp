// INSERT into a table (do_insert.h).
#include "stmt/dml/do_insert.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/cons/cons_check.h"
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
#include "text/base64.h"
#include "types/sess_io.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ROWID_TEXT_LEN = 24;  // base64 of the 16-byte ROWID

// The target table; system tables take rows only from internal sessions
// (negative user id), unless `any_user` refuses them to everyone.
Table *target_of(InsertNode *plan, bool any_user) {
  Table *tab = plan->table ? plan->table : open_table(plan->db_id, plan->tab_id, LOCK_NONE);
  if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, "");
  bool sys = tab->is_sys && (any_user || curr_thd->user_id >= 0);
  if (sys || tab->table_type > TAB_IOT) zm_raise(ERROR, ERR_INSERT_SYS_TAB, tab->name ? tab->name : "");
  return tab;
}

// WITH items come with a layer not built yet.
void refuse_unbuilt(InsertNode *plan, Table *) {
  if (plan->withs) exec_door_closed();
}

// A column the VALUES row leaves out takes its default (a serial column
// its sequence's next value).
void fill_missing(Table *tab, Record *rec, int col) { get_default_val(tab, rec, col); }

}  // namespace

void insert_compute_row(InsertNode *plan, Table *tab, Eval **exprs, DmlRow &buf, char *frame, bool copy) {
  int n = plan->col_num < tab->field_num ? plan->col_num : tab->field_num;
  for (int i = 0; i < n; ++i) {
    if (!exprs[i]) {
      fill_missing(tab, &buf.rec, i);
      continue;
    }
    if (copy)
      dml_compute_own(exprs[i], &buf.rec.vals[i], frame);
    else
      compute_expr(exprs[i], &buf.rec.vals[i], frame);
  }
  for (int i = n; i < tab->field_num; ++i) fill_missing(tab, &buf.rec, i);
}

bool insert_stored_row(InsertNode *plan, Table *tab, DmlRow &buf, ROWID *rowid) {
  if (plan->check) check_view_cond(plan->check, &buf.rec, nullptr);
  dml_count_change(plan);
  *rowid = ROWID{-1, 0};
  insert_table_row(tab, &buf.rec, rowid, plan->flags);
  return rowid->pos != -1;
}

namespace {

void send_rowid(const ROWID &rowid) {
  DBC *sess = curr_thd->dbc;
  if (!sess || dml_in_proc()) return;
  char text[ROWID_TEXT_LEN + 4];
  size_t len = base64_encode(&rowid, sizeof rowid, text);
  sess_send(sess, "I", 1);
  sess_send_value(sess, text, (int)len);
}

void insert_values(InsertNode *plan, Table *tab, char *frame) {
  DmlRow buf(tab->field_num);
  DmlReturning ret(plan);
  int32_t count = 0;
  for (PlanCell *r = plan_cells(plan->rows); r; r = r->next) {
    insert_compute_row(plan, tab, (Eval **)r->ptr, buf, frame, false);
    ROWID rowid;
    if (insert_stored_row(plan, tab, buf, &rowid)) {
      dml_set_row_count(++count);
      ret.row(&buf.rec, nullptr, frame);
      send_rowid(rowid);
    }
    buf.release();
  }
}

void insert_select(InsertNode *plan, Table *tab, char *frame) {
  Eval **exprs = plan->rows ? (Eval **)plan_cells(plan->rows)->ptr : nullptr;
  if (!exprs) exec_door_closed();
  DmlRow buf(tab->field_num);
  DmlReturning ret(plan);
  int32_t count = 0;
  dml_scan_rows(plan->root, frame, [&] {
    insert_compute_row(plan, tab, exprs, buf, frame, true);
    ROWID rowid;
    if (insert_stored_row(plan, tab, buf, &rowid)) {
      dml_set_row_count(++count);
      ret.row(&buf.rec, nullptr, frame);
    }
    buf.release();
  });
  dml_send_count('U', count);
}

}  // namespace

void do_insert_table(InsertNode *plan) {
  if (curr_thd->param_rows > 1) return do_bulk_insert_table(plan);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  Table *tab = target_of(plan, false);
  dml_set_row_count(0);
  refuse_unbuilt(plan, tab);
  DmlLinks links(plan, frame);
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 1, TRIG_PHASE_BEFORE, nullptr, nullptr);
  if (plan->root)
    insert_select(plan, tab, frame);
  else
    insert_values(plan, tab, frame);
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 1, TRIG_PHASE_AFTER, nullptr, nullptr);
}

void do_bulk_insert_table(InsertNode *plan) {
  Thd *thd = curr_thd;
  int32_t groups = thd->param_rows;
  thd->param_rows = 0;
  if (!plan->rows || plan_cells(plan->rows)->next || plan->target_num > 0 || plan->root) zm_raise(ERROR, ERR_NO_SUPPORT);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  Table *tab = target_of(plan, true);
  dml_set_row_count(0);
  refuse_unbuilt(plan, tab);

  DmlRow buf(tab->field_num);
  int32_t count = 0;
  ParamGroups pg(thd);
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 1, TRIG_PHASE_BEFORE, nullptr, nullptr);
  for (int32_t g = 0; g < groups; ++g) {
    pg.select(g);
    DmlLinks links(plan, frame);
    insert_compute_row(plan, tab, (Eval **)plan_cells(plan->rows)->ptr, buf, frame, false);
    ROWID rowid;
    // The count is of rows stored, not of groups run.
    if (insert_stored_row(plan, tab, buf, &rowid)) dml_set_row_count(++count);
    buf.release();
  }
  fire_triggers(tab, tab->triggers, TRIG_LEVEL_STMT, 1, TRIG_PHASE_AFTER, nullptr, nullptr);
  dml_send_count('U', count);
}
