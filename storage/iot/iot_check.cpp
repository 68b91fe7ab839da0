// Key checks in one local iotlet: how many live rows carry a key (0, 1, or
// 2 for two or more). A row counts unless it is delete-marked by a
// transaction the checker sees. The descent enters a run of equal keys at
// its leftmost leaf; the scan follows the leaf chain, so rows a concurrent
// split moved to the right are still seen.
#include "base/err.h"
#include "base/mutex.h"
#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/file/space_tab.h"
#include "storage/iot/iot.h"
#include "storage/iot/iot_int.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_visible.h"
#include "types/zm_var.h"

namespace {

// The key against a separator: negative, 0 or positive; the minimum
// separator is below every key.
int key_cmp_sep(const Key *key, const uint8_t *sep, int k) {
  if (bt_nlrow_is_min(sep)) return 1;
  BtKeyRow row = bt_sep_key(sep);
  int n = key->count < k ? key->count : k;
  for (int i = 0; i < n; ++i) {
    const KeyEntry &e = key->ent[i];
    if (e.bound) return e.bound;
    int len = 0;
    const uint8_t *c = bt_key_col(row, i, k, &len);
    const void *v = var_is_null(&e.val) ? nullptr : var_ptr(&e.val);
    int r = bt_col_cmp((uint8_t)(e.type_id & 0x7F), v, v ? (int)var_len(&e.val) : 0, c, len);
    if (r) return r;
  }
  return 0;
}

// The last row of a block strictly below the key (0 when none).
int last_below(const Block *b, const Key *key, int k, bool leaf) {
  int lo = 0, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int len = 0;
    const uint8_t *r = blk_get_tup(b, mid, &len);
    int c = leaf ? key_cmp_brow(key, r) : key_cmp_sep(key, r, k);
    if (c > 0)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// The leaf where the rows from `key` on begin, held shared, its number in
// *at; null for a store without a root.
Buffer *descend_to_leaf(Store *sto, const Key *key, int k, int16_t *at) {
  BuffHandle h;
  {
    HeapLock is(LOCK_KIND_STORE | sto->store_no, LOCK_IS, false);
    // A split (under the change lock, beside this lock) may set a new root
    // meanwhile: the old one, still a block of the tree, leads there too.
    int16_t root;
    {
      MutexLock lk(store_latch(sto->store_no));
      root = sto->root_blk_no;
    }
    if (root < 0) return nullptr;
    h.reset(iot_lock_blk(sto, root, 1));
    *at = root;
  }
  for (int passed = 0; blk_type(h.blk()) != IOT_LEAF; ++passed) {
    const Block *b = h.blk();
    int t = blk_type(b);
    if ((t != IOT_NLEAF && t != IOT_NLEAF1) || blk_slot_num(b) == 0 || passed > BT_MAX_DESCENT) bt_blk_error(sto, 0);
    int len = 0;
    int child = bt_nlrow_child(blk_get_tup(b, last_below(b, key, k, false), &len));
    h.reset();
    h.reset(iot_lock_blk(sto, child, 1));
    *at = (int16_t)child;
  }
  return h.give();
}

int count_live(Store *sto, const Key *key, int k) {
  int16_t at = -1;
  BuffHandle h(descend_to_leaf(sto, key, k, &at), 1, false);
  if (!h.get()) return 0;
  int found = 0;
  int slot = last_below(h.blk(), key, k, true);
  for (int followed = 0;; ++followed) {
    const Block *b = h.blk();
    for (int i = slot; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (!r) continue;
      int c = key_cmp_brow(key, r);
      if (c > 0) continue;
      if (c < 0) return found;
      if (iot_row_deleted(r) && is_visible_trans(iot_row_writer(r))) continue;
      if (++found == 2) return 2;
    }
    int16_t next = blk_next(b);
    if (next <= 0) return found;
    if (followed > blks_per_chunk()) bt_blk_error(sto, next);
    h.reset();
    h.reset(iot_lock_blk(sto, next, 1));
    slot = 0;
  }
}

}  // namespace

int16_t iot_find_leaf(Store *sto, const Key *key, int k) {
  int16_t at = -1;
  BuffHandle h(descend_to_leaf(sto, key, k, &at), 1, false);
  return h.get() ? at : -1;
}

int iot_check_ukey(Store *sto, const Key *key, int k) { return count_live(sto, key, k); }
int iot_check_fkey(Store *sto, const Key *key, int k) { return count_live(sto, key, k); }
