// MutexPtr: a scope guard over a pthread mutex the caller has locked; the
// destructor unlocks it unless `mutex` was set to null (the caller unlocked
// it, or handed the lock on).
#pragma once

#include <pthread.h>

struct MutexPtr {
  explicit MutexPtr(pthread_mutex_t *m) : mutex(m) {}
  ~MutexPtr() {
    if (mutex) pthread_mutex_unlock(mutex);
  }
  MutexPtr(const MutexPtr &) = delete;
  MutexPtr &operator=(const MutexPtr &) = delete;
  pthread_mutex_t *mutex;
};
