// Internal state of the pseudo clock (pclock.cpp, pclock_thds.cpp).
#pragma once

#include <pthread.h>
#include <cstdint>

struct Thd;

// Error 1125: a cluster node was lost (the master could not be asked).
inline constexpr int ERR_CLU_NODE_LOST = 1125;

struct PClockState {
  pthread_mutex_t clock_spin;  // counter, ceiling, file writes
  uint64_t counter;            // global_pesudo_clock
  uint64_t ceiling;            // value last made durable in PESUDO.CLK
  int hfile;                   // h_file; -1 closed
  pthread_mutex_t alloc_spin;  // the fields below
  uint64_t local_clock;        // local_pesudo_clock: current block
  int32_t wheel;               // pesudo_clock_wheel: last value handed out
  int64_t expire_time;         // internal_time up to which the block serves
  uint8_t b_request;           // a request for a new block is in flight
  Thd *waiter_first, *waiter_last;  // pesudo_clock_waiter_list
  int32_t waiter_num;
  volatile uint8_t stop;       // ends both threads (tests, shutdown)
  volatile int32_t running;    // threads running
};

extern PClockState pck;

void init_local_pesudo_clock();
void write_ceiling_locked();
uint64_t pclock_step_counter();
bool pclock_is_master();
bool pclock_is_acting_master();
int pclock_mirror();
bool pclock_node_alive(int node);
void pclock_fail_waiters(Thd *first);
// Stops both threads and waits until they left (tests; not in the
// shutdown sequence, which ends the process).
void stop_pesudo_clock_thds();
