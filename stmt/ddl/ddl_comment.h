// COMMENT ON kind name IS 'text' and COMMENT ON COLUMN [schema.]table.col
// IS 'text': the COMMENTS column of the object's catalog row set (an
// empty text clears it to NULL), under the alter right on the object.
// Kinds handled: database (from the system database only, 188), schema,
// table, column, procedure, sequence, view, trigger, snapshot, package,
// object type and job; the others are 245. A name with a part too many is
// 279, a column without its table 515, no row 438 (191 for a column's
// table, 220 for the column). No lock of its own, no notice, no
// modify-log item.
#pragma once

#include "sql/nodes/nodes.h"

void ddl_comment(CommentStmt *stmt);
