// The thread entry service_proc_entry, the thread list and begin_thread;
// see thd_mgr.h.
//
// Life of a started thread (entry steps): counted in sys_thd_num; task
// workers take their group and slot, network threads their number; NUMA
// binding; record, own 64 KiB context, the start hook (storage: its state
// and transaction slot); detached, SIGINT and SIGPIPE blocked, SIGALRM
// ignored; procedural stacks; fault handler; entered in thd_list; body;
// then everything is released in reverse, the end hook first (storage:
// locks left on the slot traced, with a 2 s pause, and the slot given back)
// and the thread exits. The record itself is not freed: other threads may
// still hold its address (lock waits, views that copied it); it moves to
// thd_ended instead.
//
// An error that escapes a body, or that the entry itself raises while
// setting up (out of memory), has no catcher left on the thread: it is
// written to the event log and the process ends with status 1, so that the
// watchdog starts a new server rather than one missing a thread.
#include "runtime/thd_mgr.h"

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/err.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "runtime/thd_init.h"
#include "runtime/thd_bind.h"
#include "runtime/thd_fault.h"

Mutex thd_que_lock = {PTHREAD_MUTEX_INITIALIZER};
Thd thd_list;
Thd *thd_ended;
std::atomic<int64_t> sys_thd_num;

namespace {

// Procedural runtime stacks: maximum call level 128, function stack size
// 1,024, maximum exception level 128.
constexpr uint32_t PL_CALL_STACK = (3 * 128 + 30) * 64;
constexpr uint32_t PL_FUNC_STACK = 24 * 1024 + 1024;
constexpr uint32_t PL_EXCEPT_STACK = 4 * (128 + 128) + 40;

constexpr uint32_t THD_PIECE = 64 * 1024;

std::atomic<const ThdHooks *> thd_hooks{nullptr};

[[noreturn]] void end_process(int kind) {
  reg_sys_event("EXCEPTION", nullptr, nullptr, "Exception (Thread type:%d)", kind);
  sys_exit(1);
}

void set_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGALRM, SIG_IGN);
}

Thd *setup(int kind, int32_t grp, int32_t slot, int32_t net_no, int node) {
  Thd *thd = (Thd *)top_mem_alloc(sizeof(Thd));
  memset((void *)thd, 0, sizeof *thd);
  thd->grp_slot = slot;
  thd->sched_grp = grp;
  thd->net_no = net_no;
  thd->numa_node = node < 0 ? 0 : node;
  thd_init(thd, (uint8_t)kind, THD_PIECE);
  clear_lwt_keys();
  run_thd_start_hook(thd);
  pthread_detach(pthread_self());
  set_signals();
  thd->pl_stacks[0] = mc_alloc0(g_mem, PL_CALL_STACK);
  thd->pl_stacks[1] = mc_alloc0(g_mem, PL_FUNC_STACK);
  thd->pl_stacks[2] = mc_alloc0(g_mem, PL_EXCEPT_STACK);
  thd->busy = 1;
  thd->wait_item = 0;
  set_signal_handler();
  thd_res_init(thd);
  thd_list_add(thd);
  return thd;
}

void cleanup(Thd *thd) {
  run_thd_end_hook(thd);
  thd_list_del(thd);
  for (void *&stack : thd->pl_stacks) {
    mc_free(g_mem, stack);
    stack = nullptr;
  }
  // The executor's record (made on the process heap at the thread's first
  // statement) holds only borrowed pointers; the thread's end is its end.
  if (thd->exec) {
    top_mem_free(thd->exec);
    thd->exec = nullptr;
  }
  thd_release(thd);
  MutexLock g(thd_que_lock);
  thd->ended_next = thd_ended;
  thd_ended = thd;
}

}  // namespace

void init_thd_mgr() {
  {
    MutexLock g(thd_que_lock);
    thd_list.next = thd_list.prev = &thd_list;
  }
  reg_runtime_thd_bodies();
}

void set_thd_hooks(const ThdHooks *hooks) { thd_hooks.store(hooks, std::memory_order_release); }

void run_thd_start_hook(Thd *thd) {
  const ThdHooks *h = thd_hooks.load(std::memory_order_acquire);
  if (h && h->start) h->start(thd);
}

void run_thd_end_hook(Thd *thd) {
  const ThdHooks *h = thd_hooks.load(std::memory_order_acquire);
  if (h && h->end) h->end(thd);
}

void run_task_fail_hook(Thd *thd) {
  const ThdHooks *h = thd_hooks.load(std::memory_order_acquire);
  if (h && h->task_fail) h->task_fail(thd);
}

void run_task_start_hook(Thd *thd) {
  const ThdHooks *h = thd_hooks.load(std::memory_order_acquire);
  if (h && h->task_start) h->task_start(thd);
}

void thd_list_add(Thd *thd) {
  MutexLock g(thd_que_lock);
  thd->prev = &thd_list;
  thd->next = thd_list.next;
  thd_list.next->prev = thd;
  thd_list.next = thd;
}

void thd_list_del(Thd *thd) {
  MutexLock g(thd_que_lock);
  if (thd->next) {
    thd->prev->next = thd->next;
    thd->next->prev = thd->prev;
    thd->next = thd->prev = nullptr;
  }
}

void *service_proc_entry(void *arg) {
  const int kind = (int)(intptr_t)arg;
  ++sys_thd_num;
  int32_t grp = 0, slot = 0, net_no = -1;
  if (kind == THD_TASK)
    task_worker_seq(&grp, &slot);
  else if (kind == THD_UDP_RECV || kind == THD_TCP_RECV)
    net_no = net_thd_seq();
  int node = thd_bind_self(kind, grp, net_no);

  Thd *thd = nullptr;
  try {
    thd = setup(kind, grp, slot, net_no, node);
  } catch (ZMEx &) {
    end_process(kind);
  }
  ThdBody body = get_thd_body(kind);
  if (body) {
    try {
      body(thd);
    } catch (ZMEx &) {
      end_process(kind);
    } catch (std::exception &) {
      end_process(kind);
    }
  }
  cleanup(thd);
  pthread_exit(nullptr);
}

pthread_t begin_thread(int kind, int, int *err) {
  pthread_t tid;
  int rc = pthread_create(&tid, nullptr, service_proc_entry, (void *)(intptr_t)kind);
  if (err) *err = rc;
  return rc == 0 ? tid : 0;
}

ThdHooks thd_hooks_now() {
  const ThdHooks *h = thd_hooks.load(std::memory_order_acquire);
  return h ? *h : ThdHooks{};
}
