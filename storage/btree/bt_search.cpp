// Searches in one local btlet (btlet_get_rowposs in its four forms): the
// shared descent and leaf-chain step, the point lookups, the batch of keys
// and the range search with its prefix analysis; the skip scan it hands
// over to is in bt_skip.cpp. See bt_search.h.
#include <algorithm>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_search_int.h"
#include "storage/file/space_tab.h"
#include "storage/txn/lock.h"

// Finds rows by descending from block 0 to a leaf and then walking the leaf chain to the right
// until a row lies beyond the key. Each descent bisects for the last slot strictly below the key,
// so a run of equal keys is entered at its first row even when it spans leaves. Range searches and
// single lookups hold one block latch at a time through a BuffHandle; the held lookups keep their
// path in a BtHeld, so the next key relatches only blocks that differ. The range form first
// chooses between a plain scan and the skip scan.
int bt_below_slot(const Block *b, const Key *key, int to, int k, int from) {
  int lo = from - 1, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    // Rounding up is what ends the loop: with lo 3 and hi 4, mid is 4, whereas 3 would leave lo
    // unchanged. For rows 10, 20, 20, 30 and key 20, mid is 1, then 0, and the answer is 0, just
    // before the first 20.
    int mid = (lo + hi + 1) / 2;
    BtKeyRow row = bt_row_key(b, mid);
    // With no entries to compare (to 0), only rows without a key count as below, so a scan starts
    // at the first keyed row.
    if (bt_is_min(row) || (to > 0 && bt_ents_cmp(key, 0, to, row, k) > 0))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

Buffer *bt_search_descend(Store *sto, const Key *key, int to, int k, int *slot) {
  BuffHandle h(bt_lock_blk(sto, 0, 1), 1, false);
  int blk = 0;
  for (int passed = 0; blk_type(h->data) != BT_LEAF; ++passed) {
    const Block *b = h->data;
    if (blk_slot_num(b) == 0) bt_blk_error(sto, blk);
    int lo = std::max(bt_below_slot(b, key, to, k), 0);
    int child = bt_nlrow_child(bt_row_at(b, lo));
    // The child number is already copied out, since the row may not be read once the latch is
    // gone.
    h.reset();
    if (passed + 1 > BT_MAX_DESCENT) bt_blk_error(sto, child);
    h.reset(bt_lock_blk(sto, child, 1));
    blk = child;
  }
  *slot = bt_below_slot(h->data, key, to, k);
  return h.give();
}

Buffer *bt_next_leaf(Store *sto, Buffer *leaf, int *followed) {
  // Read while the leaf is still latched. The latch is dropped before either check below can
  // raise, because the caller's handle has already given the leaf up.
  int16_t next = blk_next(leaf->data);
  unlock_buff(leaf, 1, false);
  if (next <= 0) return nullptr;
  // The counter belongs to the caller and runs on across calls, so a chain that loops through
  // valid block numbers still ends.
  if (next >= blks_per_chunk() || ++*followed > blks_per_chunk()) bt_blk_error(sto, next);
  return bt_lock_blk(sto, next, 1);
}

// Tests each column on its own, not the key as a whole: with low {3, 10} and high {7, 20}, row {5,
// 25} sorts between them but fails on its second column. A key with fewer entries leaves that side
// of the later columns open.
bool bt_in_box(const Key *low, const Key *high, int b, const BtKeyRow &row, int k) {
  for (int j = 0; j < b; ++j) {
    if (j < low->count && bt_ent_cmp(low->ent[j], row, j, k) > 0) return false;
    if (j < high->count && bt_ent_cmp(high->ent[j], row, j, k) < 0) return false;
  }
  return true;
}

namespace {

// Appends a position unless it is one that is never reported.
inline void put(XVector1K &out, int64_t pos) {
  if (pos != 0 && pos != -1) out.push_back(pos);
}

}  // namespace

int btlet_get_rowposs(Store *sto, const Key *key, int k, int64_t own_pos, XVector1K &out) {
  if (!sto) zm_raise(SYSEX, 847);
  int to = bt_key_ents(key, k), s = 0, followed = 0;
  BuffHandle h(bt_search_descend(sto, key, to, k, &s), 1, false);
  for (++s;; ++s) {
    const Block *b = h->data;
    if (s >= blk_slot_num(b)) {
      h.reset(bt_next_leaf(sto, h.give(), &followed));
      if (!h) return 0;
      // The loop's increment turns this into slot 0 of the new leaf.
      s = -1;
      continue;
    }
    const uint8_t *r = bt_row_at(b, s);
    BtKeyRow row = bt_leaf_key(r);
    if (bt_is_min(row)) continue;
    int c = bt_ents_cmp(key, 0, to, row, k);
    if (c < 0) return 0;
    if (c > 0) continue;
    int64_t pos = bt_lrow_pos(r);
    // Checked before the append, so the caller's own position is not added to `out`.
    if (pos == own_pos) return 1;
    put(out, pos);
  }
}

void bt_release_held(BtHeld *held) {
  for (Buffer *&b : held->b) {
    Buffer *x = b;
    b = nullptr;
    if (x) unlock_buff(x, 1, false);
  }
}

namespace {

// Level `level`'s slot latched on block `blk`: kept when it holds it
// already, else released and latched anew.
Buffer *held_lock(Store *sto, BtHeld *held, int level, int blk) {
  // Levels from 5 down share the last entry, so there a parent is released before its child is
  // latched.
  Buffer *&slot = held->b[std::min(level, BtHeld::LEVELS - 1)];
  uint32_t sn = (uint32_t)((int64_t)sto->chunk_no * blks_per_chunk() + blk);
  // Both parts are needed, as block numbers can repeat between spaces.
  if (slot && slot->space_id == sto->space_id && slot->blk_sn == sn) return slot;
  Buffer *old = slot;
  // Cleared before the unlock, so that an error while latching the new block cannot make the guard
  // release the old one twice.
  slot = nullptr;
  if (old) unlock_buff(old, 1, false);
  slot = bt_lock_blk(sto, blk, 1);
  return slot;
}

void held_lookup(Store *sto, const Key *key, int k, BtHeld *held, XVector1K &out) {
  int to = bt_key_ents(key, k);
  int level = 0, blk = 0;
  Buffer *cur = held_lock(sto, held, level, blk);
  while (blk_type(cur->data) != BT_LEAF) {
    const Block *b = cur->data;
    if (blk_slot_num(b) == 0) bt_blk_error(sto, blk);
    int lo = std::max(bt_below_slot(b, key, to, k), 0);
    blk = bt_nlrow_child(bt_row_at(b, lo));
    if (++level > BT_MAX_DESCENT) bt_blk_error(sto, blk);
    cur = held_lock(sto, held, level, blk);
  }
  // A reference, so the chain walk replaces the held leaf itself; a later key that needs an
  // earlier leaf latches it anew.
  Buffer *&leaf_slot = held->b[std::min(level, BtHeld::LEVELS - 1)];
  int s = bt_below_slot(cur->data, key, to, k), followed = 0;
  for (++s;; ++s) {
    const Block *b = leaf_slot->data;
    if (s >= blk_slot_num(b)) {
      int16_t next = blk_next(b);
      if (next <= 0) return;
      if (next >= blks_per_chunk() || ++followed > blks_per_chunk()) bt_blk_error(sto, next);
      Buffer *old = leaf_slot;
      leaf_slot = nullptr;
      unlock_buff(old, 1, false);
      leaf_slot = bt_lock_blk(sto, next, 1);
      s = -1;
      continue;
    }
    const uint8_t *r = bt_row_at(b, s);
    BtKeyRow row = bt_leaf_key(r);
    if (bt_is_min(row)) continue;
    int c = bt_ents_cmp(key, 0, to, row, k);
    if (c < 0) return;
    if (c == 0) put(out, bt_lrow_pos(r));
  }
}

// Releases the held path when an error leaves the lookup.
struct HeldGuard {
  BtHeld *h;
  bool armed = true;
  ~HeldGuard() {
    if (armed) bt_release_held(h);
  }
};

}  // namespace

void btlet_get_rowposs(Store *sto, const Key *key, int k, BtHeld *held, XVector1K &out) {
  if (!sto) zm_raise(SYSEX, 847);
  HeldGuard g{held};
  held_lookup(sto, key, k, held, out);
  // On success the path stays latched for the caller's next lookup.
  g.armed = false;
}

void btlet_get_rowposs(Store *sto, KeyEx *const *keys, int k, int first, int count, XVector1K &out) {
  if (!sto) zm_raise(SYSEX, 847);
  // Declared before the guard, hence released after it: the latches go first, then the store lock.
  BtStoreLock is(sto->store_no, LOCK_IS);
  BtHeld held{};
  HeldGuard g{&held};
  for (int i = 0; i < count; ++i) {
    held_lookup(sto, keys[first + i]->key, k, &held, out);
    // Bounds how long the path stays latched.
    if ((i + 1) % 32 == 0) bt_release_held(&held);
  }
}

void btlet_get_rowposs(Store *sto, Key *low, Key *high, int k, const BtFilter *filter, XVector1K &out) {
  if (!sto) zm_raise(SYSEX, 847);
  // Prefix analysis: b columns bounded, d of them fixed by the descent.
  int n = std::min(low->count, k);
  int b = n, d = n;
  bool d_by_bound = false;
  auto unbounded = [&](int j) {
    return (low->ent[j].type_id & 0x7F) == 0 && (j >= high->count || (high->ent[j].type_id & 0x7F) == 0);
  };
  for (int j = 0; j < n; ++j) {
    if (unbounded(j)) {
      b = j;
      break;
    }
  }
  if (b == 0) {
    d = 0;
  } else if (n > 1) {
    auto has_bound = [&](int j) { return low->ent[j].bound || (j < high->count && high->ent[j].bound); };
    if (has_bound(0)) {
      d = 1;
      d_by_bound = true;
    } else {
      // Finds the first column where the bounds part. Low {5, 10} and high {5, 20} give d 2, equal
      // to b, so a plain scan; low {3, 10} and high {7, 20} give d 1, so a skip scan.
      for (int j = 0;; ++j) {
        const KeyEntry &lo = low->ent[j];
        const KeyEntry *hi = j < high->count ? &high->ent[j] : nullptr;
        bool differ = true;
        if (hi) {
          const void *a = var_is_null(&lo.val) ? nullptr : var_ptr(&lo.val);
          const void *c = var_is_null(&hi->val) ? nullptr : var_ptr(&hi->val);
          differ = bt_col_cmp((uint8_t)lo.type_id, a, a ? (int)var_len(&lo.val) : 0, c,
                              c ? (int)var_len(&hi->val) : 0) != 0;
        }
        if (differ) {
          d = j + 1;
          break;
        }
        if (j + 1 >= b) {
          d = b;
          break;
        }
        // Looked at only while j + 1 is below b, which keeps d from exceeding b.
        if (has_bound(j + 1)) {
          d = j + 2;
          d_by_bound = true;
          break;
        }
      }
    }
  }
  int lo_to = bt_key_ents(low, k), hi_to = bt_key_ents(high, k), s = 0;
  Buffer *leaf = bt_search_descend(sto, low, lo_to, k, &s);
  if (d < b) {
    // The latched leaf passes to the skip scan, which releases it.
    bt_skip_scan(sto, leaf, s + 1, low, high, k, b, d, d_by_bound, filter, out);
    return;
  }
  BuffHandle h(leaf, 1, false);
  int followed = 0;
  bool low_met = b == 0;  // once a row reaches the low key, every later one does
  for (++s;; ++s) {
    const Block *blk = h->data;
    if (s >= blk_slot_num(blk)) {
      h.reset(bt_next_leaf(sto, h.give(), &followed));
      if (!h) return;
      s = -1;
      continue;
    }
    const uint8_t *r = bt_row_at(blk, s);
    BtKeyRow row = bt_leaf_key(r);
    if (bt_is_min(row)) continue;
    if (hi_to > 0 && bt_ents_cmp(high, 0, hi_to, row, k) < 0) return;
    int64_t pos = bt_lrow_pos(r);
    // Tested ahead of the filter, which is thus not run on rows that are never reported.
    if (pos == 0 || pos == -1) continue;
    if (!low_met) {
      if (bt_ents_cmp(low, 0, d, row, k) > 0) continue;
      low_met = true;
    }
    if (filter && !filter->test(filter->arg, r)) continue;
    out.push_back(pos);
  }
}
