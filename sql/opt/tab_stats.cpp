// The optimizer's reads of the catalog's table record (tab_stats.h).
#include "sql/opt/tab_stats.h"

#include "catalog/table/table.h"

int64_t tab_row_num(const Table *t) { return t ? t->row_num : 0; }

bool tab_col_stats(const Table *t, int col, ColStats *out) {
  if (!t || col < 0 || col >= t->field_num) return false;
  const FieldInfo &f = t->fields[col];
  out->type_id = f.type_id;
  out->len = f.len;
  out->repet_rate = f.repet_rate;
  out->dispersion = f.dispersion;
  out->min_val = var_is_null(&f.min_val) ? nullptr : &f.min_val;
  out->max_val = var_is_null(&f.max_val) ? nullptr : &f.max_val;
  out->prefix_tab = f.histogram;
  return true;
}

int32_t tab_label_policy(const Table *t) { return t ? t->xls_pid : 0; }

const char *idx_name(const Index *ix) { return ix ? ix->index_name : nullptr; }

bool tab_unique_covers(const Table *t, const int32_t *cols, int n) {
  if (!t) return false;
  for (int i = 0; i < t->idx_num; i++) {
    const Index *ix = t->indexes[i];
    if (!ix || !ix->usable || !(ix->is_unique || ix->is_primary)) continue;
    bool all = true;
    for (int c = 0; c < n && all; c++) {
      bool found = false;
      for (int k = 0; k < ix->key_num && !found; k++) found = ix->key_cols[k] == cols[c];
      all = found;
    }
    if (all) return true;
  }
  return false;
}
