// Row-position sets: global row positions (global store << 32 | block << 16
// | slot, compared as signed 64-bit values, so temporary stores sort
// first), the local form `LPos` naming the copy to read, and the vector
// operations index scans use between collecting positions and fetching
// rows.
//
// LPos (u64, little-endian): bits 0-31 local store number, 32-43 node id,
// 44-53 block (10 bits), 54-63 slot (10 bits). Its order is node, store,
// block, slot, so one store's positions on one node are contiguous and in
// block order. Positions whose block or slot needs more than 10 bits are
// refused (error 245) instead of aliasing another row.
//
// Vectors: pages of 1024 elements from the current memory context, a page
// table grown 1024 pointers at a time; the vector object is a plain value
// whose copies share the pages. Neither is zeroed: nothing reads an
// element at or past `num`, nor a page pointer past cap / PAGE, and a
// one-row lookup would otherwise clear 16 KB per vector it touches. The set operations free
// their operands' storage (the caller's objects then must not be used);
// merge_lpos_tab also resets its operands to empty.
//
// No state between calls, no locks.
#pragma once

#include <cstdint>

#include "base/mem_ctx.h"

template <class T>
struct XVec1K {
  static constexpr int64_t PAGE = 1024;
  T **pages = nullptr;
  int64_t cap = 0;   // elements in pages
  int64_t num = 0;

  T &operator[](int64_t i) { return pages[i / PAGE][i % PAGE]; }
  const T &operator[](int64_t i) const { return pages[i / PAGE][i % PAGE]; }
  int64_t size() const { return num; }
  void push_back(const T &v) {
    if (num == cap) add_page();
    (*this)[num++] = v;
  }
  // Frees the pages and the page table; the vector is empty afterwards.
  void release() {
    for (int64_t p = 0; p < cap / PAGE; ++p) mc_free(mc_owner(pages[p]), pages[p]);
    if (pages) mc_free(mc_owner(pages), pages);
    pages = nullptr;
    cap = num = 0;
  }

 private:
  void add_page() {
    int64_t np = cap / PAGE;
    if (np % 1024 == 0) {
      T **t = (T **)mc_alloc(curr_mem(), (uint32_t)((np + 1024) * sizeof(T *)));
      for (int64_t i = 0; i < np; ++i) t[i] = pages[i];
      if (pages) mc_free(mc_owner(pages), pages);
      pages = t;
    }
    pages[np] = (T *)mc_alloc(curr_mem(), (uint32_t)(PAGE * sizeof(T)));
    cap += PAGE;
  }
};

struct LPos {
  uint64_t v;

  uint32_t store_no() const { return (uint32_t)v; }
  uint16_t node() const { return (uint16_t)(v >> 32 & 0xFFF); }
  int16_t blk() const { return (int16_t)(v >> 44 & 0x3FF); }
  int16_t slot() const { return (int16_t)(v >> 54 & 0x3FF); }
  bool operator==(const LPos &o) const { return v == o.v; }
};
static_assert(sizeof(LPos) == 8);

inline LPos make_lpos(uint16_t node, uint32_t store_no, int blk, int slot) {
  return LPos{(uint64_t)store_no | (uint64_t)(node & 0xFFF) << 32 | (uint64_t)(blk & 0x3FF) << 44 |
              (uint64_t)(slot & 0x3FF) << 54};
}
// LPos order: node, store, block, slot.
inline bool lpos_less(const LPos &a, const LPos &b) {
  if (a.node() != b.node()) return a.node() < b.node();
  if (a.store_no() != b.store_no()) return a.store_no() < b.store_no();
  if (a.blk() != b.blk()) return a.blk() < b.blk();
  return a.slot() < b.slot();
}

// The chosen copy of a global store.
struct Tablet {
  uint16_t node;
  uint32_t store_no;
};
inline bool tablet_less(const Tablet &a, const Tablet &b) {
  return a.node != b.node ? a.node < b.node : a.store_no < b.store_no;
}

using RowPosTab = XVec1K<int64_t>;
using LPosTab = XVec1K<LPos>;
using TabletTab = XVec1K<Tablet>;

// Quicksort of v[lo..hi] (inclusive); the pivot state starts at 2 and
// cycles middle, three quarters, one quarter across the whole sort.
void QuickSort(RowPosTab &v, int64_t lo, int64_t hi, int &pivot);
void QuickSort(LPosTab &v, int64_t lo, int64_t hi, int &pivot);
void QuickSort(TabletTab &v, int64_t lo, int64_t hi, int &pivot);

void sort_rowpos_tab(RowPosTab &v);
void sort_tablet_tab(TabletTab &v);
// Adjacent duplicates removed in place; storage is not shrunk.
void distinct_rowpos_tab(RowPosTab &v);
void distinct_lpos_tab(LPosTab &v);

// Global positions to LPos, choosing each store's copy once per run of
// its positions (copy mode as the index scans give it). Positions of store
// 0 and, with a non-zero object key, of stores of another object are
// dropped, in place too. In place, v's storage holds the result and v
// itself is returned; else v is left as it was.
LPosTab GPos2LPos(RowPosTab &v, int copy_mode, bool in_place, bool distinct, bool sort, uint64_t obj_key);

// Set operations over ascending vectors; both operands are consumed.
RowPosTab intersect_rowpos_tab(RowPosTab a, RowPosTab b);
RowPosTab merge_rowpos_tab(RowPosTab a, RowPosTab b);
RowPosTab minus_rowpos_tab(RowPosTab a, RowPosTab b);
// Duplicate-free union in LPos order; both operands end empty.
LPosTab merge_lpos_tab(LPosTab &a, LPosTab &b);
