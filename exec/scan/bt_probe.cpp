// Batched probe-key lookups of BtIdxScan: sort the batch, drop repeated
// keys, route every key to the pieces that can hold it, look the keys of
// one piece up in one call, and fetch the distinct sorted positions.
//
// Every partition slot is searched for every key (routing mode 0): a key
// routed to its one partition needs the partition functions of the table
// layer, and searching the others only costs lookups that find nothing.
#include <algorithm>
#include <vector>

#include "base/err.h"
#include "catalog/table/table.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_pick.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/sys_state.h"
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
    int slots = (ix->parti_num > 0 ? ix->parti_num : 1) * (ix->subparti_num > 0 ? ix->subparti_num : 1);
    for (int slot = 0; slot < slots && !sorted.empty(); ++slot) {
      const Key *prev = nullptr;
      for (Key *k : sorted) {
        if (prev && key_repeats(prev, k)) continue;
        prev = k;
        TabletTab lets;
        struct Free {
          TabletTab &t;
          ~Free() { t.release(); }
        } free_lets{lets};
        pick_btlets(ix, slot, k, k, mode, lets);
        for (int64_t i = 0; i < lets.size(); ++i) recs.push_back(KeyEx{(int16_t)lets[i].node, (int32_t)lets[i].store_no, k});
      }
    }
  }
  // Runs of one node, split into runs of one piece, one call each.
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
