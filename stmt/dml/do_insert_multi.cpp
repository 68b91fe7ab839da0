// Multi-table INSERT (do_insert.h): INSERT ALL and INSERT FIRST.
#include <deque>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "stmt/dml/dml_common.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_rows.h"
#include "stmt/dml/do_insert.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_ARRAY_MULTI_INS = 1276;

bool cond_true(Eval *cond, char *frame) {
  if (!cond) return true;
  ZMVar v{};
  compute_expr(cond, &v, frame);
  bool yes = !var_is_null(&v) && var_ptr(&v)[0] > 0;
  var_release(&v);
  return yes;
}

// Every INTO clause of one list; the count grows per row stored.
void run_into_list(List *inserts, char *frame, int32_t &count) {
  for (PlanCell *c = plan_cells(inserts); c; c = c->next)
    if (insert_one_table((InsertNode *)c->ptr, frame)) dml_set_row_count(++count);
}

// The WHEN clauses for the source's current row, then ELSE when no
// conditional clause was true.
void route_row(InsertMultiTabNode *plan, char *frame, int32_t &count) {
  bool any = false;
  for (int32_t i = 0; i < plan->when_num; ++i) {
    Eval *cond = plan->when_conds[i];
    if (!cond_true(cond, frame)) continue;
    run_into_list(plan->when_inserts[i], frame, count);
    if (cond) {
      any = true;
      if (!plan->all) return;
    }
  }
  if (!any) run_into_list(plan->else_inserts, frame, count);
}

// The links of the WHEN conditions, the source and every INTO clause give back their
// prepared results when the statement ends.
struct MultiLinks {
  MultiLinks(InsertMultiTabNode *plan, DMLNode *src, char *frame) {
    parts.emplace_back(plan, frame);
    parts.emplace_back(src, frame);
    for (int32_t i = 0; i < plan->when_num; ++i)
      for (PlanCell *c = plan_cells(plan->when_inserts[i]); c; c = c->next)
        parts.emplace_back((DMLNode *)c->ptr, frame);
    for (PlanCell *c = plan_cells(plan->else_inserts); c; c = c->next) parts.emplace_back((DMLNode *)c->ptr, frame);
  }
  std::deque<DmlLinks> parts;
};

}  // namespace

bool insert_one_table(InsertNode *plan, char *frame) {
  Table *tab = plan->table ? plan->table : open_table(plan->db_id, plan->tab_id, LOCK_NONE);
  if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, "");
  if ((tab->is_sys && curr_thd->user_id >= 0) || tab->table_type > TAB_IOT)
    zm_raise(ERROR, ERR_INSERT_SYS_TAB, tab->name ? tab->name : "");
  if (!plan->rows) exec_door_closed();
  DmlRow buf(tab->field_num);
  insert_compute_row(plan, tab, (Eval **)plan_cells(plan->rows)->ptr, buf, frame, true);
  ROWID rowid;
  return insert_stored_row(plan, tab, buf, &rowid);
}

void do_insert_multi_tab(InsertMultiTabNode *plan) {
  if (curr_thd->param_rows > 1) zm_raise(ERROR, ERR_ARRAY_MULTI_INS);
  dml_set_row_count(0);
  auto *src = (SelectNode *)plan->root;
  if (!src || src->withs) exec_door_closed();
  // The WHEN conditions and the INTO clauses keep their state after the
  // source's, in one frame.
  int32_t len = src->frame_len > plan->frame_len ? src->frame_len : plan->frame_len;
  char *frame = exec_new_frame(curr_mem(), (uint32_t)len + 8);
  int32_t count = 0;
  {
    MultiLinks links(plan, src, frame);
    try {
      if (!src->root) {
        if (src->limit != 0) route_row(plan, frame, count);
      } else {
        int64_t row_no = 0, rows = 0;
        dml_scan_rows(src->root, frame, [&] {
          if (row_no++ < src->skip || (src->limit >= 0 && rows >= src->limit)) return;
          ++rows;
          route_row(plan, frame, count);
        });
      }
    } catch (ZMEx &) {
      dml_set_row_count(count);
      throw;
    }
  }
  dml_send_count('U', count);
}
