// The per-row work of an update target list, shared by UPDATE and MERGE:
// the targets' tables opened and checked once, then for each source row
// every target's ROWID, old row, new row, change limit and
// update_table_row.
#pragma once

#include <cstdint>
#include <vector>

#include "stmt/dml/dml_rows.h"

struct DMLNode;
struct List;
struct Table;

class UpdRows {
 public:
  // Opens the targets' tables (191 when a temporary one is gone); 248 for
  // a system or file table; a view target goes to its INSTEAD OF
  // triggers; object-typed new values are refused with 245.
  explicit UpdRows(List *targets);
  // Updates every target for the current source row and returns how many
  // were changed. `row_ver` (may be null) becomes the thread's row version;
  // `ret` (may be null) computes the RETURNING targets after each change.
  int apply(const DMLNode *plan, Eval *row_ver, char *frame, DmlReturning *ret = nullptr);
  // The statement triggers of every target at `phase` (BEFORE or AFTER).
  void fire_statement(int phase);

 private:
  static int widest(List *targets, const std::vector<Table *> &tabs);
  List *targets_;
  std::vector<Table *> tabs_;
  DmlRow old_, new_;
};
