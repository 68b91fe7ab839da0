// Semaphore waits and deadlines; see thd_wait.h.
#include "runtime/thd_wait.h"

#include <errno.h>

#include "runtime/tsan_annot.h"

namespace {

constexpr long NS_PER_S = 1000000000L;

bool reached(const struct timespec &now, const struct timespec &deadline) {
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

}  // namespace

struct timespec thd_deadline_ms(int64_t ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (ms < 0) ms = 0;
  ts.tv_sec += (time_t)(ms / 1000);
  ts.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= NS_PER_S) {
    ts.tv_sec += 1;
    ts.tv_nsec -= NS_PER_S;
  }
  return ts;
}

bool thd_deadline_passed(const struct timespec &deadline) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return reached(now, deadline);
}

void thd_sem_wait(sem_t *sem) {
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
}

bool thd_sem_wait_until(sem_t *sem, const struct timespec &deadline) {
  for (;;) {
    if (sem_clockwait(sem, CLOCK_MONOTONIC, &deadline) == 0) {
      // The post's release is paired here by hand: the sanitizer sees
      // sem_post but not sem_clockwait.
      TSAN_ACQUIRE(sem);
      return true;
    }
    // Only a deadline that has truly passed ends the wait; an
    // interruption or a time-out reported early waits again.
    int e = errno;
    if (e == ETIMEDOUT) {
      if (thd_deadline_passed(deadline)) return false;
    } else if (e != EINTR) {
      return false;
    }
  }
}

void thd_sem_drain(sem_t *sem) {
  while (sem_trywait(sem) == 0) {
  }
}
