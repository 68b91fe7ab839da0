// The one door from the local lock manager to the global lock manager and
// the global deadlock checker of the cluster. The cluster layer fills it
// with set_glock_if when it starts; until then a global lock is a local
// lock of the same id with bit 59 set, kept in the same table (a single
// node has nobody to share it with), and no wait is ever reported to a
// deadlock checker.
//
// Concurrency: the table is set once at start-up before any lock is taken.
#pragma once

#include <cstdint>

#include "storage/txn/lock.h"

// Filled by: cluster/glock/glock_node.cpp `glock_node_init` (every slot).
struct GLockIf {
  int (*glock)(uint64_t id, LockT mode, int wait);
  void (*gunlock_id)(uint64_t id, LockT mode);
  void (*gunlock_owner)(LockOwner *owner);
  void (*cancel_gdl_check)(int32_t thd_no);
};
void set_glock_if(const GLockIf &gif);
// The installed table (the start-up check of the doors).
GLockIf glock_if_now();

// Same results and errors as lock; the id gets bit 59.
int glock(uint64_t id, LockT mode, int wait);
void gunlock(uint64_t id, LockT mode);
void gunlock(LockOwner *owner);
// Withdraws a wait reported to the global deadlock checker.
void cancel_gdl_check(int32_t thd_no);
