// The large-object columns of a new table: one LOB storage chain per
// column (store type 2), registered for undo with the statement's other
// stores, and its SYS_LOBS row.
#pragma once

#include <cstdint>

#include "sql/ddl/new_stores.h"

struct List;

void process_lob(int32_t db, int32_t table_id, List *columns, int copies, int zone, NewStores &stores);
