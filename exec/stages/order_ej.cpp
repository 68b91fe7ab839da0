// The order stage (see order_ej.h).
#include "exec/stages/order_ej.h"

#include <cstdio>
#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/sort.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// Puts rows in sort-key order and emits them, by sorting a single input (type 1) or by merging
// inputs that must already arrive sorted (type 2). Both paths hand each ordered row to take_row,
// which drops repeats, applies the ties limit and calls emit. The previous row and taken_num carry
// state from one row to the next, so rows must reach take_row in final order. What a run holds is
// freed by release.
int order_row_cmp(const CmpItem *k, const uint8_t *a, const uint8_t *b) {
  for (; k; k = k->next) {
    const uint8_t *fa, *fb;
    int la, lb;
    bool na = !srow_field(a, k->col_no, &fa, &la);
    bool nb = !srow_field(b, k->col_no, &fb, &lb);
    if (na && nb) continue;
    // NULL placement follows nulls_first alone; dir does not turn it round.
    if (na) return k->nulls_first ? -1 : 1;
    if (nb) return k->nulls_first ? 1 : -1;
    int r = k->cmp(fa, la, fb, lb);
    // A descending key flips the sign: with dir -1, 3 against 5 compares below 0 and comes back
    // above 0, so 5 goes first.
    if (r) return k->dir > 0 ? r : -r;
  }
  return 0;
}

// A missing row, as an ended source leaves, sorts after a real one; two missing rows are equal.
int order_head_cmp(const CmpItem *items, const uint8_t *a, const uint8_t *b) {
  if (!a || !b) return a ? -1 : b ? 1 : 0;
  return order_row_cmp(items, a, b);
}

OrderEj::OrderEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                 uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                 Eval **keys, int out_num, Eval **outs, Eval *filter, CmpItem *items, bool dist, bool opt,
                 int32_t ties, int32_t src_num, int32_t t)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_ORDER),
      sort_items(items),
      ties_limit(ties),
      distinct(dist),
      sort_opt(opt),
      type(t) {
  if (type == 1) {
    int32_t n = src_num;
    make_inputs(1, &n);
  } else if (type == 2 && src_num > 0) {
    // Each merge source is an input of its own with one sender. Input numbers start at 1, so
    // srcs[0] first reads input 1.
    auto *senders = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)src_num));
    for (int32_t i = 0; i < src_num; ++i) senders[i] = 1;
    make_inputs(src_num, senders);
    mc_free(mc_owner(senders), senders);
    for (int32_t i = 0; i < src_num; ++i) srcs.add(OrderSrc{i + 1, nullptr});
  }
}

// Passes the first ties_limit rows, then only rows equal to the previous one on every sort key.
// Past the limit it needs prev_row set.
bool OrderEj::check_ties() const {
  if (taken_num <= ties_limit) return true;
  for (const CmpItem *k = sort_items; k; k = k->next) {
    const uint8_t *fa, *fb;
    int la, lb;
    bool na = !srow_field(cur_row, k->col_no, &fa, &la);
    bool nb = !srow_field(prev_row, k->col_no, &fb, &lb);
    // A NULL field has no bytes a fixed-width compare routine may read:
    // two NULLs tie, a NULL and a value do not.
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    if (k->cmp(fa, la, fb, lb) != 0) return false;
  }
  return true;
}

void OrderEj::emit(char *frame, const uint8_t *r) {
  EjInRows rows;
  rows.set(r);
  eject_srow(frame, r, srow_len(r));
  ++emitted_;
}

void OrderEj::take_row(char *frame, const uint8_t *r) {
  cur_row = r;
  int len = srow_len(r);
  // Compares whole row images with the previous row alone, so repeats are caught when adjacent. A
  // repeat leaves taken_num and prev_row as they were.
  if (distinct && prev_row && srow_len(prev_row) == len && memcmp(prev_row, r, (size_t)len) == 0) return;
  ++taken_num;
  if (ties_limit != 0 && prev_row) {
    // The flag latches. With limit 2 and keys 10, 20, 20, 30, 30, the third row ties and goes out
    // and the fourth sets the flag; the fifth equals its predecessor and would pass check_ties
    // without it.
    if (ties_over_ || !check_ties())
      ties_over_ = true;
    else
      emit(frame, r);
  } else {
    emit(frame, r);
  }
  if (distinct || ties_limit != 0) {
    uint8_t *copy = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
    memcpy(copy, r, (size_t)len);
    if (prev_row) mc_free(mc_owner(prev_row), prev_row);
    prev_row = copy;
  }
}

void OrderEj::run_sort(char *frame) {
  MemCtx *m = curr_mem();
  int n = out_num > 0 ? out_num : 1;
  auto *cells = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (size_t)n));
  auto free_cells = [&] {
    for (int i = 0; i < out_num; ++i) var_release(&cells[i]);
    mc_free(mc_owner(cells), cells);
    cells = nullptr;
  };
  sort = create_sort(m, SORT_SROW, sort_opt ? 1 : 0);
  sort->keys = sort_items;
  try {
    while (const uint8_t *row = get_srow(1)) {
      EjInRows rows;
      rows.set(row);
      for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &cells[i], frame);
      sort_add_srow(sort, cells, out_num);
    }
  } catch (...) {
    free_cells();
    throw;
  }
  free_cells();
  do_sort(sort);
  sort_begin(sort);
  taken_num = 0;
  while (const uint8_t *r = sort_next_row(sort)) take_row(frame, r);
  end_eject();
  delete_sort(sort);
  sort = nullptr;
}

void OrderEj::run_merge(char *frame) {
  taken_num = 0;
  uint32_t n = srcs.count();
  for (uint32_t i = 0; i < n; ++i) srcs[i].row = get_srow(srcs[i].src);
  if (n >= 2) {
    int k = 2;
    QuickSort<XVector<OrderSrc>, OrderSrc>(srcs, 0, (int64_t)n - 1, k, sort_items);
  }
  // Ended sources are kept last, so a missing row in front means that all inputs are used up.
  while (n > 0 && srcs[0].row) {
    take_row(frame, srcs[0].row);
    srcs[0].row = get_srow(srcs[0].src);
    if (n >= 2) sort_order_srcs();
  }
  end_eject();
}

// Restores the order when only srcs[0] has changed; the others must still be sorted, and at least
// two sources are needed.
void OrderEj::sort_order_srcs() {
  uint32_t n = srcs.count();
  OrderSrc head = srcs[0];
  const uint8_t *h = head.row;
  if (h) {
    // The leading source keeps the lead on ties: one comparison a row.
    if (!srcs[1].row || order_row_cmp(sort_items, h, srcs[1].row) <= 0) return;
  }
  srcs[0] = srcs[1];
  if (n == 2) {
    srcs[1] = head;
    return;
  }
  if (n == 3) {
    if (h && (!srcs[2].row || order_row_cmp(sort_items, h, srcs[2].row) <= 0)) {
      srcs[1] = head;
    } else {
      srcs[1] = srcs[2];
      srcs[2] = head;
    }
    return;
  }
  // Binary search for the old head's new slot. With 7 in front of 3, 5, 8 and an ended source, 3
  // takes the lead, lo stops at 3, 5 moves to slot 1 and 7 lands in slot 2. An ended head goes to
  // the last slot.
  int64_t lo = 2, hi = (int64_t)n - 1;
  while (lo <= hi) {
    int64_t mid = (lo + hi) / 2;
    const uint8_t *m = srcs[(uint32_t)mid].row;
    if (!h)
      lo = mid + 1;
    else if (!m || order_row_cmp(sort_items, h, m) < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  if (lo == 2) {
    srcs[1] = head;
    return;
  }
  for (int64_t i = 2; i < lo; ++i) srcs[(uint32_t)(i - 1)] = srcs[(uint32_t)i];
  srcs[(uint32_t)(lo - 1)] = head;
}

// Can run repeatedly, as clear calls it again after execute: each pointer is nulled once its
// object is freed. The source rows are not freed here, only forgotten.
void OrderEj::release() {
  if (sort) delete_sort(sort);
  sort = nullptr;
  if (prev_row) mc_free(mc_owner(prev_row), prev_row);
  prev_row = nullptr;
  cur_row = nullptr;
  for (uint32_t i = 0; i < srcs.count(); ++i) srcs[i].row = nullptr;
}

void OrderEj::execute(char *frame) {
  if (type != 1 && type != 2) {
    printf("OrderEj type:%d error\r\n", (int)type);
    fflush(stdout);
    return;
  }
  emitted_ = 0;
  ties_over_ = false;
  // The sort's work memory and spill files sit on this thread's held
  // resources, which a failure releases before clear runs: they go first.
  try {
    if (type == 1)
      run_sort(frame);
    else
      run_merge(frame);
  } catch (...) {
    release();
    throw;
  }
  release();
  debug_sent("execute", emitted_);
}

void OrderEj::clear(char *frame) {
  DataEj::clear(frame);
  release();
}
