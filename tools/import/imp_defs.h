// The column descriptions of an imported table: the row operations' own
// (catalog/table/row_defs.h), held for the length of one import.
#pragma once

#include "catalog/table/row_defs.h"

// Flags of try_insert_blob for imported rows.
inline constexpr int FLAG_LOB_IMPORT = 2;

using ImportDefs = RowDefs;
