// The R-tree key a condition allows on an R-tree index (the path's form of
// RKey, exec/scan/rt_key.h): leaves hold the analysed value and the
// operator's spatial code, compiled by plan_rtscan_key (sql/plan). No path
// is made with it while R-tree indexes stay empty (rows never enter them):
// a path over such an index would answer every spatial query with no rows.
#pragma once

#include <cstdint>

struct Expr;
struct Index;
struct RTable;

struct RtPathKey {
  int32_t code;        // a leaf: the spatial code; a node: 5 AND, 6 OR
  RtPathKey *left;
  RtPathKey *right;
  Expr *value;         // a leaf's value
};

// AND: code 5 over both sides' keys, or the one side that gives one. OR:
// code 6 when both sides give keys, else none. A comparison with a spatial
// operand (type ids 35-39): the index's key column on the left and an
// accepted value on the right gives a leaf of the operator's spatial code;
// on the right, the commuted operator's code over the left value; an
// operator without a spatial code gives none. Nodes in the current memory
// context; null when the condition allows no key.
RtPathKey *get_rtscan_ikeys(RTable *r, Index *ix, Expr *cond);
