// What the btlet modules need of their store: block locks of the chunk,
// the change counter under the record latch, block hand-out, formatting a
// block, the redo barrier wait and the store lock. See bt_int.h.
#include <unistd.h>

#include <atomic>

#include "base/err.h"
#include "runtime/event_center.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/svc_if.h"
#include "storage/txn/lock.h"

void bt_blk_error(const Store *sto, int blk) {
  report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, (int16_t)blk);
  zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)sto->store_no, blk);
  __builtin_unreachable();
}

Buffer *bt_lock_blk(const Store *sto, int blk, int mode, int flags) {
  int32_t bpc = blks_per_chunk();
  if (blk < 0 || blk >= bpc) bt_blk_error(sto, blk);
  uint32_t sn = (uint32_t)((int64_t)sto->chunk_no * bpc + blk);
  Buffer *b = lock_space_buff(sto->space_id, sn, mode, flags);
  if (!b) bt_blk_error(sto, blk);
  return b;
}

uint64_t bt_next_lsn(Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  sto->store_flags |= STO_F_CHANGED;
  return ++sto->lsn;
}

void bt_set_lsn(Store *sto, uint64_t lsn) {
  MutexLock lk(store_latch(sto->store_no));
  sto->store_flags |= STO_F_CHANGED;
  sto->lsn = lsn;
}

int btlet_free_blks(const Store *sto) { return blks_per_chunk() - 1 - sto->hot_blk_no; }

int16_t bt_new_blk(Store *sto) {
  int16_t blk;
  {
    // The checkpoint copies the record under its latch.
    MutexLock lk(store_latch(sto->store_no));
    if (sto->hot_blk_no >= blks_per_chunk() - 1) return -1;
    blk = ++sto->hot_blk_no;
  }
  save_store_ctl(sto, true, false);
  return blk;
}

void bt_format_blk(const Store *sto, Block *b, int type, int16_t next, uint64_t version) {
  init_slotted_blk(b, type, sto->encry_id, next, version);
}

void bt_wait_barrier() {
  Thd *t = curr_thd;
  while (xlog_barriar.load(std::memory_order_relaxed)) {
    if (t && t->sto && sto_thd(t)->cancel_code.load(std::memory_order_acquire) != 0) return;
    usleep(10000);
  }
}

namespace {

// Stands in for the lock manager (see BtStoreLock).
constexpr int LOCAL_STRIPES = 64;
RwLock local_store_lock[LOCAL_STRIPES];

bool shared_mode(int mode) { return mode == LOCK_IS || mode == LOCK_IX; }

}  // namespace

// The stand-in lock is held in one of two modes for the object's scope:
// the analysis cannot follow that.
BtStoreLock::BtStoreLock(uint32_t store_no, int mode) NO_THREAD_SAFETY_ANALYSIS : store_no_(store_no),
                                                                                  mode_(mode) {
  if (sto_lock_mgr_set()) {
    held_ = sto_scoped_lock(LOCK_KIND_STORE | store_no, mode, -1, &back_) != 0 && back_ >= 0;
    return;
  }
  RwLock &l = local_store_lock[store_no % LOCAL_STRIPES];
  if (shared_mode(mode))
    l.lock_shared();
  else
    l.lock();
  held_ = local_ = true;
}

BtStoreLock::~BtStoreLock() { release(); }

void bt_keep_writer_lock(const Store *sto) {
  if (!bt_keeps_redo(sto) || !sto_lock_mgr_set()) return;
  (void)sto_lock_call(LOCK_KIND_STORE_INS | sto->store_no, LOCK_IX, -1);
}

void BtStoreLock::release() NO_THREAD_SAFETY_ANALYSIS {
  if (!held_) return;
  held_ = false;
  if (local_) {
    RwLock &l = local_store_lock[store_no_ % LOCAL_STRIPES];
    if (shared_mode(mode_))
      l.unlock_shared();
    else
      l.unlock();
  } else {
    sto_scoped_unlock(LOCK_KIND_STORE | store_no_, mode_, back_);
  }
}
