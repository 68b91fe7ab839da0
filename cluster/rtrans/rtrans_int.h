// Internals of the remote-transaction service shared by its files: the
// proxy table's lookups and the binding of the calling thread.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "cluster/rtrans/rtrans.h"

struct Thd;

inline constexpr int RT_LINE_MAX = 32;

// Start-up pieces of init_trans_proxy.
void init_proxy_tab(int size);
void init_rtrans_lines(int n);

// The table exists (init_trans_proxy ran).
bool proxy_tab_ready();
// The stripe mutex of (root, tid)'s bucket.
Mutex &proxy_stripe(uint16_t root, uint64_t tid);
// Looks up under the stripe the caller holds.
TransCtl *proxy_lookup_locked(uint16_t root, uint64_t tid);
// Unlinks and returns the proxy (null: none); takes the stripe itself.
TransCtl *proxy_unlink(uint16_t root, uint64_t tid);
// Back to the pool once ended: the undo log to its delayed release, the
// memory reset, leftover owners traced (2 s pause, as their releaser has
// not finished) and the record given back.
void proxy_give_back(TransCtl *proxy);
// Binds the calling thread to its own record again.
void rebind_own_trans();
// Is (root, tid)'s proxy in doubt (its prepare answered).
bool proxy_prepared(const TransCtl *proxy);

// Ends a waiter's answer or sync wait once its counter completed (the
// caller has released the record's lock).
void rt_wake(Thd *w);

// Answers the root: action 11 with argument 1 (done) or 0 (refused).
void rt_answer(uint16_t root, uint64_t tid, bool done);

// The dispatch of one action, on a line or in the rollback task.
void rt_dispatch(MsgBuff *b, bool in_task);

// The thread body of kind 0x14 and the rollback task.
void rtrans_proc_daem(Thd *thd);
void rtran_rollback_handler(void *data);
