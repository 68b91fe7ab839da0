// Structural equality of parse trees: duplicate keys of an index or a
// table, column definitions compared when a column is modified, and an
// expression already analysed found again in a query.
//
// Two trees are equal when they have the same kinds and every field that
// changes what they mean is equal: the position words of the parse header
// are ignored (a tree printed and parsed again equals the original), as are
// the compiler's own words (NC in nodes.def). Qualified names compare in
// full. Names of aliases, USING columns, constant type names, DROP and LOCK
// targets compare without regard to ASCII case when g_cata_caps is on; the
// value of a SET compares without regard to case always; every other text
// compares byte for byte.
//
// Trees of any depth are compared without recursion. Reads both trees,
// changes nothing, raises nothing; callable from any thread that may read
// the trees.
#pragma once

#include "sql/nodes/nodes.h"

// 1 when the trees are equal, else 0. Null on either side is accepted:
// identical pointers (both null too) are equal, one null is unequal, and a
// tag outside the node catalogue and the Value kinds is unequal to anything
// but itself.
int equal(const void *a, const void *b);
