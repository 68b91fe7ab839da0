// How far out an analysed query block reaches: whether it, or a block
// nested anywhere in it (FROM items, sub-links), reads the block it is
// asked about or blocks enclosing that one. Analysis (turning a correlated
// IN into EXISTS) and the planner's rewrites ask the same question.
#pragma once

#include "sql/nodes/query_nodes.h"

// 0: sub reads no enclosing block; 1: it reads `outer` itself and nothing
// further out; 2: it reads a block above `outer`, or a block nested in sub
// reads a block enclosing sub. A nested block that reads only sub (or a
// block between) is part of sub's own work and adds nothing.
int query_depends_on(Query *sub, Query *outer);

// 2 when either side of the set operation reads `outer` or a block above.
int setop_depends_on(RSetOp *s, Query *outer);
