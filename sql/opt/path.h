// The optimizer's path records: how a query block, one FROM relation or a
// combination of them is read (access method, keys, join method and order,
// cost and rows). Every kind begins with the common fields; the kind-
// specific words follow in one fixed order, a word a kind does not use left
// null or 0. Plan building turns a chosen path into operators.
//
// Paths live in the planning memory of the statement; a losing candidate is
// released at once and its tag set to 0 first, so a stale pointer to it is
// recognisable.
//
// Concurrency: none; paths belong to the thread planning the statement.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

struct Index;

// Path kinds (node tags).
inline constexpr NodeTag T_ScanPath = (NodeTag)301;      // one base table
inline constexpr NodeTag T_NestJoinPath = (NodeTag)302;  // nested loop
inline constexpr NodeTag T_HashJoinPath = (NodeTag)304;
inline constexpr NodeTag T_IdxJoinPath = (NodeTag)305;   // inner probed by index
inline constexpr NodeTag T_SubQryPath = (NodeTag)307;    // FROM sub-query or set side
inline constexpr NodeTag T_JoinRelPath = (NodeTag)308;   // explicit join (RSubJoin)
inline constexpr NodeTag T_HashLinkPath = (NodeTag)309;
inline constexpr NodeTag T_IdxLinkPath = (NodeTag)310;
inline constexpr NodeTag T_SetOpPath = (NodeTag)311;
inline constexpr NodeTag T_WithRefPath = (NodeTag)313;
// The key-list node of an OR union or of several keys of one branch.
inline constexpr NodeTag T_KeyList = (NodeTag)314;
// Join-condition item of a block's WHERE conjunct list.
inline constexpr NodeTag T_JoinCondItem = (NodeTag)207;

inline bool is_path_tag(int32_t t) {
  return t == 301 || t == 302 || (t >= 304 && t <= 305) || (t >= 307 && t <= 311) || t == 313;
}
inline bool is_join_path_tag(int32_t t) { return t == 302 || t == 304 || t == 305; }

// Scan methods of a scan path (word `second`).
enum { SCAN_PLAIN = 0, SCAN_RTREE = 1, SCAN_FULLTEXT = 2, SCAN_BITMAP = 3, SCAN_BT_UNION = 4 };

// Relation numbers 0..127 of FROM relations and links of a block.
struct RelSet {
  uint64_t w[2];

  static RelSet bit(int n) {
    RelSet s{};
    s.w[n >> 6] = uint64_t(1) << (n & 63);
    return s;
  }
  bool empty() const { return (w[0] | w[1]) == 0; }
  bool overlaps(const RelSet &o) const { return ((w[0] & o.w[0]) | (w[1] & o.w[1])) != 0; }
  bool disjoint(const RelSet &o) const { return !overlaps(o); }
  bool contains(const RelSet &o) const { return (w[0] & o.w[0]) == o.w[0] && (w[1] & o.w[1]) == o.w[1]; }
  RelSet operator|(const RelSet &o) const { return RelSet{{w[0] | o.w[0], w[1] | o.w[1]}}; }
  RelSet &operator|=(const RelSet &o) {
    w[0] |= o.w[0];
    w[1] |= o.w[1];
    return *this;
  }
  bool operator==(const RelSet &o) const { return w[0] == o.w[0] && w[1] == o.w[1]; }
  bool operator!=(const RelSet &o) const { return !(*this == o); }
  int count() const { return __builtin_popcountll(w[0]) + __builtin_popcountll(w[1]); }
};

// Selectivity numbers 1..127 of column references whose rate is already in
// a path's row estimate; bit 0 is never used.
struct BitMask {
  uint64_t w[2];

  bool test(int n) const { return n > 0 && n < 128 && (w[n >> 6] >> (n & 63) & 1) != 0; }
  void set(int n) {
    if (n > 0 && n < 128) w[n >> 6] |= uint64_t(1) << (n & 63);
  }
  BitMask operator|(const BitMask &o) const { return BitMask{{w[0] | o.w[0], w[1] | o.w[1]}}; }
};

// Common fields, then eight kind-specific words. What each word holds by
// kind:
//
//   word    301 scan          302/304 joins     305 index join   307 sub-query   308 join rel   309/310 links    311 set op  313 WITH
//   first   RTable*           join type         join type        RSubQry/side    join's Path    outer Path       RSetOp*     RWithRef*
//   second  scan method       outer Path        inner Path       sub-query Path  RSubJoin*      ExprSubLink*     left Path
//   third   Index*            inner Path        outer Path                                      310: direction   right Path
//   fourth  BKey or key list  304: outer keys   Index*                                          310: Index*
//   fifth   hash-key array    304: inner keys   inner BKey                                      310: BKey
//   sixth   row-id Exprs                        inner key Exprs
//   seventh partition restr.                    outer key Exprs
//   eighth  sub-part. restr.
//
// A scan path with no index, no hash-key array and no row-id list is a
// sequential scan. The outer input of a join is read once: the probe side
// of a hash join (the inner is built), the driving side of an index join.
struct Path {
  NodeTag tag;
  RelSet rels;         // relation numbers covered
  BitMask counted;     // columns whose rate is in `rows`
  Expr *join_cond;     // joins: AND of the join conjuncts given
  Expr *filter;        // evaluated on this path's rows
  List *out_cols;      // column references delivered upward
  double startup_cost; // before the first row
  double run_cost;     // all rows after start-up
  double rows;

  double total_cost() const { return startup_cost + run_cost; }
};

// 301: one base table.
struct ScanPath : Path {
  RTable *rel;
  int32_t method;      // SCAN_*
  Index *index;        // index scans
  void *keys;          // a BKey, or a key-list node (314)
  void *hash_keys;     // hash-key scan: one key per hash column
  List *rowids;        // row-id scan: row-id value Exprs
  List *parti_restr;   // partition restraints
  List *subparti_restr;
};

// 302, 304, 305: joins. 302/304: `outer` then `inner`; 305: `inner` (the
// table probed) then `outer`, as the kind-specific words run.
struct JoinPath : Path {
  int32_t jtype;       // JOIN_INNER, JOIN_LEFT, ... of the analysed tree
  Path *second;        // 302/304 outer input; 305 inner input
  Path *third;         // 302/304 inner input; 305 outer input
  void *fourth;        // 304 outer join-key list; 305 the Index
  void *fifth;         // 304 inner join-key list; 305 the inner BKey
  List *inner_keys;    // 305 key expressions of the inner side
  List *outer_keys;    // 305 key expressions of the outer side

  Path *outer() const { return tag == T_IdxJoinPath ? third : second; }
  Path *inner() const { return tag == T_IdxJoinPath ? second : third; }
};

// 307: a FROM sub-query, or one side of a set operation.
struct SubQryPath : Path {
  Relation *rel;       // the RSubQry, or the side relation of a set op
  Path *sub;           // the sub-query's own path
};

// 308: an explicit join of the FROM clause.
struct JoinRelPath : Path {
  Path *join;
  RSubJoin *rel;
};

// 309, 310: a sub-query link joined like a relation.
struct LinkPath : Path {
  Path *outer;
  Expr *link;          // the ExprSubLink
  int32_t direction;   // 310: 0 index on the outer table, 1 on the sub-query's
  Index *index;        // 310
  void *key;           // 310: the BKey
};

// 311: a set operation.
struct SetOpPath : Path {
  RSetOp *rel;
  Path *left;
  Path *right;
};

// 313: a reference to a WITH item.
struct WithRefPath : Path {
  RWithRef *rel;
};

// The first-rows search keeps per relation set the path cheapest to start
// and the path cheapest in total (the same path for a single relation).
struct PathPair {
  Path *first;
  Path *second;
};

// A WHERE conjunct list entry: the AND of the conditions between two
// relations of a block.
struct JoinCondItem {
  NodeTag tag;         // 207
  Relation *left;
  Relation *right;
  Expr *cond;
};
