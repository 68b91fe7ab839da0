/*
 * Gives the catalog core access to two system tables through a table of function pointers. A
 * database row is handed out as an opaque handle that is really a CScan standing on that row:
 * db_row_open creates it, db_row_get and db_row_update work on its current row, and db_row_close
 * deletes it. install_cata_rows has to run before the core can use any of this.
 */
#include "catalog/sysdb/cata_rows.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/err.h"
#include "catalog/core/cata_if.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"

namespace {

Table *open_table_at(int pos) {
  Table *t = sys_tables[pos];
  if (t == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  return t;
}

// The column's fixed width picks the accessor: 8 bytes means the 64-bit one, and anything else,
// also a column without a type, the 32-bit one.
bool is_bigint(const Table *t, int col) { return t->fields[col].type && t->fields[col].type->fixed_len == 8; }

void *db_row_open(int db_id) {
  std::unique_ptr<CScan> cs(new CScan(db_id, open_table_at(SYSTAB_DATABASES), nullptr, nullptr, true));
  if (!cs->begin() || !cs->next()) return nullptr;
  // Ownership passes to the caller, who must end with db_row_close. When no row is found the scan
  // is freed here and null returned.
  return cs.release();
}

int64_t db_row_get(void *row, const char *column) {
  CScan *cs = (CScan *)row;
  int c = table_col_no(cs->table(), column);
  if (c < 0) zm_raise(ERROR, 654, cs->table()->name, column);
  // A 4-byte column is widened, so callers handle every counter as 64 bits.
  return is_bigint(cs->table(), c) ? get_field_i8(cs, column) : get_field_i4(cs, column);
}

void db_row_update(void *row, const char *column, int64_t value) {
  CScan *cs = (CScan *)row;
  Table *t = cs->table();
  std::vector<ZMVar> cells((size_t)t->field_num);
  Record rec{(uint16_t)t->field_num, cells.data()};
  // The record is prepared from the cursor before the one column is set on it.
  init_record(&rec, cs);
  int c = table_col_no(t, column);
  if (c >= 0 && is_bigint(t, c))
    set_field_i8(&rec, t, column, value);
  else
    set_field_i4(&rec, t, column, (int32_t)value);
  cs->update(&rec);
}

void db_row_close(void *row) { delete (CScan *)row; }

bool first_depend(int db_id, int obj_id, int *obj_id2) {
  ZMVar key{};
  var_set_scalar<int32_t>(&key, obj_id);
  std::unique_ptr<CScan> cs(new CScan(db_id, open_table_at(SYSTAB_DEPENDS), "OBJ_ID1", &key, false));
  // On false obj_id2 is left as it was, so the caller must test the result before using it.
  if (!cs->begin() || !cs->next()) return false;
  *obj_id2 = get_field_i4(cs.get(), "OBJ_ID2");
  return true;
}

}  // namespace

void install_cata_rows() {
  CataIf c{};
  c.first_depend = first_depend;
  c.db_row_open = db_row_open;
  c.db_row_get = db_row_get;
  c.db_row_update = db_row_update;
  c.db_row_close = db_row_close;
  set_cata_if(c);
}
