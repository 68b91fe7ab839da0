/*
 * Runs an analysis in a separate transaction while the thread keeps its own record aside. The
 * constructor saves the thread's state, marks the held-resource list, binds the pooled record and
 * begins; the work then ends in commit or fail, and the destructor restores what was saved. The
 * flag ended_ tells the destructor whether a rollback is still due.
 */
#include "exec/statis/ana_trans.h"

#include <unistd.h>

#include "base/err.h"
#include "base/mutex.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "runtime/held_res.h"
#include "runtime/sys_state.h"
#include "runtime/thd_fault.h"
#include "runtime/thd_init.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"

namespace {

// Whether a thread other than `self` is bound to the record.
bool others_on(TransCtl *t, Thd *self) {
  // The list of bound threads is walked under the record's mutex, since other threads may bind or
  // leave meanwhile.
  MutexLock g(trans_op_mutex(t));
  for (Thd *x = t->thd_list; x; x = x->sto->tr_next)
    if (x != self) return true;
  return false;
}

}  // namespace

AnaTrans::AnaTrans()
    : thd_(curr_thd),
      own_(sto_thd(thd_)->own_trans),
      rec_(take_trans_ctl(my_node_id)),
      latch_depth_(thd_->latch_num),
      saved_db_(pub_load(thd_->db_id)),
      saved_client_cs_(thd_->client_cs),
      saved_db_cs_(thd_->db_cs) {
  if (!thd_->res_list.next) thd_res_init(thd_);
  add_held_res(thd_, &mark_);
  bind_trans(rec_);
  try {
    begin_trans(false);
  } catch (ZMEx &) {
    // The destructor does not run after a raising constructor, so binding, record and mark are
    // undone here before the error goes on.
    if (own_ && sto_thd(thd_)->curr_trans != own_) bind_trans(own_);
    give_trans_ctl(rec_);
    del_held_res(&mark_);
    throw;
  }
}

AnaTrans::~AnaTrans() {
  del_held_res(&mark_);
  if (!ended_) rollback_quietly();
  // Binding back comes before the record is returned, so a thread with its own record no longer
  // points at the returned one.
  if (own_ && sto_thd(thd_)->curr_trans != own_) bind_trans(own_);
  give_trans_ctl(rec_);
  pub_store(thd_->db_id, saved_db_);
  thd_->client_cs = saved_client_cs_;
  thd_->db_cs = saved_db_cs_;
}

void AnaTrans::use_db(int32_t db, const CharSet *cs) {
  pub_store(thd_->db_id, db);
  if (cs) thd_->client_cs = thd_->db_cs = cs;
}

void AnaTrans::commit() {
  commit_trans(rec_);
  // Set after the commit has returned; if it raises, fail or the destructor still finds a
  // transaction to end.
  ended_ = true;
  if (own_ && sto_thd(thd_)->curr_trans != own_) bind_trans(own_);
}

void AnaTrans::rollback_quietly() {
  try {
    if (rec_->active) abort_trans(rec_);
  } catch (ZMEx &) {
    inactive_trans(rec_);
    free_trans_locks(rec_);
    reset_trans_ctl(rec_);
  }
  ended_ = true;
}

void AnaTrans::fail(int level) {
  FreeRsTo(thd_, latch_depth_);
  // Newest first, down to the mark.
  for (HeldRes *head = &thd_->res_list; head->next != head && head->next != &mark_;) {
    HeldRes *res = head->next;
    // Unlinked before its release function is called, so the loop moves on by reading the list
    // head again and no entry is released twice.
    del_held_res(res);
    if (res->release) res->release(res);
  }
  try {
    do_all_on_cmd_err();
    if (level == ABORT) {
      // The killer rolls the transaction back; one it left active (no
      // killer bound any more) is rolled back here.
      while (others_on(rec_, thd_)) usleep(5000);
      if (rec_->active) abort_trans(rec_);
    } else {
      if (rec_->active) abort_trans(rec_);
      if (level == SYSEX) set_signal_handler();
    }
  } catch (ZMEx &) {
    inactive_trans(rec_);
    free_trans_locks(rec_);
    reset_trans_ctl(rec_);
  }
  // Set on both the normal and the caught path, so the destructor does not roll back a second
  // time.
  ended_ = true;
  if (own_ && sto_thd(thd_)->curr_trans != own_) bind_trans(own_);
}
