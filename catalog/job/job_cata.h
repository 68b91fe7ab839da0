// The SYS_JOBS rows: create, drop, enable, change attributes and
// arguments, load at start-up; each change of an enabled job is mirrored
// in the queue of its database's scheduling master (job_queue.h).
//
// All raise at level 3. "Owner or administrator": the session's user is
// the row's USER_ID or user 1, else 168. They act on the calling
// session's database and user (the thread's identity); create_job runs
// in a transaction of its own, the others in the caller's.
#pragma once

#include <cstdint>

#include "types/zm_var.h"

int create_job(const char *name, const char *type, const char *action, int argc, int64_t begin, int64_t end,
               const char *repeat, bool enable, bool auto_drop, const char *comments);
void drop_job(int db, const char *name);
// Without checks: the row of an ended auto-drop job.
void cata_del_job(int db, int job_id);
void set_job_enable(int db, const char *name, bool enable);
void set_job_attr(int db, const char *name, const char *attr, int type_id, ZMVar *value);
void set_job_param_by_ord(int db, const char *name, int pos, int type_id, ZMVar *value);
void set_job_param_by_name(int db, const char *name, const char *param, int type_id, ZMVar *value);
// STATE "IDLE" and LAST_RUN_T = time (DATETIME) on the row.
void cata_set_job_idle(int db, int job_id, int64_t time);
int64_t get_job_next_schd_time(const char *name, int64_t from);
// Queues the enabled jobs this node schedules and does not queue yet: at
// start-up on a master, and when this node has become an acting master.
void load_jobs();
// Whether load_jobs has run to its end on this node.
bool jobs_loaded();
void on_job_created(int db, int job_id);

// What the procedural layer tells of a job's procedure.
struct JobProcParam {
  char name[130];
  int32_t type;   // type id
  int32_t word;   // precision word
};
// Filled by: pl/job/job_actions.cpp `install_job_actions`.
struct JobProcIf {
  // Parameters of procedure `name` of db as `user` sees it (schema 0:
  // none): their number, -1 when it cannot be opened, -2 when `user` may
  // not execute it.
  int (*proc_params)(int db, int32_t user, const char *name, JobProcParam *out, int max);
  // The running trigger depth of the thread.
  int (*trig_depth)();
};
void set_job_proc_if(const JobProcIf &f);
