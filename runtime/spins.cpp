// The process-wide striped lock pools: one mutex, two pools of 128 mutexes
// (stripe = key & 127) and one pool of 127 writer-preferring read-write locks
// (stripe = key % 127). Made before any other thread exists; users take one
// stripe at a time.
#include "runtime/sys_state.h"

Mutex atom_op_spin;
Mutex op_mutex1[128];
Mutex op_mutex2[128];
RwLock op_rwlock1[127];

void init_spins() {
  atom_op_spin.init();
  for (int i = 0; i < 128; ++i) {
    op_mutex1[i].init();
    op_mutex2[i].init();
  }
  for (RwLock &l : op_rwlock1) l.init(true);
}
