// SELECT ... INTO a new table (sel_into_tab.h).
#include "stmt/dml/sel_into_tab.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "stmt/ddl/cre_as.h"
#include "stmt/dml/dml_common.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_rows.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/with_qry.h"
#include "exec/scan.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/txn/lock.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_INTO_TAB = 820;
inline constexpr int ERR_REBUILD_LIMIT = 1254;
inline constexpr int ERR_INTO_TAB_CONVERT = 361;
inline constexpr int64_t REBUILD_UNIT = 1048576;

// One produced row into the record, each value the record's own and of
// its column's type and scale (a NUMERIC without precision became 38,6).
void into_tab_row(SelectNode *plan, Table *tab, DmlRow &buf, char *frame) {
  int n = plan->target_num < tab->field_num ? plan->target_num : tab->field_num;
  for (int i = 0; i < n; ++i) {
    ZMVar *cell = &buf.rec.vals[i];
    dml_compute_own(plan->targets[i].value, cell, frame);
    const FieldInfo &f = tab->fields[i];
    int32_t from = plan->targets[i].type_id;
    if (var_is_null(cell) || (from == f.type->type_id && (from != TID_NUM || plan->targets[i].prec == f.scale)))
      continue;
    ZMVar res{};
    if (!convert_data(cell, from, &res, f.type->type_id, f.scale)) {
      var_release(&res);
      zm_raise(ERROR, ERR_INTO_TAB_CONVERT, f.type->type_id);
    }
    var_release(cell);
    var_move(cell, &res);
  }
}

void into_tab_store(SelectNode *plan, Table *tab, DmlRow &buf, int64_t &copied) {
  dml_count_change(plan);
  ++copied;
  int64_t limit = tab_rebuild_limit;
  if (limit > 0 && copied > limit * REBUILD_UNIT && curr_thd->user_id != 1)
    zm_raise(ERROR, ERR_REBUILD_LIMIT, (int)copied);
  ROWID rowid{-1, 0};
  insert_table_row(tab, &buf.rec, &rowid, 0);
  buf.release();
}

void into_tab_clean_withs(SelectNode *plan, char *frame) {
  for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) {
    try {
      ((WithQry *)c->ptr)->clean(frame);
    } catch (ZMEx &) {
    }
  }
}

}  // namespace

void do_select_into_table(SelectNode *plan) {
  if (!ddl_create_as_table(plan)) return;
  Thd *thd = curr_thd;
  Table *tab = open_table(thd->db_id, plan->into_table, LOCK_X, (int)ddl_timeout);
  if (!tab) zm_raise(ERROR, ERR_INTO_TAB, plan->into_table);

  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  DmlLinks links(plan, frame);
  DmlRow buf(tab->field_num);
  int64_t copied = 0;
  if (!plan->root) {
    // A row limit of 0 copies nothing, as the same SELECT would show.
    if (plan->limit != 0) {
      into_tab_row(plan, tab, buf, frame);
      into_tab_store(plan, tab, buf, copied);
    }
    return;
  }
  Scan *root = plan->root;
  try {
    for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) ((WithQry *)c->ptr)->prepare(frame);
    root->init(frame);
    if (root->begin(frame)) {
      int64_t row_no = 0, rows = 0;
      while ((plan->limit < 0 || rows < plan->limit) && root->next(frame)) {
        if (row_no++ < plan->skip) continue;
        into_tab_row(plan, tab, buf, frame);
        into_tab_store(plan, tab, buf, copied);
        ++rows;
      }
    }
    root->stop(frame);
  } catch (ZMEx &) {
    try {
      root->stop(frame);
    } catch (ZMEx &) {
    }
    root->clean(frame);
    into_tab_clean_withs(plan, frame);
    throw;
  }
  root->clean(frame);
  into_tab_clean_withs(plan, frame);
}
