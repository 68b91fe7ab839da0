// Internal state of the pseudo clock (pclock.cpp, pclock_thds.cpp).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "runtime/thd_wait.h"

struct Thd;
struct StoLockLink;

// Error 1125: a cluster node was lost (the master could not be asked).
inline constexpr int ERR_CLU_NODE_LOST = 1125;

// Locks: clock_spin and alloc_spin are never held together (a block is
// fetched between them); push_lock is taken before clock_spin and held
// across the call to the mirror; run_lock is a leaf.
struct PClockState {
  Mutex clock_spin;            // counter, ceiling, file writes
  uint64_t counter GUARDED_BY(clock_spin);   // global_pesudo_clock
  uint64_t ceiling GUARDED_BY(clock_spin);   // value last made durable in PESUDO.CLK
  int hfile GUARDED_BY(clock_spin);          // h_file; -1 closed
  // On the other master: the value the acting master may hand out up to,
  // made durable here before it was confirmed. A step of the counter
  // starts from it, so a takeover never hands out a value twice.
  uint64_t reserve GUARDED_BY(clock_spin);
  // On the acting master: the reserve its mirror (node mirror_held_nid)
  // confirmed. The counter never passes it while that mirror is alive.
  uint64_t mirror_held GUARDED_BY(clock_spin);
  int mirror_held_nid GUARDED_BY(clock_spin);
  bool file_failing GUARDED_BY(clock_spin);  // the last write or sync of the file failed
  Mutex push_lock;             // one reserve push to the mirror at a time
  Mutex alloc_spin;            // the fields below
  // local_pesudo_clock: current block. Changed under alloc_spin; read
  // without it by get_local_pesudo_clock (relaxed: a value on its own).
  std::atomic<uint64_t> local_clock;
  int32_t wheel GUARDED_BY(alloc_spin);      // pesudo_clock_wheel: last value handed out
  int64_t expire_time GUARDED_BY(alloc_spin);  // internal_time up to which the block serves
  uint8_t b_request GUARDED_BY(alloc_spin);  // a request for a new block is in flight
  ThdWaitList<StoLockLink> waiters GUARDED_BY(alloc_spin);  // pesudo_clock_waiter_list
  int32_t waiter_num GUARDED_BY(alloc_spin);
  // Ending both threads (tests, shutdown): `stop` is set under run_lock
  // and signalled on run_cond, where the master thread sleeps between its
  // steps; the tick thread tests it every tick (release/acquire). Each
  // thread counts itself in `running` and signals run_cond when it leaves.
  // Zeroed memory is a valid mutex and condition: never initialised again,
  // so a stop may wait while the clock is set up anew.
  Mutex run_lock;
  pthread_cond_t run_cond;
  std::atomic<bool> stop;
  int32_t running GUARDED_BY(run_lock);
};

extern PClockState pck;

void init_local_pesudo_clock();
bool write_ceiling_locked() REQUIRES(pck.clock_spin);
// Has the live mirror hold a reserve of at least `need`; false when it
// stays alive without holding it for 10 s. Nothing to do without one.
bool pclock_push_mirror(uint64_t need);
uint64_t pclock_step_counter();
bool pclock_is_master();
bool pclock_is_acting_master();
int pclock_mirror();
bool pclock_node_alive(int node);
void pclock_fail_waiters(Thd *first);
// Stops both threads and waits until they left (tests; not in the
// shutdown sequence, which ends the process).
void stop_pesudo_clock_thds();
