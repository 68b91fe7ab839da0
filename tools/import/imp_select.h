// IMPORT TABLE t [(cols)] FROM SELECT ...: the rows of a query into the
// table through an importer, each unmapped column given its default.
// Errors: 1273, 245 (setting off), 191, 135 the query reads the target,
// 112 / 220 / 90 select items that do not match the columns.
#pragma once

#include <cstdint>

struct List;
struct Node;

// Rows imported. lobs: store large objects as new objects.
int64_t import_table_from_select(const char *name, int mode, List *cols, Node *query, bool lobs, bool rebuild);

// The internal statement of a table rebuild ("IMPORT TABLE ... FROM SELECT
// ... FROM <scratch>"): no trigger or setting refusal, no right check; the
// batch importer with every index taken aside without validity marks (the
// table's stores and indexes are new, named by no committed row) and
// built once the rows are in; stored large objects kept in place. The rows
// carry no redo: a checkpoint follows them before the caller's commit.
// Rows imported.
int64_t import_table_for_transfer(const char *name, int unused, List *cols, Node *query, bool lobs);
// Parses the internal statement and runs it (the catalog's door).
int64_t run_transfer_text(const char *text);
