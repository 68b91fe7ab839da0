// Debug dump of a parse tree: one line per node with its kind, its
// position (@start..end byte offsets, when set) and every non-zero scalar
// field; child nodes follow on indented lines labelled with their field.
// Used by the tests and by developers; it is not the SQL printer.
//
//   SelectStmt @0..13
//     targets[0]: TargetItem @7..8
//       val: AliasClause alias_name="*"
//
// Returns a new std::string; reads the tree only.
#pragma once

#include <string>

#include "sql/nodes/nodes.h"

std::string node_dump(const void *node);
// Each statement of a statement list, preceded by "-- [i]".
std::string stmt_list_dump(const List *stmts);
