// The local temporary table of CREATE TEMPORARY TABLE: built in the
// session, never written to the catalog, its key indexes made in the
// session too. CHECK constraints need the check compiler of the
// constraint layer (245 until it answers); identity columns and defaults
// the column doors of the table layer.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

struct Table;

// `indexes`: the key IndexStmts of make_index_list. On any error the table
// is closed again (its stores and temporary id given back).
Table *make_temp_heap_table(int32_t db, int32_t owner, int32_t schema, const char *name, CreateTabStmt *stmt,
                            List *indexes, int32_t encry_id);
