// Beginning and ending a transaction: begin_trans, commit_trans,
// commit_proxy_trans and abort_trans.
//
// Distributed commit order on the root: prepare every participant and wait
// for all answers; then commit the captured items in the modify log; then
// write the root's own commit record and make it durable; only then tell
// the participants to commit. A crash of the root after participants
// committed therefore always finds the commit in the root's redo, and a
// participant that refused the prepare makes the commit fail before
// anything is decided, the modify log included (the caller rolls back).
//
// The commit callbacks run before the commit record. Those that change
// stored blocks (the deferred index deletes) register undo first, so a
// commit that fails after them, or one a crash cuts before its record is
// durable, is taken back whole by the rollback or by recovery. Deletes of
// entries on other nodes wait for the record (on_committed): a participant
// left in doubt keeps them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/err.h"
#include "base/pub_field.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/txn/lock.h"
#include "storage/txn/pclock.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"
#include "storage/txn/trans_life_int.h"

namespace {

// Crash tests of the distributed commit: ZAMO_HALT_COMMIT "prepared" (all
// participants prepared, no commit record yet) or "logged" (the commit
// record durable, no participant told) stops the root's committing thread
// there for good, after one line on stdout, so that the test kills the
// process at that point.
int halt_commit_at() {
  static const int at = [] {
    const char *v = getenv("ZAMO_HALT_COMMIT");
    if (!v) return 0;
    if (strcmp(v, "prepared") == 0) return 1;
    if (strcmp(v, "logged") == 0) return 2;
    return 0;
  }();
  return at;
}

void maybe_halt_commit(int point, const TransCtl *t) {
  if (halt_commit_at() != point) return;
  printf("COMMIT HALTED %s trans %lu\n", point == 1 ? "prepared" : "logged", (unsigned long)t->tid);
  fflush(stdout);
  for (;;) pause();
}

// A participant refused the prepare, or (`lost_too`) was counted at its
// death while this node was cut off: it may have rolled back on its own.
bool prepare_refused(TransCtl *t, bool lost_too) {
  MutexLock g(trans_op_mutex(t));
  for (TransStub *s = t->participants; s; s = s->next)
    if (s->stub_state == STUB_REFUSED || (lost_too && s->stub_state == STUB_LOST)) return true;
  return false;
}

// A modify-log node answered that it could not keep the items.
bool modi_refused(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  for (TransStub *s = t->modi_stubs; s; s = s->next)
    if (s->stub_state == STUB_REFUSED) return true;
  return false;
}

void free_stub_list(TransStub *s) {
  while (s) {
    TransStub *n = s->next;
    free_trans_stub(s);
    s = n;
  }
}

void free_participants(TransCtl *t) {
  TransStub *s;
  {
    MutexLock g(trans_op_mutex(t));
    s = t->participants;
    t->participants = nullptr;
  }
  free_stub_list(s);
}


void end_inactive(TransCtl *t) {
  t->on_commit = t->on_abort = t->on_precommit = t->on_committing = t->on_committed = t->on_settled = nullptr;
  pub_store(t->cmd_no, 0);
}

void finish_trans(TransCtl *t) {
  inactive_trans(t);
  // Readers see the rows from here, while the locks still hold off users.
  do_all_on_settled(t);
  free_trans_locks(t);
  reset_trans_ctl(t);
}

}  // namespace

bool trans_has_participants(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  return t->participants != nullptr;
}

bool trans_has_modi_stubs(TransCtl *t) {
  MutexLock g(trans_op_mutex(t));
  return t->modi_stubs != nullptr;
}

void trans_free_modi_stubs(TransCtl *t) {
  TransStub *s;
  {
    MutexLock g(trans_op_mutex(t));
    s = t->modi_stubs;
    t->modi_stubs = nullptr;
  }
  free_stub_list(s);
}

// Turns an active reading transaction into a writing one: its own X lock
// and begin record.
void trans_start_writing(TransCtl *t) {
  t->no_write = 0;
  lock(trans_own_lock_id(t->tid), LOCK_X, -1);
  redo_reg_begin_trans(t);
}

void begin_trans(bool read_only) {
  while (!enable_trans.load(std::memory_order_relaxed)) usleep(1000);
  TransCtl *t = curr_trans_rec();
  if (t->active) {
    if (t->no_write && !read_only) trans_start_writing(t);
    return;
  }
  init_trans(t, read_only && t->iso_level < 3);
  if (t->iso_level == 0) t->read_only_level = 1;
  t->implicit = 1;
}

int commit_trans(TransCtl *t) {
  if (!t) t = curr_trans_rec();
  if (!t->active) {
    end_inactive(t);
    return 0;
  }
  // Ending rolled back (end_rolled_back) it keeps the clock no snapshot
  // reaches, which its end record and the commit-clock log then tell.
  const bool rolled = t->commit_clock == NEVER_COMMIT_CLOCK;
  // A rollback whose undo failed is finished first: nothing half undone
  // is ever committed.
  if (t->undo_failed) rollback_trans(t);
  if (wait_sync_finish(t)) zm_raise(ERROR, 1125);
  if (t->on_precommit) {
    // A refused check ends the transaction rolled back; the client gets
    // the check's error, never a success.
    try {
      do_all_on_precommit(t);
    } catch (ZMEx &) {
      rollback_trans(t);
      end_rolled_back(t);
      throw;
    }
  }
  Thd *thd = curr_thd;
  const bool strict = sess_strict_commit(thd);
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  // The prepare skips a dead participant: a change only it held would be
  // lost while the rest commits. Refused before the row counts are
  // applied, so the rollback leaves the stores as they were.
  if (!rolled && trans_lost_only_copy(t)) {
    rollback_trans(t);
    end_rolled_back(t);
    zm_raise(ERROR, 1125);
  }
  commit_row_deltas(t);
  sess_truncate_commit_tmps(thd);
  bool parts = trans_has_participants(t);
  if (parts) {
    send_rtrans_ctls(t, RT_PREPARE, strict);
    parts = trans_has_participants(t);
    if (parts) {
      trans_answer_wait(t, ANS_PARTICIPANTS);
      if (prepare_refused(t, !rolled)) zm_raise(ERROR, 1125);
      if (!rolled) maybe_halt_commit(1, t);
    }
  }
  // The log's commit makes the captured items visible to subscribers, so
  // it goes last before the decision: once it is answered nothing may
  // fail the commit and roll back. Until then the rollback discards them.
  if (trans_has_modi_stubs(t)) {
    send_modify_ctls(t, RT_COMMIT, 0);
    trans_answer_wait(t, ANS_MODIFY);
    bool lost = modi_refused(t);
    trans_free_modi_stubs(t);
    // The captured changes did not reach the log: the commit fails rather
    // than succeed without them.
    if (lost) zm_raise(ERROR, 1177, "modify log");
  }
  t->state.store(2, std::memory_order_release);
  if (!rolled) alloc_pesudo_clock(t->commit_clock, false);
  // No checkpoint passes the commit record until the undo head no longer
  // names the transaction (finish_trans below).
  std::optional<XlogCommitHold> hold;
  if (!t->no_write) hold.emplace();
  // Inside the hold: a checkpoint never passes what they log before the
  // commit ends.
  do_all_on_committing(t);
  // With participants the decision must be on disk before any of them
  // commits.
  if (!t->no_write) xlog_reg_trans_commit(t, strict || parts);
  do_all_on_committed(t);
  if (parts && !rolled) maybe_halt_commit(2, t);
  if (parts) {
    // Committed from here on: a kill or a participant's refusal while
    // waiting for the answers cannot undo it; the participants learn the
    // outcome from the root's redo.
    try {
      send_rtrans_ctls(t, RT_COMMIT, strict);
      trans_answer_wait(t, ANS_PARTICIPANTS);
    } catch (ZMEx &e) {
      reg_sys_trace("TRANS", "commit answer wait err_no:%d,err_level:%d,l_tid:%ld", e.no, e.level, (long)t->tid);
    }
    free_participants(t);
  }
  finish_trans(t);
  return 0;
}

int commit_proxy_trans(TransCtl *t, bool defer) {
  if (!t->active) {
    end_inactive(t);
    return 1;
  }
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  commit_row_deltas(t);
  if (!t->no_write && defer) {
    // The redo writer finishes the commit once the record is durable.
    // (Changes after the commit record are made by root transactions
    // only: nothing of the lists runs here.)
    bind_trans(sto_thd(curr_thd)->own_trans);
    xlog_reg_rtrans_commit(t, true);
    return 0;
  }
  do_all_on_committing(t);
  if (!t->no_write) xlog_reg_rtrans_commit(t, false);
  do_all_on_committed(t);
  finish_trans(t);
  return 1;
}

// Rolls back the thread's stack from its top down to `t`, popping the
// autonomous transactions above it, then ends `t`. A record popped here is
// back in the pool and is never touched again.
void abort_trans(TransCtl *t) {
  if (!t) t = curr_trans_rec();
  for (;;) {
    TransCtl *c = curr_trans_rec();
    rollback_trans(c);
    if (c == t || !pop_autonomous_trans()) break;
  }
  end_rolled_back(t);
}

void end_rolled_back(TransCtl *t) {
  // A reader's rollback undid nothing: it ends as it would have.
  if (!t->active || t->no_write) {
    commit_trans(t);
    return;
  }
  t->commit_clock = NEVER_COMMIT_CLOCK;
  try {
    commit_trans(t);
  } catch (ZMEx &) {
    // Still active: whatever it does next ends it as an ordinary commit.
    if (t->active) t->commit_clock = 0;
    throw;
  }
}
