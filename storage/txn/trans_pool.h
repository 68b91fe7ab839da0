// The pool of transaction control records (`TransCtl`) and the binding of
// threads to them.
//
// Every thread takes a record of its own when it starts (thd_take_trans,
// from storage's thread-start hook, sto_thd_hooks.h) and gives it back when
// it ends (thd_give_trans); autonomous and proxy transactions take and give
// records with take_trans_ctl/give_trans_ctl.
// Records and their pool numbers are reused and never return to memory. A
// thread may work in another record for a while (a worker running a
// session's request): it binds to it with bind_trans and binds back to its
// own record afterwards.
//
// A reused record may still hold lock owners left by its last user; the
// lock manager registers the routine that releases them (set_trans_reuse_fn)
// and the pool runs it before the record is cleared. A thread that ends
// with owners on its record has them traced (set_trans_end_fn).
//
// Locks: trans_pool_spin guards the free list, free_ctl_num and
// trans_lock_id; trans_op_lock[pool_no & 0xFF] (trans_ctl.h) guards the
// thread list of a record. bind_trans holds at most one stripe at a time
// (the old record's, then the new record's); nothing else is taken under
// either lock. The reuse and end routines are set at start-up and by
// tests while threads run: atomics, release/acquire.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "storage/trans_ctl.h"

struct Thd;

extern Mutex trans_pool_spin;
extern TransCtl *free_trans_list GUARDED_BY(trans_pool_spin);  // head; records are taken from the tail
extern int32_t free_ctl_num GUARDED_BY(trans_pool_spin);
extern uint32_t trans_lock_id GUARDED_BY(trans_pool_spin);     // pool number of the last record made

// Initialises the locks and empties the pool; called by init_sto_thd.
void init_trans_pool();
// Called on a reused record before it is cleared (leftover lock owners).
using TransReuseFn = void (*)(TransCtl *rec);
// Filled by: storage/txn/lock_tab.cpp `init_lock_mgr`.
void set_trans_reuse_fn(TransReuseFn fn);
// The installed function (the start-up check of the doors).
TransReuseFn trans_reuse_fn_now();
// Called at a thread's end when its own record still lists lock owners,
// before the record goes back to the pool (the lock manager registers the
// routine that traces them; the next taker releases them).
using TransEndFn = void (*)(TransCtl *rec);
// Filled by: storage/txn/lock_tab.cpp `init_lock_mgr`.
void set_trans_end_fn(TransEndFn fn);
// The installed function (the start-up check of the doors).
TransEndFn trans_end_fn_now();
// A thread's end with its own record: true when the record still lists
// lock owners (after running the registered routine on it).
bool trans_left_owners(TransCtl *rec);
// A record from the pool (the oldest free one, or a new zeroed one from
// g_mem), cleared after its pool number and undo log, its context made
// afresh under tran_mem[pool_no & 3], isolation level 1 and root node
// `node`. Raises error 64 when no memory is left.
TransCtl *take_trans_ctl(int32_t node);
// Puts a record at the head of the free list (its context cleared).
void give_trans_ctl(TransCtl *rec);
// Gives the thread a record as its own and current one. REQUIRES: the
// thread's storage state is attached (sto_thd.h).
void thd_take_trans(Thd *thd, int32_t node);
// Unbinds the thread and gives its own record back.
void thd_give_trans(Thd *thd);
// Binds the calling thread to `rec`: -8 when already bound to it, else 0.
int bind_trans(TransCtl *rec);
