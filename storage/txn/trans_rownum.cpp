// Per-store row counts of a transaction (`RowNumDelta`): folded per
// savepoint level between commands, applied to the stores with a kind-77
// redo record at commit, turned into deleted rows at rollback; the replay
// and undo of kind 77. The stores' counters change under the store
// operation mutex (op_mutex1[store_no & 0x7F], shared with the heap) and,
// for the checkpoint's copy, the record latch.
#include <cstring>

#include "base/thd.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/log/xdispatch.h"
#include "storage/log/xlog.h"
#include "storage/log/xrec.h"
#include "storage/store/row_num_watch.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"
#include "storage/undo/undo.h"

namespace {

Mutex &store_op_mutex(uint32_t store_no) { return op_mutex1[store_no & 0x7F]; }

void add_counts(Store *sto, int32_t rows, int32_t dels) {
  MutexLock l(store_latch(sto->store_no));
  sto->row_num += rows;
  sto->del_num += dels;
  sto->store_flags |= STO_F_CHANGED;
}

int64_t undo_row_num_item(const uint8_t *item, uint32_t) {
  undo_set_row_num(item);
  return 0;
}

// The store's control record saved and its count logged (kind 77) for the
// replay, with the change for the redo-based rollback. Under the store's
// operation mutex.
void save_and_log_count(Store *sto, uint64_t tid, int32_t change) {
  save_store_ctl(sto, false, false);
  uint8_t rec[XROWNUM_LEN] = {};
  xwr16(rec, 0, XK_ROW_NUM);
  xwr64(rec, XRN_TID, tid);
  xwr32(rec, XRN_STORE, sto->store_no);
  int32_t rows;
  {
    MutexLock l(store_latch(sto->store_no));
    rows = sto->row_num;
  }
  xwr32(rec, XRN_ROWS, (uint32_t)rows);
  xwr32(rec, XRN_CHANGE, (uint32_t)change);
  reg_redo_item(rec, XROWNUM_LEN);
}

}  // namespace

RowNumDelta *trans_row_delta(TransCtl *t, Store *sto) {
  // A copy's applier on the data-sync thread counts into the root's own
  // record while its session thread counts too: the list is walked and
  // grown under the record's mutex.
  MutexLock g(trans_op_mutex(t));
  for (RowNumDelta *d = t->row_deltas; d; d = d->next)
    if (d->store == sto) return d;
  RowNumDelta *d = (RowNumDelta *)mc_alloc0(&t->mem, sizeof(RowNumDelta));
  d->store = sto;
  d->ins_by_level.mem = d->del_by_level.mem = &t->mem;
  d->next = t->row_deltas;
  t->row_deltas = d;
  return d;
}

void fold_cmd_row_deltas(TransCtl *t) {
  for (RowNumDelta *d = t->row_deltas; d; d = d->next) {
    d->ins_by_level[t->sp_level] += d->cmd_ins;
    d->del_by_level[t->sp_level] += d->cmd_del;
    d->cmd_ins = d->cmd_del = 0;
  }
}

void commit_row_deltas(TransCtl *t) {
  // Each delta leaves the list once applied: a commit that fails on a later
  // store and is tried again never applies one twice.
  for (;;) {
    RowNumDelta *d;
    {
      MutexLock g(trans_op_mutex(t));
      d = t->row_deltas;
      if (!d) break;
      t->row_deltas = d->next;
    }
    int32_t deleted = d->cmd_del;
    int32_t change = d->cmd_ins - d->cmd_del;
    for (int i = 0; i <= t->sp_level; ++i) {
      deleted += d->del_by_level.get(i);
      change += d->ins_by_level.get(i) - d->del_by_level.get(i);
    }
    d->cmd_ins = d->cmd_del = 0;
    Store *sto = d->store;
    MutexLock g(store_op_mutex(sto->store_no));
    add_counts(sto, change, deleted);
    // Readers take the new count for unwritten until the transaction
    // has ended; the delta stays known to the transaction until then.
    row_num_watch_apply(sto->store_no);
    d->next = t->applied_deltas;
    t->applied_deltas = d;
    save_and_log_count(sto, t->tid, change);
  }
}

void apply_settled_row_change(uint64_t tid, uint32_t store_no, int32_t change, int32_t deleted) {
  Store *sto = get_store(store_no);
  if (!sto) return;
  MutexLock g(store_op_mutex(sto->store_no));
  // No reader knows the count yet (a restart vouches for no store), and
  // none may take it for exact from what it held before.
  row_num_watch_lost(sto->store_no, false);
  add_counts(sto, change, deleted);
  save_and_log_count(sto, tid, change);
}

void rollback_row_deltas(TransCtl *t) {
  for (RowNumDelta *d = t->row_deltas; d; d = d->next) {
    int32_t inserted = d->cmd_ins;
    for (int i = 0; i <= t->sp_level; ++i) inserted += d->ins_by_level.get(i);
    d->cmd_ins = d->cmd_del = 0;
    MutexLock g(store_op_mutex(d->store->store_no));
    add_counts(d->store, 0, inserted);
  }
}

int64_t trans_own_row_change(TransCtl *t, Store *sto) {
  int64_t n = 0;
  MutexLock g(trans_op_mutex(t));
  for (RowNumDelta *d = t->row_deltas; d; d = d->next) {
    if (d->store != sto) continue;
    for (int lv = 0; lv <= t->sp_level; ++lv) n += d->ins_by_level.get(lv) - d->del_by_level.get(lv);
    n += d->cmd_ins - d->cmd_del;
  }
  return n;
}

void end_row_num_watch(TransCtl *t, bool committed) {
  for (RowNumDelta *d = t->applied_deltas; d; d = d->next)
    row_num_watch_end(d->store->store_no, committed, t->commit_clock);
  t->applied_deltas = nullptr;
}

bool get_snapshot_store_rownum(Store *sto, int64_t &n) {
  Thd *thd = curr_thd;
  TransCtl *t = thd && thd->sto ? sto_thd(thd)->curr_trans : nullptr;
  // Level 0 reads without the visibility the count stands for.
  if (!t || !t->active || t->iso_level < 1) return false;
  const bool snapshot = t->iso_level >= 2;
  // Only this thread changes its own counts, so they hold across the
  // check below; taken first, so that the record's lock is never waited
  // for under the store's.
  const int64_t own = trans_own_row_change(t, sto);
  MutexLock g(store_op_mutex(sto->store_no));
  if (!row_num_watch_exact(sto->store_no, snapshot, t->cmd_clock)) return false;
  Store copy{};
  get_store(sto->store_no, copy);
  n = (int64_t)copy.row_num + own;
  return true;
}

bool redo_set_row_num(const uint8_t *rec) {
  Store *sto = get_store(xrd32(rec, XRN_STORE));
  if (!sto) return true;
  row_num_watch_lost(sto->store_no, false);
  {
    MutexLock l(store_latch(sto->store_no));
    sto->row_num = (int32_t)xrd32(rec, XRN_ROWS);
    sto->store_flags |= STO_F_CHANGED;
  }
  save_store_ctl(sto, false, false);
  return true;
}

void undo_set_row_num(const uint8_t *rec) {
  Store *sto = get_store(xrd32(rec, XRN_STORE));
  if (!sto) return;
  row_num_watch_lost(sto->store_no, false);
  MutexLock g(store_op_mutex(sto->store_no));
  add_counts(sto, -(int32_t)xrd32(rec, XRN_CHANGE), 0);
  save_store_ctl(sto, false, false);
}

void init_trans_life() {
  set_redo_handler(XK_ROW_NUM, redo_set_row_num);
  set_undo_handler(UK_ROW_NUM, undo_row_num_item);
}
