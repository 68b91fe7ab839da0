// exec_dml: a planned statement run by its plan tag (run_command.h).
#include "stmt/dispatch/run_command.h"
#include "sql/plan/plan_node.h"
#include "stmt/dml/do_delete.h"
#include "stmt/dml/do_insert.h"
#include "stmt/dml/do_merge.h"
#include "stmt/dml/do_select.h"
#include "stmt/dml/do_update.h"
#include "stmt/dml/do_view_dml.h"
#include "exec/exec_doors.h"

// `send` reaches do_select alone; the snapshot scan and the changes run without it. The tag is
// read at once, so `plan` must not be null, and a tag without a case returns with nothing run and
// no error.
void exec_dml(DMLNode *plan, bool send) {
  switch (plan->tag) {
    case PLAN_SELECT: {
      auto *sel = static_cast<SelectNode *>(plan);
      if (sel->snapshot)
        do_snapshot_scan(sel);
      else
        do_select(sel, send);
      return;
    }
    case PLAN_INSERT: {
      auto *ins = static_cast<InsertNode *>(plan);
      // Either a table or a table id makes the target a table; with neither, the insert takes the
      // view path. DELETE below chooses the same way.
      if (ins->table || ins->tab_id) return do_insert_table(ins);
      return do_insert_view(ins);
    }
    case PLAN_DELETE: {
      auto *del = static_cast<DeleteNode *>(plan);
      if (del->table || del->tab_id) return do_table_delete(del);
      return do_view_delete(del);
    }
    case PLAN_UPDATE: return do_update(static_cast<UpdateNode *>(plan));
    case PLAN_MERGE: return do_merge_into(static_cast<MergeIntoNode *>(plan));
    case PLAN_INSERT_MULTI: return do_insert_multi_tab(static_cast<InsertMultiTabNode *>(plan));
    default: return;
  }
}
