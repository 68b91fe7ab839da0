// EXPORT TABLE t / EXPORT DATABASE [TRANSACTION BETWEEN a AND b]: the rows
// last changed by writers in [a, b) (all when no window is given), read by
// a table-sync scan and sent to the client as result sets.
//
// Columns: "#F1" BOOLEAN ("T" a live row, "F" one the window deleted),
// "#F2" BIGINT (the row's position), then each live column named
// "schema.table.column" with its type and declared length word. A deleted
// row's table columns go as zero lengths.
//
// export_database sends one result set per SYS_TABLES row of the current
// database. Errors: 191 table not found; the scan's errors.
#pragma once

#include <cstdint>

void export_table(const char *name, uint64_t from, uint64_t to);
void export_database(uint64_t from, uint64_t to);
