// The R-tree search key (`RKey`, built by the planner) and its evaluation
// into a list of query rectangles.
//
// A node with a left child combines its children's lists: type 5 by
// intersection, any other type by union. A leaf evaluates its expression
// to a spatial value v and searches, by type:
//   1 (L, L, v.x2, H)   left of v's right edge
//   2 (v.x1, L, H, H)   right of v's left edge
//   3 (L, L, H, v.y2)   below v's top edge
//   4 (L, v.y1, H, H)   above v's bottom edge
//   5 (v.x1, v.y1, v.x2, v.y2)
//   other (0, 0, 0, 0)
// with L the smallest positive normal double and H the largest double. A
// 16-byte value is a point (x, y) taken as (x, y, x, y); a geometry value
// gives its stored box; any other value its first four doubles (one
// shorter than 32 bytes raises 72). NULL gives no rectangle.
//
// Lists are arrays of Rect in the current memory context (null when
// empty); the combining routines free both inputs.
#pragma once

#include <cstdint>

#include "storage/rtree/rtree.h"

struct Eval;

struct RKey {
  int32_t type;
  RKey *left;
  RKey *right;
  Eval *expr;
};

inline constexpr double RKEY_LOW = 2.2250738585072014e-308;
inline constexpr double RKEY_HIGH = 1.7976931348623157e+308;

// The leaf rectangle of type `type` over value rectangle v.
Rect rkey_leaf_rect(int type, const Rect &v);
// Evaluates `k` for the frame's current row; the rectangle count.
int compute_scan_key(const RKey *k, Rect **out, char *frame);
// The first list, then each rectangle of the second that no rectangle of
// the first contains; an empty side gives the other.
int rects_union(int n1, Rect *l1, int n2, Rect *l2, Rect **out);
// Every non-empty pairwise intersection (a line or point of contact kept);
// empty when either side is.
int rects_inter(int n1, Rect *l1, int n2, Rect *l2, Rect **out);
