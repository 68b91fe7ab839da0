// OrderBy (order_by.h).
#include "exec/ops/order_by.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/op_rows.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// Sorts all of the child's output and hands it out one row per next. begin drains the child
// through fill_and_sort unless sorted says the rows are already there. Each next takes an image
// from the sort and unpacks it into the output cells, while DISTINCT and ties compare it with
// prev, a private copy of the row returned before. Match bits and the label go by position in the
// sort, not by cell contents. stop empties the sort for a new run, and clean deletes it.
OrderBy::OrderBy(MemCtx *, Scan *c, int32_t tgt_num, Eval **tgts, CmpItem *k, int64_t t, bool d,
                 uint8_t flag, bool marks, uint16_t step, uint8_t side)
    : child(c), keys(k), ties(t), distinct(d), sort_flag(flag), use_marks(marks) {
  set_common(T_OrderBy, tgts, tgt_num, nullptr, step, side, sizeof(State));
}

void OrderBy::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = st(frame);
  s->sort = create_sort(curr_mem(), SORT_SROW, sort_flag);
  s->sort->keys = keys;
  s->label.idx = -1;
  child->init(frame);
}

void OrderBy::fill_and_sort(char *frame) {
  State *s = st(frame);
  MemCtx *m = curr_mem();
  auto *vals = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (target_num ? target_num : 1)));
  auto free_vals = [&] {
    for (int32_t i = 0; i < target_num; ++i) var_release(&vals[i]);
    mc_free(m, vals);
  };
  try {
    while (child->next(frame)) {
      for (int32_t i = 0; i < target_num; ++i) compute_expr(targets[i], &vals[i], frame);
      sort_add_srow(s->sort, vals, target_num);
    }
  } catch (...) {
    // The cells are released here, but filling stays 1, which tells stop that the child still has
    // to be stopped.
    free_vals();
    throw;
  }
  free_vals();
  // Cleared before the child's stop, so an error in that call or in the sort does not make stop
  // repeat it.
  s->filling = 0;
  child->stop(frame);
  do_sort(s->sort);
  s->sorted = 1;
  if (use_marks) {
    if (s->marks) mc_free(mc_owner(s->marks), s->marks);
    // The size depends on the total, known only after the draining; 16 rows take 3 bytes. A rescan
    // does not come here, so the marks outlive it.
    s->marks = (uint8_t *)mc_alloc0(m, (uint32_t)(s->sort->total / 8 + 1));
  }
}

bool OrderBy::begin(char *frame) {
  State *s = st(frame);
  head(frame)->rows = 0;
  if (!s->sorted) {
    s->filling = 1;
    if (!child->begin(frame)) {
      // sorted stays 0, so another begin tries the child again.
      s->filling = 0;
      child->stop(frame);
      return false;
    }
    fill_and_sort(frame);
  }
  sort_begin(s->sort);
  s->cur = nullptr;
  // A rescan compares its first row with nothing: the last row of the
  // pass before would hide an equal first row.
  s->has_prev = 0;
  return s->sort->total > 0;
}

void OrderBy::set_cells(char *frame, const uint8_t *row) {
  ZMVar *cells = head(frame)->cells;
  // The old cells may point into the row before, so they are let go before the new one is
  // unpacked.
  release_cells(frame);
  if (row) srow2vars(row, cells);
}

void OrderBy::keep_prev(char *frame, const uint8_t *row) {
  State *s = st(frame);
  uint32_t len = (uint32_t)srow_len(row);
  // The buffer only grows: after a row of 200 bytes, one of 120 is copied in without a new
  // allocation.
  if (len > s->prev_cap) {
    if (s->prev) mc_free(mc_owner(s->prev), s->prev);
    s->prev = (uint8_t *)mc_alloc(curr_mem(), len);
    s->prev_cap = len;
  }
  memcpy(s->prev, row, len);
  s->has_prev = 1;
}

bool OrderBy::next(char *frame) {
  State *s = st(frame);
  int64_t calls = ++head(frame)->rows;
  check_cancel(frame);
  const uint8_t *row = sort_next_row(s->sort);
  if (distinct && s->has_prev) {
    // Duplicates by the keys' comparators: values equal under the order
    // (1.5 and 1.50) are one value even when their bytes differ.
    while (row && sort_cmp(s->sort, s->prev, row) == 0) row = sort_next_row(s->sort);
  }
  // calls includes the current one. With ties 3 and keys 5, 5, 7, 7, 8 the first three rows pass
  // untested, the fourth equals the row before and passes, and 8 ends the scan.
  if (row && ties > 0 && calls > ties && s->has_prev && sort_cmp(s->sort, s->prev, row) != 0)
    row = nullptr;
  s->cur = row;
  if (!row) {
    set_cells(frame, nullptr);
    return false;
  }
  if (distinct || ties > 0) keep_prev(frame, row);
  set_cells(frame, row);
  return true;
}

bool OrderBy::marked(char *frame) {
  State *s = st(frame);
  int64_t i = s->sort->cursor;
  // A position outside 0 to total - 1 names no row, so nothing is marked there.
  if (!s->marks || i < 0 || i >= s->sort->total) return false;
  return (s->marks[i / 8] >> (i % 8)) & 1;
}

void OrderBy::mark(char *frame) {
  State *s = st(frame);
  int64_t i = s->sort->cursor;
  if (!s->marks || i < 0 || i >= s->sort->total) return;
  // Position 13 is bit 5 of byte 1.
  s->marks[i / 8] |= (uint8_t)(1u << (i % 8));
}

void OrderBy::label(char *frame) {
  State *s = st(frame);
  s->label = sort_get_scan_pos(s->sort);
}

void OrderBy::rewind(char *frame) {
  State *s = st(frame);
  s->cur = sort_set_scan_pos(s->sort, s->label);
  // The rows read next must be compared with the labelled row, not with the later one returned
  // before the rewind.
  if (distinct && s->cur) keep_prev(frame, s->cur);
  // The labelled row is the output again: a merge join re-reads its keys.
  set_cells(frame, s->cur);
}

void OrderBy::pause(char *frame) {
  State *s = st(frame);
  if (s->sort) sort_release_buffs(s->sort);
}

void OrderBy::stop(char *frame) {
  State *s = st(frame);
  if (s->filling) {
    // An error interrupted the draining: the child is still running.
    s->filling = 0;
    child->stop(frame);
  }
  if (s->prev) mc_free(mc_owner(s->prev), s->prev);
  if (s->marks) mc_free(mc_owner(s->marks), s->marks);
  s->prev = s->marks = nullptr;
  s->prev_cap = 0;
  s->has_prev = 0;
  s->cur = nullptr;
  // Only the contents go; the sort object and its keys stay for the next begin.
  if (s->sort) cleanup_sort(s->sort);
  s->sorted = 0;
}

void OrderBy::clean(char *frame) {
  State *s = st(frame);
  child->clean(frame);
  if (s->sort) delete_sort(s->sort);
  s->sort = nullptr;
  free_cells(frame);
}
