// Piece lists of an index (bt_list.h): the bisections over the pieces'
// low keys and the additions after a split or an append.
#include "storage/btree/bt_list.h"

#include <algorithm>
#include <cstring>

#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/btlet.h"

namespace {

const uint8_t *let_at(const BtParti *p, int i) { return (const uint8_t *)p->lets[i]; }
bool no_low_key(const uint8_t *d) { return bt_is_min(bt_desc_key(d)); }

// The row's key against piece i's low key (the one order rule).
int row_vs(const BtParti *p, int i, const uint8_t *irow, const uint8_t *types, int k) {
  // A positive result means the row sorts after the piece's low key, zero that it equals it in all
  // k columns.
  return bt_key_cmp(bt_leaf_key(irow), bt_desc_key(let_at(p, i)), types, k);
}

// A search key against piece i's low key over the key's own entries.
int key_vs(const BtParti *p, int i, const Key *key, const uint8_t *types, int k) {
  BtKeyRow row = bt_desc_key(let_at(p, i));
  int n = std::min(key->count, k);
  for (int c = 0; c < n; ++c) {
    const KeyEntry &e = key->ent[c];
    // A bound entry settles the comparison by its sign alone, so its value and later entries are
    // never read.
    if (e.bound) return e.bound > 0 ? 1 : -1;
    int len = 0;
    const uint8_t *pc = bt_key_col(row, c, k, &len);
    const void *v = var_is_null(&e.val) ? nullptr : var_ptr(&e.val);
    int r = bt_col_cmp(types[c], v, v ? (int)var_len(&e.val) : 0, pc, len);
    if (r) return r;
  }
  // Equal on the entries given: a key with fewer than k entries ties with every low key that
  // starts with them.
  return 0;
}

// The last piece i with pred(i) true, where pred holds for a prefix of the
// list (the first piece always qualifies).
template <typename Pred>
int last_where(const BtParti *p, Pred pred) {
  // Rounding mid up makes lo advance when two pieces are left, and piece 0 is never probed. With 5
  // pieces and pred true through piece 2: mid 2 holds, mid 3 fails, result 2. An empty list gives
  // 0, so callers building a range must clamp its end.
  int lo = 0, hi = p->let_num - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (no_low_key(let_at(p, mid)) || pred(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return std::max(lo, 0);
}

// Room for one more entry, growing by BT_LIST_STEP.
void make_room(BtParti *p, MemCtx *mem) {
  // Capacity is not stored: a count that is a multiple of the step is taken to mean a full array.
  // At 128 entries the array is replaced by one of 256; at 129 it is left alone.
  if (p->lets != nullptr && p->let_num % BT_LIST_STEP != 0) return;
  size_t cap = (size_t)p->let_num + BT_LIST_STEP;
  auto **a = (void **)mc_alloc0(mem, (uint32_t)(sizeof(void *) * cap));
  if (p->lets) {
    memcpy(a, p->lets, sizeof(void *) * (size_t)p->let_num);
    mc_free(mc_owner(p->lets), p->lets);
  }
  p->lets = a;
}

void *copy_desc(MemCtx *mem, const uint8_t *desc) {
  int len = bt_desc_len(desc);
  void *c = mc_alloc(mem, (uint32_t)len);
  memcpy(c, desc, (size_t)len);
  return c;
}

}  // namespace

// Different lists can share one lock, so code locking several lists at once must allow for that.
RwLock &bt_list_lock(const BtParti *p) { return op_rwlock1[(uintptr_t)p % 127]; }

int bt_ins_piece(const BtParti *p, const uint8_t *irow, const uint8_t *types, int k) {
  return last_where(p, [&](int i) { return row_vs(p, i, irow, types, k) >= 0; });
}

// With low keys none, 10, 10, 20 and row key 10, the range is 0 to 2: piece 0 counts because equal
// keys may begin before a low key of 10. An empty list gives 0 to -1, which a loop skips.
void bt_del_pieces(const BtParti *p, const uint8_t *irow, const uint8_t *types, int k, int *start, int *end) {
  *start = last_where(p, [&](int i) { return k > 0 && row_vs(p, i, irow, types, k) > 0; });
  *end = std::min(bt_ins_piece(p, irow, types, k), p->let_num - 1);
}

// A key without entries selects the whole list.
void bt_key_pieces(const BtParti *p, const Key *key, const uint8_t *types, int k, int *start, int *end) {
  *start = last_where(p, [&](int i) { return key->count > 0 && key_vs(p, i, key, types, k) > 0; });
  *end = last_where(p, [&](int i) { return key->count == 0 || key_vs(p, i, key, types, k) >= 0; });
  *end = std::min(*end, p->let_num - 1);
}

bool add_new_split_btlet(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc) {
  WriteLock g(bt_list_lock(p));
  return add_split_btlet_locked(p, mem, parent, desc);
}

bool add_split_btlet_locked(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc) {
  int at = -1;
  for (int i = 0; i < p->let_num && at < 0; ++i)
    if (bt_desc_gsto(let_at(p, i)) == parent) at = i;
  if (at < 0) return false;
  if (at + 1 < p->let_num && bt_desc_gsto(let_at(p, at + 1)) == bt_desc_gsto(desc)) return false;
  // Both allocations precede the shift, so the entries and count stay unchanged until the new
  // descriptor and its room exist.
  void *c = copy_desc(mem, desc);
  make_room(p, mem);
  memmove(p->lets + at + 2, p->lets + at + 1, sizeof(void *) * (size_t)(p->let_num - at - 1));
  p->lets[at + 1] = c;
  ++p->let_num;
  return true;
}

// Low keys are not compared here; the caller must append in key order or the bisections go wrong.
bool append_new_btlet(BtParti *p, MemCtx *mem, const uint8_t *desc) {
  WriteLock g(bt_list_lock(p));
  uint32_t n = bt_desc_gsto(desc);
  if (n == p->head_gsto_no || (p->let_num > 0 && bt_desc_gsto(let_at(p, p->let_num - 1)) == n)) return false;
  void *c = copy_desc(mem, desc);
  make_room(p, mem);
  p->lets[p->let_num++] = c;
  return true;
}

// Takes no lock itself and keeps the head number; a second call does nothing more.
void free_btlet_list(BtParti *p) {
  if (p->lets != nullptr) {
    for (int i = 0; i < p->let_num; ++i)
      if (p->lets[i] != nullptr) mc_free(mc_owner(p->lets[i]), p->lets[i]);
    mc_free(mc_owner(p->lets), p->lets);
  }
  p->lets = nullptr;
  p->let_num = 0;
}
