// Autonomous transactions: begin_autonomous_trans pushes a new writing
// transaction over the thread's current one (linked through parent and
// child); pop_autonomous_trans commits it and makes the parent current.
//
// Locks of the autonomous transaction end with it: owners still listed
// after its commit (held by inc_lock_ref) are traced and released at the
// pop, not left for whoever next takes the record from the pool.
#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/txn/glock_if.h"
#include "storage/txn/lock_int.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_life_int.h"
#include "storage/txn/trans_pool.h"
#include "storage/undo/undo.h"

namespace {

void release_owners_on_pop(TransCtl *rec) {
  LockOwner *first;
  {
    MutexLock g(trans_op_mutex(rec));
    first = rec->owner_list.first;
    rec->owner_list.first = rec->owner_list.last = nullptr;
  }
  if (!first) return;
  reg_sys_trace("TRANS", "id %d,trans %ld,ref:%d,type:%d,lockid:%ld lock_owner_list not null on deleting",
                (int)rec->pool_no, (long)rec->tid, (int)first->ref, (int)held_mode(first), (long)first->item->id);
  while (first) {
    LockOwner *o = first;
    first = o->trans_next;
    o->trans_prev = o->trans_next = nullptr;
    o->ref = 0;
    if (o->item->id & LOCK_GLOBAL_BIT)
      gunlock(o);
    else
      unlock(o);
  }
}

}  // namespace

void begin_autonomous_trans() {
  TransCtl *cur = curr_trans_rec();
  TransCtl *rec = take_trans_ctl(my_node_id);
  rec->iso_level = 1;
  rec->parent = cur;
  cur->child.store(rec, std::memory_order_release);
  bind_trans(rec);
  init_trans(rec, false);
}

bool pop_autonomous_trans() {
  TransCtl *rec = curr_trans_rec();
  TransCtl *parent = rec->parent;
  if (!parent) return false;
  commit_trans(rec);
  if (curr_trans_rec() != parent) bind_trans(parent);
  if (!undo_log_empty(rec->undo_log)) delay_free_undo(rec->undo_log);
  release_owners_on_pop(rec);
  rec->parent = nullptr;
  give_trans_ctl(rec);
  parent->child.store(nullptr, std::memory_order_release);
  return true;
}

void run_autonomous_trans(void (*fn)(void *ctx), void *ctx, void (*undo)(void *ctx)) {
  Thd *thd = curr_thd;
  int32_t level = thd->err_level, no = thd->err_no, code = thd->err_code;
  char msg[sizeof thd->err_msg];
  memcpy(msg, thd->err_msg, sizeof msg);
  if (level > 1) thd->err_level = thd->err_no = thd->err_code = 0;
  begin_autonomous_trans();
  try {
    fn(ctx);
  } catch (ZMEx &) {
    try {
      rollback_trans();
      pop_autonomous_trans();
      if (undo != nullptr) undo(ctx);
    } catch (ZMEx &) {
    }
    throw;
  }
  pop_autonomous_trans();
  thd->err_level = level;
  thd->err_no = no;
  thd->err_code = code;
  memcpy(thd->err_msg, msg, sizeof msg);
}
