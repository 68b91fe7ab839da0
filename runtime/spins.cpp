// The process-wide striped lock pools: one mutex, two pools of 128 mutexes
// (stripe = key & 127) and one pool of 127 writer-preferring read-write locks
// (stripe = key % 127). Made before any other thread exists; users take one
// stripe at a time.
#include "runtime/sys_state.h"

pthread_mutex_t atom_op_spin;
pthread_mutex_t op_mutex1[128];
pthread_mutex_t op_mutex2[128];
pthread_rwlock_t op_rwlock1[127];

void init_spins() {
  pthread_mutex_init(&atom_op_spin, nullptr);
  for (int i = 0; i < 128; ++i) {
    pthread_mutex_init(&op_mutex1[i], nullptr);
    pthread_mutex_init(&op_mutex2[i], nullptr);
  }
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (int i = 0; i < 127; ++i) pthread_rwlock_init(&op_rwlock1[i], &attr);
  pthread_rwlockattr_destroy(&attr);
}
