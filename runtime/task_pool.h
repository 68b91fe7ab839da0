// The worker task pool: typed tasks run by the task workers (threads of
// kind 0x09). A task is (type, data); the type selects the handler.
//
//   add_task(type, data, mode, key)
//     -> group g: mode 1 key % groups; other modes key % task_inner_grp
//        + tcp_thd_num (the groups after the receive threads' own)
//     -> an idle worker of g: handed over directly (its semaphore), the
//        global queue is not touched
//     -> else the global queue (mode >= 2 at its head, else at its tail),
//        and one idle worker, of g first, else of any group, is woken to
//        take it from there
//   worker: queue first; else idle in its group until handed a task
//   task-check thread: every second, check_task_handle_thds grows the pool
//     by 2 x groups workers after five checks found the queue busy
//   a worker about to wait for a lock while tasks are queued: the same
//     growth at once (task_worker_blocking)
//   a worker whose task continues (task_continue): the next task runs on
//     the same worker after the current one ends, without the queue
//   a worker lingering (task_linger_begin/end: the client task waiting
//     for its session's next request): a task queued that no idle worker
//     took ends one lingerer's wait, through the lingerer's eventfd
//
// Locks: a group's mutex guards changes of its idle set and its slots;
// task_spin guards the queue, the pending list, the free task records, the
// start numbers sche_seed and tcp_udp_seed, and the changes of the counters
// creating_num, task_thds_num and task_peek_num (atomics, so that they can
// be read without it). A group mutex is never held while task_spin is
// taken, nor the reverse. task_queue_len is read without a lock and
// changed by atomic adds after the list change, so it may briefly lag the
// list; task_active likewise.
//
// Orderings: the idle bits and task_queue_len are sequentially consistent.
// A worker going idle sets its bit under the group mutex and then reads
// task_queue_len; an adder adds to task_queue_len and then looks at the
// chosen group under its mutex, so one of the two sees the other. Other
// groups are looked at without their mutex, as a hint only.
//
// Handing over: the adder clears the worker's idle bit under the group
// mutex before it writes the worker's handed task, so an idle worker gets
// at most one task per wake-up; the worker reads it after its semaphore.
// A worker going idle sets its bit and then looks at the queue again, and
// an adder that queued a task then looks for idle workers, so a queued
// task is never left behind while a worker of its group sleeps.
//
// Lingering: a lingerer lists itself and adds to linger_num, then reads
// task_queue_len; an adder adds to task_queue_len, finds no idle worker
// and then reads linger_num (all sequentially consistent), so either the
// lingerer does not wait or the adder ends its wait.
//
// See also: task_run.cpp (task types, handlers, running one task).
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "base/mem_ctx.h"
#include "base/mutex.h"

struct Thd;

enum TaskType : int32_t {
  TASK_CLIENT = 1,         // session DBC: request_handler
  TASK_MSG = 2,            // message buffer: msg_handler2
  TASK_RFC = 3,            // message buffer: rfc_req_handler
  TASK_RMC = 4,            // message buffer: rmc_req_handler
  TASK_RBC = 5,            // message buffer: rbc_req_handler
  TASK_RPC = 6,            // streaming pipe: rpc_req_handler
  TASK_RPC_MSG = 7,        // message buffer: rpc_msg_handler
  TASK_EJECT = 8,          // stage DataEj: one stage instance
  TASK_JOB = 9,            // ZMJob: job_handler
  TASK_IMPORT = 10,        // TableImport2: do_import
  TASK_POST_MSG = 11,      // message buffer: post to its node
  TASK_RESEND = 12,        // message buffer: ib_resend
  TASK_STREAM_SYNC = 13,   // StreamSync: do_stream_sync
  TASK_VALIDITY = 14,      // validity record: validity change of an object
  TASK_MIGRATE = 15,       // none: migrate_gstores
  TASK_FREE_OV = 18,       // block addresses: free_store_ov
  TASK_LOAD_PARSE = 19,    // TableLoader: do_parse
  TASK_LOAD_INSERT = 20,   // TableLoader: do_insert
  TASK_PRELOAD = 21,       // store numbers: preload_block
  TASK_SCHED_TEST = 22,    // SchedPingPong: semaphore ping-pong
  TASK_RTRAN_ROLLBACK = 23,  // message buffer: rtran_rollback_handler
};
inline constexpr int TASK_TYPE_NUM = 24;
inline constexpr int SCHED_GRP_MAX = 32;
inline constexpr int SCHED_GRP_SLOTS = 256;

// A queued task; records are recycled through a free list.
struct TaskCtl {
  int32_t type;
  TaskCtl *next;
  void *data;
};

// Data of a type-22 task: n times the task waits on `first` (posted by the
// test) and then posts `second` (waited on by the test).
struct SchedPingPong {
  sem_t first;
  sem_t second;
  int32_t n;
};

extern BinMem task_mem_ctx;
extern MemCtx *const task_mem;           // locked, 2 MiB pieces
extern Mutex task_spin;
extern std::atomic<int64_t> task_queue_len;  // atomic adds (see Orderings)
extern std::atomic<int64_t> task_peek_num;   // tasks taken from the queue; changed under task_spin
extern std::atomic<int32_t> creating_num;    // workers made, not yet started; changed under task_spin
extern std::atomic<int32_t> task_thds_num;   // workers made in total; changed under task_spin
extern int32_t expand_cnt;               // task-check thread only
// Fixed by init_task_pool before the first worker starts.
extern int32_t task_grp_num;             // groups in use: task_sched_grp within 1..32
extern int32_t task_inner_grp;           // groups after the receive threads' own

// Computes the groups, makes the task records and starts task_thd_num
// workers. Once at start-up; later calls do nothing.
void init_task_pool() EXCLUDES(task_spin);
// Queues a task (see the sketch above). Type 0 is nothing to do.
void add_task(int type, void *data, int mode, uint32_t key) EXCLUDES(task_spin);
// Gathers a task on the pending list, invisible to the workers until
// add_pending moves the whole list to the tail of the queue.
void pending_task(int type, void *data) EXCLUDES(task_spin);
void add_pending() EXCLUDES(task_spin);
// Returns once no task is queued, pending or running (the caller's own
// task excepted), seen so three times 10 ms apart.
void wait_tasks_done() EXCLUDES(task_spin);
// True when no task is queued, pending or running (the caller's own task
// excepted); a single look, for waits that bound their own time.
bool tasks_all_done() EXCLUDES(task_spin);
// The growth rule, run every second by the task-check thread.
void check_task_handle_thds() EXCLUDES(task_spin);
// Called by a worker about to wait for another transaction (a lock or a
// row): when requests are queued, the holder's next request may be among
// them, and with every worker waiting the pool would stand still until the
// check above grows it (five seconds at least). So the same batch starts
// at once, one batch in creation at a time; the number of workers so made
// stays below the number of requests waiting at once.
void task_worker_blocking() EXCLUDES(task_spin);
// Its counting step: true when the pool is to grow now.
bool task_expand_due(int64_t queue_len, int32_t *cnt, int32_t creating);

// Called by a running task on its worker: (type, data) runs next on this
// worker once the current task has ended (its memory upkeep done), with no
// hand-off and no wake-up. Counted as queued until then. Only on a task
// worker, at most once per task, as the task's last step.
void task_continue(int type, void *data);
// The calling task worker is about to wait for outside input beside the
// queue (a session's next request): returns a descriptor to watch with
// it, readable once a task was queued that no idle worker took, or -1
// when tasks are queued already (or the caller is no task worker): then
// it is not to wait. task_linger_end after the wait, whatever ended it.
int task_linger_begin();
void task_linger_end();
// Workers lingering right now (diagnostics and tests).
int32_t task_linger_workers();

// Thread bodies of the task worker and the task-check thread.
void task_handle_daem(Thd *thd);
void task_handle_check_daem(Thd *thd);
// For the thread entry (each takes task_spin): a new worker's group and
// slot (and one fewer worker being created); a new network thread's
// number.
void task_worker_seq(int32_t *grp, int32_t *slot) EXCLUDES(task_spin);
int32_t net_thd_seq() EXCLUDES(task_spin);

// Task handlers by type; subsystems register theirs when they start.
// Errors a handler lets escape fail that task only: the worker releases
// the thread's latches and held resources and takes the next task.
using TaskHandler = void (*)(void *data);
void set_task_handler(int type, TaskHandler fn);
// Runs one task on the calling worker (prepare, handler, memory upkeep).
void run_task(Thd *thd, int type, void *data);
// One task fewer running or queued (for wait_tasks_done).
void task_done();
// Workers of group g idle right now, and registered in it (diagnostics).
int32_t task_idle_workers(int g);
int32_t task_group_workers(int g);
