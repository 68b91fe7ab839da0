// Storage's per-thread state `StoThd`: what the buffer pool, the lock
// manager, the clocks and the redo log keep for each server thread — its
// own and current transaction records, the links that queue it as a waiter
// and its staged redo. The thread record (base/thd.h) holds only the
// opaque pointer `Thd::sto`; sto_thd() reaches the state without a lookup.
//
// Life: storage registers thread hooks with the thread manager at start-up
// (txn/sto_thd_hooks.h). The start hook gives a thread that has none a
// zeroed record from the process heap, then its own transaction record;
// the end hook gives the transaction record back. A `StoThd` is never
// freed, like the `Thd` it belongs to: other threads may still hold the
// thread's address (lock waits, views). Code that builds a `Thd` by hand
// (tests, the torture node's threads) may attach a record of its own
// (`thd->sto = &rec`) that lives as long as its `Thd`.
//
// The waiters of every queue below are `Thd` records: a waker posts
// `Thd::sem` and clears `Thd::wait_state`/`wait_item`, which stay in the
// thread record because the thread views read them for every kind of wait.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>

#include "base/thd.h"
#include "runtime/thd_wait.h"

struct TransCtl;
struct LockOwner;
struct LockItem;

// The cancel code of a killed statement (StoThd::cancel_code).
inline constexpr int32_t CANCEL_KILLED = 101;

struct StoThd {
  // Transaction records (txn/trans_pool.h). `own_trans` is taken when the
  // thread starts and given back when it ends; `curr_trans` is the record
  // the thread works for (bind_trans). Both are written only by the thread
  // itself; a lock granter reads `curr_trans` of a thread queued for a lock
  // (under the stripe mutex, while the thread sleeps). The thread-list link
  // puts the thread on its current record's `TransCtl::thd_list`; it
  // changes under that record's trans_op_lock[pool_no & 0xFF]; other
  // threads that want a running thread's record (the thread views) go
  // through the active records' thread lists, never through `curr_trans`.
  TransCtl *own_trans;
  TransCtl *curr_trans;
  Thd *tr_next, *tr_prev;

  // Buffer-pool waits (block/). The link puts the thread on one waiter
  // list (a buffer's waiters, a pool group's block-memory waiters); it and
  // the fields below change only under that group's mutex, and the thread
  // that grants or hands over memory writes them before posting `Thd::sem`.
  // The awaited item is `Thd::wait_item` (space << 32 | block).
  // The redo log's waiters (wait states 10 to 12; x_buff_lock while
  // queued) and the commit-clock log's block readers (their group's lock)
  // use the same link. The redo writer, once it has taken its waiters off
  // the list, relinks them as a wake tree and sets `wait_mode` (below 0:
  // the awaited write failed) before the first post; each woken waiter
  // passes the wake on (log/xlog_wrt.cpp).
  Thd *wait_next, *wait_prev;
  int32_t wait_mode;       // wanted mode; 0 or less after the wake: aborted
  void *wait_ptr;          // the buffer waited for, or the block memory handed over

  // Lock waits (txn/lock_share.h, txn/pclock.h). The lock link puts the
  // thread in one lock item's waiter queue (or the pseudo clock's waiter
  // list), the wait-queue link in the node-wide list of lock waiters; both,
  // `wait_owner`, `wait_litem` and `wait_start` change under the lock-table
  // stripe (the clock's or the queue's mutex) and are written before
  // `Thd::sem` is posted. `cancel_code` is set by killers and the deadlock
  // checker: 101 killed, 102 deadlock victim.
  Thd *lock_wait_next, *lock_wait_prev;
  Thd *wait_que_next, *wait_que_prev;
  LockOwner *wait_owner;   // owner record of a waiting conversion
  LockItem *wait_litem;    // the lock item waited for
  int64_t wait_start;      // seconds when the wait began
  uint8_t gdl_reported;    // the wait was reported to the global deadlock checker
  uint16_t gdl_seq;        // number of the last reported wait (its reports and kill carry it)
  // Written by other threads while the thread runs or waits, taken
  // (exchanged for 0) by the thread: release/acquire.
  std::atomic<int32_t> cancel_code;

  // Sync report of the thread's last row change while it serves a call
  // from another node (Thd::rcall): the copy nodes the change was sent to
  // (sync_num of sync_nodes) and the nodes building a new copy that got it
  // too (bit i: node i + 1). The call service clears them before each
  // call; the reply carries them to the caller, whose transaction waits
  // for their acknowledgements. Written and read by the owning thread only.
  int32_t sync_num;
  uint16_t sync_nodes[2];
  uint64_t dup_node_mask;

  // Redo staging of undo-data records (log/xlog_reg.cpp; written by the
  // owning thread only).
  uint8_t in_undo_wrt;     // the undo writer is registering a record
  uint16_t redo_stage_len;
  uint8_t redo_stage[2049];
};

// The storage state of `thd`. REQUIRES: storage's start hook ran on it (or
// a record was attached by hand).
inline StoThd *sto_thd(const Thd *thd) {
  assert(thd->sto);
  return thd->sto;
}

// The links above as ThdWaitList links (runtime/thd_wait.h): the wait link
// (buffer-pool, redo and commit-clock log waits) and the lock link (lock
// queues and the pseudo clock's waiters).
struct StoWaitLink {
  static Thd *&next(Thd *t) { return sto_thd(t)->wait_next; }
  static Thd *&prev(Thd *t) { return sto_thd(t)->wait_prev; }
};
struct StoLockLink {
  static Thd *&next(Thd *t) { return sto_thd(t)->lock_wait_next; }
  static Thd *&prev(Thd *t) { return sto_thd(t)->lock_wait_prev; }
};
