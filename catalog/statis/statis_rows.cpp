/*
 * Updates catalog rows in one pattern: open a cursor for update on the table id, fill a record
 * with just the columns to change, and hand it to the cursor. The rows are looked up in the
 * current thread's database, so that must be the table's own. stat_val_text produces text in the
 * form that write_col_stats takes for bounds.
 */
#include "catalog/statis/statis_rows.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

Table *sys_table(int no, const char *name) {
  if (sys_tables[no] == nullptr) zm_raise(3, 191, name);
  return sys_tables[no];
}

// Falls back to database 0 when there is no current thread.
int32_t curr_db() { return curr_thd ? pub_load(curr_thd->db_id) : 0; }

}  // namespace

bool write_col_stats(int32_t table_id, int32_t col_no, const ColStatRow &row) {
  Table *st = sys_table(SYSTAB_COLUMNS, "SYS_COLUMNS");
  ZMVar key{}, no{};
  var_set_scalar<int32_t>(&key, table_id);
  var_set_scalar<int32_t>(&no, col_no);
  std::unique_ptr<CScan> cs(new CScan(curr_db(), st, "TABLE_ID", &key, true));
  cs->add_key("COL_NO", &no);
  if (!cs->begin() || !cs->next()) return false;
  // One zeroed cell per column of the catalog table, of which the setters fill some by name. `rec`
  // only points into this vector, so it has to live until the update is done.
  std::vector<ZMVar> cells((size_t)st->field_num, ZMVar{});
  Record rec{(uint16_t)st->field_num, cells.data()};
  if (row.max_val) set_field_str(&rec, st, "MAX_VAL", row.max_val);
  if (row.min_val) set_field_str(&rec, st, "MIN_VAL", row.min_val);
  if (row.has_repet) set_field_r8(&rec, st, "REPET_RATE", row.repet_rate);
  if (row.has_disp) set_field_r8(&rec, st, "DISPERSION", row.dispersion);
  cs->update(&rec);
  return true;
}

void write_col_ana_flags(Table *tab, const bool *chosen, int8_t flag) {
  Table *st = sys_table(SYSTAB_COLUMNS, "SYS_COLUMNS");
  ZMVar key{};
  var_set_scalar<int32_t>(&key, tab->obj_id);
  std::unique_ptr<CScan> cs(new CScan(curr_db(), st, "TABLE_ID", &key, true));
  if (!cs->begin()) return;
  while (cs->next()) {
    int32_t c = get_field_i4(cs.get(), "COL_NO");
    // The range test comes first because `chosen` and `fields` have just field_num entries. A row
    // out of range is skipped and the walk goes on, whereas reget_table_col_cfg stops there.
    if (c < 0 || c >= tab->field_num || !chosen[c]) continue;
    std::atomic_ref<uint8_t>(tab->fields[c].ana_flag).store((uint8_t)flag, std::memory_order_relaxed);
    // A fresh record for each row, so no cell carries over from the previous update.
    std::vector<ZMVar> cells((size_t)st->field_num, ZMVar{});
    Record rec{(uint16_t)st->field_num, cells.data()};
    set_field_i1(&rec, st, "ANA_FLAG", flag);
    cs->update(&rec);
  }
}

bool write_table_ana_cfg(const Table *tab) {
  Table *st = sys_table(SYSTAB_TABLES, "SYS_TABLES");
  ZMVar key{};
  var_set_scalar<int32_t>(&key, tab->obj_id);
  std::unique_ptr<CScan> cs(new CScan(curr_db(), st, "TABLE_ID", &key, true));
  if (!cs->begin() || !cs->next()) return false;
  std::vector<ZMVar> cells((size_t)st->field_num, ZMVar{});
  Record rec{(uint16_t)st->field_num, cells.data()};
  set_field_i4(&rec, st, "ANA_POLICY", tab->ana_policy);
  set_field_i4(&rec, st, "ANA_PERIOD", tab->ana_period);
  set_field_i4(&rec, st, "ANA_THRESHOLD", tab->ana_threshold);
  set_field_i4(&rec, st, "ANA_LEVEL", tab->ana_level);
  cs->update(&rec);
  return true;
}

char *stat_val_text(const ZMVar *v, int32_t type_id) {
  if (v == nullptr || var_is_null(v)) return nullptr;
  // The converter may take the source's cell: convert a copy.
  ZMVar src{}, res{};
  mcSetData(curr_mem(), &src, var_ptr(v), var_len(v));
  char *out = nullptr;
  try {
    if (convert_data(&src, type_id, &res, TID_CHAR, -1) == 1 && !var_is_null(&res)) {
      uint32_t n = var_len(&res);
      const char *b = var_ptr(&res);
      while (n > 0 && b[n - 1] == 0) --n;
      // The length excludes trailing zero bytes: a 4-byte result holding "12" takes 3 bytes here,
      // terminator included. A result of zero bytes alone becomes an empty string, not null.
      out = (char *)mc_alloc(curr_mem(), n + 1);
      memcpy(out, b, n);
      out[n] = 0;
    }
  } catch (ZMEx1 &) {
    clear_error();
  }
  // Reached after a caught conversion error too; `out` is a separate allocation and outlives both
  // cells.
  var_release(&src);
  var_release(&res);
  return out;
}
