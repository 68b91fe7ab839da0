// Small pieces the grouping operators share (aggr, hash_group,
// hash_grouping, sort_group, distinct, set_oper, with_qry): a work cell
// released on every exit and the drain of a begun child that stops it also
// when a row fails.
#pragma once

#include <cstring>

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

// Whether the first k fields of two stored row images hold the same group
// key: both NULL, or equal by `cmp_at(i)` (a CmpFunc, or null for a byte
// compare).
template <class CmpAt>
bool grp_row_keys_same(const uint8_t *a, const uint8_t *b, int k, CmpAt &&cmp_at) {
  for (int i = 0; i < k; ++i) {
    const uint8_t *da, *db;
    int la, lb;
    bool na = !srow_field(a, i, &da, &la), nb = !srow_field(b, i, &db, &lb);
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    if (auto cmp = cmp_at(i)) {
      if (cmp(da, la, db, lb) != 0) return false;
    } else if (la != lb || memcmp(da, db, (size_t)la) != 0) {
      return false;
    }
  }
  return true;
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

