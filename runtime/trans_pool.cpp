// Transaction-control slot pool and bind_trans; see trans_pool.h.
//
// A reused slot keeps only its id. The transaction subsystem adds the
// release of a reused slot's leftover lock owners and undo log here when it
// lands (its lock and undo records do not exist before).
#include "runtime/trans_pool.h"

#include <cstring>

#include "runtime/mem_ctx.h"
#include "runtime/thd.h"

pthread_mutex_t trans_op_lock[256];
pthread_mutex_t trans_pool_spin;
TransCtl *free_trans_list;
int32_t free_ctl_num;
uint32_t trans_lock_id;

namespace {

TransCtl *free_trans_tail;

pthread_mutex_t *stripe(const TransCtl *slot) { return &trans_op_lock[slot->id % 256]; }

// Links thd at the head of the slot's thread list. REQUIRES: the stripe.
void link_thd(TransCtl *slot, Thd *thd) {
  thd->tr_prev = nullptr;
  thd->tr_next = slot->thds;
  if (slot->thds) slot->thds->tr_prev = thd;
  slot->thds = thd;
}

// REQUIRES: the stripe of the slot thd is linked into.
void unlink_thd(TransCtl *slot, Thd *thd) {
  if (thd->tr_prev)
    thd->tr_prev->tr_next = thd->tr_next;
  else if (slot->thds == thd)
    slot->thds = thd->tr_next;
  if (thd->tr_next) thd->tr_next->tr_prev = thd->tr_prev;
  thd->tr_next = thd->tr_prev = nullptr;
}

void bind_to(Thd *thd, TransCtl *slot) {
  pthread_mutex_lock(stripe(slot));
  link_thd(slot, thd);
  pthread_mutex_unlock(stripe(slot));
  thd->curr_trans = slot;
}

void unbind(Thd *thd) {
  TransCtl *old = thd->curr_trans;
  if (!old) return;
  pthread_mutex_lock(stripe(old));
  unlink_thd(old, thd);
  pthread_mutex_unlock(stripe(old));
  thd->curr_trans = nullptr;
}

}  // namespace

void init_trans_pool() {
  for (pthread_mutex_t &m : trans_op_lock) pthread_mutex_init(&m, nullptr);
  pthread_mutex_init(&trans_pool_spin, nullptr);
  free_trans_list = free_trans_tail = nullptr;
  free_ctl_num = 0;
  trans_lock_id = 0;
}

void thd_take_trans(Thd *thd, int32_t node_id) {
  TransCtl *slot = nullptr;
  pthread_mutex_lock(&trans_pool_spin);
  if (free_trans_tail) {
    slot = free_trans_tail;
    free_trans_tail = slot->free_prev;
    if (free_trans_tail)
      free_trans_tail->free_next = nullptr;
    else
      free_trans_list = nullptr;
    --free_ctl_num;
  }
  pthread_mutex_unlock(&trans_pool_spin);
  if (slot) {
    uint32_t id = slot->id;
    memset((void *)slot, 0, sizeof *slot);
    slot->id = id;
  } else {
    // Allocated outside the pool lock: a failure raises and must not leave
    // the lock taken.
    slot = (TransCtl *)mc_alloc0(g_mem, sizeof(TransCtl));
    pthread_mutex_lock(&trans_pool_spin);
    slot->id = ++trans_lock_id;
    pthread_mutex_unlock(&trans_pool_spin);
  }
  init_link_mem(&slot->mem, false, tran_mem[slot->id % 4]);
  slot->node_id = node_id;
  thd->own_trans = slot;
  bind_to(thd, slot);
}

void thd_give_trans(Thd *thd) {
  unbind(thd);
  TransCtl *slot = thd->own_trans;
  if (!slot) return;
  thd->own_trans = nullptr;
  slot->mem.clear(&slot->mem);
  pthread_mutex_lock(&trans_pool_spin);
  slot->free_prev = nullptr;
  slot->free_next = free_trans_list;
  if (free_trans_list)
    free_trans_list->free_prev = slot;
  else
    free_trans_tail = slot;
  free_trans_list = slot;
  ++free_ctl_num;
  pthread_mutex_unlock(&trans_pool_spin);
}

int bind_trans(TransCtl *slot) {
  Thd *thd = curr_thd;
  if (thd->curr_trans == slot) return -8;
  unbind(thd);
  bind_to(thd, slot);
  return 0;
}
