// The callback lists of a transaction: registering (on_trans_commit and
// the five others) and running them at the end of a command or of the
// transaction (do_all_on_cmd_ok, do_all_on_cmd_err, do_all_on_commit).
// Nodes come from the record's memory and live until it is reset; lists
// are pushed at the head, so they run newest first.
#include "base/err.h"
#include "runtime/log.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"

namespace {

void push_cb(TransCallback *TransCtl::*list, TransCbFn fn, void *data) {
  TransCtl *t = curr_trans_rec();
  TransCallback *cb = (TransCallback *)mc_alloc(&t->mem, sizeof(TransCallback));
  cb->fn = fn;
  cb->data = data;
  cb->next = t->*list;
  cb->sp_level = -1;
  t->*list = cb;
}

// Runs a list newest first; the list is detached first so that a callback
// that throws leaves no half-run list behind.
void run_list(TransCallback *&head, bool ok) {
  TransCallback *cb = head;
  head = nullptr;
  for (; cb; cb = cb->next)
    if (cb->fn) cb->fn(cb->data, ok);
}

void clear_cmd_lists(TransCtl *t) { t->on_cmd_ok = t->on_cmd_err = t->on_cmd_end = t->on_cmd_idx_delay = nullptr; }

}  // namespace

void on_trans_commit(TransCbFn fn, void *data) { push_cb(&TransCtl::on_commit, fn, data); }
void on_trans_abort(TransCbFn fn, void *data) { push_cb(&TransCtl::on_abort, fn, data); }
void on_trans_precommit(TransCbFn fn, void *data) { push_cb(&TransCtl::on_precommit, fn, data); }
void on_trans_committing(TransCbFn fn, void *data) { push_cb(&TransCtl::on_committing, fn, data); }
void on_trans_committed(TransCbFn fn, void *data) { push_cb(&TransCtl::on_committed, fn, data); }
void on_trans_settled(TransCbFn fn, void *data) { push_cb(&TransCtl::on_settled, fn, data); }
void on_trans_committing_sp(TransCbFn fn, void *data) {
  push_cb(&TransCtl::on_committing, fn, data);
  TransCtl *t = curr_trans_rec();
  t->on_committing->sp_level = t->sp_level;
}
void on_trans_committed_sp(TransCbFn fn, void *data) {
  push_cb(&TransCtl::on_committed, fn, data);
  TransCtl *t = curr_trans_rec();
  t->on_committed->sp_level = t->sp_level;
}

void drop_callbacks_from_level(TransCtl *t, int32_t level) {
  // Nodes stay in the record's memory until it is reset.
  for (TransCallback **list : {&t->on_commit, &t->on_committing, &t->on_committed}) {
    TransCallback **at = list;
    while (*at) {
      if ((*at)->sp_level >= level && (*at)->sp_level >= 0)
        *at = (*at)->next;
      else
        at = &(*at)->next;
    }
  }
}
void on_cmd_ok(TransCbFn fn, void *data) { push_cb(&TransCtl::on_cmd_ok, fn, data); }
void on_cmd_err(TransCbFn fn, void *data) { push_cb(&TransCtl::on_cmd_err, fn, data); }
void on_cmd_end(TransCbFn fn, void *data) { push_cb(&TransCtl::on_cmd_end, fn, data); }
void on_cmd_idx_delay(TransCbFn fn, void *data) { push_cb(&TransCtl::on_cmd_idx_delay, fn, data); }

void do_all_on_cmd_ok(TransCtl *t) {
  // A throwing callback leaves the lists not yet run: the command's
  // rollback that follows runs on_cmd_err and on_cmd_end with false.
  run_list(t->on_cmd_ok, true);
  run_list(t->on_cmd_end, true);
  // Delayed index work moves to the commit, keeping newest first: the list
  // is reversed onto on_commit the way on_trans_commit would have pushed it.
  TransCallback *cb = t->on_cmd_idx_delay;
  TransCallback *rev = nullptr;
  while (cb) {
    TransCallback *n = cb->next;
    cb->next = rev;
    rev = cb;
    cb = n;
  }
  while (rev) {
    TransCallback *n = rev->next;
    rev->next = t->on_commit;
    // A rollback to a savepoint made before this command brings the rows
    // back, and their index entries must stay.
    rev->sp_level = t->sp_level;
    t->on_commit = rev;
    rev = n;
  }
  clear_cmd_lists(t);
}

void do_all_on_cmd_err() {
  TransCtl *t = curr_trans_rec();
  if (!t) return;
  try {
    run_list(t->on_cmd_err, false);
    run_list(t->on_cmd_end, false);
  } catch (...) {
    clear_cmd_lists(t);
    throw;
  }
  clear_cmd_lists(t);
}

void do_all_on_precommit(TransCtl *t) { run_list(t->on_precommit, true); }

void do_all_on_commit(TransCtl *t) {
  TransCallback *cb = t->on_commit;
  t->on_commit = nullptr;
  bool traced4 = false;
  for (; cb; cb = cb->next) {
    if (!cb->fn) continue;
    try {
      cb->fn(cb->data, true);
    } catch (ZMEx &e) {
      // A level-4 failure stops the delayed index deletions; only the first
      // of a commit is traced. The commit itself goes on.
      if (e.level == ABORT) {
        t->skip_idx_delay = 1;
        if (traced4) continue;
        traced4 = true;
      }
      reg_sys_trace("TRANS_COMMIT", "on_commit err_no:%d,err_level:%d,r_nid:%d,r_tid:%ld,l_tid:%ld", e.no, e.level,
                    (int)t->root_node, (long)t->root_tid, (long)t->tid);
    }
  }
  t->on_commit = t->on_abort = nullptr;
  t->skip_idx_delay = 0;
  t->idx_delay_done = 0;
}

namespace {

void run_commit_list(TransCtl *t, TransCallback *TransCtl::*list, const char *name) {
  TransCallback *cb = t->*list;
  t->*list = nullptr;
  for (; cb; cb = cb->next) {
    if (!cb->fn) continue;
    try {
      cb->fn(cb->data, true);
    } catch (ZMEx &e) {
      reg_sys_trace("TRANS_COMMIT", "%s err_no:%d,err_level:%d,l_tid:%ld", name, e.no, e.level, (long)t->tid);
    }
  }
}

}  // namespace

void do_all_on_committing(TransCtl *t) { run_commit_list(t, &TransCtl::on_committing, "on_committing"); }

void do_all_on_committed(TransCtl *t) { run_commit_list(t, &TransCtl::on_committed, "on_committed"); }

void do_all_on_settled(TransCtl *t) {
  // Pushed newest first; told in the order they were made.
  TransCallback *rev = nullptr;
  for (TransCallback *cb = t->on_settled, *n; cb; cb = n) {
    n = cb->next;
    cb->next = rev;
    rev = cb;
  }
  t->on_settled = rev;
  run_commit_list(t, &TransCtl::on_settled, "on_settled");
}
