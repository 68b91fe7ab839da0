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

// The file clause of ORGANIZATION EXTERNAL, checked before anything is
// built (paths joined with DEFAULT DIR in place). Every path must be a
// database path the path map translates (336); the data file of a text
// table must exist (885), a ROW file may be created later; the bad,
// discard and log files must not exist yet (41); a path that cannot be
// created raises 816.
void check_external_files(PhysProp *p);
// The external table of the statement, on the session's list.
Table *make_external_tab(int32_t db, int32_t owner, int32_t schema, const char *name, CreateTabStmt *stmt);
