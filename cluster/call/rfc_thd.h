// The call-thread table: what a thread needs to wait for a remote call's
// answer (call counter, awaited node, reply slot, remote error, multi-call
// control) and the opaque token by which an answer finds its waiter.
//
// A message carries the caller token at offset 40. It is never an
// address: it is (generation << 32 | table index + 1), looked up here and
// checked under the record's mutex. A forged token names no record or a
// record of another generation; a late answer finds the call counter
// moved on. Either is dropped by the answer path.
//
//   CallThd *r = call_thd_self();      // the calling thread's record
//   uint64_t tok = call_thd_token(r);  // what the request carries
//   CallThd *w = call_thd_find(tok);   // the answer path: index checked
//   { MutexLock g(w->mutex); if (w->gen == call_token_gen(tok) && ...) ... }
//
// Life: a thread takes a record at its first call and gives it back when
// it ends (a thread-local holder); giving back raises the generation, so
// tokens of the old owner no longer match. Records are never freed: an
// answer may look one up at any time. Pages of 256 records are added as
// threads need them, up to 65,536 threads.
//
// Locks: call_thd_lock guards the free list and the page count; a
// record's mutex guards its fields below. Order: call_thd_lock, then a
// record's mutex (node-death walks); the answer paths take only the
// record's mutex. Thd::wait_state and Thd::wait_item mirror the wait for
// the thread views.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"

struct Thd;
struct MsgBuff;
struct RmcCtl;
struct RbcCtl;

// Wait states of the remote-call families (Thd::wait_state); the batch's
// 17 and 18 are in rbc.h.
inline constexpr uint16_t CALL_RUNNING = 1;
inline constexpr uint16_t CALL_WAIT_RFC = 15;
inline constexpr uint16_t CALL_WAIT_RMC = 16;

struct CallThd {
  Mutex mutex;
  uint32_t gen GUARDED_BY(mutex);        // raised each time the record changes hands
  uint32_t index;                        // fixed at creation
  Thd *thd GUARDED_BY(mutex);            // the thread whose semaphore a waker posts
  uint16_t wait GUARDED_BY(mutex);       // 0, CALL_WAIT_RFC or CALL_WAIT_RMC
  uint16_t wait_node GUARDED_BY(mutex);  // awaited node of an rfc
  uint32_t counter GUARDED_BY(mutex);    // raised each time a wait ends
  MsgBuff *reply GUARDED_BY(mutex);      // result handed over by the answer path
  int32_t rerr_level GUARDED_BY(mutex);
  int32_t rerr_no GUARDED_BY(mutex);
  RmcCtl *mcall GUARDED_BY(mutex);       // the multi-node call being waited for
  RbcCtl *bcall GUARDED_BY(mutex);       // the open batch (rbc.h)
  // Serving side, touched by the owning thread only: the answer a running
  // receiver has taken and not yet posted.
  MsgBuff *pending;
};

extern Mutex call_thd_lock;

// The calling thread's record, taken at the first use and pointed at the
// current Thd (curr_thd) on every call. REQUIRES: curr_thd is set.
CallThd *call_thd_self() EXCLUDES(call_thd_lock);
// A reply freed by its receiver is no longer the pending one, so the
// clean-up after an error does not free it again.
void call_thd_forget_pending(const MsgBuff *b);
// The token that names `r` while it keeps its current owner.
uint64_t call_thd_token(CallThd *r) EXCLUDES(r->mutex);
inline uint32_t call_token_gen(uint64_t tok) { return (uint32_t)(tok >> 32); }
// The record a token's index names, or null when the index is outside
// the table. The generation is the caller's to check under r->mutex.
CallThd *call_thd_find(uint64_t tok);
// Ends the wait of `r`: counter + 1, wait cleared, state 1, semaphore posted.
void call_thd_wake(CallThd *r) REQUIRES(r->mutex);
// Runs fn on every record in use, each under its mutex (node death).
void call_thd_walk(void (*fn)(CallThd *r, void *arg), void *arg) EXCLUDES(call_thd_lock);
// Records in use (tests, diagnostics).
int32_t call_thd_used();
