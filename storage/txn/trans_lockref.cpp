// Counted holds of catalog objects' global locks across statements:
// inc_lock_ref and dec_lock_ref. A hold is found on the current
// transaction or any enclosing one (parent chain); the count lives in the
// owner's `ref`, which free_trans_locks respects at a transaction's end.
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_int.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"

long inc_lock_ref(uint64_t obj_id) {
  LockOwner *o = trans_get_owner(obj_id | LOCK_GLOBAL_BIT);
  if (o) return ++o->ref;
  return glock(obj_id, LOCK_IX, -1);
}

void dec_lock_ref(uint64_t obj_id) {
  LockOwner *o = trans_get_owner(obj_id | LOCK_GLOBAL_BIT);
  if (!o) return;
  if (o->ref > 0) {
    if (o->ref-- > 1) return;
  }
  TransCtl *holder = o->trans;
  // While its transaction runs the lock stays until that ends.
  if (holder->active) return;
  trans_unlink_owner(holder, o);
  gunlock(o);
}
