// Commands inside a transaction: begin_command, end_command and
// rollback_cmd, which keep the command's row counts and callbacks.
#include "base/err.h"
#include "base/pub_field.h"
#include "runtime/sys_state.h"
#include "storage/txn/pclock.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"
#include "storage/undo/undo.h"

namespace {

bool read_only_trans(const TransCtl *t) { return t->iso_level == 0 || t->read_only_level; }

}  // namespace

void begin_command(bool read_only) {
  TransCtl *t = curr_trans_rec();
  if (t->iso_level >= 3) read_only = false;
  if (t->active) {
    t->cmd_read_only = read_only ? 1 : 0;
    // Refused before anything is locked or logged.
    if (read_only_trans(t) && !read_only) zm_raise(ERROR, 849);
    if (t->no_write && !read_only) trans_start_writing(t);
    pub_store(t->last_cmd_time, (int64_t)sys_time.load(std::memory_order_relaxed));
    if (t->root_node == (uint16_t)my_node_id && t->iso_level == 2) alloc_pesudo_clock(t->cmd_clock, true);
  } else {
    begin_trans(read_only);
    if (read_only_trans(t) && !read_only) zm_raise(ERROR, 849);
  }
  t->cmd_undo_pos = t->last_undo_pos;
  pub_store(t->cmd_open, (uint8_t)1);
}

void end_command() {
  TransCtl *t = curr_trans_rec();
  if (wait_sync_finish(t)) {
    rollback_cmd((unsigned)t->cmd_no);
    t->part_dead = 0;
    zm_raise(ERROR, 1125);
  }
  do_all_on_cmd_ok(t);
  pub_store(t->cmd_open, (uint8_t)0);
  Thd *thd = curr_thd;
  if (sess_has_session(thd)) {
    sess_clear_compile_ctx(thd);
    if (t->implicit && sess_auto_commit(thd)) {
      commit_trans(t);
      return;
    }
  }
  fold_cmd_row_deltas(t);
}

void rollback_cmd(unsigned cmd_no) {
  do_all_on_cmd_err();
  TransCtl *t = curr_trans_rec();
  if (t->active && !t->cmd_read_only) {
    (void)wait_sync_finish(t);
    const bool parts = trans_has_participants(t);
    if (parts) send_rtrans_ctls(t, RT_ROLLBACK_CMD, (int)cmd_no);
    if (trans_has_modi_stubs(t)) send_modify_ctls(t, RT_ROLLBACK_CMD, (int)cmd_no);
    undo_cmd(t, (int32_t)cmd_no);
    // Rolled back once: a second rollback of it has nothing to take.
    t->cmd_undo_pos = t->last_undo_pos;
    if (parts) trans_answer_wait(t, ANS_PARTICIPANTS);
  }
  if ((int32_t)cmd_no == t->cmd_no) {
    // The command's inserted rows stay in the stores as deleted rows.
    for (RowNumDelta *d = t->row_deltas; d; d = d->next) {
      if (d->cmd_ins > 0) {
        d->ins_by_level[t->sp_level] += d->cmd_ins;
        d->del_by_level[t->sp_level] += d->cmd_ins;
      }
      d->cmd_ins = d->cmd_del = 0;
    }
  }
}
