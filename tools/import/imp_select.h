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
