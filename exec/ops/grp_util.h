// Small pieces the grouping operators share (aggr, hash_group,
// hash_grouping, sort_group, distinct, set_oper, with_qry): a work cell
// released on every exit, the drain of a begun child that stops it also
// when a row fails, and the cancel test of operators that deliver from a
// table they built.
#pragma once

#include "exec/scan.h"
#include "types/zm_var.h"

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

// Clears the thread's cancel code; when it was a cancel (101), stops `op`
// and raises error 1 (level 4).
void grp_check_cancel(Scan *op, char *frame);
