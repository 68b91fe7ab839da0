// scan_field (scan_cols.h).
#include "exec/scan/scan_cols.h"

#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "exec/expr/eval.h"

// Builds a field node for one column: a negative col passes no descriptors, any other gets a
// zeroed array of col + 1 entries with only entry col filled, so it can be indexed by column
// number.
Eval *scan_field(MemCtx *mem, const Table *tab, int32_t col) {
  int32_t cs = (int32_t)tab->charset_id;
  if (col < 0) return make_field_val(mem, nullptr, col, cs, cs);
  EvColDesc *cols = (EvColDesc *)mc_alloc0(mem, (uint32_t)(sizeof(EvColDesc) * (size_t)(col + 1)));
  cols[col].type_id = tab->fields[col].type_id;
  cols[col].prec = tab->fields[col].scale;
  return make_field_val(mem, cols, col, cs, cs);
}
