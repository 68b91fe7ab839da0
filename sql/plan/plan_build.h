// Plan building: the path the optimizer chose for a query block turned
// into the executor's operator tree.
//
//   plan_query          the block's stack over its FROM tree      plan_query.cpp
//     plan_path         one operator per path node, by tag        plan_path.cpp
//       table scans     SeqScan, TidScan, VTScan, FuncTScan       plan_tscan.cpp
//       plan_index_scan bounds, index filter, index order         plan_iscan.cpp
//       joins           NestJoin, HashJoin, explicit joins        plan_join.cpp
//   split_filter        what a scan's storage side cannot test    plan_filter.cpp
//
// Conventions every builder follows:
// 1. Step numbers: the statement's step counter is incremented before an
//    operator is made and the new value is its step; a few operators use
//    one more number after they are made (a scan with a local filter).
// 2. Input side: 1 for the first (or only) input of the parent, 2 for the
//    second; the root of a block gets what its caller passed.
// 3. Re-binding: after an operator is made, every column reference the
//    operators above read from it gets, as its cached compiled form, a
//    scan-data Eval naming its output position, so that compiling it later
//    reads the operator's row.
// 4. Estimates: an operator built from a path takes the path's total cost
//    (unless start-up and run cost are both 0) and rows (unless 0).
// 5. Everything lives in the plan memory passed in; an operator whose
//    constructor raises gives its block back (Scan's placement delete).
//
// Operators of the joins, grouping, sorting, windows, hierarchies, links
// and the sub-query wrapper belong to the executor's operator set; a block
// that needs one it does not have yet is refused with 245, never planned
// without it.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

class Scan;
class OrderBy;
struct Eval;
struct MemCtx;
struct Path;
struct ScanPath;
struct SetOpPath;
struct WithRefPath;
class WithQry;
struct Index;
struct IKey;

// Deepest nesting of plan_path calls in one block (error 1217 above it).
inline constexpr int32_t PLAN_MAX_PATH_DEPTH = 2048;

Scan *plan_query(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input, bool sub);
// Whether the block's LIMIT or OFFSET needs a stage of its own (a top-N
// sort takes the LIMIT count as its ties limit).
bool plan_needs_limit(const Query *q);
// The LIMIT/OFFSET stage over child (null: a block without FROM, its one
// row); plan_query builds it last in every block whose counts are set.
Scan *plan_limit(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input);
// Null for a path kind it does not build.
Scan *plan_path(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input);
// Tag 301: the scan of one base table (plan_tscan.cpp).
Scan *plan_table_scan(MemCtx *ctx, Query *q, ScanPath *path, uint16_t &step, uint8_t input);

// The grouping stage (plan_grp_stage.cpp). Each builds its operator over
// `input`, re-binds the group expressions, aggregates and grouping
// functions to its row, compiles HAVING into its filter, and uses one
// further step number after its own.
//   plan_aggr          Aggr: aggregates without GROUP BY
//   plan_hash_group    HashGroup: GROUP BY by hashing
//   plan_sort_group    SortGroup over the keys of plan_sort_group_keys
//   plan_hash_grping   HashGrouping: ROLLUP, CUBE, GROUPING SETS (no
//                      further step of its own; plan_query takes it)
Scan *plan_aggr(MemCtx *ctx, Query *q, Scan *input, uint16_t &step, uint8_t side);
Scan *plan_hash_group(MemCtx *ctx, Query *q, Scan *input, double groups, uint16_t &step, uint8_t side);
Scan *plan_sort_group(MemCtx *ctx, Query *q, Scan *input, List *keys, double groups, uint16_t &step,
                      uint8_t side);
Scan *plan_hash_grping(MemCtx *ctx, Query *q, Scan *input, double groups, uint16_t &step, uint8_t side);
// Some aggregate is DISTINCT or needs its values sorted: SortGroup groups.
bool aggr_have_sort(const Query *q);
// The grouping clause is plain group items (kept only for its grouping
// functions): one set of every group expression.
bool plan_grouping_one_set(const Query *q);
// Grouping functions over one such set read 0 on every row.
void plan_grouping_zero(MemCtx *ctx, Query *q);
// SortGroup's keys (SortClause list). Without DISTINCT and with an ORDER BY
// over group expressions only, the ORDER BY items with the missing group
// expressions appended to the ORDER BY list (ascending); else the group
// expressions ascending.
List *plan_sort_group_keys(Query *q);
// ORDER BY (with DISTINCT, the duplicates too) as one OrderBy over child;
// clears the ORDER BY list, and LIMIT when it becomes the sort's top-N.
OrderBy *plan_sort(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input);
// Tag 311: the SetOper of a set-operation path (plan_setop.cpp).
Scan *plan_setop(MemCtx *ctx, Query *q, SetOpPath *path, uint16_t &step, uint8_t input);
// Tag 313: a WithRef reading a WITH item planned by plan_with_item
// (plan_with.cpp); plan_with_seam_defaults sets the planner's seam entry.
Scan *plan_with_scan(MemCtx *ctx, Query *q, WithRefPath *path, uint16_t &step,
                     uint8_t input);
WithQry *plan_with_item(MemCtx *ctx, Query *q, RSubQry *item);
struct PlanDoor;
void plan_with_seam_defaults(PlanDoor &d);
// The DISTINCT stage without ORDER BY: a Distinct over the block's targets
// sized by the child's row estimate within 200 .. 1,048,576
// (plan_distinct.cpp).
Scan *plan_distinct(MemCtx *ctx, Query *q, Scan *child, uint16_t &step, uint8_t input);
uint32_t plan_distinct_capacity(double est_rows);

// The conjuncts of `filter` the scan of `rel` cannot hand to its storage
// side (other relations' columns, large values, stored calls, ROWNUM,
// hierarchical pseudo columns, correlated or keyed sub-links); `filter`
// keeps the rest. Either may end null.
Expr *split_filter(Query *q, RTable *rel, Expr *&filter);
// Walk callbacks: traver_check_expr (q, rel) and traver_expr (rel, List**).
int8_t expr_can_remote_exec(Expr *e, void *q, void *rel);
int pick_fields(Expr *e, void *rel, void *cols);
// The AND of the non-null operands; null when both are null.
Expr *plan_and_expr(Expr *a, Expr *b);

// Joins (plan_join.cpp): tags 302, 304 and 308. An inner join's filter
// is folded into its join condition.
Scan *plan_nest_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input);
Scan *plan_hash_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input);
Scan *plan_sub_join(MemCtx *ctx, Query *q, Path *path, uint16_t &step, uint8_t input);
// A column reference of join relation j replaced by the expression that
// makes that column of the join; anything else returned unchanged.
Expr *redir_subjoin_expr(Expr *e, RSubJoin *j, Query *q);
// Re-binding by position in the operator's output list `op_cols`: each
// of `exprs` found there reads that column of s.
void plan_rebind_at(MemCtx *ctx, Scan *s, List *op_cols, List *exprs);

// Conventions 3 and 4 above.
void plan_rebind(MemCtx *ctx, Scan *s, List *exprs);
void plan_set_estimates(Scan *s, const Path *p);
// The outermost block's statement changes rows: its scans copy each row
// out instead of handing it over inside the locked block.
bool plan_in_dml(const Query *q);
// A for-update scan of q's block waits for other row locks as the
// statement's NOWAIT (0) or WAIT n (n ms) says; no clause and a bare WAIT
// wait without limit.
void plan_row_lock_wait(Scan *s, const Query *q);
// The scan's read mode, given to its row-reading unit too.
void plan_plain_read(Scan *s, uint8_t v);

// Sets the planner seam's entry this part answers (plan_query) in `d`.
void plan_build_seam_defaults(PlanDoor &d);
