// Column references of the table scans' own targets and conditions (the
// export key, the synchronisation and index-build targets): field nodes
// that read a column of the thread's current row image.
#pragma once

#include <cstdint>

struct MemCtx;
struct Table;
struct Eval;

// A field node of column `col` of `tab` (a pseudo column when negative),
// in `mem`, converted between the table's character set and itself.
Eval *scan_field(MemCtx *mem, const Table *tab, int32_t col);
