// Small pieces the grouping operators share (aggr, hash_group,
// hash_grouping, sort_group, distinct, set_oper, with_qry): a work cell
// released on every exit and the drain of a begun child that stops it also
// when a row fails.
#pragma once

#include "exec/scan.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// Field i of a stored row image as a cell: NULL, up to 8 bytes inline,
// longer ones pointing into the image.
inline void grp_field_cell(const uint8_t *row, int i, ZMVar *cell) {
  const uint8_t *d;
  int len;
  if (!srow_field(row, i, &d, &len)) {
    cell->data.u64 = 0;
    cell->len = 0;
  } else {
    var_point_bytes(cell, d, (uint32_t)len);
  }
}

// A ZMVar that gives back its own buffer when the scope ends.
struct GrpCell {
  ZMVar v{};
  GrpCell() = default;
  GrpCell(const GrpCell &) = delete;
  GrpCell &operator=(const GrpCell &) = delete;
  ~GrpCell() { var_release(&v); }
};

// Calls `row()` for every row of a child already begun, then stops it.
// On an error the child is stopped before the error goes on (a stop that
// fails then is dropped: the first error is the one to report).
template <class F>
void grp_drain_child(Scan *child, char *frame, F &&row) {
  try {
    while (child->next(frame)) row();
  } catch (...) {
    try {
      child->stop(frame);
    } catch (...) {
    }
    throw;
  }
  child->stop(frame);
}

