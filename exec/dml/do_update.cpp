// UPDATE on table targets (do_update.h).
#include "exec/dml/do_update.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/dml/dml_common.h"
#include "exec/dml/dml_node.h"
#include "exec/dml/dml_rows.h"
#include "exec/dml/upd_rows.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/scan.h"

namespace {

// What only UPDATE's own forms need: RETURNING, WHERE CURRENT OF and
// SET (a, b) = (SELECT ...) come with their layers.
void refuse_unbuilt(UpdateNode *plan) {
  if (plan->target_num > 0 || plan->current_of || plan->multi_set) exec_door_closed();
}

// Runs the scan once, updating every target per row; `count` grows per
// target changed, also when an error leaves the loop.
void update_rows(UpdateNode *plan, UpdRows &rows, char *frame, int32_t &count) {
  DmlLinks links(plan, frame);
  dml_scan_rows(plan->root, frame, [&] { count += rows.apply(plan, plan->row_ver, frame); });
}

}  // namespace

void do_update(UpdateNode *plan) {
  dml_set_row_count(0);
  if (curr_thd->param_rows > 1) return do_bulk_update(plan);
  refuse_unbuilt(plan);
  UpdRows rows(plan->upd_targets);
  int32_t count = 0;
  if (plan->root) {
    char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
    try {
      update_rows(plan, rows, frame, count);
    } catch (ZMEx &) {
      dml_set_row_count(count);
      throw;
    }
  }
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
  if (plan->root) {
    char *frame = exec_new_frame(curr_mem(), (uint32_t)plan->frame_len + 8);
    ParamGroups pg(thd);
    try {
      for (int32_t g = 0; g < groups; ++g) {
        pg.select(g);
        update_rows(plan, rows, frame, count);
      }
    } catch (ZMEx &) {
      dml_set_row_count(count);
      throw;
    }
  }
  // The rows updated, not the groups run.
  dml_set_row_count(count);
  dml_send_change_count('U', count);
}
