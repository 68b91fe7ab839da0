// RESTORE / IMPORT / LOAD (ImportStmt, tag 744): refused inside a
// trigger (1273), then by kind: the restores of a system (0), database
// (1), user (2), schema (3) and table (4); the table import from the
// stream or a query (5); the bulk load (6). Kinds above 6 do nothing.
// Every kind but 0 needs the restore right of the current database
// (action 42; 168). Imports and loads run in a transaction of their own:
// the open one is committed first and a new one begun at the end.
#pragma once

struct ImportStmt;

void do_restore(ImportStmt *stmt);
// Registers do_restore for tag 744 and fills the built-ins' stream import
// door (pl/builtins/bldin_import.h). Called at start-up.
void install_import_doors();
