// Skip scan in one btlet: the range search of bt_search.cpp hands over here
// when its range fixes a later key column while the d leading ones vary.
// A working key W holds the current leading values (entries 0 .. d-1) and
// the low key's later values; each jump moves W to the next distinct
// leading values of the piece and positions the scan just before W,
// within the leaf (fast_skip_scan_pos) or by a new descent from the root
// (btlet_skip_scan_pos). Rows are taken only inside the range (bt_in_box),
// and a jump resumes after the last row below W, every row before it
// having been looked at already: so no row is reported twice.
#include <algorithm>
#include <vector>

#include "storage/btree/bt_search_int.h"

namespace {

// W: a deep copy of the low key (at least one entry), its values in its
// own cells, freed on every way out.
class WorkKey {
 public:
  explicit WorkKey(const Key *low) : e_((size_t)std::max(low->count, 1)) {
    key_.count = (int32_t)e_.size();
    key_.ent = e_.data();
    for (int i = 0; i < low->count; ++i) {
      const KeyEntry &s = low->ent[i];
      e_[(size_t)i].type_id = s.type_id;
      e_[(size_t)i].bound = s.bound;
      if (!var_is_null(&s.val)) SetData(&e_[(size_t)i].val, var_ptr(&s.val), var_len(&s.val));
    }
  }
  ~WorkKey() {
    for (KeyEntry &x : e_) var_release(&x.val);
  }
  WorkKey(const WorkKey &) = delete;
  WorkKey &operator=(const WorkKey &) = delete;
  Key *key() { return &key_; }

 private:
  std::vector<KeyEntry> e_;
  Key key_;
};

// The row's first d columns become W's leading values (exact values; a
// NULL column stays NULL so that W compares equal to it).
void copy_leading(Key *w, const BtKeyRow &row, int k, int d) {
  for (int i = 0; i < d; ++i) {
    KeyEntry &e = w->ent[i];
    e.bound = 0;
    int len = 0;
    const uint8_t *p = bt_key_col(row, i, k, &len);
    if (p)
      SetData(&e.val, p, (uint32_t)len);
    else
      var_set_null(&e.val);
  }
}

// The last slot in [from - 1, count - 1] whose row has no key or leading
// values not above W's.
int not_above_slot(const Block *b, const Key *w, int d, int k, int from) {
  int lo = from - 1, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    BtKeyRow row = bt_row_key(b, mid);
    if (bt_is_min(row) || bt_ents_cmp(w, 0, d, row, k) >= 0)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// Do rows x and y agree on their first d columns (types of W)?
bool same_leading(const Key *w, const BtKeyRow &x, const BtKeyRow &y, int k, int d) {
  for (int i = 0; i < d; ++i) {
    int lx = 0, ly = 0;
    const uint8_t *px = bt_key_col(x, i, k, &lx);
    const uint8_t *py = bt_key_col(y, i, k, &ly);
    if (bt_col_cmp((uint8_t)w->ent[i].type_id, px, lx, py, ly) != 0) return false;
  }
  return true;
}

}  // namespace

bool fast_skip_scan_pos(const Block *leaf, Key *w, int k, int d, short &slot) {
  int n = blk_slot_num(leaf);
  if (slot < 0 || slot >= n) return false;
  int s = std::max(not_above_slot(leaf, w, d, k, slot), (int)slot);
  for (; s < n; ++s) {
    BtKeyRow row = bt_row_key(leaf, s);
    if (!bt_is_min(row) && bt_ents_cmp(w, 0, d, row, k) < 0) break;
  }
  if (s >= n) return false;
  BtKeyRow last = bt_row_key(leaf, n - 1);
  if (bt_is_min(last)) return false;
  BtKeyRow cand = bt_row_key(leaf, s);
  // The new leading values run to the leaf's end: their rows at W's later
  // values may begin in a later leaf.
  if (same_leading(w, cand, last, k, d) && bt_ents_cmp(w, d, bt_key_ents(w, k), last, k) > 0) return false;
  copy_leading(w, cand, k, d);
  slot = (short)bt_below_slot(leaf, w, bt_key_ents(w, k), k, s);
  return true;
}

Buffer *btlet_skip_scan_pos(Store *sto, Key *w, int k, int d, short &slot) {
  BuffHandle h(bt_lock_blk(sto, 0, 1), 1, false);
  int blk = 0;
  for (int passed = 0; blk_type(h->data) != BT_LEAF; ++passed) {
    const Block *b = h->data;
    if (blk_slot_num(b) == 0) bt_blk_error(sto, blk);
    int lo = std::max(not_above_slot(b, w, d, k, 0), 0);
    int child = bt_nlrow_child(bt_row_at(b, lo));
    h.reset();
    if (passed + 1 > BT_MAX_DESCENT) bt_blk_error(sto, child);
    h.reset(bt_lock_blk(sto, child, 1));
    blk = child;
  }
  // The first row whose leading values are above W's.
  int s = std::max(not_above_slot(h->data, w, d, k, 0), 0), followed = 0;
  for (;; ++s) {
    const Block *b = h->data;
    if (s >= blk_slot_num(b)) {
      h.reset(bt_next_leaf(sto, h.give(), &followed));
      if (!h) return nullptr;
      s = -1;
      continue;
    }
    BtKeyRow row = bt_row_key(b, s);
    if (bt_is_min(row) || bt_ents_cmp(w, 0, d, row, k) >= 0) continue;
    copy_leading(w, row, k, d);
    break;
  }
  h.reset();
  int at = 0;
  Buffer *leaf = bt_search_descend(sto, w, bt_key_ents(w, k), k, &at);
  slot = (short)at;
  return leaf;
}

void bt_skip_scan(Store *sto, Buffer *leaf, int slot, const Key *low, const Key *high, int k, int b, int d,
                  bool d_by_bound, const BtFilter *filter, XVector1K &out) {
  BuffHandle h(leaf, 1, false);
  WorkKey wk(low);
  Key *w = wk.key();
  if (d_by_bound && (w->ent[d - 1].type_id & 0x7F) == 0 && d - 1 < high->count)
    w->ent[d - 1].type_id = high->ent[d - 1].type_id;
  int hi_to = bt_key_ents(high, k), s = slot, followed = 0;
  for (;;) {
    const Block *blk = h->data;
    int n = blk_slot_num(blk);
    if (s >= n) {
      h.reset(bt_next_leaf(sto, h.give(), &followed));
      if (!h) return;
      s = 0;
      continue;
    }
    const uint8_t *r = bt_row_at(blk, s);
    BtKeyRow row = bt_leaf_key(r);
    if (bt_is_min(row)) {
      ++s;
      continue;
    }
    // Leading test: W's leading values, then the high key's later ones.
    int res = bt_ents_cmp(w, 0, d, row, k);
    if (res == 0 && hi_to > d) res = bt_ents_cmp(high, d, hi_to, row, k);
    if (res >= 0) {
      int64_t pos = bt_lrow_pos(r);
      if (pos != 0 && pos != -1 && bt_in_box(low, high, b, row, k) && (!filter || filter->test(filter->arg, r)))
        out.push_back(pos);
      ++s;
      continue;
    }
    // Beyond the current leading values or the high key's later ones.
    if (hi_to > 0 && bt_ents_cmp(high, 0, hi_to, row, k) < 0) return;
    if (s != n - 1) {
      BtKeyRow last = bt_row_key(blk, n - 1);
      short ns = (short)s;
      if (!bt_is_min(last) && bt_ents_cmp(w, 0, d, last, k) < 0 && fast_skip_scan_pos(blk, w, k, d, ns)) {
        s = ns + 1;
        continue;
      }
    }
    h.reset();
    short ns = 0;
    h.reset(btlet_skip_scan_pos(sto, w, k, d, ns));
    if (!h) return;
    s = ns + 1;
  }
}
