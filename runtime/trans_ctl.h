// Transaction-control slot `TransCtl`: MINIMAL RECORD. The transaction
// subsystem owns this record and replaces this header with the full one
// (transaction id and flags, statement counter, lock-owner list, undo log,
// row-version stamp); keep the fields below, which the runtime's slot pool
// (trans_pool.cpp) and bind_trans use.
//
// Ownership: a slot is taken from the pool by a thread at its start and
// given back when it ends; while out of the pool it is the thread's own
// slot. Other threads may bind to it (bind_trans).
// Concurrency: `thds` and the threads' tr_next/tr_prev links are guarded by
// trans_op_lock[id % 256]; `free_next`/`free_prev` by trans_pool_spin; the
// rest belongs to the threads working in the slot.
#pragma once

#include <cstdint>

#include "runtime/mem_ctx.h"

struct Thd;

struct TransCtl {
  uint32_t id;             // slot id, never 0; its low byte selects trans_op_lock
  int32_t node_id;         // node the slot works for
  LinkMem mem;             // the slot's own context, parent tran_mem[id % 4]
  uint64_t trans_id;       // 0 when no transaction is active
  Thd *thds;               // threads bound to the slot (Thd::tr_next / tr_prev)
  TransCtl *free_next;     // free list of the pool
  TransCtl *free_prev;
};
