// Storage's thread hooks; see sto_thd_hooks.h.
#include "storage/txn/sto_thd_hooks.h"

#include <unistd.h>

#include <cstring>

#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"

namespace {

// Pause of a thread that ends with locks on its slot, before the slot can
// be taken again (its next taker releases them).
constexpr unsigned LEFT_LOCKS_PAUSE_SECS = 2;

const ThdHooks sto_hooks = {sto_thd_start, sto_thd_end, sto_thd_task_fail, sto_thd_task_start};

}  // namespace

void init_sto_thd() {
  init_trans_pool();
  set_thd_hooks(&sto_hooks);
}

void sto_thd_start(Thd *thd) {
  if (!thd->sto) {
    // Never freed: the record outlives its thread with the Thd (see sto_thd.h).
    StoThd *s = (StoThd *)top_mem_alloc(sizeof(StoThd));
    memset((void *)s, 0, sizeof *s);
    thd->sto = s;
  }
  thd_take_trans(thd, my_node_id);
}

void sto_thd_end(Thd *thd) {
  if (trans_left_owners(sto_thd(thd)->own_trans)) sleep(LEFT_LOCKS_PAUSE_SECS);
  thd_give_trans(thd);
}

void sto_thd_task_fail(Thd *thd) {
  StoThd *s = sto_thd(thd);
  if (s->own_trans && s->curr_trans != s->own_trans) bind_trans(s->own_trans);
}

void sto_thd_task_start(Thd *thd) {
  // A killer sets the code only on threads bound to its transaction; one
  // still here was meant for a transaction of an earlier task (a worker
  // that closed a killed session inside it): left, it would fail this
  // task's first lock wait as killed.
  if (StoThd *s = thd->sto) s->cancel_code.store(0, std::memory_order_relaxed);
}
