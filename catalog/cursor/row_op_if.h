// The catalog cursor's door to the table row operations (insert, update
// and delete of a table's row with its redo, undo, index upkeep and
// constraint checks). The table-row layer fills it when it starts; until
// then each call raises error 245, so no catalog row is changed behind
// the indexes' back.
#pragma once

#include <cstdint>

struct Table;
struct Record;
struct ROWID;

// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops` (every
//  slot).
struct TabRowOpIf {
  void (*insert_row)(Table *tab, Record *rec, ROWID *rowid, int flags);
  void (*update_row)(Table *tab, ROWID *rowid, Record *before, Record *rec, bool check, int flags);
  void (*delete_row)(Table *tab, ROWID *rowid, Record *before, int flags);
};
// Members left null keep what was set before.
void set_tab_row_op_if(const TabRowOpIf &rif);
// The installed table (the start-up check of the doors).
TabRowOpIf tab_row_op_if_now();
void reset_tab_row_op_if();

void insert_table_row(Table *tab, Record *rec, ROWID *rowid, int flags);
void update_table_row(Table *tab, ROWID *rowid, Record *before, Record *rec, bool check, int flags);
void delete_table_row(Table *tab, ROWID *rowid, Record *before, int flags);
