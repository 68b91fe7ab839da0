// The event queue, the report functions and the system maintenance loop;
// see event_center.h.
#include "runtime/event_center.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <exception>

#include "base/err.h"
#include "runtime/held_res.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "base/thd.h"
#include "runtime/thd_fault.h"
#include "runtime/thd_wait.h"

namespace {

// One more than the highest kind, because handlers is indexed by the kind itself and slot 0 stays
// empty. A new kind numbered 9 needs this raised to 10: otherwise set_event_handler ignores its
// handler and process_events drops its events.
constexpr int EV_KIND_NUM = 9;

Mutex ev_mutex = {PTHREAD_MUTEX_INITIALIZER};
// Both are null when the queue is empty; otherwise ev_tail is the last event and its next is null.
SysEvent *ev_head GUARDED_BY(ev_mutex), *ev_tail GUARDED_BY(ev_mutex);
sem_t maint_sem;

// Release by the setters, acquire by the callers (see event_center.h).
std::atomic<EventHandler> handlers[EV_KIND_NUM];
std::atomic<void (*)()> resend_printer;
std::atomic<void (*)(int32_t, int32_t)> state_broadcast;
// The dead-session job until a job scheduler exists.
std::atomic<void (*)(void *)> dead_dbc_job;
std::atomic<void (*)(void *)> statis_job;
std::atomic<int> statis_job_secs{0};

void report_validity(int32_t kind, int32_t db, int32_t obj, uint8_t all, uint8_t body, int64_t stamp = 0) {
  ValidityRec *rec = (ValidityRec *)mc_alloc0(task_mem, sizeof(ValidityRec));
  rec->obj_kind = kind;
  rec->db = db;
  rec->obj = obj;
  rec->all_valid = all;
  rec->body_valid = body;
  rec->stamp = stamp;
  add_task(TASK_VALIDITY, rec, 0, 0);
}

// Monotonic: a wall clock set back must not stall the rounds.
void wait_second() {
  thd_sem_wait_ms(&maint_sem, 1000);
}

struct Round {
  int64_t no;
};

// Events come first, so an error raised by a handler also skips the jobs due in that round. A job
// due in round 30 then waits for round 60.
void run_round(void *arg) {
  Round *r = (Round *)arg;
  process_events();
  if (r->no % DEAD_DBC_JOB_SECS == 0)
    if (void (*job)(void *) = dead_dbc_job.load(std::memory_order_acquire)) job(nullptr);
  // The test for secs > 0 comes before the modulo, which would otherwise divide by zero while no
  // job is set.
  if (int secs = statis_job_secs.load(std::memory_order_relaxed); secs > 0 && r->no % secs == 0)
    if (void (*job)(void *) = statis_job.load(std::memory_order_acquire)) job(nullptr);
  if (r->no % 3 != 0) return;
  if (void (*print)() = resend_printer.load(std::memory_order_acquire)) print();
}

}  // namespace

void set_event_handler(int kind, EventHandler fn) {
  // Kind 7 is taken off the queue without action.
  if (kind > 0 && kind < EV_KIND_NUM && kind != 7) handlers[kind].store(fn, std::memory_order_release);
}

void set_dead_dbc_job(void (*fn)(void *)) { dead_dbc_job.store(fn, std::memory_order_release); }
void set_statis_job(void (*fn)(void *), int secs) {
  // On first installation the two values may become visible in either order: run_round skips the
  // job while secs is 0 or the pointer is null.
  statis_job_secs.store(secs, std::memory_order_relaxed);
  statis_job.store(fn, std::memory_order_release);
}
void set_resend_printer(void (*fn)()) { resend_printer.store(fn, std::memory_order_release); }
auto resend_printer_now() -> void (*)() { return resend_printer.load(std::memory_order_acquire); }
void set_node_state_broadcast(void (*fn)(int32_t, int32_t)) {
  state_broadcast.store(fn, std::memory_order_release);
}

// Must run before the first report and before the maintenance loop starts, since both use the
// semaphore set up here.
void init_event_center() {
  {
    MutexLock l(ev_mutex);
    ev_head = ev_tail = nullptr;
  }
  sem_init(&maint_sem, 0, 0);
}

void report_event(const SysEvent &ev) {
  SysEvent *e = (SysEvent *)mc_alloc(cata_mem, sizeof(SysEvent));
  *e = ev;
  // The caller's next is copied along with the rest, so it is cleared here: process_events takes
  // next as the new head.
  e->next = nullptr;
  {
    MutexLock l(ev_mutex);
    if (ev_tail)
      ev_tail->next = e;
    else
      ev_head = e;
    ev_tail = e;
  }
  // Posted after the event is linked, so the thread this wakes finds it in the queue.
  sem_post(&maint_sem);
}

void report_node_dead(int32_t node) {
  // Runs on the reporting thread, before anything is allocated, so state 3 goes out even if
  // queueing then raises.
  if (auto broadcast = state_broadcast.load(std::memory_order_acquire)) broadcast(node, 3);
  SysEvent ev = {};
  ev.kind = EV_NODE_DEAD;
  ev.op[0] = node;
  report_event(ev);
}

void report_store_error(int32_t gsto, int32_t sto, int16_t err) {
  SysEvent ev = {};
  ev.kind = EV_STORE_ERROR;
  ev.op[0] = gsto;
  ev.op[1] = sto;
  ev.err = err;
  report_event(ev);
}

void report_dsync_error(int32_t gsto, int32_t sto, int32_t a, int32_t b) {
  SysEvent ev = {};
  ev.kind = EV_DSYNC_ERROR;
  ev.op[0] = gsto;
  ev.op[1] = sto;
  ev.ext[0] = a;
  ev.ext[1] = b;
  report_event(ev);
}

void report_xlog_rewind() {
  SysEvent ev = {};
  ev.kind = EV_XLOG_REWIND;
  report_event(ev);
}

void report_old_trans(uint64_t trans_id) {
  SysEvent ev = {};
  ev.kind = EV_OLD_TRANS;
  ev.id = trans_id;
  report_event(ev);
}

void report_trig_invalid(int32_t db, int32_t obj) { report_validity(11, db, obj, 0, 0); }
void report_view_invalid(int32_t db, int32_t obj) { report_validity(9, db, obj, 0, 0); }
void report_proc_invalid(int32_t db, int32_t obj) { report_validity(7, db, obj, 0, 0); }
void report_proc_invalid(int32_t db, int32_t obj, int64_t stamp) { report_validity(7, db, obj, 0, 0, stamp); }
void report_index_invalid(int32_t db, int32_t obj) { report_validity(10, db, obj, 0, 0); }
void report_pack_invalid(int32_t db, int32_t obj) { report_validity(18, db, obj, 0, 0); }

void report_pack_all_ok(int32_t db, int32_t obj, bool body_valid) {
  report_validity(18, db, obj, 1, body_valid ? 1 : 0);
}

void process_events() {
  for (;;) {
    SysEvent *e;
    {
      MutexLock l(ev_mutex);
      e = ev_head;
      // The only way out besides an error: events reported while others are being handled are
      // taken in the same call.
      if (!e) return;
      ev_head = e->next;
      // Without this, ev_tail would point to the event freed below and the next report would link
      // to it.
      if (!ev_head) ev_tail = nullptr;
    }
    // Handled from a copy: the event is freed even when its handling
    // fails.
    SysEvent ev = *e;
    mc_free(mc_owner(e), e);
    // A dead node: the others learn its final state before it is handled.
    if (ev.kind == EV_NODE_DEAD)
      if (auto broadcast = state_broadcast.load(std::memory_order_acquire)) broadcast(ev.op[0], 4);
    EventHandler fn =
        ev.kind > 0 && ev.kind < EV_KIND_NUM ? handlers[ev.kind].load(std::memory_order_acquire) : nullptr;
    if (fn) fn(&ev);
  }
}

void system_maint_daem() {
  Thd *thd = curr_thd;
  Round round = {0};
  for (;;) {
    thd->busy = 0;
    wait_second();
    thd->busy = 1;
    // A round drains the whole queue, but reports post once apiece. Three reports before a wake
    // can give three quick rounds, two with nothing queued, so round numbers may run ahead of
    // seconds.
    ++round.no;
    ++thd->loops;
    try {
      run_fault_guarded(run_round, &round);
    } catch (ZMEx &e) {
      // The failed round may have left resources held; they are released here because the thread
      // carries on with the next round.
      FreeAllRs(thd);
      run_held_res(thd);
      if (e.level == SYSEX || e.level == MEMER) set_signal_handler();
    } catch (std::exception &) {
      FreeAllRs(thd);
      run_held_res(thd);
    }
    thd->parse_errors = nullptr;
    // Whatever a handler or job allocates in own_mem lasts until the end of its round at most, so
    // no pointer to it may be kept.
    thd->own_mem.reset(&thd->own_mem);
    thd->curr_mem = &thd->own_mem;
  }
}

auto dead_dbc_job_now() -> void (*)(void *) { return dead_dbc_job.load(std::memory_order_acquire); }
