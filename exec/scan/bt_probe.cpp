// Batched probe-key lookups of BtIdxScan: sort the batch, drop repeated
// keys, route every key to the pieces that can hold it, look the keys of
// one node up in one call (one ordered search per piece), and fetch the
// distinct sorted positions.
//
// Routing: a key whose values are the index's partition key (a global
// index, or a local one that is unique or led by the partition key
// columns) is searched only in the partition that holds it (mode 1, a
// key of no partition nowhere); a key of such an index with more or fewer
// values is searched in every partition whose condition admits it
// (mode 2); otherwise every partition slot is searched for every key
// (mode 0), which only costs lookups that find nothing.
//
// Locks: the global partition lock of an automatically partitioned table
// around the routing, inside it one piece list's stripe lock at a time,
// kept across that list's picks (every 64th gives it back for a moment);
// the lookups run after both are released.
#include <algorithm>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/table.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_pick.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/bt_search.h"
#include "storage/store/store.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

int value_cmp(const KeyEntry &x, const KeyEntry &y) {
  TType *t = get_type_by_id(x.type_id & 0x7F);
  const char *a = var_ptr(&x.val), *b = var_ptr(&y.val);
  int la = (int)var_len(&x.val), lb = (int)var_len(&y.val);
  if (t && t->cmp_func) return t->cmp_func(a, la, b, lb);
  int r = memcmp(a, b, (size_t)std::min(la, lb));
  return r ? r : la - lb;
}

// A strict weak order for the sort (NULL equal to NULL, below values).
bool key_less(const Key *a, const Key *b) {
  for (int i = 0; i < a->count && i < b->count; ++i) {
    const KeyEntry &x = a->ent[i], &y = b->ent[i];
    if (x.bound != y.bound) return x.bound < y.bound;
    if (x.bound) continue;
    bool xn = var_is_null(&x.val), yn = var_is_null(&y.val);
    if (xn != yn) return xn;
    if (xn) continue;
    int c = value_cmp(x, y);
    if (c) return c < 0;
  }
  return false;
}

// The shared lock of the piece list being picked from, kept across the
// picks of one list and given back for a moment after every 64th, so
// that a split waiting for the list (the lock prefers writers) gets in
// during a long batch; released on every way out. One stripe at a time.
class StripeHold {
 public:
  StripeHold() = default;
  ~StripeHold() { drop(); }
  StripeHold(const StripeHold &) = delete;
  StripeHold &operator=(const StripeHold &) = delete;

  // The lock of `list`, the one held before given back first.
  void hold(const BtParti *list) NO_THREAD_SAFETY_ANALYSIS {
    drop();
    held_ = &bt_list_lock(list);
    held_->lock_shared();
    picks_ = 0;
  }
  void picked() NO_THREAD_SAFETY_ANALYSIS {
    if (held_ == nullptr || ++picks_ % 64 != 0) return;
    held_->unlock_shared();
    held_->lock_shared();
  }
  void drop() NO_THREAD_SAFETY_ANALYSIS {
    if (held_) held_->unlock_shared();
    held_ = nullptr;
  }

 private:
  RwLock *held_ = nullptr;
  int picks_ = 0;
};

}  // namespace

int key_cmp(const Key *a, const Key *b) {
  for (int i = 0; i < a->count; ++i) {
    const KeyEntry &x = a->ent[i], &y = b->ent[i];
    if (x.bound) return x.bound;
    if (y.bound) return -y.bound;
    if (var_is_null(&x.val)) return -1;
    if (var_is_null(&y.val)) return 1;
    int c = value_cmp(x, y);
    if (c) return c;
  }
  return 0;
}

// Are the index's leading key columns its partition key columns, then its
// sub-partition key columns?
bool led_by_parti_keys(const Index *ix) {
  int n = ix->parti_key_num, m = ix->subparti_type ? ix->subparti_key_num : 0;
  if (n + m > ix->key_num || !ix->key_cols) return false;
  for (int i = 0; i < n; ++i)
    if (!ix->parti_keys || ix->key_cols[i] != ix->parti_keys[i]) return false;
  for (int j = 0; j < m; ++j)
    if (!ix->subparti_keys || ix->key_cols[n + j] != ix->subparti_keys[j]) return false;
  return true;
}

// 1 when each key goes to its one partition, 2 when each partition takes
// the keys its condition admits, else 0 (every partition every key).
int probe_route_mode(const Index *ix, const std::vector<Key *> &keys) {
  if (keys.empty() || ix->parti_type == 0) return 0;
  if (ix->is_local && !ix->is_primary && !ix->is_unique && !led_by_parti_keys(ix)) return 0;
  return keys[0]->count == ix->parti_key_num ? 1 : 2;
}

// Mode 2: may partition `p` hold rows of `k`? Only a key whose partition
// key values are all there, unmarked and not NULL is placed; a shorter
// key (a prefix of the partition key) or one with a NULL or an open side
// there could lie in any partition.
bool probe_parti_admits(const Index *ix, const Key *k, int32_t p) {
  if (k->count < ix->parti_key_num) return true;
  for (int i = 0; i < ix->parti_key_num; ++i)
    if (k->ent[i].bound || var_is_null(&k->ent[i].val)) return true;
  return test_parti_cond(ix, k, p);
}

bool key_repeats(const Key *a, const Key *b) {
  for (int i = 0; i < b->count; ++i) {
    if (i >= a->count) return false;
    const KeyEntry &x = a->ent[i], &y = b->ent[i];
    if (x.bound || y.bound || var_is_null(&x.val) || var_is_null(&y.val)) return false;
    if (value_cmp(x, y) != 0) return false;
  }
  return true;
}

void BtIdxScan::collect_rowpos(char *frame, XVec1K<Key *> &keys) {
  State *s = st(frame);
  Index *ix = s->idx;
  int mode = copy_mode(s);
  std::vector<Key *> sorted;
  sorted.reserve((size_t)keys.size());
  for (int64_t i = 0; i < keys.size(); ++i) sorted.push_back(keys[i]);
  std::sort(sorted.begin(), sorted.end(), key_less);
  std::vector<KeyEx> recs;
  XVector1K found;
  {
    BtPartiLock plock(s->tab, db_id, tab_id);
    int spn = ix->subparti_num > 0 ? ix->subparti_num : 1;
    int slots = (ix->parti_num > 0 ? ix->parti_num : 1) * spn;
    StripeHold stripe;
    auto pick = [&](int slot, Key *k) {
      TabletTab lets;
      struct Free {
        TabletTab &t;
        ~Free() { t.release(); }
      } free_lets{lets};
      pick_btlets(ix, slot, k, mode, lets, false);
      for (int64_t i = 0; i < lets.size(); ++i) recs.push_back(KeyEx{(int16_t)lets[i].node, (int32_t)lets[i].store_no, k});
      stripe.picked();
    };
    int route = probe_route_mode(ix, sorted);
    if (route == 1 && ix->idx_partis) {
      // The distinct keys with their partitions, in key order; a key of no
      // partition still becomes the previous key.
      std::vector<std::pair<Key *, int32_t>> placed;
      const Key *prev = nullptr;
      for (Key *k : sorted) {
        if (prev && key_repeats(prev, k)) continue;
        prev = k;
        int32_t p = get_parti_no(ix, k);
        if (p >= 0 && p < slots / spn) placed.emplace_back(k, p);
      }
      // A run of keys of one partition is picked under its list's lock; the
      // key holds the partition key alone, so every sub-partition of its
      // partition can hold it.
      for (size_t at = 0; at < placed.size();) {
        size_t end = at;
        while (end < placed.size() && placed[end].second == placed[at].second) ++end;
        for (int sp = 0; sp < spn; ++sp) {
          int slot = placed[at].second * spn + sp;
          stripe.hold(&ix->idx_partis[slot]);
          for (size_t i = at; i < end; ++i) pick(slot, placed[i].first);
        }
        at = end;
      }
      slots = 0;
    }
    for (int slot = 0; slot < slots && !sorted.empty() && ix->idx_partis; ++slot) {
      stripe.hold(&ix->idx_partis[slot]);
      const Key *prev = nullptr;
      for (Key *k : sorted) {
        if (prev && key_repeats(prev, k)) continue;
        // A key the partition does not admit is not the previous key.
        if (route == 2 && !probe_parti_admits(ix, k, slot / spn)) continue;
        prev = k;
        pick(slot, k);
      }
    }
  }
  // Keys are picked in key order, but the pieces of a hash-partitioned
  // index take neighbouring keys in turn: grouped by node and piece (key
  // order kept within each), each node gets one call for the batch and
  // each piece one ordered search, not one per run of a key or two.
  std::stable_sort(recs.begin(), recs.end(), [](const KeyEx &a, const KeyEx &b) {
    return a.node != b.node ? a.node < b.node : a.store_no < b.store_no;
  });
  // Runs of one node, split into runs of one piece.
  std::vector<KeyEx *> ptrs;
  for (KeyEx &r : recs) ptrs.push_back(&r);
  for (int at = 0; at < (int)ptrs.size();) {
    if (ptrs[(size_t)at]->node == (int16_t)my_node_id)
      collect_bt_rowposs(ptrs.data(), (int)ptrs.size(), ix->key_num, at, found);
    else
      rpc_get_bt_rowposs(ptrs.data(), (int)ptrs.size(), ix->key_num, at, found);
    check_cancel(frame);
  }
  RowPosTab g;
  for (int64_t i = 0; i < found.size(); ++i) g.push_back(found[i]);
  s->lpos.release();
  s->lpos = GPos2LPos(g, mode, true, true, true, 0);
}

bool BtIdxScan::begin(char *frame, XVec1K<Key *> &keys) {
  State *s = st(frame);
  head(frame)->rows = 0;
  head(frame)->no_rows = 0;
  s->done = 0;
  if (const_filter_fails(frame)) {
    s->done = 1;
    return false;
  }
  unit.stop(frame);
  s->lpos.release();
  collect_rowpos(frame, keys);
  if (s->lpos.size() == 0) {
    s->done = 1;
    head(frame)->no_rows = 1;
    return false;
  }
  // Batches are random-started whatever keep-index-order says: their
  // positions are sorted anyway.
  s->rand_start = 0;
  if (!for_update && s->lpos.size() > 1024) s->rand_start = bt_rand_start(s->lpos.size());
  start_group(frame, s->rand_start);
  return unit.begin(frame);
}
