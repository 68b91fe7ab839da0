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

// A key-list node (314): alternative ranges, read as their union; in a
// bitmap key tree also an operator node ('&' AND, '|' OR, '-' AND NOT)
// over two key trees, `keys` then null.
struct KeyList {
  NodeTag tag;            // 314
  List *keys;             // BKey
  char op;
  void *left;
  void *right;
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

// The bitmap key tree `cond` gives over the bitmap indexes `idxs` of r:
// a BKey, a key-list node of BKeys (an IN list) or an operator node; null
// when none.
void *get_bmpscan_ikeys(RTable *r, List *idxs, Expr *cond);
bool is_valid_bmp_key(void *key);
// Scan method 3 over the bitmap indexes `idxs`; null without a valid key.
Path *make_bmpscan_path(Query *q, RTable *r, List *idxs);
