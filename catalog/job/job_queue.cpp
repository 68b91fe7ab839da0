// The scheduler queue operations (job_queue.h).
#include "catalog/job/job_queue.h"

#include <semaphore.h>

#include <cstring>
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"

Mutex job_op_lock;
ZMJob job_sched_queue;
ZMJob dead_job_queue;

namespace {

// Both lists empty from the start, so that a process without a scheduler
// (a tool, a unit test) may still ask them; before any thread runs.
struct EmptyQueues {
  EmptyQueues() NO_THREAD_SAFETY_ANALYSIS {
    job_sched_queue.prev = job_sched_queue.next = &job_sched_queue;
    dead_job_queue.prev = dead_job_queue.next = &dead_job_queue;
  }
} empty_queues;

}  // namespace
std::atomic<uint8_t> kill_job_scheduler{0};
std::atomic<uint8_t> job_scheduler_running{0};

namespace {

// Posts are counted, so one made while the scheduler is busy makes its next wait return at once.
sem_t job_sema;

// Given a list's sentinel as `at`, this appends at the tail.
void link_before(ZMJob *at, ZMJob *j) {
  j->next = at;
  j->prev = at->prev;
  at->prev->next = j;
  at->prev = j;
}

// Clears the job's own links, so a loop that unlinks must read `next` beforehand.
void unlink(ZMJob *j) {
  j->prev->next = j->next;
  j->next->prev = j->prev;
  j->prev = j->next = nullptr;
}

// Sees queued jobs only: one that is popped or on the dead list is not found. The result is good
// only while the lock is held.
ZMJob *find_job(int db, int job_id) REQUIRES(job_op_lock) {
  for (ZMJob *j = job_sched_queue.next; j != &job_sched_queue; j = j->next)
    if (j->db_id == db && j->job_id == job_id) return j;
  return nullptr;
}

// Off the queue: a running job waits on the dead list for its run's end.
void retire(ZMJob *j) REQUIRES(job_op_lock) {
  // The job may be freed here, so callers must not touch it afterwards. The acquire load pairs
  // with the run's release, so a state other than 1 means the run's last writes are visible before
  // the record goes.
  unlink(j);
  if (j->state.load(std::memory_order_acquire) == 1)
    link_before(&dead_job_queue, j);
  else
    release_job(j);
}

int64_t first_run(const ZMJob *j) {
  // A ONCE rule never comes due by itself: it runs once at its begin time.
  if (j->schedule.freq == JF_ONCE) return j->begin_t;
  return compute_next_runtime(j->begin_t, &j->schedule);
}

}  // namespace

void init_job_scheduler() {
  sem_init(&job_sema, 0, 0);
  MutexLock l(job_op_lock);
  job_sched_queue.prev = job_sched_queue.next = &job_sched_queue;
  dead_job_queue.prev = dead_job_queue.next = &dead_job_queue;
  kill_job_scheduler.store(0);
  job_scheduler_running.store(0);
}

// Databases are spread over the master groups by id: with 4 groups, database 4 falls to group 3
// and database 5 to group 0 again.
int job_master_nid(int db) {
  if (max_node_num <= 1 || master_grp_num <= 0) return my_node_id;
  return clu_acting_master((db - 1) % master_grp_num);
}

bool job_node_is_acting_master() {
  if (max_node_num <= 1) return true;
  // The node table's entry, not the start-up copy: a standby master loses
  // its standby mark there when its partner dies.
  const CluNode *me = clu_node(my_node_id);
  const uint32_t f = me ? me->flags.load() : my_node_flags;
  return (f & NODE_MASTER) && !(f & NODE_STANDBY);
}

void post_job_sema() { sem_post(&job_sema); }

void wait_job_sema(int64_t ms) {
  // sem_timedwait takes an absolute realtime deadline, so a wait restarted after a signal does not
  // grow longer. Waiting 1500 ms from 0.7 s past a second gives 1,200,000,000 ns, which is carried
  // to 2 s and 200,000,000 ns.
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += (ms % 1000) * 1000000;
  if (ts.tv_nsec >= 1000000000) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000;
  }
  while (sem_timedwait(&job_sema, &ts) != 0 && errno == EINTR) {
  }
}

void release_job(ZMJob *job) {
  // The lists go first because their pointers live in the record. The explicit destructor call
  // matches the placement new in sched_queue_add_job.
  free_job_sched(&job->schedule);
  job->~ZMJob();
  mc_free(mc_owner(job), job);
}

void sched_queue_add_job(int db, int job_id, void (*handler)(void *), const void *arg, int64_t begin, int64_t end,
                         const char *repeat, bool master_only, bool as_task, bool auto_drop) {
  // Starting zeroed leaves unread lists null, so a rule that fails halfway can still be released.
  auto *j = new (mc_alloc0(cata_mem, sizeof(ZMJob))) ZMJob();
  try {
    parse_job_sched_str(cata_mem, repeat, &j->schedule);
  } catch (ZMEx &) {
    release_job(j);
    throw;
  }
  j->db_id = db;
  j->job_id = job_id;
  j->handler = handler;
  // Copies all 64 bytes whatever the handler uses, so `arg` must point to at least that many.
  if (arg) memcpy(j->arg, arg, sizeof j->arg);
  // Microseconds become seconds. An end of -1 divides to 0, which still means no end.
  j->begin_t = begin / 1000000;
  j->end_t = end / 1000000;
  j->master_only = master_only;
  j->as_task = as_task;
  j->auto_drop = auto_drop;
  j->next_run = first_run(j);
  insert_job_to_queue(j);
}

void insert_job_to_queue(ZMJob *job) {
  // Whether the job became first is settled under the lock; the post follows after it is released.
  // Only a new head matters to a sleeping scheduler, whose wait may be set for a later job. With
  // times 10, 20, 20, 30 queued, another 20 goes just before 30 and wakes nobody.
  bool first;
  {
    MutexLock l(job_op_lock);
    ZMJob *at = job_sched_queue.next;
    while (at != &job_sched_queue && at->next_run <= job->next_run) at = at->next;
    link_before(at, job);
    first = job_sched_queue.next == job;
  }
  if (first) post_job_sema();
}

void sched_queue_remove_job(int db, int job_id) {
  MutexLock l(job_op_lock);
  if (ZMJob *j = find_job(db, job_id)) retire(j);
}

void sched_queue_set_job_begin_t(int db, int job_id, int64_t begin) {
  ZMJob *j;
  {
    MutexLock l(job_op_lock);
    j = find_job(db, job_id);
    if (!j) return;
    // Once unlinked the job is on no list, so its fields can be changed without the lock, which
    // insert_job_to_queue must take itself. Reinserting keeps the queue sorted under the new time.
    unlink(j);
  }
  j->begin_t = begin / 1000000;
  j->next_run = first_run(j);
  insert_job_to_queue(j);
}

void sched_queue_set_job_end_t(int db, int job_id, int64_t end) {
  MutexLock l(job_op_lock);
  ZMJob *j = find_job(db, job_id);
  if (!j) return;
  j->end_t = end / 1000000;
  if (sys_time.load(std::memory_order_relaxed) >= j->end_t) retire(j);
}

void sched_queue_set_job_auto_drop(int db, int job_id, bool flag) {
  MutexLock l(job_op_lock);
  if (ZMJob *j = find_job(db, job_id)) j->auto_drop = flag;
}

void sched_queue_set_job_sched_str(int db, int job_id, const char *text) {
  MutexLock l(job_op_lock);
  ZMJob *j = find_job(db, job_id);
  if (!j) return;
  // Parsed into a local first, so the old lists survive a bad text. The plain copy at the end
  // hands the new lists to the job, and the local must not free them.
  JobSchedule s{};
  try {
    parse_job_sched_str(cata_mem, text, &s);
  } catch (ZMEx &) {
    free_job_sched(&s);
    clear_error();
    return;
  }
  free_job_sched(&j->schedule);
  j->schedule = s;
}

void unreg_db_jobs(int db) {
  MutexLock l(job_op_lock);
  for (ZMJob *j = job_sched_queue.next; j != &job_sched_queue;) {
    // Read before retire, which clears the job's links and may free it.
    ZMJob *n = j->next;
    if (j->db_id == db) retire(j);
    j = n;
  }
}

void unload_jobs(int db) {
  if (job_master_nid(db) == my_node_id) unreg_db_jobs(db);
}

bool sched_queue_has_job(int db, int job_id) {
  MutexLock l(job_op_lock);
  return find_job(db, job_id) != nullptr;
}

int job_queue_len() {
  MutexLock l(job_op_lock);
  int n = 0;
  for (ZMJob *j = job_sched_queue.next; j != &job_sched_queue; j = j->next) ++n;
  return n;
}
