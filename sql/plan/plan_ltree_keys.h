// The planner-side data of hierarchical queries and windows that needs no
// operator: the PRIOR equality keys linking a parent row to its children,
// window functions grouped by identical PARTITION BY and ORDER BY, and the
// cross-type compare functions of RANGE frames.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"
#include "types/ttype.h"

// For every PRIOR x = y (either order) whose other side holds no PRIOR:
// the PRIOR side to *prior, the other side to *other. pick_connect_by_key
// looks at one node (a traver_expr callback); plan_connect_by_keys takes
// the keys from the conjuncts of `cond` (1145 when `cond` holds no such
// equality anywhere; none when every one lies under OR or NOT).
int pick_connect_by_key(Expr *e, void *prior, void *other);
void plan_connect_by_keys(Expr *cond, List **prior, List **other);

// What a hierarchical block's operator carries and hands upward.
struct LtreeFields {
  List *exports;   // references, pseudo columns and PRIOR expressions read above
  List *carried;   // the block's column references any part uses
  List *pseudos;   // distinct hierarchical pseudo columns
  List *priors;    // distinct PRIOR expressions
};
// Carried column i is column LTREE_FIRST_COL + i of the operator's rows.
inline constexpr int32_t LTREE_FIRST_COL = 6;
void plan_ltree_fields(Query *q, LtreeFields *out);
// ORDER SIBLINGS BY (an ORDER BY list led by the CONNECT_BY_SIBLINGS
// marker): the row column of each following sort item, in order; null
// for a block without it. 237 when an item is not a carried column or
// its type cannot be compared.
List *plan_sibling_cols(Query *q, List *carried);

// Window functions (ExprWindow) of `windows` in groups sharing their
// PARTITION BY expressions and ORDER BY items (same nodes, same
// directions, same order): a list of lists, in the order of each group's
// first function.
List *plan_window_groups(List *windows);

// The compare function of a RANGE frame whose first ORDER BY key has type
// key_tid and whose bound has type bound_tid, with its number; null and 0
// when the pair needs none (the key's own compare function serves).
CmpFunc window_range_cmp(int32_t key_tid, int32_t bound_tid, int32_t *no);
// A RANGE frame over a descending first key walks its bounds the other
// way: (start, end) become (lower, upper) exchanged.
inline constexpr int32_t WIN_FRAME_RANGE = 2;
void window_bounds(int32_t frame_opts, int32_t first_dir, Expr *start, Expr *end, Expr **lower, Expr **upper);
