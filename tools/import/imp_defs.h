// The column descriptions the row checks and the heap row builder read
// (storage/heap/row_image.h RowTabDef), made from an open table for the
// length of one import.
#pragma once

#include <vector>

#include "storage/heap/row_image.h"

struct Table;

// Flags of try_insert_blob for imported rows.
inline constexpr int FLAG_LOB_IMPORT = 2;

struct ImportDefs {
  std::vector<RowColDef> cols;
  RowTabDef def{};
  explicit ImportDefs(const Table *tab);
};
