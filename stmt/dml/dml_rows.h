// Row plumbing shared by the INSERT, DELETE, UPDATE and MERGE executors:
// the row buffer, the drive of a source scan, the ROWID of a row to
// change, and the new row of an update.
#pragma once

#include <cstdint>

#include "base/err.h"
#include "exec/scan.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"

struct DMLNode;
struct Eval;
struct Target;
struct ZMVar;

// A Record of `cols` cells and two spare, zeroed in the current memory
// context; its cells are released and the array freed at scope end.
class DmlRow {
 public:
  explicit DmlRow(int cols);
  ~DmlRow();
  DmlRow(const DmlRow &) = delete;
  DmlRow &operator=(const DmlRow &) = delete;
  // Releases every cell (own buffers, owned objects) and zeroes it.
  void release();
  Record rec{};

 private:
  int n_;
};

// Runs `src` from init to stop, calling each() after every true next().
// On an error the scan is stopped (a second error is dropped: the first
// one is what the caller reports), its cells freed, and the error passes.
template <class F>
void dml_scan_rows(Scan *src, char *frame, F each) {
  try {
    src->init(frame);
    if (src->begin(frame))
      while (src->next(frame)) each();
    src->stop(frame);
  } catch (ZMEx &) {
    try {
      src->stop(frame);
    } catch (ZMEx &) {
    }
    src->clean(frame);
    throw;
  }
  src->clean(frame);
}

// The 16-byte ROWID the expression yields; NULL, another length or
// position -1 raise `err` (946 for DELETE, 848 for UPDATE and MERGE).
ROWID dml_rowid(Eval *e, char *frame, int err);
// Computes `e` into `cell` as the cell's own value (it outlives the row
// the value came from).
void dml_compute_own(Eval *e, ZMVar *cell, char *frame);
// The new row of an update: each column with a new-value expression gets
// its value as its own and the changed mark; every other column refers to
// the old row's value without taking it over.
void dml_new_row(Eval **new_vals, int n, Record *old_rec, Record *new_rec, char *frame);
// The WITH CHECK OPTION condition of the view a row is stored through,
// evaluated on the new row (the row's table columns): 939 unless true
// (NULL refuses the row too).
void check_view_cond(Eval *check, Record *row, char *frame);

// The RETURNING targets of a changed row: computed with the thread's NEW
// and OLD rows on the given records (either may be null: the row context
// left as it is), handed to the INTO variables when the plan has any, and
// released. Outside procedural code no variable is registered, so the
// values are only computed: an error in them still fails the statement.
class DmlReturning {
 public:
  explicit DmlReturning(const DMLNode *plan);
  ~DmlReturning();
  DmlReturning(const DmlReturning &) = delete;
  DmlReturning &operator=(const DmlReturning &) = delete;
  bool any() const { return n_ > 0; }
  void row(Record *new_rec, Record *old_rec, char *frame);

 private:
  Target *targets_;
  int n_;
  int into_;
  ZMVar *cells_;
};
