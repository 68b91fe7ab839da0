// The foreign keys of a new table: each one's parent resolved (the new
// table itself, or another table opened in S mode: 1136, 1235), its
// parent columns taken from the parent's primary key when not given
// (257), matched against a primary or unique key of the parent (1046,
// 150), named "CONS_S..." when unnamed, and its SYS_CONSTRAINTS row
// written (229, 333, 975). Runs in the CREATE TABLE's DDL transaction.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

// `columns` the new table's ColumnSpecs; foreign keys on the table itself
// were matched against its own keys before (check_fkeys).
void register_fkeys(int32_t db, int32_t table_id, const char *table_name, List *columns, List *constraints);
