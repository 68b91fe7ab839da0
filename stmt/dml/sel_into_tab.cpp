// SELECT ... INTO a new table (sel_into_tab.h).
#include "stmt/dml/sel_into_tab.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/sys_state.h"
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
  // The smaller count bounds the loop, so neither the target list nor the table's fields are read
  // past their end.
  int n = plan->target_num < tab->field_num ? plan->target_num : tab->field_num;
  for (int i = 0; i < n; ++i) {
    ZMVar *cell = &buf.rec.vals[i];
    dml_compute_own(plan->targets[i].value, cell, frame);
    const FieldInfo &f = tab->fields[i];
    int32_t from = plan->targets[i].type_id;
    // NULL needs no conversion, and neither does a value whose type already matches. For NUMERIC
    // the precision and scale word must match too, otherwise the value is converted even though
    // the type id is the same.
    if (var_is_null(cell) || (from == f.type->type_id && (from != TID_NUM || plan->targets[i].prec == f.scale)))
      continue;
    // The result goes to a separate variable since the source cell is still being read. The old
    // value is released before the new one is moved in, or its storage would be lost.
    ZMVar res{};
    if (!convert_data(cell, from, &res, f.type->type_id, f.scale)) {
      var_release(&res);
      zm_raise(ERROR, ERR_INTO_TAB_CONVERT, f.type->type_id);
    }
    var_release(cell);
    var_move(cell, &res);
  }
}

// Installed once at start-up, before sessions exist.
IntoImporter g_importer{};

// Counts before the row is stored, so the row that crosses the limit is never written. With a
// limit of 2, rows up to 2097152 pass and the next one raises. A limit of 0 or less turns the
// check off.
void into_tab_count(SelectNode *plan, int64_t &copied) {
  dml_count_change(plan);
  ++copied;
  int64_t limit = tab_rebuild_limit;
  if (limit > 0 && copied > limit * REBUILD_UNIT && curr_thd->user_id != 1)
    zm_raise(ERROR, ERR_REBUILD_LIMIT, (int)copied);
}

// Into the table (imp null) or to the importer.
void into_tab_store(SelectNode *plan, Table *tab, DmlRow &buf, int64_t &copied, void *imp = nullptr) {
  // The record is released as soon as the row has been handed over, so an importer must not keep
  // pointers into it after `add` returns.
  into_tab_count(plan, copied);
  if (imp != nullptr) {
    g_importer.add(imp, &buf.rec);
  } else {
    ROWID rowid{-1, 0};
    insert_table_row(tab, &buf.rec, &rowid, 0);
  }
  buf.release();
}

// The importer of a cluster's copy, finished and destroyed however the
// statement ends.
class IntoImport {
 public:
  explicit IntoImport(void *imp) : imp_(imp) {}
  // Does its work when finish() was not reached, which means an error is on its way out. An
  // exception leaving a destructor would end the process, so a failure of the importer is cleared
  // here and destroy still runs.
  ~IntoImport() {
    if (imp_ == nullptr) return;
    try {
      g_importer.finish(imp_);
    } catch (ZMEx &) {
      clear_error();
    }
    g_importer.destroy(imp_);
  }
  // A copy would hold the same importer and destroy it a second time.
  IntoImport(const IntoImport &) = delete;
  IntoImport &operator=(const IntoImport &) = delete;
  void *get() const { return imp_; }
  void finish() {
    // Ownership is given up before the call that may throw, so the destructor finds null and
    // cannot finish or destroy the importer again. Unlike the destructor, this path lets the error
    // out, so the statement fails if rows could not be stored.
    void *imp = imp_;
    imp_ = nullptr;
    try {
      g_importer.finish(imp);
    } catch (...) {
      g_importer.destroy(imp);
      throw;
    }
    g_importer.destroy(imp);
  }

 private:
  void *imp_;
};

// Each item has its own try, so one that fails to clean up does not keep the following ones from
// being cleaned.
void into_tab_clean_withs(SelectNode *plan, char *frame) {
  for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) {
    try {
      ((WithQry *)c->ptr)->clean(frame);
    } catch (ZMEx &) {
    }
  }
}

}  // namespace

void set_into_importer(const IntoImporter &imp) { g_importer = imp; }

void do_select_into_table(SelectNode *plan) {
  if (!ddl_create_as_table(plan)) return;
  Thd *thd = curr_thd;
  // The table is looked up again by name, because the creation step returns just a yes or no.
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
  // All three conditions must hold; otherwise `imp` holds null and into_tab_store inserts row by
  // row.
  const bool import = max_node_num > 1 && tab->temp_type == TEMP_NONE && g_importer.create != nullptr;
  // Declared outside the try, so on an error the scan and the WITH items are cleaned up first and
  // the importer's destructor runs after that.
  IntoImport imp(import ? g_importer.create(tab) : nullptr);
  try {
    for (PlanCell *c = plan_cells(plan->withs); c; c = c->next) ((WithQry *)c->ptr)->prepare(frame);
    root->init(frame);
    if (root->begin(frame)) {
      int64_t row_no = 0, rows = 0;
      // The limit counts stored rows, not skipped ones: with skip 2 and limit 3, rows 0 and 1 are
      // passed over, rows 2 to 4 are stored, and the loop ends without fetching another. A
      // negative limit means none.
      while ((plan->limit < 0 || rows < plan->limit) && root->next(frame)) {
        if (row_no++ < plan->skip) continue;
        into_tab_row(plan, tab, buf, frame);
        into_tab_store(plan, tab, buf, copied, imp.get());
        ++rows;
      }
    }
    root->stop(frame);
    // Finished inside the try, so an error raised for rows stored late still goes through the
    // cleanup below.
    if (import) imp.finish();
  } catch (ZMEx &) {
    try {
      // An error from stopping is swallowed so that the one that ended the loop is what the caller
      // sees.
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
