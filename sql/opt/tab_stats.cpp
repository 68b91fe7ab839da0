// The optimizer's reads of the catalog's table record (tab_stats.h).
#include "sql/opt/tab_stats.h"

#include <atomic>

#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"

int64_t tab_row_num(const Table *t) { return t ? table_rows(t) : 0; }

bool tab_col_stats(const Table *t, int col, ColStats *out) {
  if (!t || col < 0 || col >= t->field_num) return false;
  const FieldInfo &f = t->fields[col];
  out->type_id = f.type_id;
  out->len = f.len;
  // The statistics job may be redoing them (tab_statis.h).
  out->repet_rate = std::atomic_ref<double>(const_cast<double &>(f.repet_rate)).load(std::memory_order_relaxed);
  out->dispersion = std::atomic_ref<double>(const_cast<double &>(f.dispersion)).load(std::memory_order_relaxed);
  out->min_val = var_is_null(&f.min_val) ? nullptr : &f.min_val;
  out->max_val = var_is_null(&f.max_val) ? nullptr : &f.max_val;
  out->prefix_tab = f.histogram;
  return true;
}

int32_t tab_label_policy(const Table *t) { return t ? t->xls_pid : 0; }

uint32_t tab_charset_id(const Table *t) { return t ? t->charset_id : 0; }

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

int32_t tab_org(const Table *t) { return t ? t->table_type : 0; }

int32_t tab_parti_num(const Table *t) { return t ? t->parti_num : 0; }

int tab_idx_num(const Table *t) { return t ? t->idx_num : 0; }

Index *tab_idx(const Table *t, int i) { return t && i >= 0 && i < t->idx_num ? t->indexes[i] : nullptr; }

Index *tab_iot_idx(const Table *t) { return t && t->table_type == TAB_IOT ? t->iot_index : nullptr; }

bool idx_info(const Index *ix, IdxInfo *out) {
  if (!ix) return false;
  out->kind = ix->index_type;
  out->usable = ix->usable != 0;
  out->unique = ix->is_unique || ix->is_primary;
  out->index_id = ix->index_id;
  out->key_num = ix->key_num;
  out->table = ix->table;
  return true;
}

int32_t idx_key_col(const Index *ix, int i) {
  if (!ix || i < 0 || i >= ix->key_num) return -1;
  if (ix->keys && ix->keys[i].expr) return -1;
  return ix->key_cols[i];
}

int32_t idx_key_type(const Index *ix, int i) {
  if (!ix || i < 0 || i >= ix->key_num) return 0;
  return ix->key_types ? ix->key_types[i] : 0;
}
