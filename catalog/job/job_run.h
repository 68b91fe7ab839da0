// Running a job once: job_handler (the scheduler's runs, on a task worker
// or the scheduler thread) and run_job (the job built-ins' run now).
//
//   job_handler(job)
//     system job: handler(arg)
//     catalog job: row read (gone: the job retires), internal session
//       as the row's USER_ID in DB_ID, STATE "RUNNING" + LAST_RUN_T
//       committed; the action in a second transaction; STATE "IDLE"
//       in a third; errors traced under "JOB_ERR", never raised
//
// The session, the SQL runner and the procedural language live above the
// catalog: they are reached through JobRunIf.
#pragma once

#include <atomic>
#include <cstdint>

struct ZMJob;

// Filled by: pl/job/job_actions.cpp `install_job_actions`.
struct JobRunIf {
  // An internal session acting as `user` in database `db`, made the
  // thread's session and bound as its transaction record; null when the
  // database or the user is gone (the job then retires).
  void *(*open_session)(int db, int32_t user);
  // The thread's session and record back; the internal one freed.
  void (*close_session)(void *sess);
  // SQL text in the current session; a failure raises.
  void (*run_command)(const char *sql);
  // A procedural block (a single anonymous block or a statement list);
  // 597 when it does not compile.
  void (*run_block)(const char *text);
  // Compiles a block without running it (597).
  void (*check_block)(const char *text);
  // The procedure `name` of db called with the packed arguments: 0 when
  // it cannot be opened, -1 when an argument has no value and no default
  // (nothing run), 1 when it ran. `user` must hold EXECUTE on it (168).
  int (*run_proc)(int db, int32_t user, const char *name, const uint8_t *params, int len);
};
void set_job_run_if(const JobRunIf &f);
JobRunIf job_run_if_now();

// Runs in progress (a restore waits for 0).
extern std::atomic<int64_t> job_task_num;

void job_handler(ZMJob *job);
// The task type 9 handler.
void install_job_task();
// Runs job `name` of db at once: in the caller's session (an autonomous
// transaction; errors raised) or as a background task (returns at once).
void run_job(int db, const char *name, bool in_session);
