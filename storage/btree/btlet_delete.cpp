// The lower descent of a btlet and the two routines built on it: the
// delete of one leaf row by key and row position (btlet_delete) and the
// test whether such a row exists (check_irow_exist); the replica door of
// the delete. See btlet_rowop.h.
#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/btree/bt_undo.h"
#include "storage/btree/btlet_redo.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/door_fn.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"
#include "storage/txn/lock.h"

namespace {

DoorFn<void (*)(Store *, int16_t, int16_t)> del_fn;

bool is_btlet_type(int t) { return t == BT_LEAF || t == BT_NLEAF || t == BT_NLEAF1; }

// The last row below `key` (equal keys lead left; rows without key are
// below every key); 0 when none.
int lower_slot(const Block *b, const BtKeyRow &key, bool leaf, const uint8_t *types, int k) {
  int lo = 0, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int len = 0;
    const uint8_t *r = blk_get_tup(b, mid, &len);
    BtKeyRow row = leaf ? bt_leaf_key(r) : bt_sep_key(r);
    if (bt_is_min(row) || (k > 0 && bt_key_cmp(key, row, types, k) > 0))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// Lower descent and scan: the leaf holding the row equal to `lrow` in key
// and position, latched in `h` (exclusively when `write`), with its slot;
// false when there is none (h released).
bool find_row(Store *sto, const uint8_t *lrow, const uint8_t *types, int k, bool write, BuffHandle &h, int *slot) {
  BtKeyRow key = bt_leaf_key(lrow);
  int64_t pos = bt_lrow_pos(lrow);
  int leaf_mode = write ? 2 : 1;
  h.reset(bt_lock_blk(sto, 0, 1));
  if (write && blk_type(h->data) == BT_LEAF) {
    // A btlet without non-leaf blocks: its leaf is block 0.
    h.release(1, false);
    h.reset(bt_lock_blk(sto, 0, 2));
  }
  int blk = 0;
  for (int passed = 0;; ++passed) {
    const Block *b = h->data;
    int t = blk_type(b);
    if (!is_btlet_type(t) || blk_slot_num(b) == 0) bt_blk_error(sto, blk);
    if (t == BT_LEAF) break;
    int lo = lower_slot(b, key, false, types, k);
    int len = 0;
    int child = bt_nlrow_child(blk_get_tup(b, lo, &len));
    h.release(1, false);
    if (passed + 1 > BT_MAX_DESCENT) bt_blk_error(sto, child);
    h.reset(bt_lock_blk(sto, child, t == BT_NLEAF1 ? leaf_mode : 1));
    blk = child;
  }
  int s = lower_slot(h->data, key, true, types, k);
  int bpc = blks_per_chunk(), moved = 0;
  for (;; ++s) {
    const Block *b = h->data;
    if (s >= blk_slot_num(b)) {
      int16_t next = blk_next(b);
      h.release(1, false);
      if (next < 1) return false;
      if (next >= bpc || ++moved >= bpc) bt_blk_error(sto, next);
      h.reset(bt_lock_blk(sto, next, leaf_mode));
      if (blk_type(h->data) != BT_LEAF) bt_blk_error(sto, next);
      s = -1;
      continue;
    }
    int len = 0;
    const uint8_t *r = blk_get_tup(b, s, &len);
    BtKeyRow row = bt_leaf_key(r);
    if (bt_is_min(row)) continue;
    int c = k > 0 ? bt_key_cmp(key, row, types, k) : 0;
    if (c < 0) {
      h.release(1, false);
      return false;
    }
    if (c == 0 && bt_lrow_pos(r) == pos) {
      *slot = s;
      return true;
    }
  }
}

int block_no(const Store *sto, const Buffer *b) {
  return (int)((int64_t)b->blk_sn - (int64_t)sto->chunk_no * blks_per_chunk());
}

}  // namespace

void set_bt_sync_del_fn(void (*fn)(Store *, int16_t, int16_t)) { del_fn = fn; }

void sync_btlet_delete(Store *sto, int16_t blk, int16_t slot) {
  if (!bt_has_copies(sto)) return;
  if (auto fn = del_fn.get()) fn(sto, blk, slot);
}

int btlet_delete(Store *sto, const uint8_t *lrow, const uint8_t *types, int k, TransCtl *undo) {
  bt_wait_barrier();
  // Temporary stores keep nothing across a crash and are never undone.
  if (!bt_keeps_redo(sto)) undo = nullptr;
  sto_redo_room(XBT_DEL_LEN + 64 + (undo ? undo_btlet_del_len(lrow, k) + 64 : 0));
  bt_keep_writer_lock(sto);
  BtStoreLock ix(sto->store_no, LOCK_IX);
  {
    MutexLock lk(store_latch(sto->store_no));
    if (store_state(sto) != STO_MAJOR) return 1132;
  }
  BuffHandle h;
  int slot = 0;
  if (!find_row(sto, lrow, types, k, true, h, &slot)) return 802;
  int16_t blk = (int16_t)block_no(sto, h.get());
  {
    MutexLock g(op_mutex1[sto->store_no % 128]);
    // First of all: when it cannot be registered, neither the copies nor
    // the leaf have changed.
    if (undo) {
      int len = 0;
      undo_reg_btlet_del(undo, sto, blk_get_tup(h->data, slot, &len), types, k);
    }
    sync_btlet_delete(sto, blk, (int16_t)slot);
    uint64_t v = bt_next_lsn(sto);
    if (bt_keeps_redo(sto)) {
      set_blk_version(h->data, v);
      uint64_t pos = xlog_reg_btlet_del(v, sto->store_no, blk, (int16_t)slot);
      if (pos) h->redo_pos = pos;
    }
  }
  if (slot != 0) {
    blk_delete_nth_tup_i(h->data, slot);
  } else {
    // Slot 0 keeps its key: the block's first key and the separator above
    // it stay valid.
    int len = 0;
    uint8_t *r = const_cast<uint8_t *>(blk_get_tup(h->data, 0, &len));
    bt_set_lrow_pos(r, -1);
  }
  h.release(1, true);
  return 0;
}

int check_irow_exist(Store *sto, const uint8_t *lrow, const uint8_t *types, int k) {
  BuffHandle h;
  int slot = 0;
  return find_row(sto, lrow, types, k, false, h, &slot) ? 1 : 0;
}
