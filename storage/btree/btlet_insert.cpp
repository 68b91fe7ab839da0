// The upper descent to the leaf where a row belongs (find_insert_page) and
// the insert of one leaf row into the major copy of a btlet
// (btlet_insert): in place under the store lock IX, or by a split under
// the store lock X while at least BT_MIN_FREE_BLKS blocks are free.
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/btree/btlet_redo.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"
#include "storage/txn/lock.h"

namespace {

// Bisection of the upper descent: the last row not above `key` (equal
// keys lead right; the minimum row and separator lead right).
int upper_slot(const Block *b, const BtKeyRow &key, bool leaf, const uint8_t *types, int k) {
  return bt_last_not_above(b, [&](const uint8_t *r) {
    BtKeyRow row = leaf ? bt_leaf_key(r) : bt_sep_key(r);
    return bt_is_min(row) || k == 0 || bt_key_cmp(key, row, types, k) >= 0;
  });
}

bool is_btlet_type(int t) { return t == BT_LEAF || t == BT_NLEAF || t == BT_NLEAF1; }

// The row goes into the held leaf at `slot` as one logged change.
void insert_in_place(Store *sto, Buffer *leaf, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  {
    MutexLock g(op_mutex1[sto->store_no % 128]);
    sync_btlet_insert(sto, blk, slot, row, len);
    uint64_t v = bt_next_lsn(sto);
    if (bt_keeps_redo(sto)) {
      set_blk_version(leaf->data, v);
      uint64_t pos = xlog_reg_btlet_insert(v, sto->store_no, blk, slot, row, len);
      if (pos) leaf->redo_pos = pos;
    }
  }
  blk_insert_nth_tup_i(leaf->data, slot, row, len);
}

// The copy state, read under the record latch (set_store_mirror changes it).
int major_state(const Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  return store_state(sto);
}

}  // namespace

Buffer *find_insert_page(Store *sto, const uint8_t *lrow, const uint8_t *types, int k, VStack *path) {
  vstack_push(path, sto, -1, -1);
  BtKeyRow key = bt_leaf_key(lrow);
  BuffHandle h(bt_lock_blk(sto, 0, 1), 1, true);
  if (blk_type(h->data) == BT_LEAF) {
    // A btlet still in the layout without non-leaf blocks: its leaf is
    // block 0, which the insert changes, so it is held exclusively.
    h.release(1, false);
    h.reset(bt_lock_blk(sto, 0, 2));
  }
  int blk = 0;
  for (int passed = 0;; ++passed) {
    Block *b = h->data;
    int t = blk_type(b);
    if (!is_btlet_type(t) || blk_slot_num(b) == 0) bt_blk_error(sto, blk);
    int lo = upper_slot(b, key, t == BT_LEAF, types, k);
    if (lo < 0) bt_blk_error(sto, blk);
    vstack_push(path, sto, blk, lo);
    if (t == BT_LEAF) {
      // A leftmost leaf that starts with a keyed row (bulk built, converted
      // or cut off) takes a lower key in front of that row, not behind it.
      if (lo == 0 && k > 0) {
        int len = 0;
        const uint8_t *r0 = blk_get_tup(b, 0, &len);
        BtKeyRow first = bt_leaf_key(r0);
        if (!bt_is_min(first) && bt_key_cmp(key, first, types, k) < 0) path->v[path->depth - 1] = -1;
      }
      return h.give();
    }
    int len = 0;
    const uint8_t *r = blk_get_tup(b, lo, &len);
    int child = bt_nlrow_child(r);
    h.release(1, false);
    if (passed + 1 > BT_MAX_DESCENT) bt_blk_error(sto, child);
    h.reset(bt_lock_blk(sto, child, t == BT_NLEAF ? 1 : 2));
    blk = child;
  }
}

int btlet_insert(Store *sto, const uint8_t *lrow, const uint8_t *types, int k, bool reserve) {
  int len = bt_lrow_len(lrow);
  if (len > 1024) zm_raise(ERROR, ERR_IDX_DATA);
  if (!reserve) bt_wait_barrier();
  sto_redo_room((uint32_t)len + 64);
  VStack path;
  int blk = 0, s = 0;
  bt_keep_writer_lock(sto);
  {
    BtStoreLock ix(sto->store_no, LOCK_IX);
    if (major_state(sto) != STO_MAJOR) return 1132;
    if ((sto->copy_flags & STO_C_FULL) && !reserve) return ERR_DISK_SPACE;
    vstack_clear(&path);
    BuffHandle leaf(find_insert_page(sto, lrow, types, k, &path), 1, true);
    vstack_pop(&path, &blk, &s);
    if (len + 4 < blk_free_size(leaf->data)) {
      insert_in_place(sto, leaf.get(), (int16_t)blk, (int16_t)(s + 1), lrow, len);
      return 0;
    }
  }
  BtStoreLock x(sto->store_no, LOCK_X);
  if (major_state(sto) != STO_MAJOR) return 1132;
  for (int round = 0;; ++round) {
    vstack_clear(&path);
    BuffHandle leaf(find_insert_page(sto, lrow, types, k, &path), 1, true);
    vstack_pop(&path, &blk, &s);
    if (len + 4 < blk_free_size(leaf->data)) {
      insert_in_place(sto, leaf.get(), (int16_t)blk, (int16_t)(s + 1), lrow, len);
      return 0;
    }
    if (blk == 0 && round == 0) {
      // Its leaf cannot be cut in place: convert to the rooted layout (the
      // images go to the copies) and descend again.
      leaf.release(1, false);
      convert_btlet_format(sto, k, true);
      continue;
    }
    if (blk == 0) bt_blk_error(sto, 0);
    // With `reserve` the split's own test (a block per level cut, two for
    // the root) is made here, before its message goes to the copies.
    bool room = reserve ? btlet_free_blks(sto) >= path.depth / 2 + 1
                        : sto->hot_blk_no < blks_per_chunk() - BT_MIN_FREE_BLKS;
    if (room) {
      sync_btlet_split_insert(sto, &path, (int16_t)blk, (int16_t)(s + 1), lrow, len, k);
      btlet_split_insert(sto, &path, (int16_t)blk, (int16_t)(s + 1), leaf.give(), lrow, k);
      return 0;
    }
    leaf.release(1, false);
    {
      MutexLock lk(store_latch(sto->store_no));
      sto->copy_flags |= STO_C_FULL;
    }
    return ERR_DISK_SPACE;
  }
}
