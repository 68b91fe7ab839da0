// The release of a BuffHandle's hold (buff.h): by the pool the buffer
// belongs to, and only while the hold is still on the held-latch stack.
#include "base/thd.h"
#include "runtime/held_res.h"
#include "storage/block/buff.h"
#include "storage/block/lbuff.h"

namespace {

// Whether the thread's held-latch stack has an entry for b. FreeAllRs and
// FreeRsTo clear the entries they release, so a hold they released is
// never found here.
bool on_held_stack(const Thd *thd, const Buffer *b) {
  for (int i = thd->latch_num - 1; i >= 0; --i)
    if (thd->latches[i].kind == LATCH_BUFF && thd->latches[i].obj == b) return true;
  return false;
}

}  // namespace

void BuffHandle::unlock(Buffer *b, int hint, bool backup, bool stacked) {
  // A descriptor never changes pools: pool_kind needs no lock.
  bool temp = b->pool_kind == 1;
  if (!stacked) {
    if (temp)
      nochk_unlock_lbuff(b, hint);
    else
      nochk_unlock_buff(b, hint);
    return;
  }
  if (!on_held_stack(curr_thd, b)) return;
  if (temp)
    unlock_lbuff(b, hint);
  else
    unlock_buff(b, hint, backup);
}
