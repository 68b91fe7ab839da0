// Running one task on a worker: the task-type table (run state, remote-call
// flag), the handler registry, the catcher of errors and faults that a
// handler lets escape, and the worker's memory upkeep. Also the built-in
// handler of type 22, the semaphore ping-pong of the scheduling test.
//
// After a failed task the worker releases the latches on the thread's
// held-latch stack and runs its held-resource list (a fault abandons the
// frames that would have released them), re-arms the fault handler, makes
// its own memory context current and runs the task-fail hook (storage binds
// the thread back to its own transaction slot), and then takes the next
// task. Before each handler the task-start hook runs (storage clears a
// cancel code an earlier task's transaction left on the worker).
#include <errno.h>

#include <atomic>
#include <exception>

#include "base/err.h"
#include "runtime/held_res.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "runtime/thd_fault.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"

namespace {

struct TaskTypeInfo {
  uint8_t run_state;       // 0: unchanged
  bool clear_rcall;        // clears the remote-call flag first
};

const TaskTypeInfo task_type_tab[TASK_TYPE_NUM] = {
    {0, false},  // 0   nothing
    {0, true},   // 1   client request: the session's state
    {1, false},  // 2   cluster message
    {0, false},  // 3   single-node call
    {0, false},  // 4   multi-node call
    {0, false},  // 5   batched calls
    {0, false},  // 6   streaming pipe
    {0, false},  // 7   one-message pipe request
    {0, true},   // 8   stage instance
    {3, true},   // 9   job
    {3, true},   // 10  import
    {1, false},  // 11  post a message
    {3, true},   // 12  resend
    {3, true},   // 13  stream sync
    {3, true},   // 14  validity change
    {3, true},   // 15  store migration
    {0, false},  // 16  no handler
    {0, false},  // 17  no handler
    {3, true},   // 18  free overflow blocks
    {3, true},   // 19  loader parse
    {3, true},   // 20  loader insert
    {3, true},   // 21  block preload
    {0, false},  // 22  ping-pong
    {0, false},  // 23  remote rollback
};

void sched_ping_pong(void *data) {
  SchedPingPong *pp = (SchedPingPong *)data;
  // The count is read once: after the last post the record may be gone.
  const int32_t n = pp->n;
  for (int32_t i = 0; i < n; ++i) {
    thd_sem_wait(&pp->first);
    sem_post(&pp->second);
  }
}

// Registered by subsystems as they start while workers may already run:
// release by set_task_handler, acquire by run_task, so a handler's own
// set-up done before it registers is seen by the worker that calls it.
std::atomic<TaskHandler> handlers[TASK_TYPE_NUM] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, sched_ping_pong, nullptr,
};

constexpr uint64_t RESET_ABOVE = 8388608;

struct Call {
  TaskHandler fn;
  void *data;
};

void call_handler(void *arg) {
  Call *c = (Call *)arg;
  c->fn(c->data);
}

void after_error(Thd *thd, int level) {
  FreeAllRs(thd);
  run_held_res(thd);
  if (level == SYSEX || level == MEMER) set_signal_handler();
  thd->curr_mem = &thd->own_mem;
  run_task_fail_hook(thd);
}

void clear_task_fields(Thd *thd) {
  {
    MutexLock g(thd->mutex);
    thd->dbc = nullptr;
    thd->stmt_text = nullptr;
  }
  thd->params = nullptr;
  thd->param_num = thd->param_rows = 0;
  thd->planning_stmt = nullptr;
  thd->compiling_objs = nullptr;
}

}  // namespace

void set_task_handler(int type, TaskHandler fn) {
  if (type > 0 && type < TASK_TYPE_NUM) handlers[type].store(fn, std::memory_order_release);
}

void run_task(Thd *thd, int type, void *data) {
  ++thd->loops;
  thd->busy = 1;
  thd->wait_item = 0;
  clear_task_fields(thd);
  clear_error();
  thd->curr_mem = &thd->own_mem;

  if (type > 0 && type < TASK_TYPE_NUM) {
    const TaskTypeInfo &info = task_type_tab[type];
    if (info.clear_rcall) thd->rcall = 0;
    if (info.run_state) thd->run_state = info.run_state;
    TaskHandler fn = handlers[type].load(std::memory_order_acquire);
    if (fn) {
      run_task_start_hook(thd);
      Call call = {fn, data};
      try {
        run_fault_guarded(call_handler, &call);
      } catch (ZMEx &e) {
        after_error(thd, e.level);
      } catch (std::exception &) {
        after_error(thd, SYSEX);
      }
    }
  }
  task_done();

  if ((thd->loops & 1) == 0 || thd->own_mem.held > RESET_ABOVE) {
    // The parse-error list lives in the context about to be reset.
    thd->parse_errors = nullptr;
    thd->own_mem.reset(&thd->own_mem);
  }
}
