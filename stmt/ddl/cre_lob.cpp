/*
 * Adds one store and one SYS_LOBS row per partition for each large-object column, either for all
 * columns of a new table or for a single added one.
 */
#include "stmt/ddl/cre_lob.h"

#include "catalog/table/tab_rows.h"
#include "catalog/table/table.h"
#include "sql/nodes/list.h"
#include "types/ttype.h"

namespace {
constexpr int STORE_LOB = 2;
}

void process_lob(int32_t db, int32_t table_id, List *columns, int32_t parti_num, int copies, int zone,
                 NewStores &stores) {
  const int32_t parts = parti_num > 0 ? parti_num : 1;
  int32_t i = 0;
  // i is the column's position in the whole list, so it advances past other columns too: a LOB in
  // third place is registered as column 2.
  for (List *l = columns; l; l = l->next, ++i) {
    auto *col = (ColumnSpec *)lfirst(l);
    // Reads resolved_type directly, so the type names must be resolved before this call.
    if (!((TType *)((Typenam *)col->type_name)->resolved_type)->is_lob) continue;
    for (int32_t p = 0; p < parts; ++p) {
      uint32_t g = stores.add((uint64_t)(uint32_t)db << 32 | (uint32_t)table_id, copies, STORE_LOB, 0, zone);
      reg_lob_row(db, table_id, p, i, g);
    }
  }
}

void add_lob_col_stores(const Table *tab, int32_t col_no, NewStores &stores) {
  const int32_t parts = tab->parti_type != 0 && tab->parti_num > 0 ? tab->parti_num : 1;
  for (int32_t p = 0; p < parts; ++p) {
    uint32_t g = stores.add((uint64_t)(uint32_t)tab->db_id << 32 | (uint32_t)tab->obj_id, tab->copy_num, STORE_LOB,
                            tab->encry_id, 0);
    reg_lob_row(tab->db_id, tab->obj_id, p, col_no, g);
  }
}
