// The global-lock door; see glock_if.h.
#include "storage/txn/glock_if.h"

#include "storage/txn/lock_int.h"

namespace {

GLockIf glock_if = {nullptr, nullptr, nullptr, nullptr};

}  // namespace

void set_glock_if(const GLockIf &gif) { glock_if = gif; }

int glock(uint64_t id, LockT mode, int wait) {
  if (glock_if.glock) return glock_if.glock(id, mode, wait);
  // The bit stays in the stored id, so release_any later sends this hold back through gunlock.
  return lock_local(id | LOCK_GLOBAL_BIT, mode, wait);
}

void gunlock(uint64_t id, LockT mode) {
  if (glock_if.gunlock_id) {
    glock_if.gunlock_id(id, mode);
    return;
  }
  // LOCK_NONE took no hold in lock_local, so there is none to release; unlock passes ids with the
  // bit already set, which the OR leaves unchanged.
  if (mode != LOCK_NONE) unlock_local(id | LOCK_GLOBAL_BIT);
}

// The owner must already be off its transaction's list: release_owner unlinks it only from the
// item.
void gunlock(LockOwner *owner) {
  if (glock_if.gunlock_owner)
    glock_if.gunlock_owner(owner);
  else
    release_owner(owner);
}

void cancel_gdl_check(int32_t thd_no) {
  // lock_local's timeout path and wakeup_lwaiters call this with the item's stripe locked.
  if (glock_if.cancel_gdl_check) glock_if.cancel_gdl_check(thd_no);
}

GLockIf glock_if_now() {
  return glock_if;
}
