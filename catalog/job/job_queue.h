// The job scheduler's queue on this node: the jobs this node starts,
// sorted by next run, and the jobs that left it while their last run was
// still going (job_queue.cpp); the thread that starts them
// (job_sched.cpp); the run itself (job_run.h).
//
// System jobs are added at start-up with a handler and no catalog row;
// catalog jobs (SYS_JOBS rows, job_cata.h) run through job_handler and
// are queued only on their database's scheduling master (job_master_nid).
//
// Locking: `job_op_lock` guards both lists, every job's links and the
// fields the queue operations set (begin_t, end_t, next_run, auto_drop,
// schedule). The scheduler thread takes it to choose and unlink; a popped
// job's fields are then its own until it is inserted again. `state` is
// set by the scheduler before a run and cleared by the run on another
// thread: an atomic (release by the run, acquire by the scheduler), since
// a finished run lets the scheduler release the record.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "catalog/job/job_rule.h"

struct ZMJob {
  ZMJob *prev, *next;
  int32_t db_id;    // 0 for a system job
  int32_t job_id;   // SYS_JOBS JOB_ID; 0 for a system job
  JobSchedule schedule;  // lists in cata_mem
  int64_t begin_t, end_t, next_run;  // seconds; end_t <= 0: no end
  void (*handler)(void *arg);        // system jobs only
  uint8_t arg[64];
  std::atomic<int32_t> state;        // 1 from dispatch to the end of the run
  uint8_t master_only;               // runs only while this node is an acting master
  uint8_t as_task;                   // runs on a task worker (type 9)
  uint8_t auto_drop;                 // its row is deleted when it ends
  uint8_t free_after_run;            // one-off record: the run frees it
};

extern Mutex job_op_lock;
// Both circular, with a sentinel: sorted by next_run / in arrival order.
extern ZMJob job_sched_queue GUARDED_BY(job_op_lock);
extern ZMJob dead_job_queue GUARDED_BY(job_op_lock);
extern std::atomic<uint8_t> kill_job_scheduler;
extern std::atomic<uint8_t> job_scheduler_running;

// Once at start-up, before any job is added.
void init_job_scheduler() EXCLUDES(job_op_lock);

// The scheduling master of database db, and whether this node is an
// acting master (a single node always is).
int job_master_nid(int db);
bool job_node_is_acting_master();

// Builds and queues a job; begin and end are DATETIME values (end -1:
// none). A repeat text that does not parse raises and queues nothing. A
// FREQ=ONCE job comes due once, at its begin time.
void sched_queue_add_job(int db, int job_id, void (*handler)(void *), const void *arg, int64_t begin, int64_t end,
                         const char *repeat, bool master_only, bool as_task, bool auto_drop) EXCLUDES(job_op_lock);
// Inserts by next_run after the jobs with the same time; wakes the
// scheduler when the job became the first.
void insert_job_to_queue(ZMJob *job) EXCLUDES(job_op_lock);
void sched_queue_remove_job(int db, int job_id) EXCLUDES(job_op_lock);
void sched_queue_set_job_begin_t(int db, int job_id, int64_t begin) EXCLUDES(job_op_lock);
void sched_queue_set_job_end_t(int db, int job_id, int64_t end) EXCLUDES(job_op_lock);
void sched_queue_set_job_auto_drop(int db, int job_id, bool flag) EXCLUDES(job_op_lock);
// The old rule stays when the text does not parse (nothing is raised);
// the coming run stays where it was.
void sched_queue_set_job_sched_str(int db, int job_id, const char *text) EXCLUDES(job_op_lock);
void unreg_db_jobs(int db) EXCLUDES(job_op_lock);
void unload_jobs(int db) EXCLUDES(job_op_lock);
// Frees the schedule's lists and the record.
void release_job(ZMJob *job);
bool sched_queue_has_job(int db, int job_id) EXCLUDES(job_op_lock);
// Queued jobs (tests and the benchmark).
int job_queue_len() EXCLUDES(job_op_lock);

// The scheduler thread (thread kind 0x0a) and its stop: at most about
// 10 s (1,000 polls of 10 ms) even when the thread does not answer.
void job_sched_daem();
void stop_job_schedule();
// Wakes the scheduler.
void post_job_sema();
// Waits for a post or the deadline (milliseconds).
void wait_job_sema(int64_t ms);
