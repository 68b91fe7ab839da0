// Row-position vectors: the shared quicksort, de-duplication, the set
// operations and the conversion of global positions to LPos.
#include "exec/scan/rowpos.h"

#include <utility>

#include "base/err.h"
#include "base/setup.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"

namespace {

// Partitions v[lo..hi] from both ends, recurses into the left part and loops on the right part.
// The bounds are inclusive, so callers pass size() - 1.
template <class T, class Less>
void quick_sort(XVec1K<T> &v, int64_t lo, int64_t hi, int &state, Less less) {
  while (lo < hi) {
    int k = state;
    // The pivot is a copy, because the swaps below can move the element it came from.
    T pivot = v[lo + ((hi - lo) * k) / 4];
    // The state runs 2, 3, 1, 2 and is shared by reference with the recursive calls. For lo 0 and
    // hi 8 it picks index 4, 6 or 2.
    state = k > 2 ? 1 : k + 1;
    int64_t i = lo, j = hi;
    for (;;) {
      while (less(v[i], pivot) && i < hi) ++i;
      while (less(pivot, v[j]) && j > lo) --j;
      if (j < i) break;
      std::swap(v[i], v[j]);
      --j;
      ++i;
      if (j <= i) break;
    }
    // After a swap the cursors can meet with i == j, and that element, not yet compared with the
    // pivot, then lies in both parts. The left sort leaves its largest element there and the right
    // sort then places it.
    if (lo < j) quick_sort(v, lo, j, state, less);
    lo = i;
  }
}

bool pos_less(int64_t a, int64_t b) { return a < b; }

template <class T>
void distinct(XVec1K<T> &v, bool (*same)(const T &, const T &)) {
  // An empty vector must leave here, since w starts at 1 and would give it a size of 1.
  if (v.size() < 2) return;
  // v[w - 1] is the last element kept. Only neighbours are compared, so 5, 5, 7, 5 becomes 5, 7, 5
  // and the input has to be sorted for a full de-duplication.
  int64_t w = 1;
  for (int64_t i = 1; i < v.size(); ++i)
    if (!same(v[i], v[w - 1])) v[w++] = v[i];
  v.num = w;
}

// The copy a position's store is read from, by copy mode.
void choose_copy(uint32_t gsto, int mode, uint16_t &node, uint32_t &store_no) {
  // With the switch on, odd modes go to get_copy_info2; with it off, only mode 3 does. Mode 1
  // therefore depends on the switch, while 0 and 2 take the major copy either way.
  bool any_copy = enable_read_copy2.load(std::memory_order_relaxed) ? (mode & 1) != 0 : mode == 3;
  if (any_copy) {
    get_copy_info2(gsto, node, store_no, mode);
  } else {
    uint32_t split = 0;
    get_major_info(gsto, node, store_no, split);
  }
}

}  // namespace

void QuickSort(RowPosTab &v, int64_t lo, int64_t hi, int &pivot) { quick_sort(v, lo, hi, pivot, pos_less); }
void QuickSort(LPosTab &v, int64_t lo, int64_t hi, int &pivot) { quick_sort(v, lo, hi, pivot, lpos_less); }
void QuickSort(TabletTab &v, int64_t lo, int64_t hi, int &pivot) { quick_sort(v, lo, hi, pivot, tablet_less); }

void sort_rowpos_tab(RowPosTab &v) {
  int pivot = 2;
  if (v.size() >= 2) QuickSort(v, 0, v.size() - 1, pivot);
}

void sort_tablet_tab(TabletTab &v) {
  int pivot = 2;
  if (v.size() >= 2) QuickSort(v, 0, v.size() - 1, pivot);
}

void distinct_rowpos_tab(RowPosTab &v) {
  distinct<int64_t>(v, [](const int64_t &a, const int64_t &b) { return a == b; });
}

void distinct_lpos_tab(LPosTab &v) {
  distinct<LPos>(v, [](const LPos &a, const LPos &b) { return a == b; });
}

LPosTab GPos2LPos(RowPosTab &v, int copy_mode, bool in_place, bool distinct, bool sort, uint64_t obj_key) {
  LPosTab out;
  uint32_t last = 0;
  uint16_t node = 0;
  uint32_t store_no = 0;
  int64_t kept = 0;
  for (int64_t i = 0; i < v.size(); ++i) {
    int64_t pos = v[i];
    // Position 0x0000000700020005 splits into store 7, block 2 and slot 5.
    uint32_t gsto = (uint32_t)((uint64_t)pos >> 32);
    if (gsto == last) {
      // last starts at 0, so leading positions of store 0 match it and are dropped before any copy
      // is chosen.
      if (last == 0) continue;
    } else {
      // A refused store leaves last and the cached copy as they were, so its next position is
      // checked, and refused, again.
      if (obj_key != 0 && !check_gstore_obj_key(gsto, obj_key)) continue;
      choose_copy(gsto, copy_mode, node, store_no);
      last = gsto;
    }
    // Only 10 bits of block and slot travel: a wider one would name
    // another row.
    uint32_t blk = (uint32_t)((uint64_t)pos >> 16 & 0xFFFF), slot = (uint32_t)(pos & 0xFFFF);
    if (blk > 0x3FF || slot > 0x3FF) zm_raise(ERROR, ERR_NO_SUPPORT);
    LPos l = make_lpos(node, store_no, (int)blk, (int)slot);
    // kept never exceeds i, so a slot is overwritten only once its position has been read into
    // pos.
    if (in_place)
      v[kept++] = (int64_t)l.v;
    else
      out.push_back(l);
  }
  if (in_place) {
    v.num = kept;
    // Both element types are 8 bytes wide, so the pages can be reread as LPos. out and v now share
    // them, and only one of the two may be released.
    out.pages = (LPos **)v.pages;
    out.cap = v.cap;
    out.num = v.num;
  }
  if (out.size() > 1 && sort) {
    int pivot = 2;
    QuickSort(out, 0, out.size() - 1, pivot);
    // Duplicates are removed only after a sort; without the sort flag the distinct flag has no
    // effect.
    if (distinct) distinct_lpos_tab(out);
  }
  if (in_place) v.num = out.num;
  return out;
}

RowPosTab intersect_rowpos_tab(RowPosTab a, RowPosTab b) {
  RowPosTab r;
  int64_t j = 0;
  for (int64_t i = 0; i < a.size(); ++i) {
    while (j < b.size() && b[j] < a[i]) ++j;
    // A match uses up one entry of each side: {3, 3} with {3} gives a single 3. j never moves
    // back, which is why both inputs must ascend.
    if (j < b.size() && b[j] == a[i]) {
      r.push_back(a[i]);
      ++j;
    }
  }
  a.release();
  b.release();
  return r;
}

RowPosTab merge_rowpos_tab(RowPosTab a, RowPosTab b) {
  RowPosTab r;
  int64_t j = 0;
  for (int64_t i = 0; i < a.size(); ++i) {
    while (j < b.size() && b[j] < a[i]) r.push_back(b[j++]);
    r.push_back(a[i]);
    // Steps over one equal entry of b, so {1, 3} and {2, 3, 4} give 1, 2, 3, 4. Repeats within one
    // operand stay.
    if (j < b.size() && b[j] == a[i]) ++j;
  }
  while (j < b.size()) r.push_back(b[j++]);
  a.release();
  b.release();
  return r;
}

RowPosTab minus_rowpos_tab(RowPosTab a, RowPosTab b) {
  RowPosTab r;
  int64_t j = 0;
  for (int64_t i = 0; i < a.size(); ++i) {
    while (j < b.size() && b[j] < a[i]) ++j;
    // j stays on the match, so one entry of b removes all equal entries of a: {3, 3, 5} minus {3}
    // is {5}.
    if (j < b.size() && b[j] == a[i]) continue;
    r.push_back(a[i]);
  }
  a.release();
  b.release();
  return r;
}

LPosTab merge_lpos_tab(LPosTab &a, LPosTab &b) {
  LPosTab r;
  // put compares each value with the last one written, which also removes repeats within one
  // operand. An all-zero LPos equals this starting value and is not written.
  LPos last{0};
  auto put = [&](const LPos &l) {
    if (l.v != last.v) {
      r.push_back(l);
      last = l;
    }
  };
  int64_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (lpos_less(b[j], a[i])) {
      put(b[j++]);
    } else {
      if (a[i] == b[j]) ++j;
      put(a[i++]);
    }
  }
  while (i < a.size()) put(a[i++]);
  while (j < b.size()) put(b[j++]);
  a.release();
  b.release();
  return r;
}
