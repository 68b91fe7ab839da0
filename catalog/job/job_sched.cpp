// The scheduler thread (job_queue.h): waits for the first job's next run,
// starts it (here or as task type 9), re-queues it or lets it retire, and
// releases the jobs whose last run has ended.
#include <unistd.h>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/job/job_cata.h"
#include "catalog/job/job_queue.h"
#include "catalog/job/job_run.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "runtime/thd_mgr.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int64_t kIdleWaitMs = 10000;

void wait_running() {
  while (sys_state.load() != 1) usleep(1000);
}

// The catalog row of a job that ended; `dead` tells which queue it left.
void delete_row(const ZMJob *j, bool dead) {
  try {
    begin_trans(false);
    cata_del_job(j->db_id, j->job_id);
    commit_trans();
  } catch (ZMEx &e) {
    reg_sys_trace("JOB_ERR", dead ? "JOB(ID=%d)死亡作业清除错误2,errno=%d" : "JOB(ID=%d)死亡作业清除错误1,errno=%d",
                  j->job_id, e.no);
    clear_error();
    try {
      rollback_trans();
      commit_trans();
    } catch (ZMEx &) {
      clear_error();
    }
  }
}

// A standby master that has become the acting one (its partner died)
// queues the jobs of its databases once the death's recovery is over:
// nothing else would, as start-up loaded them on the dead partner only.
bool take_over_jobs() {
  if (jobs_loaded() || !job_node_is_acting_master() || deading_num.load() != 0) return false;
  try {
    begin_trans(false);
    load_jobs();
    commit_trans();
  } catch (ZMEx &e) {
    // Tried again on the next round.
    reg_sys_trace("JOB_ERR", "load jobs after master switch failed,errno=%d", e.no);
    clear_error();
    try {
      rollback_trans();
      commit_trans();
    } catch (ZMEx &) {
      clear_error();
    }
  }
  return true;
}

// A master that may take over looks each second.
bool may_take_over() {
  if (jobs_loaded() || max_node_num <= 1) return false;
  const CluNode *me = clu_node(my_node_id);
  return me && (me->flags.load() & NODE_MASTER);
}

void start_run(ZMJob *j) {
  if (j->as_task)
    add_task(TASK_JOB, j, 2, 0);
  else
    job_handler(j);
}

void handle_due(ZMJob *j) {
  if (j->state.load(std::memory_order_acquire) == 1) {
    // Its previous run still goes: this one is skipped.
    j->next_run = compute_next_runtime(j->next_run, &j->schedule);
    insert_job_to_queue(j);
    return;
  }
  if (j->end_t > 0 && j->end_t < j->next_run) {
    if (j->auto_drop && j->job_id) delete_row(j, false);
    release_job(j);
    return;
  }
  j->next_run = j->schedule.freq == JF_ONCE ? JOB_NEVER : compute_next_runtime(j->next_run, &j->schedule);
  bool may_run = !j->master_only || job_node_is_acting_master();
  if (may_run) j->state.store(1, std::memory_order_release);
  bool more = j->next_run != JOB_NEVER && (j->end_t <= 0 || j->next_run <= j->end_t);
  if (more) {
    if (may_run) start_run(j);
    insert_job_to_queue(j);
    return;
  }
  // Its last run.
  if (!may_run) {
    if (j->auto_drop && j->job_id) delete_row(j, false);
    release_job(j);
    return;
  }
  if (j->as_task) {
    {
      MutexLock l(job_op_lock);
      j->next = &dead_job_queue;
      j->prev = dead_job_queue.prev;
      dead_job_queue.prev->next = j;
      dead_job_queue.prev = j;
    }
    start_run(j);
    return;
  }
  start_run(j);
  release_job(j);
}

}  // namespace

void job_sched_daem() {
  Thd *thd = curr_thd;
  wait_running();
  job_scheduler_running.store(1);
  thd->busy = 0;
  for (;;) {
    if (kill_job_scheduler.load()) {
      job_scheduler_running.store(0);
      for (;;) sleep(1);
    }
    wait_running();
    if (take_over_jobs()) {
      thd->own_mem.reset(&thd->own_mem);
      thd->curr_mem = &thd->own_mem;
    }
    // Due times are whole seconds: the wait runs to the start of the due
    // second, not a whole number of seconds from an instant inside one.
    const int64_t now_us = sys_time_us.load(std::memory_order_relaxed);
    const int64_t now = now_us / 1000000;
    ZMJob *due = nullptr, *dead = nullptr;
    int64_t wait_ms = kIdleWaitMs;
    {
      MutexLock l(job_op_lock);
      ZMJob *first = job_sched_queue.next;
      if (first != &job_sched_queue && now >= first->next_run) {
        due = first;
        first->prev->next = first->next;
        first->next->prev = first->prev;
        first->prev = first->next = nullptr;
      } else if (dead_job_queue.next != &dead_job_queue &&
                 dead_job_queue.next->state.load(std::memory_order_acquire) != 1) {
        dead = dead_job_queue.next;
        dead->prev->next = dead->next;
        dead->next->prev = dead->prev;
        dead->prev = dead->next = nullptr;
      } else {
        if (first != &job_sched_queue && first->next_run != JOB_NEVER)
          wait_ms = (first->next_run * 1000000 - now_us + 999) / 1000;
        // A dead job's run is polled each second until it ends.
        if (dead_job_queue.next != &dead_job_queue && wait_ms > 1000) wait_ms = 1000;
      }
    }
    if (!due && !dead) {
      if (wait_ms < 0 || wait_ms > kIdleWaitMs) wait_ms = kIdleWaitMs;
      if (wait_ms > 1000 && may_take_over()) wait_ms = 1000;
      wait_job_sema(wait_ms);
      continue;
    }
    thd->busy = 1;
    try {
      if (dead) {
        if (dead->auto_drop && dead->job_id) delete_row(dead, true);
        release_job(dead);
      } else {
        handle_due(due);
      }
    } catch (ZMEx &) {
      clear_error();
    }
    thd->own_mem.reset(&thd->own_mem);
    thd->curr_mem = &thd->own_mem;
    thd->busy = 0;
  }
}

void stop_job_schedule() {
  kill_job_scheduler.store(1);
  post_job_sema();
  for (int i = 0; i < 1000 && job_scheduler_running.load(); ++i) {
    post_job_sema();
    usleep(10000);
  }
}
