// Running a job once (job_run.h).
#include "catalog/job/job_run.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/job/job_cata.h"
#include "catalog/job/job_queue.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/systab/sys_defs.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"

// Executes a job's stored action, for the scheduler and task workers through job_handler, or on
// request through run_job. A catalog run copies the row, commits the running mark, runs the action
// as the row's owner and then marks the row idle, each step in its own transaction. run_job either
// runs the action in the caller's session or queues a temporary ZMJob that comes back through
// job_handler. Both routes meet in run_action, which reaches the upper layers through function
// pointers, so set_job_run_if has to fill these before a catalog job runs.
std::atomic<int64_t> job_task_num{0};

namespace {

constexpr int E_NO_JOB = 1106, E_ARGS_MISSING = 1107, E_GONE = 1;

std::atomic<void *(*)(int, int32_t)> open_session_fn{nullptr};
std::atomic<void (*)(void *)> close_session_fn{nullptr};
std::atomic<void (*)(const char *)> run_command_fn{nullptr};
std::atomic<void (*)(const char *)> run_block_fn{nullptr};
std::atomic<void (*)(const char *)> check_block_fn{nullptr};
std::atomic<int (*)(int, int32_t, const char *, const uint8_t *, int)> run_proc_fn{nullptr};

// Raises ERR_NO_SUPPORT for an entry not yet installed, so callers can call the result without a
// null test.
template <class F>
F need(const std::atomic<F> &a) {
  F f = a.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  return f;
}

// What a run reads of the row.
struct JobRow {
  int32_t db = 0, user = 0;
  std::string type, action;
  std::string param;  // packed JOB_PARAM bytes
  int argc = 0;
};

std::unique_ptr<CScan> row_by_id(int db, int job_id, bool modify) {
  ZMVar k = int_key(job_id);
  return std::unique_ptr<CScan>(new CScan(db, open_sys_table(SYSTAB_JOBS), "JOB_ID", &k, modify));
}

void read_row(CScan *cs, JobRow &r) {
  r.db = get_field_i4(cs, "DB_ID");
  r.user = get_field_i4(cs, "USER_ID");
  char *t = get_field_str(cs, "JOB_TYPE");
  r.type = t ? t : "";
  char *a = get_field_clob(cs, "JOB_ACTION");
  r.action = a ? a : "";
  r.argc = get_field_i4(cs, "JOB_PARAM_NUM");
  // The packed bytes are taken by field length, since binary data may contain zeros; a null column
  // leaves param empty.
  if (r.argc > 0 && !cata_test_null(cs, "JOB_PARAM"))
    r.param.assign((const char *)get_field_bin(cs, "JOB_PARAM"), (size_t)get_field_len(cs, "JOB_PARAM"));
}

struct SavedErr {
  int32_t level, no, code;
  char msg[ERR_MSG_LEN + 1];
};

bool is_type(const std::string &t, const char *want) { return astricmp(t.c_str(), want) == 0; }

// The action of a row in the current session and transaction.
void run_action(const JobRow &r, int job_id, int32_t user, bool in_session) {
  // A result of 0 or below means that the procedure did not run. A background run has no caller to
  // tell, so it traces this and still ends normally, while a missing argument in the caller's
  // session raises.
  if (is_type(r.type, "STORED_PROCEDURE")) {
    int rc = need(run_proc_fn)(r.db, user, r.action.c_str(), (const uint8_t *)r.param.data(), (int)r.param.size());
    if (rc == 0 && !in_session) reg_sys_trace("JOB_ERR", "Procedure(%s)打开失败", r.action.c_str());
    if (rc < 0) {
      if (in_session) zm_raise(ERROR, E_ARGS_MISSING);
      reg_sys_trace("JOB_ERR", "JOB(ID=%d)参数缺失", job_id);
    }
  } else if (is_type(r.type, "PLSQL_BLOCK")) {
    need(run_block_fn)(r.action.c_str());
  } else if (is_type(r.type, "PLSQL_COMMAND")) {
    need(run_command_fn)(r.action.c_str());
  }
}


// The scan must be open for modification and stand on the job's row.
void set_running(CScan *cs, int64_t start) {
  Table *tab = cs->table();
  CataRec cr(tab);
  set_field_str(&cr.rec, tab, "STATE", "RUNNING");
  set_field_i8(&cr.rec, tab, "LAST_RUN_T", start);
  cs->update(&cr.rec);
}

// Called where an error has already been handled, so a failure of the cleanup itself is cleared
// and does not escape.
void clean_trans() {
  try {
    rollback_trans();
    commit_trans();
  } catch (ZMEx &) {
    clear_error();
  }
}

void run_catalog_job(ZMJob *job) {
  JobRow r;
  int64_t start = 0;
  bool found = false;
  void *sess = nullptr;
  try {
    // The row is read in the thread's own record; the run then works in
    // the session's, as the job's owner.
    begin_trans(true);
    {
      auto cs = row_by_id(job->db_id, job->job_id, false);
      found = cs->begin() && cs->next();
      if (found) read_row(cs.get(), r);
    }
    commit_trans();
    if (!found) {
      // Dropped: the job retires the next time it comes due.
      MutexLock l(job_op_lock);
      // handle_due releases a job whose end_t is before next_run: with next_run 500, end_t becomes
      // 499 and the job goes when 500 comes due. An end_t already at or before next_run is kept.
      if (job->end_t <= 0 || job->end_t > job->next_run) job->end_t = job->next_run - 1;
      return;
    }
    sess = need(open_session_fn)(r.db, r.user);
    if (!sess) {
      {
        MutexLock l(job_op_lock);
        job->end_t = job->next_run;
      }
      // Caught below and traced; start is still 0, so the row is not marked idle.
      zm_raise(ERROR, E_GONE);
    }
    // A nonzero start also records that the run got as far as marking the row, which decides
    // whether the idle update follows.
    start = sys_time_us.load(std::memory_order_relaxed);
    begin_trans(false);
    {
      auto cs = row_by_id(job->db_id, job->job_id, true);
      if (cs->begin() && cs->next()) set_running(cs.get(), start);
    }
    // Committed before the action, so other sessions can see the running state and a rollback of
    // the action does not undo it.
    commit_trans();
    begin_trans(false);
    run_action(r, job->job_id, r.user, false);
    commit_trans();
  } catch (ZMEx &e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行失败,errno=%d", job->job_id, e.no);
    clear_error();
    clean_trans();
  }
  // The session is closed after a failed action too, and before the idle update, which is written
  // under the thread's own identity.
  if (sess) need(close_session_fn)(sess);
  if (!found || !start) return;
  try {
    begin_trans(false);
    cata_set_job_idle(job->db_id, job->job_id, start);
  } catch (ZMEx &e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表中状态失败,errno=%d", job->job_id, e.no);
    clear_error();
  }
  // Tried even when the update above failed, so the transaction opened for it does not stay open
  // on this thread.
  try {
    commit_trans();
  } catch (ZMEx &e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)执行成功后更新系统表后提交失败,errno=%d", job->job_id, e.no);
    clear_error();
    clean_trans();
  }
}

void job_task(void *data) { job_handler((ZMJob *)data); }

}  // namespace

void set_job_run_if(const JobRunIf &f) {
  // Null entries are skipped, so a partly filled table keeps what was installed before. The
  // release stores pair with the acquire loads in need.
  if (f.open_session) open_session_fn.store(f.open_session, std::memory_order_release);
  if (f.close_session) close_session_fn.store(f.close_session, std::memory_order_release);
  if (f.run_command) run_command_fn.store(f.run_command, std::memory_order_release);
  if (f.run_block) run_block_fn.store(f.run_block, std::memory_order_release);
  if (f.check_block) check_block_fn.store(f.check_block, std::memory_order_release);
  if (f.run_proc) run_proc_fn.store(f.run_proc, std::memory_order_release);
}

JobRunIf job_run_if_now() {
  JobRunIf f{};
  f.open_session = open_session_fn.load(std::memory_order_acquire);
  f.close_session = close_session_fn.load(std::memory_order_acquire);
  f.run_command = run_command_fn.load(std::memory_order_acquire);
  f.run_block = run_block_fn.load(std::memory_order_acquire);
  f.check_block = check_block_fn.load(std::memory_order_acquire);
  f.run_proc = run_proc_fn.load(std::memory_order_acquire);
  return f;
}

void job_handler(ZMJob *job) {
  // Read before the run, because once state is 0 the scheduler may release a job from its dead
  // queue, and the job must not be touched after that.
  bool free_after = job->free_after_run;
  if (sys_state.load() != 1) {
    // State is cleared even though nothing ran; otherwise handle_due would take the job as still
    // running and keep skipping it.
    job->state.store(0, std::memory_order_release);
    if (free_after) release_job(job);
    return;
  }
  job_task_num.fetch_add(1);
  if (job->handler) {
    try {
      job->handler(job->arg);
    } catch (ZMEx &e) {
      clear_error();
    }
  } else {
    // The catalog row is read and written by the node's own identity; the
    // action runs in the job's own session as its owner.
    run_catalog_job(job);
  }
  job_task_num.fetch_sub(1);
  // The release store pairs with the scheduler's acquire loads of state. For a job the scheduler
  // owns, this is the last access here.
  job->state.store(0, std::memory_order_release);
  if (free_after) release_job(job);
}

void install_job_task() { set_task_handler(TASK_JOB, job_task); }

void run_job(int db, const char *name, bool in_session) {
  ZMVar k = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_JOBS), "JOB_NAME", &k, false));
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, E_NO_JOB, name);
  int32_t u = curr_thd->user_id;
  // User id 1 may run any job; others only those whose USER_ID is their own.
  if (u != 1 && u != get_field_i4(cs.get(), "USER_ID")) zm_raise(ERROR, ERR_NO_AUTH);
  if (!in_session) {
    auto *j = new (mc_alloc0(task_mem, sizeof(ZMJob))) ZMJob();
    j->db_id = db;
    j->job_id = get_field_i4(cs.get(), "JOB_ID");
    // This job is in no scheduler queue, so job_handler has to release it. With no handler set, it
    // takes the catalog path and reads the row again by id.
    j->free_after_run = 1;
    j->next_run = JOB_NEVER;
    add_task(TASK_JOB, j, 2, 0);
    return;
  }
  JobRow r;
  read_row(cs.get(), r);
  // The row has been copied, so the scan is closed before the autonomous transaction starts.
  cs.reset();
  begin_autonomous_trans();
  // The caller's last error (a warning, or an error its handler took)
  // survives a successful run.
  Thd *t = curr_thd;
  SavedErr saved{t->err_level, t->err_no, t->err_code, {}};
  memcpy(saved.msg, t->err_msg, sizeof saved.msg);
  if (t->err_level > 1) clear_error();
  try {
    // The action runs as the caller u, not the row's owner: user 1 running a job of user 7 passes
    // 1 to run_proc, whereas a background run passes 7.
    run_action(r, 0, u, true);
  } catch (ZMEx &) {
    try {
      rollback_trans();
      pop_autonomous_trans();
    } catch (ZMEx &) {
    }
    // Rethrows the action's own error even if the cleanup raised another; the saved error is not
    // restored on this path.
    throw;
  }
  pop_autonomous_trans();
  t->err_level = saved.level;
  t->err_no = saved.no;
  t->err_code = saved.code;
  memcpy(t->err_msg, saved.msg, sizeof saved.msg);
}
