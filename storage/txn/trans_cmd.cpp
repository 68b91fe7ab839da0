// Commands inside a transaction: begin_command, end_command and
// rollback_cmd, which keep the command's row counts and callbacks, number
// the commands and take each one's snapshot of its own transaction's work
// (trans_visible.h); the snapshots cursors keep.
#include "base/err.h"
#include "base/pub_field.h"
#include "runtime/sys_state.h"
#include "storage/txn/pclock.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/own_ins.h"
#include "storage/txn/trans_life_int.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo.h"

namespace {

bool read_only_trans(const TransCtl *t) { return t->iso_level == 0 || t->read_only_level; }

}  // namespace

void begin_command(bool read_only) {
  TransCtl *t = curr_trans_rec();
  const bool stmt_read_only = read_only;
  // At levels 3 and 4 every command counts as writing (the transaction
  // begins as a writing one too: its own lock and begin record); the
  // caller's flag is kept for what only asks whether it changes nothing.
  if (t->iso_level >= 3) read_only = false;
  if (t->active) {
    t->cmd_read_only = read_only ? 1 : 0;
    t->stmt_read_only = stmt_read_only ? 1 : 0;
    // Refused before anything is locked or logged.
    if (read_only_trans(t) && !read_only) zm_raise(ERROR, 849);
    if (t->no_write && !read_only) trans_start_writing(t);
    pub_store(t->last_cmd_time, (int64_t)sys_time.load(std::memory_order_relaxed));
    if (t->root_node == (uint16_t)my_node_id && t->iso_level == 2) alloc_pesudo_clock(t->cmd_clock, true);
  } else {
    begin_trans(read_only);
    t->stmt_read_only = stmt_read_only ? 1 : 0;
    if (read_only_trans(t) && !read_only) zm_raise(ERROR, 849);
  }
  t->cmd_undo_pos = pub_load(t->last_undo_pos);
  // A number above every earlier command's, so that this command's
  // snapshot covers what they changed and none of its own changes.
  if (t->cmd_no <= t->cmd_begun) pub_store(t->cmd_no, t->cmd_begun + 1);
  t->cmd_begun = t->cmd_no;
  // The blocks the undo log takes from here on are this command's.
  clear_undo_blks(t);
  ++t->blk_gen;
  t->snap = take_cmd_snap(t);
  t->snap.blk_gen = t->blk_gen;
  t->snap.undo_at = undo_fill_point(t);
  // Inserts of earlier commands are seen by this snapshot and every later
  // one; only a cursor's older snapshot still needs them told apart.
  if (t->snap_holds == 0) age_own_inserts(t);
  pub_store(t->cmd_open, (uint8_t)1);
}

void end_command() {
  TransCtl *t = curr_trans_rec();
  // The command's end work (delayed key checks among it) sees all of it.
  t->snap = CmdSnap{};
  if (wait_sync_finish(t)) {
    rollback_cmd((unsigned)t->cmd_no);
    {
      MutexLock o(trans_op_mutex(t));
      t->part_dead = 0;
    }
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
  TransCtl *t = curr_trans_rec();
  t->snap = CmdSnap{};
  do_all_on_cmd_err();
  if (t->active && !t->cmd_read_only) {
    (void)wait_sync_finish(t);
    const bool parts = trans_has_participants(t);
    if (parts) send_rtrans_ctls(t, RT_ROLLBACK_CMD, (int)cmd_no);
    if (trans_has_modi_stubs(t)) send_modify_ctls(t, RT_ROLLBACK_CMD, (int)cmd_no);
    undo_cmd(t, (int32_t)cmd_no);
    // Rolled back once: a second rollback of it has nothing to take.
    t->cmd_undo_pos = pub_load(t->last_undo_pos);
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

KeptSnap keep_cmd_snap() {
  TransCtl *t = curr_trans_rec();
  ++t->snap_holds;
  KeptSnap k{t->tid, t->snap};
  // The blocks of later commands are not told apart: its readers ask the
  // undo items themselves.
  k.snap.blk_gen = 0;
  return k;
}

void release_kept_snap(const KeptSnap &k) {
  TransCtl *t = curr_trans_rec();
  if (k.tid == t->tid && t->snap_holds > 0) --t->snap_holds;
}

CmdSnapSave::CmdSnapSave() : t_(curr_trans_rec()), saved_tid_(t_->tid), saved_(t_->snap) {}

CmdSnapSave::~CmdSnapSave() {
  // The transaction a cursor step or an inner statement ran in may have
  // ended there; the record then belongs to the next one.
  t_->snap = t_->tid == saved_tid_ ? saved_ : CmdSnap{};
}

CmdSnapUse::CmdSnapUse(const KeptSnap &k) {
  TransCtl *t = curr_trans_rec();
  if (k.tid == t->tid) {
    t->snap = k.snap;
  } else {
    // Kept in an earlier transaction: everything this one did came after.
    t->snap = CmdSnap{};
    t->snap.cmd = 1;
    t->snap.all_own = 1;
  }
}
