// The iotlet's copies: the senders of its changes through the replica-sync
// door, and the appliers that replay a received change by position on a
// copy's identical blocks (see iot.h).
#include <atomic>
#include <optional>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"
#include "storage/redo_if.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"

namespace {

// Passes row changes of a store that has copies to a table of function pointers, and applies such
// changes when they arrive here. A sender gets the table from door_for and does nothing when the
// store has no copies, no table is set or the entry is null. A receiving handler builds a
// CopyApply, which keeps the store lock until the handler ends, and drops the change when copy()
// gives null. Rows are found by block and slot, not by key, so a copy must apply changes in the
// order they were made.
std::atomic<const IotSyncIf *> sync_door{nullptr};

// The door when a copy is to be served.
const IotSyncIf *door_for(const Store *sto) {
  if (!bt_has_copies(sto)) return nullptr;
  // Pairs with the release store in set_iot_sync_if: a sender that sees the pointer also sees the
  // filled table behind it.
  return sync_door.load(std::memory_order_acquire);
}

// What every applier does around its change: the barrier, the store (847),
// its lock X, and the change only on a copy.
class CopyApply {
 public:
  explicit CopyApply(uint32_t store_no) {
    bt_wait_barrier();
    sto_ = get_store(store_no);
    if (!sto_) zm_raise(SYSEX, IOT_NO_STORE);
    // Taken before a handler can call copy(), so the store's state is read with the lock already
    // held.
    lock_.emplace(LOCK_KIND_STORE | store_no, LOCK_X, false);
  }
  // Null when the store is no longer a copy: it takes nothing.
  Store *copy() const { return heap_store_state(sto_) == STO_MIRROR ? sto_ : nullptr; }

 private:
  Store *sto_ = nullptr;
  // Optional because the lock can be built only once the store is found. Handlers declare the
  // guard first, so it is destroyed last, after their BuffHandle.
  std::optional<HeapLock> lock_;
};

// A received row, as a writable image with the tail the builders leave.
std::vector<uint8_t> own_copy(const uint8_t *row, int len) {
  std::vector<uint8_t> v(row, row + len);
  // The received row is const and ends at len; the copy can be stamped with a writer and has
  // zeroed bytes after the row.
  v.resize((size_t)len + ROW_TAIL_PAD, 0);
  return v;
}

}  // namespace

void set_iot_sync_if(const IotSyncIf &sif) {
  // Static, so the published pointer stays valid after the caller's sif is gone.
  static IotSyncIf held;
  held = sif;
  sync_door.store(&held, std::memory_order_release);
}

void sync_iot_init(Store *sto, uint64_t ver, int16_t blk) {
  if (const IotSyncIf *d = door_for(sto); d && d->init) d->init(sto, ver, blk);
}
void sync_iot_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  if (const IotSyncIf *d = door_for(sto); d && d->insert) d->insert(sto, blk, slot, row, len, flags);
}
void sync_iot_import(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  if (const IotSyncIf *d = door_for(sto); d && d->import) d->import(sto, blk, slot, row, len);
}
void sync_iot_update(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  if (const IotSyncIf *d = door_for(sto); d && d->update) d->update(sto, blk, slot, row, len, flags);
}
void sync_iot_delete(Store *sto, int16_t blk, int16_t slot, int flags) {
  if (const IotSyncIf *d = door_for(sto); d && d->del) d->del(sto, blk, slot, flags);
}
void sync_iot_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                           int k, int flags) {
  if (const IotSyncIf *d = door_for(sto); d && d->split_insert)
    d->split_insert(sto, path, blk, slot, row, len, k, flags);
}
void sync_iot_split_import(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                           int k) {
  if (const IotSyncIf *d = door_for(sto); d && d->split_import) d->split_import(sto, path, blk, slot, row, len, k);
}

// The sender's version is ignored: the root gets this store's own next LSN. The block number is
// the sender's, so later positions match.
void on_sync_iot_init(uint32_t store_no, uint64_t, int16_t blk) {
  CopyApply a(store_no);
  Store *s = a.copy();
  if (!s) return;
  BuffHandle b(iot_lock_new_blk(s, blk), 1, true);
  iot_fill_root(s, b.get(), blk, bt_next_lsn(s));
  // Set last, so the store never names a root that is not yet filled.
  iot_set_root(s, blk);
}

namespace {

void apply_insert(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags, bool import) {
  CopyApply a(store_no);
  Store *s = a.copy();
  if (!s) return;
  std::vector<uint8_t> r = own_copy(row, len);
  // An import has no transaction, and with t null the stamp, undo and redo below are all skipped.
  TransCtl *t = import ? nullptr : heap_trans();
  BuffHandle b(iot_lock_blk(s, blk, 2), 1, true);
  // A slot equal to the count appends: with 3 rows, slot 3 is accepted and slot 4 is an error.
  if (slot < 0 || slot > blk_slot_num(b.blk()) || len + 4 > blk_free_size(b.blk())) bt_blk_error(s, blk);
  uint64_t v = bt_next_lsn(s);
  if (t) {
    // Stamped before the redo record and the insert, so both carry this transaction's id.
    iot_stamp_writer(r.data(), t->tid);
    if (!(flags & IOT_NO_UNDO)) iot_reg_insert_undo(t, s->store_no, blk, slot, iot_rec_id(r.data()));
    if (bt_keeps_redo(s)) {
      set_blk_version(b.blk(), v);
      uint64_t pos = xlog_reg_iot_insert(v, s->store_no, blk, slot, r.data(), len);
      if (pos) b->redo_pos = pos;
    }
  }
  blk_insert_nth_tup_i(b.blk(), slot, r.data(), len);
}

void apply_split(uint32_t store_no, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len, int k,
                 int flags, bool import) {
  CopyApply a(store_no);
  Store *s = a.copy();
  if (!s) return;
  std::vector<uint8_t> r = own_copy(row, len);
  TransCtl *t = import ? nullptr : heap_trans();
  if (t) iot_stamp_writer(r.data(), t->tid);
  // iot_split takes a mutable path, so it works on a copy and the caller's stays unchanged.
  VStack p = *path;
  ROWID unused{};
  iot_split(s, &p, blk, slot, iot_lock_blk(s, blk, 2), r.data(), k, unused, flags, t);
}

}  // namespace

void on_sync_iot_insert(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  apply_insert(store_no, blk, slot, row, len, flags, false);
}

void on_sync_iot_import(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  apply_insert(store_no, blk, slot, row, len, 0, true);
}

void on_sync_iot_update(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  CopyApply a(store_no);
  Store *s = a.copy();
  if (!s) return;
  TransCtl *t = heap_trans();
  std::vector<uint8_t> r = own_copy(row, len);
  iot_stamp_writer(r.data(), t->tid);
  BuffHandle b(iot_lock_blk(s, blk, 2), 1, true);
  int cur = 0;
  // Here the slot must already hold a row: with 3 rows, slot 2 is the last one accepted.
  const uint8_t *old = slot >= 0 && slot < blk_slot_num(b.blk()) ? blk_get_tup(b.blk(), slot, &cur) : nullptr;
  if (!old) bt_blk_error(s, blk);
  // old points into the block, so undo must be registered before replace_iot_row changes it.
  if (!(flags & IOT_NO_UNDO)) undo_reg_iot_update(s->store_no, blk, slot, old, r.data());
  if (replace_iot_row(s, blk, b.get(), slot, r.data()) != 0) bt_blk_error(s, blk);
}

void on_sync_iot_delete(uint32_t store_no, int16_t blk, int16_t slot, int flags) {
  CopyApply a(store_no);
  Store *s = a.copy();
  if (!s) return;
  TransCtl *t = heap_trans();
  BuffHandle b(iot_lock_blk(s, blk, 2), 1, true);
  int len = 0;
  uint8_t *r = slot >= 0 && slot < blk_slot_num(b.blk()) ? (uint8_t *)blk_get_tup(b.blk(), slot, &len) : nullptr;
  // Unlike an update, a delete whose row is not there ends quietly and changes nothing.
  if (!r) return;
  // An undo position of -1 tells iot_mark_deleted that none was registered.
  int64_t undo = flags & IOT_NO_UNDO ? -1 : iot_reg_del_undo(t, s->store_no, blk, slot, r);
  iot_mark_deleted(s, b.get(), blk, slot, r, t->tid, undo);
}

void on_sync_iot_split_insert(uint32_t store_no, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                              int len, int k, int flags) {
  apply_split(store_no, path, blk, slot, row, len, k, flags, false);
}

void on_sync_iot_split_import(uint32_t store_no, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                              int len, int k) {
  // Flags are 0 because an import message carries none; true leaves the transaction null.
  apply_split(store_no, path, blk, slot, row, len, k, 0, true);
}
