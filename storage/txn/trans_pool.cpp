// Transaction control record pool and bind_trans; see trans_pool.h.
#include "storage/txn/trans_pool.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"

Mutex trans_op_lock[256];
Mutex trans_pool_spin;
TransCtl *free_trans_list;
int32_t free_ctl_num;
uint32_t trans_lock_id;

namespace {

TransCtl *free_trans_tail GUARDED_BY(trans_pool_spin);
std::atomic<TransReuseFn> reuse_fn{nullptr};
std::atomic<TransEndFn> end_fn{nullptr};

// Links thd at the head of the record's thread list.
void link_thd(TransCtl *rec, Thd *thd) REQUIRES(trans_op_lock[rec->pool_no & 0xFF]) {
  StoThd *s = sto_thd(thd);
  s->tr_prev = nullptr;
  s->tr_next = rec->thd_list;
  if (rec->thd_list) sto_thd(rec->thd_list)->tr_prev = thd;
  rec->thd_list = thd;
}

// REQUIRES: the stripe of the record thd is linked into.
void unlink_thd(TransCtl *rec, Thd *thd) REQUIRES(trans_op_lock[rec->pool_no & 0xFF]) {
  StoThd *s = sto_thd(thd);
  if (s->tr_prev)
    sto_thd(s->tr_prev)->tr_next = s->tr_next;
  else if (rec->thd_list == thd)
    rec->thd_list = s->tr_next;
  if (s->tr_next) sto_thd(s->tr_next)->tr_prev = s->tr_prev;
  s->tr_next = s->tr_prev = nullptr;
}

void bind_to(Thd *thd, TransCtl *rec) {
  {
    MutexLock g(trans_op_mutex(rec));
    link_thd(rec, thd);
  }
  sto_thd(thd)->curr_trans = rec;
}

void unbind(Thd *thd) {
  TransCtl *old = sto_thd(thd)->curr_trans;
  if (!old) return;
  // Undo records of `old` the thread still holds back go into the log
  // first: the transaction's next ones may come from another thread, and
  // an undo block replays right only in the order its records were made.
  if (thd == curr_thd) xlog_put_staged();
  {
    MutexLock g(trans_op_mutex(old));
    unlink_thd(old, thd);
  }
  sto_thd(thd)->curr_trans = nullptr;
}

// Does the record still list lock owners (its last user left them).
bool has_owners(TransCtl *rec) {
  MutexLock g(trans_op_mutex(rec));
  return rec->owner_list.first != nullptr;
}

}  // namespace

void init_trans_pool() {
  for (Mutex &m : trans_op_lock) m.init();
  trans_pool_spin.init();
  MutexLock g(trans_pool_spin);
  free_trans_list = free_trans_tail = nullptr;
  free_ctl_num = 0;
  trans_lock_id = 0;
}

void set_trans_reuse_fn(TransReuseFn fn) { reuse_fn.store(fn, std::memory_order_release); }

void set_trans_end_fn(TransEndFn fn) { end_fn.store(fn, std::memory_order_release); }

bool trans_left_owners(TransCtl *rec) {
  if (!rec || !has_owners(rec)) return false;
  TransEndFn fn = end_fn.load(std::memory_order_acquire);
  if (fn) fn(rec);
  return true;
}

TransCtl *take_trans_ctl(int32_t node) {
  TransCtl *rec = nullptr;
  {
    MutexLock g(trans_pool_spin);
    if (free_trans_tail) {
      rec = free_trans_tail;
      free_trans_tail = rec->act_link.prev;
      if (free_trans_tail)
        free_trans_tail->act_link.next = nullptr;
      else
        free_trans_list = nullptr;
      --free_ctl_num;
    }
  }
  if (rec) {
    TransReuseFn fn = reuse_fn.load(std::memory_order_acquire);
    if (fn && has_owners(rec)) fn(rec);
    // Pool number and undo log stay; everything after them starts anew.
    size_t keep = (size_t)((char *)&rec->iso_level - (char *)rec);
    memset((char *)rec + keep, 0, sizeof *rec - keep);
  } else {
    // Allocated outside the pool lock: a failure raises and must not leave
    // the lock taken.
    rec = (TransCtl *)mc_alloc0(g_mem, sizeof(TransCtl));
    MutexLock g(trans_pool_spin);
    rec->pool_no = ++trans_lock_id;
  }
  // Locked: every thread bound to the record allocates in it (a proxy's
  // call workers and data-sync lines, a copy's applier on the root node
  // beside the root's own session).
  init_link_mem(&rec->mem, true, tran_mem[rec->pool_no & 3]);
  rec->iso_level = 1;
  // Idle as a reset record is: nothing written yet. Zero would tell the
  // session's first SET TRANSACTION READ ONLY that it had changed data.
  rec->no_write = 1;
  rec->root_node = (uint16_t)node;
  return rec;
}

void give_trans_ctl(TransCtl *rec) {
  rec->mem.clear(&rec->mem);
  MutexLock g(trans_pool_spin);
  rec->act_link.prev = nullptr;
  rec->act_link.next = free_trans_list;
  if (free_trans_list)
    free_trans_list->act_link.prev = rec;
  else
    free_trans_tail = rec;
  free_trans_list = rec;
  ++free_ctl_num;
}

void thd_take_trans(Thd *thd, int32_t node) {
  TransCtl *rec = take_trans_ctl(node);
  sto_thd(thd)->own_trans = rec;
  bind_to(thd, rec);
}

void thd_give_trans(Thd *thd) {
  unbind(thd);
  StoThd *s = sto_thd(thd);
  TransCtl *rec = s->own_trans;
  if (!rec) return;
  s->own_trans = nullptr;
  give_trans_ctl(rec);
}

int bind_trans(TransCtl *rec) {
  Thd *thd = curr_thd;
  if (sto_thd(thd)->curr_trans == rec) return -8;
  unbind(thd);
  bind_to(thd, rec);
  return 0;
}

TransReuseFn trans_reuse_fn_now() { return reuse_fn.load(std::memory_order_acquire); }

TransEndFn trans_end_fn_now() { return end_fn.load(std::memory_order_acquire); }
