// Writing column statistics and analysis settings to their catalog rows
// (SYS_COLUMNS, SYS_TABLES) through a catalog cursor for update, in the
// caller's transaction and database.
#pragma once

#include <cstdint>

struct Table;
struct ZMVar;

// What one SYS_COLUMNS row receives; a member left null or unset is not
// written.
struct ColStatRow {
  const char *max_val = nullptr;   // texts, written as they are
  const char *min_val = nullptr;
  bool has_repet = false;
  double repet_rate = 0;
  bool has_disp = false;
  double dispersion = 0;
};

// The row of (table, column) in the thread's current database; false
// when there is none.
bool write_col_stats(int32_t table_id, int32_t col_no, const ColStatRow &row);
// ANA_FLAG of the table's columns whose COL_NO is marked in `chosen`
// (field_num entries), in the Table and in their rows.
void write_col_ana_flags(Table *tab, const bool *chosen, int8_t flag);
// ANA_POLICY, ANA_PERIOD, ANA_THRESHOLD and ANA_LEVEL as the Table holds
// them, into its SYS_TABLES row; false when there is none.
bool write_table_ana_cfg(const Table *tab);
// `v` converted to CHAR, NUL-terminated in the current memory context;
// null for a NULL value or one that does not convert.
char *stat_val_text(const ZMVar *v, int32_t type_id);
