// SYS_IMPORT_LOGS rows (imp_log.h).
#include "tools/import/imp_log.h"

#include <memory>
#include <vector>

#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"

namespace {

// Keeps the count of received pieces per table and import number. Reading and updating go through
// the same keyed scan, and each uses the first match. A caller reads the position first and later
// hands it back as the recorded value, which alone decides between inserting a row and updating
// one.
Table *log_table() {
  int pos = sys_tab_pos("SYS_IMPORT_LOGS");
  if (pos < 0) zm_raise(ERROR, ERR_NO_SUPPORT);
  return open_sys_table(pos);
}

// The returned scan is not started: callers run begin() and then next(), and set modify when they
// will update the row.
std::unique_ptr<CScan> find(Table *tab, int64_t import_no, bool modify) {
  ZMVar no{};
  var_set_scalar<int64_t>(&no, import_no);
  auto cs = std::unique_ptr<CScan>(new CScan(tab->db_id, log_table(), "IMPORT_NO", &no, modify));
  ZMVar schema = int_key(tab->schema_id), id = int_key(tab->obj_id);
  cs->add_key("SCHEMA_ID", &schema);
  cs->add_key("TABLE_ID", &id);
  return cs;
}

}  // namespace

int64_t import_log_pos(Table *tab, int64_t import_no) {
  auto cs = find(tab, import_no, false);
  if (!cs->begin() || !cs->next()) return 0;
  return get_field_i8(cs.get(), "IMPORT_POS");
}

void import_log_put(Table *tab, int64_t import_no, int64_t recorded, int64_t pieces) {
  Table *t = log_table();
  std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
  Record rec((uint16_t)t->field_num, cells.data());
  // With recorded 0 and 5 pieces, a row with position 5 is inserted; a resume that read 5 and
  // received 3 more sets it to 8.
  if (recorded <= 0) {
    set_field_i4(&rec, t, "DB_ID", tab->db_id);
    set_field_i4(&rec, t, "SCHEMA_ID", tab->schema_id);
    set_field_i4(&rec, t, "TABLE_ID", tab->obj_id);
    set_field_i8(&rec, t, "IMPORT_NO", import_no);
    set_field_i8(&rec, t, "IMPORT_POS", pieces);
    ROWID rid{};
    insert_table_row(t, &rec, &rid, 0);
  } else {
    auto cs = find(tab, import_no, true);
    if (cs->begin() && cs->next()) {
      set_field_i8(&rec, t, "IMPORT_POS", recorded + pieces);
      cs->update(&rec);
    }
  }
  for (ZMVar &c : cells) var_release(&c);
}
