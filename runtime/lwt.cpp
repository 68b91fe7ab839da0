// Light-weight thread scheduler bookkeeping; see lwt.h.
//
// A waiter woken by its semaphore also leaves the timer queue, and one
// woken by the timer also leaves the semaphore's wait list, so an Lwt is
// never queued twice through the same links.
#include "runtime/lwt.h"

#include <errno.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "runtime/thd_wait.h"

pthread_key_t lwt_idle_key, lwt_cur_key, lwt_last_key;

namespace {

Mutex ready_mutex = {PTHREAD_MUTEX_INITIALIZER};
sem_t ready_sem;
Lwt *ready_head GUARDED_BY(ready_mutex), *ready_tail GUARDED_BY(ready_mutex);

Mutex wait_mutex ACQUIRED_BEFORE(ready_mutex) = {PTHREAD_MUTEX_INITIALIZER};
Lwt *timer_head GUARDED_BY(wait_mutex);  // by wake_ms

// Both init_lwt_system and ready_lwt ask for the semaphore, in either order; running its setup
// once keeps counts already posted from being reset.
pthread_once_t sem_once = PTHREAD_ONCE_INIT;
void init_ready_sem() { sem_init(&ready_sem, 0, 0); }

// Microseconds cut to whole milliseconds: 1,234,567 gives 1234. Deadlines are set and checked on
// this same clock.
int64_t now_ms() { return sys_time_us / 1000; }

Lwt *pop_ready() EXCLUDES(ready_mutex) {
  MutexLock g(ready_mutex);
  Lwt *l = ready_head;
  if (l) {
    ready_head = l->next;
    if (ready_head)
      ready_head->prev = nullptr;
    else
      ready_tail = nullptr;
    l->next = l->prev = nullptr;
    l->queued = 0;
  }
  return l;
}

void timer_del(Lwt *l) REQUIRES(wait_mutex) {
  if (!l->on_timer) return;
  if (l->tprev)
    l->tprev->tnext = l->tnext;
  else
    timer_head = l->tnext;
  if (l->tnext) l->tnext->tprev = l->tprev;
  l->tprev = l->tnext = nullptr;
  l->on_timer = 0;
}

void timer_add(Lwt *l, int64_t wake_ms) REQUIRES(wait_mutex) {
  l->wake_ms = wake_ms;
  Lwt *prev = nullptr, *at = timer_head;
  // Passing equal deadlines keeps their order of arrival: adding 200 to 100, 200, 300 puts it
  // after the first 200. The head is therefore the earliest deadline, which lets the expiry loop
  // stop at the first entry not yet due.
  while (at && at->wake_ms <= wake_ms) {
    prev = at;
    at = at->tnext;
  }
  l->tprev = prev;
  l->tnext = at;
  if (prev)
    prev->tnext = l;
  else
    timer_head = l;
  if (at) at->tprev = l;
  l->on_timer = 1;
}

void sema_del(Lwt *l) REQUIRES(wait_mutex) {
  LSema *s = l->sema;
  // A plain sleeper has no semaphore, so the expiry loop can call this for any timer entry.
  if (!s) return;
  if (l->prev)
    l->prev->next = l->next;
  else
    s->head = l->next;
  if (l->next)
    l->next->prev = l->prev;
  else
    s->tail = l->prev;
  // The ready queue uses these same two links, so the Lwt must be off the wait list before
  // ready_lwt rewrites them.
  l->next = l->prev = nullptr;
  l->sema = nullptr;
}

void sema_add(LSema *s, Lwt *l) REQUIRES(wait_mutex) {
  l->sema = s;
  l->next = nullptr;
  l->prev = s->tail;
  if (s->tail)
    s->tail->next = l;
  else
    s->head = l;
  s->tail = l;
}

// Makes next current on this thread; an ended previous one is freed.
void make_current(Lwt *next) {
  Lwt *prev = curr_lwt();
  pthread_setspecific(lwt_cur_key, next);
  pthread_setspecific(lwt_last_key, prev);
  // The record is freed only after the current marker has moved off it. When an ended Lwt is its
  // own successor, as an idle one with nothing ready would be, it stays current and is kept.
  if (prev && prev->state == 2 && prev != next) mc_free(mc_owner(prev), prev);
}

// The next ready Lwt, or the thread's idle one.
Lwt *next_lwt() EXCLUDES(ready_mutex) {
  Lwt *next = pop_ready();
  if (next)
    sem_trywait(&ready_sem);
  else
    next = (Lwt *)pthread_getspecific(lwt_idle_key);
  return next;
}

void pass_control() { make_current(next_lwt()); }

int suspend(LSema *sema, int timeout_ms) EXCLUDES(wait_mutex) {
  Lwt *self = curr_lwt();
  MutexLock g(wait_mutex);
  // Waiters queue only when no count is left, and inc_lsema counts up only when nobody waits, so a
  // count is free to take here without overtaking a waiter.
  if (sema && sema->count > 0) {
    --sema->count;
    return 0;
  }
  if (!self) return 1;
  self->state = 1;
  self->wait_result = 0;
  if (sema) sema_add(sema, self);
  // A negative timeout sets no timer, so only inc_lsema can end the wait.
  if (timeout_ms >= 0) timer_add(self, now_ms() + timeout_ms);
  // Control passes before the lock is released: no waker can ready this
  // Lwt while it is still current here. Once released, a waker may write
  // its wait result, so the result is read first (the return value is
  // taken before the guard ends).
  make_current(next_lwt());
  return self->wait_result;
}

}  // namespace

void init_lwt_keys() {
  pthread_key_create(&lwt_idle_key, nullptr);
  pthread_key_create(&lwt_cur_key, nullptr);
  pthread_key_create(&lwt_last_key, nullptr);
}

void clear_lwt_keys() {
  pthread_setspecific(lwt_idle_key, nullptr);
  pthread_setspecific(lwt_cur_key, nullptr);
  pthread_setspecific(lwt_last_key, nullptr);
}

void init_lwt_system(int n) {
  pthread_once(&sem_once, init_ready_sem);
  for (int i = 0; i < n; ++i) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
    // Without explicit scheduling the policy and priority set below would be ignored in favour of
    // the creating thread's.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    struct sched_param sp = {};
    sp.sched_priority = 20;
    pthread_attr_setschedparam(&attr, &sp);
    pthread_t tid;
    // pthread_create returns its error instead of setting errno. The retry inherits the creator's
    // scheduling, which needs no privilege.
    if (pthread_create(&tid, &attr, xpu_process, nullptr) == EPERM) {
      pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
      pthread_create(&tid, &attr, xpu_process, nullptr);
    }
    pthread_attr_destroy(&attr);
  }
}

void *xpu_process(void *) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Unlike the mask above, which covers this thread, a signal's disposition belongs to the whole
  // process.
  signal(SIGALRM, SIG_IGN);
  clear_lwt_keys();
  Lwt *idle = alloc_lwt();
  // The idle Lwt is also the first current one, so next_lwt has a fallback on this thread.
  pthread_setspecific(lwt_idle_key, idle);
  pthread_setspecific(lwt_cur_key, idle);
  for (;;) {
    // The timer queue is served between waits for ready entries.
    if (!thd_sem_wait_ms(&ready_sem, 5)) {
      wakeup_expire_lwts();
      continue;
    }
    Lwt *next = pop_ready();
    // The queue can be empty despite the count: next_lwt may have popped the entry before its
    // count was posted. The worker then just waits again.
    if (next) make_current(next);
  }
  return nullptr;
}

// Zeroing matters: it gives state 0, null links and no semaphore or timer mark, which timer_del
// and sema_del test.
Lwt *alloc_lwt() { return (Lwt *)mc_alloc0(g_mem, sizeof(Lwt)); }

void ready_lwt(Lwt *l) {
  pthread_once(&sem_once, init_ready_sem);
  {
    MutexLock g(ready_mutex);
    l->state = 0;
    l->next = nullptr;
    l->prev = ready_tail;
    if (ready_tail)
      ready_tail->next = l;
    else
      ready_head = l;
    ready_tail = l;
    l->queued = 1;
  }
  // Posted after the entry is linked, so a worker woken by this count does not look before the
  // entry is there.
  sem_post(&ready_sem);
}

Lwt *curr_lwt() { return (Lwt *)pthread_getspecific(lwt_cur_key); }

void init_lsema(LSema *sema, int32_t count) {
  sema->count = count;
  sema->head = sema->tail = nullptr;
}

void inc_lsema(LSema *sema) {
  Lwt *l;
  {
    MutexLock g(wait_mutex);
    l = sema->head;
    if (l) {
      // Leaving both queues under one hold of the lock means the timer cannot wake the same Lwt
      // again.
      sema_del(l);
      timer_del(l);
      l->wait_result = 0;
    } else {
      ++sema->count;
    }
  }
  if (l) ready_lwt(l);
}

int dec_lsema(LSema *sema) { return suspend(sema, -1); }
// Negative timeouts become 0, since suspend would read them as no limit: -5 gives a deadline of
// now.
int dec_lsema(LSema *sema, int timeout_ms) { return suspend(sema, timeout_ms < 0 ? 0 : timeout_ms); }

void lwt_sleep(int ms) { suspend(nullptr, ms < 0 ? 0 : ms); }

void end_lwt() {
  Lwt *self = curr_lwt();
  if (!self) return;
  self->state = 2;
  // Passing control may free self, so it must not be touched afterwards.
  pass_control();
}

void wakeup_expire_lwts() {
  int64_t now = now_ms();
  Lwt *woken = nullptr;
  {
    MutexLock g(wait_mutex);
    while (timer_head && timer_head->wake_ms <= now) {
      Lwt *l = timer_head;
      timer_del(l);
      sema_del(l);
      l->wait_result = 1;
      // The next link is free for this private list because sema_del has just taken the Lwt off
      // any wait list.
      l->next = woken;
      woken = l;
    }
  }
  // Oldest deadline first.
  Lwt *order = nullptr;
  // Pushing at the front reversed the order: deadlines 10, 20, 30 were collected as 30, 20, 10,
  // and this turns them back.
  while (woken) {
    Lwt *n = woken->next;
    woken->next = order;
    order = woken;
    woken = n;
  }
  while (order) {
    // Read first, because ready_lwt overwrites next and another worker may then take the Lwt.
    Lwt *n = order->next;
    ready_lwt(order);
    order = n;
  }
}

void lwt_switch() { pass_control(); }
