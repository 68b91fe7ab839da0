#include "opt_stats_table.h"

#include "base/mem_ctx.h"
#include "catalog/table/table.h"
#include "types/ttype.h"

Table *opt_stats_table(MemCtx *ctx, int64_t rows, double repet, double dispersion) {
  auto *t = (Table *)mc_alloc0(ctx, sizeof(Table));
  t->row_num = rows;
  t->field_num = 4;
  t->fields = (FieldInfo *)mc_alloc0(ctx, sizeof(FieldInfo) * 4);
  for (int i = 0; i < 4; i++) t->fields[i].type_id = TID_I4;
  t->fields[2].type_id = TID_CHAR;
  t->fields[2].len = 10;
  t->fields[0].repet_rate = repet;
  t->fields[0].dispersion = dispersion;
  return t;
}
