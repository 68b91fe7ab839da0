// The LOB store's copies: the senders of its changes through the replica
// sync door, and the appliers that repeat a received change on a copy's
// identical blocks (see loblet.h).
#include <optional>

#include "base/err.h"
#include "base/mutex.h"
#include "storage/door_fn.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/lob/lob_int.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"

namespace {

// Carries LOB changes from the major to its mirrors. The store's write functions call the senders,
// which pass the change to a pointer installed by set_lob_sync_if, or do nothing when the store
// has no copies or the pointer is unset. On the receiving side each applier builds a LobCopyApply,
// leaves unless the store is a mirror, and then stamps, logs and changes the block itself. No
// applier calls a sender.
DoorFn<void (*)(Store *, int, int, uint8_t)> ls_alloc_fn;
DoorFn<void (*)(Store *, uint64_t)> ls_meta_fn;
DoorFn<void (*)(Store *, const LobCtl &, int)> ls_ctl_fn;
DoorFn<void (*)(Store *, uint64_t, int, const uint64_t *, int)> ls_idx_fn;
DoorFn<void (*)(Store *, uint64_t, const uint8_t *, int, int, bool)> ls_data_fn;

// What every applier does around its change: the barrier, the store
// (847), its lock, and the change only on a mirror copy.
class LobCopyApply {
 public:
  LobCopyApply(Store *s, bool trans_lock) {
    heap_wait_barrier();
    lob_check_store(s);
    if (trans_lock)
      lock_.emplace(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
    else
      lock_.emplace(LOCK_KIND_STORE_INS | s->store_no, LOCK_X, false);
    // Read after the lock is taken, so the answer does not predate a wait for that lock.
    copy_ = heap_store_state(s) == STO_MIRROR;
  }
  bool copy() const { return copy_; }

 private:
  // Optional because the lock id needs s->store_no: the store has to be checked before the lock
  // can be built.
  std::optional<HeapLock> lock_;
  bool copy_ = false;
};

}  // namespace

void set_lob_sync_if(const LobSyncIf &sif) {
  ls_alloc_fn = sif.alloc_info;
  ls_meta_fn = sif.init_meta;
  ls_ctl_fn = sif.save_ctl;
  ls_idx_fn = sif.set_idx;
  ls_data_fn = sif.write_data;
}

void sync_lob_alloc_info(Store *s, int free_num, int byte_idx, uint8_t byte) {
  if (!heap_has_copies(s)) return;
  // One fetched pointer is both tested and called, so the two cannot differ.
  if (auto fn = ls_alloc_fn.get()) fn(s, free_num, byte_idx, byte);
}

void sync_loblet_init_meta(Store *s, uint64_t sec) {
  if (!heap_has_copies(s)) return;
  if (auto fn = ls_meta_fn.get()) fn(s, sec);
}

void sync_loblet_save_lob_ctl(Store *s, const LobCtl &ctl, int flags) {
  if (!heap_has_copies(s)) return;
  if (auto fn = ls_ctl_fn.get()) fn(s, ctl, flags);
}

void sync_set_lob_idx(Store *s, uint64_t sec, int first, const uint64_t *ents, int n) {
  if (!heap_has_copies(s)) return;
  if (auto fn = ls_idx_fn.get()) fn(s, sec, first, ents, n);
}

void sync_write_lob_data(Store *s, uint64_t pos, const uint8_t *bytes, int len, int flags, bool last) {
  if (!heap_has_copies(s)) return;
  if (auto fn = ls_data_fn.get()) fn(s, pos, bytes, len, flags, last);
}

void on_sync_lob_alloc_info(Store *s, int free_num, int byte_idx, uint8_t byte) {
  LobCopyApply a(s, false);
  if (!a.copy()) return;
  // One byte maps two blocks: with 128 blocks, indexes 0 to 63 pass. A negative count is refused
  // before the cast below would make it huge.
  if (byte_idx < 0 || byte_idx >= lob_blks() / 2 || free_num < 0) zm_raise(7, 27, byte_idx);
  BuffHandle b(lock_store_buff(s, 0, 2), 1, true);
  // Not sent on: a copy serves mirrors of its own, which would send it
  // back, and so on without end.
  lob_put_bmp_byte(s, b.get(), byte_idx, byte, (uint32_t)free_num, false);
}

void on_sync_loblet_init_meta(Store *s, uint64_t sec) {
  LobCopyApply a(s, false);
  if (!a.copy()) return;
  lob_check_pos(sec, false);
  int16_t blk = lob_pos_blk(sec);
  BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
  lob_make_sec_blk(b.blk(), s->encry_id);
  {
    // Version and redo record are made under one mutex hold, so the store's records enter the log
    // in version order.
    MutexLock g(heap_op_mutex(s->store_no));
    uint64_t v = lob_stamp(s, b.blk());
    if (!heap_is_temp(s))
      lob_note_redo(b.get(), xlog_reg_init_lob_meta(v, s->store_no, blk, (int16_t)lob_pos_sec(sec)));
  }
  memset(lob_sec_of(b.get(), sec), 0, (size_t)lob_sec_size());
}

void on_sync_reg_lob_idx(Store *s, uint64_t sec, int first, const uint64_t *ents, int n) {
  LobCopyApply a(s, false);
  if (!a.copy()) return;
  lob_check_pos(sec, false);
  // With 8192-byte blocks a section holds 253 entries: first 250 with n 3 passes, n 4 raises 27.
  if (first < 0 || n < 0 || first + n > lob_idx_ents()) zm_raise(7, 27, (int)lob_pos_blk(sec));
  int16_t blk = lob_pos_blk(sec);
  BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
  lob_make_sec_blk(b.blk(), s->encry_id);
  {
    MutexLock g(heap_op_mutex(s->store_no));
    uint64_t v = lob_stamp(s, b.blk());
    if (!heap_is_temp(s))
      lob_note_redo(b.get(),
                    xlog_reg_set_lob_idx(v, s->store_no, blk, (int16_t)lob_pos_sec(sec), first, ents, n));
  }
  // An empty run is still stamped and logged; only the copy is skipped, as ents may then be null.
  if (n > 0) memcpy(lob_sec_of(b.get(), sec) + LOB_HEAD_LEN + first * 8, ents, (size_t)n * 8);
}

void on_sync_loblet_save_lob_ctl(Store *s, const LobCtl &ctl, int flags) {
  LobCopyApply a(s, true);
  if (!a.copy()) return;
  // The sender's undo_pos is not kept: lob_put_ctl sets the position of an item registered here,
  // or -1 under LOB_NO_UNDO.
  lob_put_ctl(s, ctl, flags, false);
}

void on_sync_write_lob_data(Store *s, uint64_t pos, const uint8_t *bytes, int len, int flags) {
  LobCopyApply a(s, true);
  if (!a.copy()) return;
  lob_check_pos(pos, true);
  int off = lob_pos_off(pos);
  int16_t blk = lob_pos_blk(pos), sec = (int16_t)lob_pos_sec(pos);
  // Nothing outside the section is touched.
  if (len < 0 || off + len > lob_data_room()) zm_raise(7, 27, (int)blk);
  // Leaves before the head changes, so an empty piece makes no new version.
  if (len == 0) return;
  TransCtl *t = heap_trans();
  BuffHandle b(lock_store_buff(s, blk, 2), 3, true);
  lob_make_sec_blk(b.blk(), s->encry_id);
  uint8_t *h = lob_sec_of(b.get(), pos);
  // Must precede the two writes below, since the item is built from the old head and bytes still
  // at h.
  int64_t u = (flags & LOB_NO_UNDO) ? -1 : undo_reg_replace_lob_data(s->store_no, blk, sec, h, off, len);
  lob_set_head(h, u, t->tid);
  memcpy(h + LOB_HEAD_LEN + off, bytes, (size_t)len);
  MutexLock g(heap_op_mutex(s->store_no));
  uint64_t v = lob_stamp(s, b.blk());
  // The record takes its bytes from the section through h, so head and data are already in place
  // here.
  if (!heap_is_temp(s)) lob_note_redo(b.get(), xlog_reg_set_lob_data(v, s->store_no, blk, sec, h, off, len));
}
