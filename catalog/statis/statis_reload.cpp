/*
 * Copies catalog values from SYS_COLUMNS and SYS_TABLES rows into the fields of an open table. The
 * two column reloads share one row walk; a bound is converted from text outside the lock and then
 * stored by set_col_bound, while plain numbers are stored as relaxed atomics. col_stats_copy is
 * the reading side and takes the same stripe lock, so it never sees a half-replaced bound.
 */
#include "catalog/statis/statis_reload.h"

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "runtime/log.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr size_t kStatStripes = 64;

// The alignment keeps neighbouring locks 64 bytes apart, so that they do not contend for one cache
// line of that size.
struct alignas(64) StatStripe {
  RwLock mu = {PTHREAD_RWLOCK_INITIALIZER};
};
std::array<StatStripe, kStatStripes> g_stat_stripes;

void store_r8(double &d, double v) { std::atomic_ref<double>(d).store(v, std::memory_order_relaxed); }

std::unique_ptr<CScan> columns_of(Table *tab) {
  if (sys_tables[SYSTAB_COLUMNS] == nullptr) zm_raise(3, 191, "SYS_COLUMNS");
  ZMVar key{};
  var_set_scalar<int32_t>(&key, tab->obj_id);
  return std::unique_ptr<CScan>(new CScan(tab->db_id, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &key, false));
}

// Walks the table's SYS_COLUMNS rows; false from `row` or a COL_NO out of
// range ends the walk.
void each_column_row(Table *tab, const std::function<void(CScan *, int)> &row) {
  std::unique_ptr<CScan> cs = columns_of(tab);
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t no = get_field_i4(cs.get(), "COL_NO");
    if (no < 0 || no >= tab->field_num) {
      reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", tab->name ? tab->name : "");
      return;
    }
    row(cs.get(), no);
  }
}

// One bound from its catalog text; a NULL text or one that does not
// convert leaves the bound as it was.
void reload_bound(Table *tab, int col, CScan *cs, const char *name, ZMVar *cell) {
  if (cata_test_null(cs, name)) return;
  const void *bytes = get_field_bin(cs, name);
  // Trailing zero bytes are cut before the conversion: "12" stored in 4 bytes is converted as 2
  // characters.
  int len = get_field_len(cs, name);
  if (bytes == nullptr || len < 0) return;
  while (len > 0 && ((const char *)bytes)[len - 1] == 0) --len;
  ZMVar v{};
  if (stat_text_to_val(tab, col, (const char *)bytes, (uint32_t)len, &v)) set_col_bound(tab, cell, &v);
  // Needed on both paths: a failed conversion can leave a value in `v`, such as an object, and
  // after a success the cell holds its own copy.
  var_release(&v);
}

}  // namespace

// Tables whose addresses hash to the same stripe share a lock. A thread must therefore not take a
// second table's lock while holding one, as it may be the same lock.
RwLock &col_stats_lock(const Table *tab) {
  return g_stat_stripes[std::hash<const void *>{}(tab) % kStatStripes].mu;
}

bool stat_text_to_val(const Table *tab, int col, const char *text, uint32_t len, ZMVar *out) {
  const FieldInfo &f = tab->fields[col];
  if (f.type == nullptr) return false;
  static TType *char_t = get_sys_type("CHAR");
  ZMVar src{};
  bool ok = false;
  try {
    SetData(&src, text, len);
    // An object result is refused because set_col_bound copies a value as plain bytes.
    ok = convert_data(&src, char_t->type_id, out, f.type->type_id, f.scale) == 1 && !var_is_null(out) &&
         !(out->len & VF_OBJECT);
  } catch (ZMEx1 &) {
    // Recorded and logged by the raise; the old bound stays.
    clear_error();
    ok = false;
  }
  var_release(&src);
  return ok;
}

void set_col_bound(Table *tab, ZMVar *cell, const ZMVar *val) {
  WriteLock g(col_stats_lock(tab));
  mcSetData(tab->mem, cell, var_ptr(val), var_len(val));
}

void col_stats_copy(const Table *tab, int col, MemCtx *mem, ZMVar *min, ZMVar *max, bool &has_min, bool &has_max) {
  const FieldInfo &f = tab->fields[col];
  // The bytes are copied while the lock is held, since a later set_col_bound may overwrite or
  // replace the cell's buffer.
  ReadLock g(col_stats_lock(tab));
  has_min = !var_is_null(&f.min_val) && !(f.min_val.len & VF_OBJECT);
  has_max = !var_is_null(&f.max_val) && !(f.max_val.len & VF_OBJECT);
  if (has_min) mcSetData(mem, min, var_ptr(&f.min_val), var_len(&f.min_val));
  if (has_max) mcSetData(mem, max, var_ptr(&f.max_val), var_len(&f.max_val));
}

void reget_table_stats(Table *tab) {
  each_column_row(tab, [tab](CScan *cs, int no) {
    FieldInfo &f = tab->fields[no];
    // Each bound takes the lock separately, so a reader can meet the new maximum with the old
    // minimum: going from 1..10 to 20..30, it may see 1..30.
    reload_bound(tab, no, cs, "MAX_VAL", &f.max_val);
    reload_bound(tab, no, cs, "MIN_VAL", &f.min_val);
    store_r8(f.repet_rate, get_field_r8(cs, "REPET_RATE"));
    store_r8(f.dispersion, get_field_r8(cs, "DISPERSION"));
  });
}

void reget_table_col_cfg(Table *tab) {
  each_column_row(tab, [tab](CScan *cs, int no) {
    std::atomic_ref<uint8_t>(tab->fields[no].ana_flag)
        .store((uint8_t)get_field_i1(cs, "ANA_FLAG"), std::memory_order_relaxed);
  });
}

void reget_table_stat_cfg(Table *tab) {
  if (sys_tables[SYSTAB_TABLES] == nullptr) zm_raise(3, 191, "SYS_TABLES");
  ZMVar key{};
  var_set_scalar<int32_t>(&key, tab->obj_id);
  std::unique_ptr<CScan> cs(new CScan(tab->db_id, sys_tables[SYSTAB_TABLES], "TABLE_ID", &key, false));
  if (!cs->begin() || !cs->next()) return;
  // Each setting is stored on its own, so a concurrent reader may see the new policy beside the
  // old period.
  auto put = [](int32_t &field, int32_t v) { std::atomic_ref<int32_t>(field).store(v, std::memory_order_relaxed); };
  put(tab->ana_policy, get_field_i4(cs.get(), "ANA_POLICY"));
  put(tab->ana_period, get_field_i4(cs.get(), "ANA_PERIOD"));
  put(tab->ana_threshold, get_field_i4(cs.get(), "ANA_THRESHOLD"));
  put(tab->ana_level, get_field_i4(cs.get(), "ANA_LEVEL"));
}
