/*
 * Builds in-memory table and index records, so that a test can choose the statistics and indexes
 * the planner sees. The table comes first, and each index call appends to its list; the bitmap,
 * two-column and expression variants add a plain B-tree index and then patch the last entry.
 * Records and arrays come zeroed from the caller's context, so whatever is not set here stays 0 or
 * null.
 */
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

void opt_stats_index(MemCtx *ctx, Table *t, const char *name, int col, bool unique, bool primary) {
  auto *ix = (Index *)mc_alloc0(ctx, sizeof(Index));
  // Numbers follow the list position: the first index gets 1000, the second 1001.
  ix->index_id = 1000 + t->idx_num;
  ix->index_type = IDX_BTREE;
  // The name is kept by pointer, not copied, so the caller's text must outlive the index.
  ix->index_name = (char *)name;
  ix->table = t;
  ix->key_num = 1;
  ix->key_cols = (int32_t *)mc_alloc0(ctx, sizeof(int32_t));
  ix->key_cols[0] = col;
  ix->key_types = (uint8_t *)mc_alloc0(ctx, 1);
  ix->key_types[0] = (uint8_t)t->fields[col].type_id;
  ix->usable = 1;
  ix->is_unique = unique ? 1 : 0;
  ix->is_primary = primary ? 1 : 0;
  // The list is rebuilt one slot longer on each call; a pointer to the old array taken earlier
  // will not show the new index.
  auto **list = (Index **)mc_alloc0(ctx, sizeof(Index *) * (t->idx_num + 1));
  for (int i = 0; i < t->idx_num; i++) list[i] = t->indexes[i];
  list[t->idx_num++] = ix;
  t->indexes = list;
}

void opt_stats_bitmap_index(MemCtx *ctx, Table *t, const char *name, int col) {
  opt_stats_index(ctx, t, name, col, false);
  t->indexes[t->idx_num - 1]->index_type = IDX_BITMAP;
}

void opt_stats_index2(MemCtx *ctx, Table *t, const char *name, int col0, int col1, bool primary) {
  opt_stats_index(ctx, t, name, col0, true, primary);
  Index *ix = t->indexes[t->idx_num - 1];
  ix->key_num = 2;
  // The one-entry arrays made by the base call are too short for two keys, so both are replaced.
  ix->key_cols = (int32_t *)mc_alloc0(ctx, sizeof(int32_t) * 2);
  ix->key_cols[0] = col0;
  ix->key_cols[1] = col1;
  ix->key_types = (uint8_t *)mc_alloc0(ctx, 2);
  ix->key_types[0] = (uint8_t)t->fields[col0].type_id;
  ix->key_types[1] = (uint8_t)t->fields[col1].type_id;
}

void opt_stats_expr_index(MemCtx *ctx, Table *t, const char *name, void *expr, int tid) {
  opt_stats_index(ctx, t, name, 0, false);
  Index *ix = t->indexes[t->idx_num - 1];
  ix->keys = (IdxKey *)mc_alloc0(ctx, sizeof(IdxKey));
  ix->keys[0].expr = expr;
  ix->keys[0].type_id = tid;
  // Column 0 was just a placeholder, so its type gives way to the expression's.
  ix->key_types[0] = (uint8_t)tid;
}

void opt_stats_charset(Table *t, uint32_t id) { t->charset_id = id; }

void opt_stats_min_max(Table *t, int col, int32_t min, int32_t max) {
  var_set_scalar<int32_t>(&t->fields[col].min_val, min);
  var_set_scalar<int32_t>(&t->fields[col].max_val, max);
}
