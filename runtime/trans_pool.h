// The pool of transaction-control slots and the binding of threads to them.
//
// Every thread takes a slot of its own when it starts (thd_take_trans) and
// gives it back when it ends (thd_give_trans); slots and their ids are
// reused by later threads and never return to memory. A thread may work in
// another slot for a while (a worker running a session's request): it binds
// to it with bind_trans and binds back to its own slot afterwards.
//
// Locks: trans_pool_spin guards the free list, free_ctl_num and
// trans_lock_id; trans_op_lock[id % 256] guards the thread list of slot id.
// bind_trans holds at most one stripe at a time (the old slot's, then the
// new slot's); nothing else is taken under either lock.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "runtime/trans_ctl.h"

struct Thd;

extern pthread_mutex_t trans_op_lock[256];
extern pthread_mutex_t trans_pool_spin;
extern TransCtl *free_trans_list;    // head; slots are taken from the tail
extern int32_t free_ctl_num;
extern uint32_t trans_lock_id;       // id of the last slot made

// Initialises the locks and empties the pool; called by init_thd_mgr.
void init_trans_pool();
// Gives the thread a slot as its own and current one: the last free slot,
// or a new zeroed one from g_mem. Its context is made afresh with parent
// tran_mem[id % 4]. Raises error 64 when no memory is left.
void thd_take_trans(Thd *thd, int32_t node_id);
// Unbinds the thread, clears the own slot's context and puts the slot at
// the head of the free list.
void thd_give_trans(Thd *thd);
// Binds the calling thread to `slot`: -8 when already bound to it, else 0.
int bind_trans(TransCtl *slot);
