// Light-weight thread scheduler: the bookkeeping of light-weight threads
// (Lwt) run by a few worker threads (xpu_process), with counting
// semaphores (LSema), timed sleeps and a timer queue.
//
// The scheduler switches only the thread-specific marker of the current
// Lwt and never switches stacks, so no Lwt body runs on it: "passing
// control" makes the next ready Lwt (or the worker's idle one) current on
// the same OS thread and returns. Start-up creates the three keys only;
// nothing in the server starts the scheduler.
//
// Lwt states: 0 ready or running, 1 waiting or sleeping, 2 ended (freed by
// the next worker that passes control away from it).
//
// Locks: the ready queue has its own mutex and a counting semaphore posted
// per entry; the waiting mutex guards the timer queue and every LSema with
// its wait list. A waiting mutex taken to suspend the current Lwt is
// released after control has passed to the next one, so the ready mutex
// is taken under the waiting mutex there; never the reverse. Both are
// taken through scoped guards (lwt.cpp).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct LSema;

// Links and fields by their lock: prev/next under the ready mutex while on
// the ready queue, under the waiting mutex while on a wait list; the timer
// fields, `sema` and `wait_result` under the waiting mutex; `state` by the
// thread the Lwt is current on, and by ready_lwt under the ready mutex.
struct Lwt {
  Lwt *prev, *next;        // ready queue or the wait list of `sema`
  Lwt *tprev, *tnext;      // timer queue
  int64_t wake_ms;         // server clock, milliseconds
  LSema *sema;             // semaphore waited on, or null
  uint8_t wait_result;     // 1 woken by the timer, 0 by the semaphore
  uint8_t state;           // 0 ready/running, 1 waiting or sleeping, 2 ended
  uint8_t on_timer;
  // On the ready queue: changed under the ready mutex, read anywhere
  // (nothing else is published with it).
  std::atomic<uint8_t> queued;
};

// Fields under the waiting mutex once the semaphore is in use.
struct LSema {
  int32_t count;
  Lwt *head, *tail;        // waiters, first in first out
};

extern pthread_key_t lwt_idle_key, lwt_cur_key, lwt_last_key;

// Creates the three thread-specific keys (idle, current, last Lwt); once,
// first thing at start-up.
void init_lwt_keys();
// Sets the calling thread's three keys to null (every new thread).
void clear_lwt_keys();
// Creates the queues and starts n detached xpu_process threads (system
// scope, round-robin policy, priority 20; default scheduling when the
// process may not ask for that).
void init_lwt_system(int n);
void *xpu_process(void *arg);

Lwt *alloc_lwt();                 // zeroed record from g_mem
void ready_lwt(Lwt *lwt);         // appends it to the ready queue
Lwt *curr_lwt();

void init_lsema(LSema *sema, int32_t count);
// Wakes the first waiter (to the ready queue, wait result 0) or, with none,
// counts up.
void inc_lsema(LSema *sema);
// Takes a count, or suspends the current Lwt on the semaphore (with a
// timeout also on the timer queue) and passes control. Returns the calling
// Lwt's wait result (0 when a count was taken; 1 when there is no current
// Lwt to suspend).
int dec_lsema(LSema *sema);
int dec_lsema(LSema *sema, int timeout_ms);
// Puts the current Lwt on the timer queue and passes control.
void lwt_sleep(int ms);
// Marks the current Lwt ended and passes control.
void end_lwt();
// Moves every timer entry whose time has come to the ready queue, with
// wait result 1.
void wakeup_expire_lwts();
// Passes control from the current Lwt to the next ready one (or the
// thread's idle Lwt) without waiting.
void lwt_switch();
