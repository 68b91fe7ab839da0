// rollback_trans: undoes every change of a transaction and leaves it
// active; the caller's commit then ends it.
//
// An undo step that raises does not count as done: the error passes to the
// caller, the transaction stays active and marked (`undo_failed`), and the
// next commit of the record retries the rollback from the failed item
// before it ends anything; recovery rolls it back if the server stops.
#include "base/err.h"
#include "runtime/log.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"
#include "storage/undo/undo.h"

void rollback_trans(TransCtl *t) {
  if (!t) t = curr_trans_rec();
  if (!t->active || t->no_write) return;
  (void)wait_sync_finish(t);
  const bool parts = trans_has_participants(t);
  if (parts) send_rtrans_ctls(t, RT_ROLLBACK, 0);
  if (trans_has_modi_stubs(t)) {
    send_modify_ctls(t, RT_ROLLBACK, 0);
    trans_free_modi_stubs(t);
  }
  do_all_on_cmd_err();
  TransCallback *cb = t->on_abort;
  t->on_abort = t->on_commit = t->on_precommit = t->on_committing = t->on_committed = t->on_settled = nullptr;
  for (; cb; cb = cb->next) {
    if (!cb->fn) continue;
    // The changes are undone whatever a callback does.
    try {
      cb->fn(cb->data, false);
    } catch (ZMEx &e) {
      reg_sys_trace("TRANS", "on_abort err_no:%d,err_level:%d,l_tid:%ld", e.no, e.level, (long)t->tid);
    }
  }
  t->undo_failed = 1;
  undo_trans(t);
  t->undo_failed = 0;
  t->modify_count = 0;
  if (!undo_log_empty(t->undo_log)) delay_drop_undo(t->undo_log);
  rollback_row_deltas(t);
  // Counts a failed commit already applied stay in the stores: no reader
  // will see them.
  end_row_num_watch(t, false);
  sess_truncate_commit_tmps(curr_thd);
  t->row_deltas = nullptr;
  {
    // The node-death handler reads the flag under the operation lock.
    MutexLock o(trans_op_mutex(t));
    t->part_dead = 0;
  }
  if (parts) trans_answer_wait(t, ANS_PARTICIPANTS);
}
