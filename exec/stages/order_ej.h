// The order stage `OrderEj` (869): ORDER BY of a plan part that runs as
// stages, with optional duplicate removal and a row limit with ties.
//
//   type 1, local sort  one input of src_num senders (untagged rows); each
//                       row re-projected through `outs` into the sort
//                       engine (exec/sort.h), then taken in sorted order
//   type 2, merge       src_num inputs of one sender each, every one
//                       already sorted; their heads (`srcs`) kept sorted so
//                       that entry 0 holds the smallest row
//
// Row order, item by item: both NULL tie; one NULL goes first when the
// item's nulls_first flag is set, else last, whatever the direction; else
// the item's compare routine, negated for a descending item. An exhausted
// source is above every row.
//
// Taking a row: with `distinct`, a row byte-identical to the one taken
// before is dropped (and not counted); with `ties_limit` L, after L rows
// only rows that tie with their predecessor on every item are emitted,
// and the first one that does not ends the emission (the input is still
// read to its end). Merged rows are never copied: they stay in their
// input messages until the next read of the same pipe; only the previous
// row is a copy.
//
// A type other than 1 or 2 prints "OrderEj type:%d error\r\n" and ends
// the stage without reading or emitting.
#pragma once

#include <cstdint>

#include "base/xvector.h"
#include "exec/stages/data_ej.h"

struct CmpItem;
struct Sort;

inline constexpr uint32_t EJ_ORDER = 869;

struct OrderSrc {
  int32_t src;            // input pipe, from 1
  const uint8_t *row;     // the source's head; null once exhausted
};

struct OrderEj : DataEj {
  OrderEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
          int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
          Eval **outs, Eval *filter, CmpItem *sort_items, bool distinct, bool sort_opt, int32_t ties_limit,
          int32_t src_num, int32_t type);

  void execute(char *frame) override;
  void clear(char *frame) override;

  // Whether cur_row may go out under the ties limit.
  bool check_ties() const;
  // Restores the order of `srcs` after entry 0 received its next row.
  void sort_order_srcs();

  CmpItem *sort_items;    // not owned
  int32_t ties_limit;
  bool distinct;
  bool sort_opt;
  Sort *sort = nullptr;   // type 1 while it runs
  int32_t taken_num = 0;
  const uint8_t *cur_row = nullptr;
  uint8_t *prev_row = nullptr;  // own copy, or null
  int32_t type;
  XVector<OrderSrc> srcs;

 private:
  void take_row(char *frame, const uint8_t *r);
  void emit(char *frame, const uint8_t *r);
  void run_sort(char *frame);
  void run_merge(char *frame);
  void release();

  int64_t emitted_ = 0;
  bool ties_over_ = false;
};

// Row order of two SRow images by a list of sort items (see above).
int order_row_cmp(const CmpItem *items, const uint8_t *a, const uint8_t *b);
// Heads order: an exhausted source (null row) above every row.
int order_head_cmp(const CmpItem *items, const uint8_t *a, const uint8_t *b);

// Partition sort of heads[low..high] by their rows (order_head_cmp); `k`
// takes the pivot at k quarters of the range and cycles 2, 3, 1, 2, ...
// over the whole sort.
template <class V, class E>
void QuickSort(V &heads, int64_t low, int64_t high, int &k, const CmpItem *items) {
  while (low < high) {
    const uint8_t *pivot = heads[(uint32_t)(low + k * (high - low) / 4)].row;
    k = k > 2 ? 1 : k + 1;
    int64_t i = low, j = high;
    while (i <= j) {
      while (i <= high && order_head_cmp(items, heads[(uint32_t)i].row, pivot) < 0) ++i;
      while (j >= low && order_head_cmp(items, heads[(uint32_t)j].row, pivot) > 0) --j;
      if (i <= j) {
        E t = heads[(uint32_t)i];
        heads[(uint32_t)i] = heads[(uint32_t)j];
        heads[(uint32_t)j] = t;
        ++i;
        --j;
      }
    }
    if (low < j) QuickSort<V, E>(heads, low, j, k, items);
    low = i;
  }
}
