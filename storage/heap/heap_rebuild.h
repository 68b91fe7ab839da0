// Rewriting every live row of a heap store from per-column expressions,
// when a table's columns change: each row's image is made the current row
// of the expression evaluator, the n expressions compute the new fields,
// and the new image replaces the old in its slot (no undo item, no replica
// message; replace redo unless the store is temporary). Deleted rows keep
// their images. Nothing calls it yet: its caller is the row-rewriting
// ALTER TABLE (each copy rebuilt by the remote rebuild handler).
//
// The expressions belong to the executor, which storage cannot include:
// they stay opaque (`Eval`) and are evaluated through the door below,
// which the executor fills in when it starts. Until it does, a rebuild
// raises error 245 before it changes anything.
//
// Errors: 245 the door is not set; 329 (level 7) a block the buffer pool
// cannot give; whatever the expressions raise. Every row's new image is
// made once before any is stored, so an expression or an image that fails
// leaves the store unchanged (the expressions run twice per row).
//
// Concurrency: relies on the caller's table lock: takes no store lock and
// no row locks; one block is held exclusively at a time. The door is set
// at start-up; each function is swapped on its own (door_fn.h).
#pragma once

#include <cstdint>

struct Eval;
struct Store;
struct ZMVar;

// Filled by: server/exec_doors.cpp `fill_exec_doors` (every slot).
struct HeapExprIf {
  // Makes `srow` (a row's self-describing part) the calling thread's
  // current row, which column references read; returns the previous one,
  // which the rebuild puts back when it ends.
  const uint8_t *(*set_cur_row)(const uint8_t *srow);
  // Evaluates the expression for the current row into `res`.
  void (*compute_expr)(Eval *e, ZMVar *res);
};
void set_heap_expr_if(const HeapExprIf &eif);
// The installed table (the start-up check of the doors).
HeapExprIf heap_expr_if_now();

// Field j of each live row becomes exprs[j]; a non-zero lengths[j] is the
// field's stored length (room kept for a NULL; a shorter value is padded
// with zero bytes, a longer one cut).
void rebuild_heap(Store *store, Eval **exprs, int *lengths, int n);
