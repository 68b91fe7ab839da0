// The optimizer's reads of the catalog's table record (tab_stats.h).
#include "sql/opt/tab_stats.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/parti/parti_prune.h"
#include "catalog/statis/statis_reload.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"

int64_t tab_row_num(const Table *t) { return t ? table_rows(t) : 0; }

// Returns false with *out untouched for a null table or a column number outside 0..field_num-1, so
// callers must test the result before reading any field.
bool tab_col_stats(const Table *t, int col, ColStats *out) {
  if (!t || col < 0 || col >= t->field_num) return false;
  const FieldInfo &f = t->fields[col];
  out->type_id = f.type_id;
  out->len = f.len;
  // The statistics job may be redoing them (tab_statis.h).
  out->repet_rate = std::atomic_ref<double>(const_cast<double &>(f.repet_rate)).load(std::memory_order_relaxed);
  // Relaxed loads keep each number whole but don't tie the two together: this one may come from a
  // newer statistics run than repet_rate.
  out->dispersion = std::atomic_ref<double>(const_cast<double &>(f.dispersion)).load(std::memory_order_relaxed);
  // A reload may be replacing the bounds: copies, in the planning memory.
  auto *cells = (ZMVar *)mc_alloc0(curr_mem(), 2 * sizeof(ZMVar));
  bool has_min = false, has_max = false;
  col_stats_copy(t, col, curr_mem(), &cells[0], &cells[1], has_min, has_max);
  // Either bound may be missing on its own, and null says so. The pointers lead into cells, so
  // they last only as long as the memory context current at this call.
  out->min_val = has_min ? &cells[0] : nullptr;
  out->max_val = has_max ? &cells[1] : nullptr;
  out->prefix_tab = f.histogram;
  return true;
}

int32_t tab_label_policy(const Table *t) { return t ? t->xls_pid : 0; }

bool tab_label_col(const Table *t, int col) {
  return t && col >= 0 && col < t->field_num && t->fields[col].xls_pid != 0 && !t->fields[col].deleted;
}

uint32_t tab_charset_id(const Table *t) { return t ? t->charset_id : 0; }

const char *idx_name(const Index *ix) { return ix ? ix->index_name : nullptr; }

// True when one usable unique or primary index has all of cols among its key columns, in any
// order. With a key on (1, 2), cols {1} gives true although column 1 alone may repeat; {1, 5}
// gives false. With n = 0 any such index will do.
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

// The reverse inclusion of tab_unique_covers: the index's whole key must lie within cols, so equal
// values in cols mean the same key. With a key on (1, 2), {1, 2, 5} gives true and {1} false.
bool tab_unique_within(const Table *t, const int32_t *cols, int n) {
  if (!t) return false;
  for (int i = 0; i < t->idx_num; i++) {
    const Index *ix = t->indexes[i];
    // An index without key columns would pass the loop below without a single test, hence the
    // key_num check.
    if (!ix || !ix->usable || !(ix->is_unique || ix->is_primary) || ix->key_num <= 0) continue;
    bool all = true;
    for (int k = 0; k < ix->key_num && all; k++) {
      bool found = false;
      // A negative key column never matches, even if cols holds the same number.
      for (int c = 0; c < n && !found; c++) found = ix->key_cols[k] >= 0 && ix->key_cols[k] == cols[c];
      all = found;
    }
    if (all) return true;
  }
  return false;
}

int32_t tab_org(const Table *t) { return t ? t->table_type : 0; }

int32_t tab_parti_num(const Table *t) { return t ? t->parti_num : 0; }

int32_t tab_subparti_num(const Table *t) { return t ? t->subparti_num : 0; }

namespace {

// Bits count from the lowest of each byte: k = 10 is bit 2 of byte 1.
bool bit_of(const std::vector<uint8_t> &m, int32_t k) { return (m[(size_t)k / 8] >> (k % 8) & 1) != 0; }

// The level's bit map: every bit when unrestrained, else the bits of the
// resolved ranges (none when every restraint waits for a parameter).
std::vector<uint8_t> level_map(int32_t num, const PartiClipRanges &r,
                               void (*clip)(const Table *, const Key *, const Key *, int32_t, uint8_t *),
                               const Table *t) {
  // Rounded up to whole bytes: 10 partitions take 2. The 0xff fill also sets the spare bits past
  // num, so readers must stop at num.
  std::vector<uint8_t> m(((size_t)num + 7) / 8, 0);
  if (r.all)
    std::fill(m.begin(), m.end(), 0xff);
  else if (r.n > 0)
    clip(t, r.lows, r.highs, r.n, m.data());
  return m;
}

}  // namespace

double tab_parti_visit_rows(const Table *t, const PartiClipRanges &parti, const PartiClipRanges &sub) {
  if (!t) return 0;
  double rows = (double)table_rows(t);
  if (t->parti_num < 1) return rows;
  PartiReadLock lock(t->db_id, t->obj_id, t->auto_parti_type != 0);
  // sn is at least 1, so a table without sub-partitions is walked as one cell per partition.
  int32_t pn = t->parti_num, sn = t->subparti_num > 1 ? t->subparti_num : 1;
  std::vector<uint8_t> pm = level_map(pn, parti, clip_partitions, t);
  std::vector<uint8_t> sm = sn > 1 ? level_map(sn, sub, clip_subpartitions, t) : std::vector<uint8_t>(1, 0xff);
  // Statistics job and row layer write the counts (tab_statis.h).
  const bool have = t->parti_row_nums != nullptr && t->parti_row_nums != &t->row_num;
  // Counts lie partition by partition: with sn = 4, partition 2, sub-partition 1 is entry 9.
  auto cell = [&](int32_t p, int32_t s) -> double {
    return have ? (double)std::atomic_ref<int64_t>(t->parti_row_nums[p * sn + s]).load(std::memory_order_relaxed)
                : 0;
  };
  double total = 0, marked = 0, marked_parti = 0;
  int64_t marked_cells = 0, marked_parti_cells = 0;
  for (int32_t p = 0; p < pn; ++p) {
    for (int32_t s = 0; s < sn; ++s) {
      double c = cell(p, s);
      // Added before the bit tests, since share() needs the total of all cells.
      total += c;
      if (!bit_of(pm, p)) continue;
      marked_parti += c;
      ++marked_parti_cells;
      if (bit_of(sm, s)) {
        marked += c;
        ++marked_cells;
      }
    }
  }
  double cells = (double)pn * sn;
  // Scales counted rows to the table's row number: 25 of 100 counted with rows = 200 gives 50.
  // With nothing counted, rows spread evenly: 2 of 8 cells also give 50.
  auto share = [&](double counted, int64_t n) { return total > 0 ? counted * rows / total : rows * (double)n / cells; };
  double v = share(marked, marked_cells);
  double u = parti.unresolved, w = sub.unresolved;
  // Restraints still unresolved add average partitions: u = 1 over 1000 rows in 10 partitions adds
  // 100.
  if (w == 0)
    v += u * rows / pn;
  else if (u > 0)
    v += w * u * rows / cells;
  else  // only sub-partition restraints wait: each an average one of the selected partitions
    v += w * share(marked_parti, marked_parti_cells) / sn;
  return v;
}

int tab_idx_num(const Table *t) { return t ? t->idx_num : 0; }

Index *tab_idx(const Table *t, int i) { return t && i >= 0 && i < t->idx_num ? t->indexes[i] : nullptr; }

Index *tab_iot_idx(const Table *t) { return t && t->table_type == TAB_IOT ? t->iot_index : nullptr; }

bool idx_info(const Index *ix, IdxInfo *out) {
  if (!ix) return false;
  out->kind = ix->index_type;
  out->usable = ix->usable != 0;
  out->unique = ix->is_unique || ix->is_primary;
  out->primary = ix->is_primary;
  out->index_id = ix->index_id;
  out->key_num = ix->key_num;
  out->table = ix->table;
  // A local index reports its table's partition counts; any other reports its own.
  const bool local = ix->is_local && ix->table;
  out->parti_num = local ? ix->table->parti_num : ix->parti_num;
  out->subparti_num = local ? ix->table->subparti_num : ix->subparti_num;
  return true;
}

// -1 stands for both a position out of range and an expression key, which has no plain column.
int32_t idx_key_col(const Index *ix, int i) {
  if (!ix || i < 0 || i >= ix->key_num) return -1;
  if (ix->keys && ix->keys[i].expr) return -1;
  return ix->key_cols[i];
}

int32_t idx_key_type(const Index *ix, int i) {
  if (!ix || i < 0 || i >= ix->key_num) return 0;
  return ix->key_types ? ix->key_types[i] : 0;
}
