// Ending the transaction a test leaves open on a thread before the
// thread's record goes back to the pool: a record still on the active list
// would share its act_link with the pool's free list, and the next
// transaction begun would cut the pool short.
#pragma once

#include "base/err.h"
#include "base/thd.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"

namespace txn_test {

// Ends the calling thread's open transaction rolled back, as a closing
// session does, taking back what it wrote, and binds the thread back to its
// own record. Call it while the lock manager, the clock and the
// commit-clock log the end needs are still up.
inline void end_open_trans() {
  StoThd *s = curr_thd ? curr_thd->sto : nullptr;
  TransCtl *own = s ? s->own_trans : nullptr;
  if (!own) return;
  // Holds a test leaves end with the transaction.
  if (s->curr_trans != own) {
    if (s->curr_trans) free_trans_locks(s->curr_trans);
    bind_trans(own);
  }
  if (!own->active) {
    free_trans_locks(own);
    return;
  }
  try {
    abort_trans(own);
  } catch (ZMEx &) {
  }
  // The rollback failed halfway: still never read as committed.
  if (own->active) {
    own->commit_clock = NEVER_COMMIT_CLOCK;
    clean_trans(own);
  }
}

}  // namespace txn_test
