// The server's mutex, read-write lock and their scoped guards, annotated
// for clang's lock analysis (base/thread_annot.h).
//
//   Mutex mu;                       // or Mutex mu = {PTHREAD_MUTEX_INITIALIZER}
//   int n GUARDED_BY(mu);
//   { MutexLock g(mu); ++n; }       // released on every way out, errors too
//
// Rules:
//   1. Lock through a guard wherever an error can be raised (zm_raise
//      throws) or a fault can jump while the lock is held; lock()/unlock()
//      by hand only where nothing between them can raise, and say so.
//   2. A guard may give its lock back early (unlock) and take it again
//      (lock); the destructor releases only what it still holds.
//   3. `native()` is for pthread calls that need the raw mutex (condition
//      waits, the thread's held-latch stack); the analysis treats it as
//      the same capability.
//
// Mutex and RwLock are plain structs over the pthread objects, so they
// can be members of zero-filled records, elements of static arrays and
// initialised statically. A recursive mutex is made with init(true).
#pragma once

#include <pthread.h>

#include "base/thread_annot.h"

struct CAPABILITY("mutex") Mutex {
  pthread_mutex_t m;

  // For a mutex that is not statically initialised (zeroed memory is a
  // valid default mutex on Linux; recursive ones need this).
  void init(bool recursive = false) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
  }
  void destroy() { pthread_mutex_destroy(&m); }
  void lock() ACQUIRE() { pthread_mutex_lock(&m); }
  void unlock() RELEASE() { pthread_mutex_unlock(&m); }
  bool try_lock() TRY_ACQUIRE(true) { return pthread_mutex_trylock(&m) == 0; }
  pthread_mutex_t *native() RETURN_CAPABILITY(this) { return &m; }
  // Tells the analysis the caller holds it (where a lock taken elsewhere,
  // for example by a caller through native(), cannot be followed).
  void assert_held() const ASSERT_CAPABILITY(this) {}
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex &mu) ACQUIRE(mu) : mu_(&mu), held_(true) { mu.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_->unlock();
  }
  void unlock() RELEASE() {
    held_ = false;
    mu_->unlock();
  }
  void lock() ACQUIRE() {
    mu_->lock();
    held_ = true;
  }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  Mutex *mu_;
  bool held_;
};

struct CAPABILITY("rwlock") RwLock {
  pthread_rwlock_t rw;

  void init(bool prefer_writer = false) {
    pthread_rwlockattr_t a;
    pthread_rwlockattr_init(&a);
    if (prefer_writer) pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rw, &a);
    pthread_rwlockattr_destroy(&a);
  }
  void destroy() { pthread_rwlock_destroy(&rw); }
  void lock() ACQUIRE() { pthread_rwlock_wrlock(&rw); }
  void unlock() RELEASE() { pthread_rwlock_unlock(&rw); }
  void lock_shared() ACQUIRE_SHARED() { pthread_rwlock_rdlock(&rw); }
  void unlock_shared() RELEASE_SHARED() { pthread_rwlock_unlock(&rw); }
  pthread_rwlock_t *native() RETURN_CAPABILITY(this) { return &rw; }
};

class SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(RwLock &l) ACQUIRE_SHARED(l) : l_(&l) { l.lock_shared(); }
  ~ReadLock() RELEASE() { l_->unlock_shared(); }
  ReadLock(const ReadLock &) = delete;
  ReadLock &operator=(const ReadLock &) = delete;

 private:
  RwLock *l_;
};

class SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(RwLock &l) ACQUIRE(l) : l_(&l) { l.lock(); }
  ~WriteLock() RELEASE() { l_->unlock(); }
  WriteLock(const WriteLock &) = delete;
  WriteLock &operator=(const WriteLock &) = delete;

 private:
  RwLock *l_;
};
