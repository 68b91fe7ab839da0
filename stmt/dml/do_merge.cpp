// MERGE INTO (do_merge.h).
#include "stmt/dml/do_merge.h"

#include <optional>
#include <unordered_set>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "stmt/dml/dml_common.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/dml_rows.h"
#include "stmt/dml/do_insert.h"
#include "stmt/dml/upd_rows.h"
#include "exec/exec_doors.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_MERGE_MANY_MATCHES = 1214;
inline constexpr int ERR_MERGE_ROW_NOT_LOCATED = 848;
inline constexpr int ERR_ARRAY_MULTI = 1276;
inline constexpr int32_t MERGE_MATCHED = 1;
inline constexpr int32_t MERGE_NOT_MATCHED = 2;

Table *target_of(MergeIntoNode *plan) {
  Table *tab = plan->table ? plan->table : open_table(plan->db_id, plan->tab_id, LOCK_NONE);
  if (!tab) zm_raise(ERROR, ERR_TAB_NO_EXIST, "");
  if (tab->is_sys || tab->table_type > TAB_IOT) zm_raise(ERROR, ERR_INSERT_SYS_TAB, tab->name ? tab->name : "");
  // The plan's targets are the join's select list, not a RETURNING list
  // (MERGE has none): they are not read here.
  if (!plan->root) exec_door_closed();
  return tab;
}

// The ROWIDs a MERGE has updated.
struct RowidHash {
  size_t operator()(const ROWID &r) const {
    return std::hash<int64_t>()(r.pos) ^ (std::hash<int64_t>()(r.rec_id) * 0x9E3779B97F4A7C15ull);
  }
};
struct RowidEq {
  bool operator()(const ROWID &a, const ROWID &b) const { return a.pos == b.pos && a.rec_id == b.rec_id; }
};

// A clause's WHERE: absent passes; NULL does not.
bool passes(Eval *cond, char *frame) {
  if (!cond) return true;
  ZMVar v{};
  compute_expr(cond, &v, frame);
  bool ok = var_is_true(&v);
  var_release(&v);
  return ok;
}

}  // namespace

void do_merge_into(MergeIntoNode *plan) {
  dml_set_row_count(0);
  if (curr_thd->param_rows > 1) zm_raise(ERROR, ERR_ARRAY_MULTI);
  char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
  DmlLinks links(plan, frame);
  Table *tab = target_of(plan);
  bool inserts = (plan->branch_flags & MERGE_NOT_MATCHED) && plan->ins;
  bool updates = (plan->branch_flags & MERGE_MATCHED) && plan->upd_targets;
  Eval **values = inserts && plan->ins->rows ? (Eval **)plan_cells(plan->ins->rows)->ptr : nullptr;
  if (inserts && !values) exec_door_closed();
  DmlRow ins_row(tab->field_num);
  // Opened and checked before any row changes.
  std::optional<UpdRows> upd;
  if (updates) upd.emplace(plan->upd_targets);

  // A target row matched by two source rows cannot be updated twice. The
  // join's matched count shows repeats only as the join method and its
  // sides count them (a hash join probing with the source rows counts the
  // target rows of one source row): the rows updated so far are kept by
  // ROWID as well.
  std::unordered_set<ROWID, RowidHash, RowidEq> updated;
  Eval *target_rowid = updates ? ((UpdTarget *)plan_cells(plan->upd_targets)->ptr)->rowid : nullptr;

  Scan *src = plan->root;
  int32_t count = 0;
  try {
    dml_scan_rows(src, frame, [&] {
      int m = src->get_matched(frame);
      if (m < 0) return;
      if (m == 0) {
        if (!inserts || !passes(plan->unmatched_cond, frame)) return;
        insert_compute_row(plan->ins, tab, values, ins_row, frame, true);
        ROWID rid;
        insert_stored_row(plan->ins, tab, ins_row, &rid);
        ins_row.release();
      } else {
        if (!updates || !passes(plan->matched_cond, frame)) return;
        if (m != 1) zm_raise(ERROR, ERR_MERGE_MANY_MATCHES);
        if (!updated.insert(dml_rowid(target_rowid, frame, ERR_MERGE_ROW_NOT_LOCATED)).second)
          zm_raise(ERROR, ERR_MERGE_MANY_MATCHES);
        upd->apply(plan, plan->row_ver, frame);
      }
      dml_set_row_count(++count);
    });
  } catch (ZMEx &) {
    dml_set_row_count(count);
    throw;
  }
  dml_set_row_count(count);
  dml_send_count('U', count);
}
