// The column descriptions the row checks and the heap row builder read
// (storage/heap/row_image.h RowTabDef), made from an open table for the
// length of one row operation or one import.
#pragma once

#include <vector>

#include "storage/heap/row_image.h"

struct Table;

struct RowDefs {
  std::vector<RowColDef> cols;
  RowTabDef def{};
  explicit RowDefs(const Table *tab);
};
