// SYS_IMPORT_LOGS: per (database, schema, table, import number) the pieces
// that numbered stream imports have received, so that a client resumes an
// interrupted import where it was cut. Rows carry DB_ID, SCHEMA_ID and
// TABLE_ID and are found by all four, so one table's number never skips
// another table's pieces. Written in the importing transaction.
#pragma once

#include <cstdint>

struct Table;

// IMPORT_POS of the table's number, 0 when none.
int64_t import_log_pos(Table *tab, int64_t import_no);
// recorded 0 or less: a new row (number, pieces); else the row set to
// recorded + pieces.
void import_log_put(Table *tab, int64_t import_no, int64_t recorded, int64_t pieces);
