// Waiting on a semaphore and waking a waiting thread, and the waiter list
// that queues thread records for a wake. Every sleep of a server thread on
// its own semaphore (`Thd::sem`) or on a service semaphore goes through
// here, so that interruptions and deadlines are handled in one place.
//
//   { MutexLock g(owner.mu); list.push_back(thd); thd->wait_state = N; }
//   thd_wait(thd);                          // or thd_wait_until(thd, dl)
//   ... waker: { MutexLock g(owner.mu); w = list.pop_first(); set w's
//   fields; wake.push_back(w); }  then  thd_wake_all(wake, ...)
//
// Rules:
//   1. A wait ends on a post or, for a deadline wait, once the deadline
//      has passed. An interruption (EINTR) is waited out, and so is a
//      time-out reported before the deadline as read on the clock.
//   2. Deadlines are on CLOCK_MONOTONIC (thd_deadline_ms): setting the
//      wall clock neither shortens nor stretches a wait, and a caller that
//      measures the wait with std::chrono::steady_clock (the same clock)
//      never sees it end early.
//   3. What a waker writes for the waiter before thd_wake (or sem_post) is
//      seen by the waiter after its wait returns: the post and the wait
//      order them. sem_clockwait is not seen by ThreadSanitizer, so a
//      deadline wait that was posted tells it so (tsan_annot.h).
//   4. A ThdWaitList is read and changed only under the lock of the record
//      that holds it; the member says so with GUARDED_BY, so clang's lock
//      analysis checks every call on it. A thread is on one list per link
//      at a time; its links are its waker's to change only while it is
//      queued, and null once it is off the list (wake chains excepted:
//      thd_wake_all clears each link before the post).
//   5. Nothing here takes a lock. Wakers post after letting go of the
//      list's lock where they can (a post under it is only slower).
#pragma once

#include <semaphore.h>
#include <time.h>

#include <cstdint>

#include "base/thd.h"

// CLOCK_MONOTONIC now plus `ms` milliseconds (0 or more).
struct timespec thd_deadline_ms(int64_t ms);
// Whether CLOCK_MONOTONIC has reached `deadline`.
bool thd_deadline_passed(const struct timespec &deadline);

// Waits until `sem` is posted.
void thd_sem_wait(sem_t *sem);
// Waits until `sem` is posted (true) or the CLOCK_MONOTONIC `deadline` has
// passed (false).
bool thd_sem_wait_until(sem_t *sem, const struct timespec &deadline);
// Waits until `sem` is posted or `ms` milliseconds have passed: the naps of
// the service threads between their rounds. True when posted.
inline bool thd_sem_wait_ms(sem_t *sem, int64_t ms) { return thd_sem_wait_until(sem, thd_deadline_ms(ms)); }
// Takes every post left on `sem` without waiting.
void thd_sem_drain(sem_t *sem);

// The same on a thread's own semaphore.
inline void thd_wait(Thd *thd) { thd_sem_wait(&thd->sem); }
inline bool thd_wait_until(Thd *thd, const struct timespec &deadline) {
  return thd_sem_wait_until(&thd->sem, deadline);
}
inline void thd_wake(Thd *thd) { sem_post(&thd->sem); }

// Waiters queued oldest first through a pair of links that live in the
// waiter's own state. `Link` names them:
//   struct Link { static Thd *&next(Thd *); static Thd *&prev(Thd *); };
// A plain aggregate: zeroed memory is an empty list. REQUIRES for every
// call: the lock that guards the list (rule 4).
template <class Link>
struct ThdWaitList {
  Thd *first = nullptr;
  Thd *last = nullptr;

  bool empty() const { return first == nullptr; }

  void push_back(Thd *t) {
    Link::next(t) = nullptr;
    Link::prev(t) = last;
    if (last)
      Link::next(last) = t;
    else
      first = t;
    last = t;
  }

  // Ahead of every waiter (a request that may not wait behind newer ones).
  void push_front(Thd *t) {
    Link::prev(t) = nullptr;
    Link::next(t) = first;
    if (first)
      Link::prev(first) = t;
    else
      last = t;
    first = t;
  }

  // REQUIRES: t is on this list.
  void unlink(Thd *t) {
    Thd *n = Link::next(t), *p = Link::prev(t);
    if (p)
      Link::next(p) = n;
    else
      first = n;
    if (n)
      Link::prev(n) = p;
    else
      last = p;
    Link::next(t) = Link::prev(t) = nullptr;
  }

  // The oldest waiter, taken off; null when empty.
  Thd *pop_first() {
    Thd *t = first;
    if (!t) return nullptr;
    first = Link::next(t);
    if (first)
      Link::prev(first) = nullptr;
    else
      last = nullptr;
    Link::next(t) = Link::prev(t) = nullptr;
    return t;
  }

  // Every waiter, as a chain through the next links (oldest first); the
  // list is empty afterwards.
  Thd *take_all() {
    Thd *t = first;
    first = last = nullptr;
    return t;
  }
};

// Wakes a chain of threads taken off a list (take_all, or a list the
// caller filled under its lock and now owns alone): for each, oldest
// first, clears its links, runs `before(thd)` (what the waiter reads after
// the wait: wait state, results) and posts its semaphore. Call it with no
// lock of the list held.
template <class Link, class Before>
void thd_wake_chain(Thd *t, Before &&before) {
  while (t) {
    Thd *next = Link::next(t);
    Link::next(t) = Link::prev(t) = nullptr;
    before(t);
    thd_wake(t);
    t = next;
  }
}

template <class Link, class Before>
void thd_wake_all(ThdWaitList<Link> &list, Before &&before) {
  thd_wake_chain<Link>(list.take_all(), before);
}
