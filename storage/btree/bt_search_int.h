// Internal to the btlet searches (bt_search.cpp, bt_skip.cpp): comparing a
// search Key with a row under the order rule of btlet.h, the bisections
// and descents they share. Their latches are BuffHandles (buff.h) released
// as unlock_buff(b, 1, false) on every way out.
#pragma once

#include <algorithm>

#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/bt_search.h"

// Entry e against key column `col` of a keyed row: an entry with a bound
// kind decides alone; otherwise bt_col_cmp with the entry's type byte.
inline int bt_ent_cmp(const KeyEntry &e, const BtKeyRow &row, int col, int k) {
  if (e.bound) return e.bound > 0 ? 1 : -1;
  int len = 0;
  const uint8_t *p = bt_key_col(row, col, k, &len);
  const void *v = var_is_null(&e.val) ? nullptr : var_ptr(&e.val);
  return bt_col_cmp((uint8_t)e.type_id, v, v ? (int)var_len(&e.val) : 0, p, len);
}

// Entries [from, to) of `key` against the row's columns: the first
// non-zero result (an entry with a bound kind stops the comparison).
inline int bt_ents_cmp(const Key *key, int from, int to, const BtKeyRow &row, int k) {
  for (int i = from; i < to; ++i) {
    int r = bt_ent_cmp(key->ent[i], row, i, k);
    if (r || key->ent[i].bound) return r;
  }
  return 0;
}

// Entries of `key` compared with the row (at most k of them).
inline int bt_key_ents(const Key *key, int k) { return std::min(key->count, k); }

// Row `i` of a block as a keyed row of its kind; null for a slot that
// holds no row.
inline const uint8_t *bt_row_at(const Block *b, int i) {
  int len = 0;
  return blk_get_tup(b, i, &len);
}
inline BtKeyRow bt_row_key(const Block *b, int i) {
  const uint8_t *r = bt_row_at(b, i);
  return blk_type(b) == BT_LEAF ? bt_leaf_key(r) : bt_sep_key(r);
}

// The last slot whose row lies strictly below entries [0, to) of `key`
// (rows without key count as below), -1 when none; searched within
// [from, count - 1] with from - 1 the answer when none there is below.
int bt_below_slot(const Block *b, const Key *key, int to, int k, int from = 0);

// Descent with `key` (entries [0, to)): the leaf latched shared, `slot`
// the last row strictly below the key there (-1 none). A non-leaf whose
// every separator is not below the key leads to its first child.
Buffer *bt_search_descend(Store *sto, const Key *key, int to, int k, int *slot);

// The next leaf of the chain after the latched `leaf`: released, then the
// next one latched shared; null at the end of the chain. 329 for a number
// outside the chunk or when `followed` reaches the blocks of the chunk.
Buffer *bt_next_leaf(Store *sto, Buffer *leaf, int *followed);

// The exact range test of a keyed row over the first b columns.
bool bt_in_box(const Key *low, const Key *high, int b, const BtKeyRow &row, int k);

// The skip scan (bt_skip.cpp): continues a range search whose descent
// prefix d is shorter than its bounded prefix b in the latched `leaf`
// (taken over, released on every way out) from `slot` on. `d_by_bound`:
// d was fixed by a bound kind (the working key's entry d - 1 then takes
// the high key's type when the low one has none).
void bt_skip_scan(Store *sto, Buffer *leaf, int slot, const Key *low, const Key *high, int k, int b, int d,
                  bool d_by_bound, const BtFilter *filter, XVector1K &out);
