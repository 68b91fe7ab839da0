// pick_btlets over the piece list of one index partition: two bisections
// over the pieces' low keys, then the copy of each piece in between.
#include "exec/scan/bt_pick.h"

#include <algorithm>

#include "base/mutex.h"
#include "base/setup.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/btlet.h"
#include "storage/txn/glock_if.h"

namespace {

// The search key against a piece's low key (k key columns): the first
// entry with a bound kind decides alone, else the first non-zero column
// compare; 0 when every entry of the key is equal (a prefix compares on
// its own entries only).
int key_vs_piece(const Key *key, const uint8_t *desc, int k) {
  BtKeyRow row = bt_desc_key(desc);
  int n = std::min(key->count, k);
  for (int i = 0; i < n; ++i) {
    const KeyEntry &e = key->ent[i];
    if (e.bound) return e.bound > 0 ? 1 : -1;
    int len = 0;
    const uint8_t *p = bt_key_col(row, i, k, &len);
    const void *v = var_is_null(&e.val) ? nullptr : var_ptr(&e.val);
    int r = bt_col_cmp((uint8_t)e.type_id, v, v ? (int)var_len(&e.val) : 0, p, len);
    if (r) return r;
  }
  return 0;
}

bool no_low_key(const uint8_t *desc) { return bt_is_min(bt_desc_key(desc)); }

// The last piece whose low key lies strictly below `low` (0 when none):
// equal keys may run over several pieces, so the one before them starts.
int first_piece(const IdxParti &p, const Key *low, int k) {
  int lo = 0, hi = p.let_num - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    const uint8_t *d = (const uint8_t *)p.lets[mid];
    bool higher = no_low_key(d) || key_vs_piece(low, d, k) > 0;
    if (higher) lo = mid;
    else hi = mid - 1;
  }
  return std::max(lo, 0);
}

// The last piece whose low key is not above `high`.
int last_piece(const IdxParti &p, const Key *high, int k) {
  int lo = 0, hi = p.let_num - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    const uint8_t *d = (const uint8_t *)p.lets[mid];
    bool not_below = no_low_key(d) || high->count == 0 || key_vs_piece(high, d, k) >= 0;
    if (not_below) lo = mid;
    else hi = mid - 1;
  }
  return std::min(lo, p.let_num - 1);
}

Tablet choose_copy(uint32_t gsto, int copy_mode) {
  Tablet t{};
  bool copy2 = enable_read_copy2.load(std::memory_order_relaxed) != 0;
  if ((copy2 && (copy_mode & 1)) || (!copy2 && copy_mode == 3)) {
    get_copy_info2(gsto, t.node, t.store_no, copy_mode);
  } else {
    uint32_t split = 0;
    get_major_info(gsto, t.node, t.store_no, split);
  }
  return t;
}

// REQUIRES the list's stripe lock held shared.
void pick_locked(const IdxParti &p, int k, const Key *low, const Key *high, int copy_mode, TabletTab &out) {
  if (p.let_num <= 0) return;
  int start = first_piece(p, low, k);
  int end = last_piece(p, high, k);
  for (int i = start; i <= end; ++i) out.push_back(choose_copy(bt_desc_gsto((const uint8_t *)p.lets[i]), copy_mode));
}

}  // namespace

void pick_btlets(Index *idx, int slot, const Key *low, const Key *high, int copy_mode, TabletTab &out) {
  if (idx->idx_partis == nullptr) return;
  IdxParti &p = idx->idx_partis[slot];
  ReadLock lock(bt_list_lock(&p));
  pick_locked(p, idx->key_num, low, high, copy_mode, out);
}

void pick_btlets(Index *idx, int slot, const Key *key, int copy_mode, TabletTab &out, bool lock) {
  if (idx->idx_partis == nullptr) return;
  IdxParti &p = idx->idx_partis[slot];
  if (!lock) {
    pick_locked(p, idx->key_num, key, key, copy_mode, out);
    return;
  }
  ReadLock g(bt_list_lock(&p));
  pick_locked(p, idx->key_num, key, key, copy_mode, out);
}

BtPartiLock::BtPartiLock(const Table *tab, int32_t db, int32_t tab_id) {
  if (!tab || tab->auto_parti_type == 0) return;
  id_ = tab_parti_lock_id(db, tab_id);
  glock(id_, LOCK_S, -1);
  held_ = true;
}

BtPartiLock::~BtPartiLock() {
  if (held_) gunlock(id_, LOCK_S);
}
