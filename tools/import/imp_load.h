// LOAD TABLE t FROM STREAM: the bulk load of a heap table from pieces of
// many records each, parsed and inserted by parallel tasks (TableLoader).
#pragma once

struct ImportStmt;

void load_table_from_stream(ImportStmt *stmt);
