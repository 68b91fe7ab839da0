#include "stmt/ddl/alt_label.h"

#include <memory>
#include <vector>

#include "base/err.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_rows.h"
#include "catalog/table/table.h"
#include "catalog/table/tab_rebuild.h"
#include "stmt/ddl/alt_common.h"
#include "stmt/ddl/alt_rebuild.h"
#include "stmt/ddl/new_stores.h"
#include "stmt/ddl/obj_name.h"

using namespace tab_rows;

void rebld_tab_data_policy(Table *tab, const char *column, int32_t col_no, const char *default_text,
                           int32_t policy_id, bool hide) {
  const int32_t db = tab->db_id, id = tab->obj_id;
  // The import writes heap tables only.
  if (tab->table_type != TAB_HEAP) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The old definition, read by the row copy from the old stores.
  Table *scratch = dup_temp_table(tab, makeObjectName("ALT_TMP_", NameModule::ALTER_TMP));
  {
    ZMVar k = int_key(id);
    std::unique_ptr<CScan> cs(new CScan(db, open_sys_table(SYSTAB_TABLES), "TABLE_ID", &k, true));
    if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_TAB_NO_EXIST, tab->name ? tab->name : "");
    Table *t = cs->table();
    std::vector<ZMVar> cells((size_t)t->field_num, ZMVar{});
    Record rec{(uint16_t)t->field_num, cells.data()};
    set_field_i4(&rec, t, "XLS_PID", policy_id);
    set_field_i4(&rec, t, "XLS_COL_NO", col_no);
    set_field_i4(&rec, t, "XLS_COL_OPT", hide ? 1 : 0);
    cs->update(&rec);
  }
  ColRowDef c{};
  c.name = column;
  c.col_no = col_no;
  c.type_name = "BIGINT";
  c.scale = 8;
  c.ts_kind = 'n';
  c.def_val = default_text;
  reg_attr(db, id, c, nullptr);
  set_table_field_num(db, id, col_no + 1);
  // Every row gets the label column's default. The new stores are dropped
  // again if this fails; once it returns they stay with the statement (a
  // later failure of it leaves them to the start-up sweep).
  NewStores stores;
  alt_move_rows(tab, scratch, stores);
  stores.keep();
  alt_close_cached(db, id);
}
