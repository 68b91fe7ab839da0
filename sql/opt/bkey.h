// Index key bounds of a B-tree index: per key column, in key order, a low
// and a high bound (null open; the same pointer twice an equality). Bounds
// are inclusive: a strict comparison is left to the scan's filter, which
// still holds every condition.
#pragma once

#include <cstdint>

#include "sql/opt/path.h"

inline constexpr NodeTag T_BKey = (NodeTag)315;

struct BKeyBound {
  Expr *low;
  Expr *high;
};

struct BKey {
  NodeTag tag;            // 315
  Index *index;
  int32_t count;          // leading key columns with a bound; 0 unusable
  int32_t slots;          // the index's key columns plus one
  BKeyBound bounds[1];    // `slots` entries
};

// A key-list node (314): alternative ranges, read as their union.
struct KeyList {
  NodeTag tag;            // 314
  List *keys;             // BKey
};

BKey *make_bkey(Index *ix);
// The B-tree keys `cond` gives on `ix` of relation r; null when none.
List *get_btscan_ikeys(RTable *r, Index *ix, Expr *cond);
// Narrows `key` by one condition.
void get_btscan_ikey(RTable *r, Index *ix, Expr *cond, BKey *key, bool other_qry_only, bool eq_only);
// The key-column position e stands for; negative when none.
int get_index_fno(RTable *r, Index *ix, Expr *e);
// Does e stand for the index's first key column (a column, or a call an
// expression key computes).
bool is_idx_key_expr(Index *ix, Expr *e, RTable *r);
// The fraction of index entries a BKey or key-list node visits.
double compute_ikey_select_rate(RTable *r, void *key);
// Whether `key` (a BKey, or a key-list node) binds every key column of
// the primary key by equality: a lookup of at most one row.
bool is_primary_point_key(void *key);
bool is_valid_iscan_key(void *key);

// Full-text keys (ft_key.cpp): the search pattern of the first
// CONTAINS(text column, CHAR constant or parameter) conjunct of `cond` on
// full-text index ix of r, or null; and the filter without that conjunct
// (`rest`), the conjunct returned.
Expr *pick_ftscan_patt(RTable *r, Index *ix, Expr *cond);
Expr *split_ft_expr(Index *ix, Expr *filter, Expr **rest, RTable *r, Expr *patt);
