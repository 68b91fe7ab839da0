// The optimizer's entries: the path of a query block or set-operation tree,
// the join-order search, single-relation and join paths, selectivity, and
// the WHERE-clause pre-treatment with its constraint merging.
//
// Everything runs on the thread planning the statement, over that
// statement's trees; nothing here takes a lock. Paths and rewritten
// expressions are made in the current memory context.
#pragma once

#include <cstdint>

#include "sql/opt/path.h"

struct Table;
struct TType;
struct ZMVar;

// Fixed costs.
inline constexpr int ISCAN_INI_COST = 200;
inline constexpr int IOTSC_INI_COST = 200;
inline constexpr int SSCAN_ONE_COST = 1;
inline constexpr int ISCAN_ONE_COST = 10;
inline constexpr int IOTSC_ONE_COST = 5;
inline constexpr int HASH_ONE_COST = 2;
inline constexpr int ROW_MEM_COST = 3;

// ---- block search (path_search.cpp, path_setop.cpp) ----
// Null when the block has no FROM list or the row-count fast path
// answered it.
Path *path_one_qry(Query *q);
// The path of q's set-operation tree.
Path *path_setop(RSetOp *r);
Path *path_scan(Query *q);
Path *path_scan2(Query *q);
// Numbers q's FROM relations and links; 1252 above the limit. Returns N.
int number_relations(Query *q);
List *pick_join_cond_exprs(Query *q, Path *l, Path *r);
List *pick_qry_export_expr_list(Query *q);
List *append_path_pair(List *level, PathPair pair);
Expr *replace_expr(Expr *e, Expr *old_e, Expr *new_e);
// Gives up a losing candidate: tag 0, then its memory.
void release_path(Path *p);

// ---- single relations (path_rel.cpp) ----
Path *path_one_rel(Query *q, Relation *r, List *exports);
Path *path_seqscan(Query *q, RTable *r);
Path *path_tidscan(Query *q, RTable *r);
Path *path_idx_scan(Query *q, RTable *r);
Path *make_btscan_path(Query *q, RTable *r, Index *ix, List *keys);
// The union of B-tree lookups over the OR branches of r's filter, each
// branch through its own best index; null when a branch has none.
Path *make_btree_union_path(Query *q, RTable *r);
// Under a label policy, the condition that the session's label dominates
// each row's label, ANDed into r's filter once (SELECT, UPDATE, DELETE).
void add_label_filter(Query *q, RTable *r);
// 1 the first hint demands the path, -1 forbids it, 0 neither.
int have_hint_idx_path(Query *q, Path *p);
void push_down_export_exprs(Relation *r, List *exports);
// `want` extended by the input columns under the columns of explicit join
// r that `exports` reads (join_rel_cols.cpp).
List *add_join_col_sources(Query *q, RSubJoin *r, List *exports, List *want);
// The columns of `want` that explicit join r can deliver.
List *join_rel_outputs(RSubJoin *r, List *want);

// ---- selectivity (select_rate.cpp) ----
double get_field_select_rate(Table *t, int col, bool &exact);
// Takes the relation, not its table: in a self-join only the columns of
// this occurrence of the table are its columns.
double compute_select_rate(const RTable *r, Expr *cond, BitMask &counted);
double compute_range_select_rate(TType *type, const ZMVar *min, const ZMVar *max, const ZMVar *low,
                                 const ZMVar *high);
double compute_group_rate(List *group_exprs);
// traver_check_expr callback: 0 at a node that cannot be computed while
// the statement is planned (a column, a sub-link, a call not marked
// computable in advance, a parameter without a value yet), else walks on.
int8_t expr_can_pre_compute(Expr *e, void *, void *);
// The rows a sequential scan pruned by these restraint lists
// (parti_restr.h) visits.
int64_t count_visit_parti_rown(Table *t, List *parti_restr, List *subparti_restr);
// The column's selectivity number, given from the thread's counter the
// first time.
uint16_t attr_sel_no(ExprAttr *a);

// ---- joins (path_join.cpp) ----
Path *path_join(Query *q, Path *l, Path *r, List *conjs, int32_t jtype, List *exports, bool filter_exports);
PathPair path_join2(Query *q, PathPair *l, PathPair *r, List *conjs, int32_t jtype, List *exports);
Path *make_hash_join_path(Query *q, Path *l, Path *r, List *lkeys, List *rkeys, List *exports, int32_t jtype);
Path *make_nest_join_path(Query *q, Path *l, Path *r, List *exports, int32_t jtype);
// Null when no index of the inner scan's table fits the conjuncts.
Path *make_idx_join_path(Query *q, Path *inner, Path *outer, List *conjs, List *inner_keys, List *outer_keys,
                         List *exports, int32_t jtype);
List *get_join_keys(Query *q, List *conjs, Path *l, Path *r, List *&lkeys, List *&rkeys);
List *pick_path_relations(Path *p);
// 13 when the first hint is USE_HASH naming both inputs' tables, else 0.
int have_hint_join_type(Query *q, Path *l, Path *r);

// ---- WHERE pre-treatment (where_pre.cpp) ----
void pretreat_where_clause(Query *q);
// Numbers the unnamed placeholders (?) of a statement's parse tree in the
// order they are written, from `count` on; `count` ends past the last.
void pretreat_qry_params(Node *&tree, int &count);
Expr *pretreat_cond_expr(Query *q, Expr *e);
Expr *simplify_where_clause(Query *q, Expr *w);
Expr *split_where_clause(Query *q, Expr *e);

// ---- push-down and join pre-treatment (push_down.cpp) ----
// One condition of q into relation rel: a table's filter, an explicit
// join (an outer join may become inner), a FROM sub-query's WHERE, the
// branches of a UNION. Returns the condition as stored, null when rel
// refused it (the caller keeps it).
Expr *push_down_relation_cons(Query *q, Relation *rel, Expr *cond);
Expr *push_down_join_expr(Query *q, RSubJoin *j, Expr *cond);
Expr *push_down_subqry_cons(Query *q, RSubQry *r, Expr *cond);
Expr *push_down_setop_cons(Query *q, RSetOp *o, Expr *cond);
// A constraint of q's WHERE into the one FROM relation it reads; false
// when it reads none, several, or a relation inside a join.
bool push_down_constraint(Query *q, Expr *cons);
// Before j's paths: its sides' simple sub-queries folded into their
// table, its conditions split onto the sides that may take them.
void pretreat_join(Query *q, RSubJoin *j);
Expr *split_pushdown_jnode_join_cond(Query *q, RSubJoin *j, Expr *e);
Expr *split_pushdown_jnode_scan_filter(Query *q, RSubJoin *j, Expr *e);
// Walker callback: 1 at NVL, IS NULL and IS NOT NULL.
int8_t expr_contain_null(Expr *e);
Expr *redir_subqry_base_expr(Expr *e, Expr *old_e, Expr *new_e);
// A reference to sub-query relation r becomes its target, re-homed to q.
Expr *redir_join_expr(Expr *e, RSubQry *r, Query *q);

// ---- constraints (constraint.cpp) ----
Expr *split_constraints(Expr *cond, List *&cons);
// Null with `always_false` set when the constraints contradict each other.
List *merge_constraints(List *cons, bool &always_false);
Expr *make_between(int32_t kind, Expr *x, Expr *low, Expr *high);
Expr *make_and_expr(Expr *l, Expr *r);
Expr *pick_equal_family(Expr *cond, List *&families);
Expr *or_to_and(Expr *cond);
List *or_to_list(Expr *cond);
Expr *get_basic_attr(Expr *e);
// Walker callback (traver_check_expr): the relations of the column
// references of block `q` (third argument), once each, into the List* at
// `rels`.
int8_t get_depended_relations(Expr *e, void *rels, void *q);
// The constraints that `link`'s equalities and inequalities carry from
// the constrained expressions to others; members of another type skipped.
List *transfer_constraints(Expr *link, List *cons);
// What the constraints imply inside the sub-queries of q's IN links,
// ANDed into their WHERE.
void transfer_constraints_sublk(Query *q, List *cons);
// The closure of `start` over link's comparisons: dir 0 equal, 1 greater
// or equal, -1 less or equal; the start first.
List *get_transfer_list(Expr *link, int dir, Expr *start);
void append_transfer_list(List *&list, Expr *e);
// One comparison `op` per closure member after the first with constant k
// (on the left when k_left); a member without such an operator skipped.
void transfer_constraint(List *&out, List *closure, const char *op, Expr *k, bool k_left);
// The relations of q whose columns e uses, in order of appearance.
List *expr_relations(Query *q, Expr *e);
// A CONNECT BY block: the WHERE conjuncts over one relation or none (not
// ROWNUM) move to the KEEP condition, applied after the hierarchy is built
// (hier_where.cpp).
void hier_hold_where(Query *q);

// ---- doors (opt_door.cpp) ----
// What the optimizer reads of the session (net/), and one seam.
// Filled by: net/net_init.cpp `fill_sql_doors` (optimizer_mode,
// filter_policy). count_is_snapshot is a seam: its default asks the table
// layer (catalog/table/tab_row_num.h); the optimizer's tests replace it,
// nothing else does.
struct OptDoor {
  // The session's optimizer mode: 0 ALL_ROWS, 1 FIRST_ROWS, n FIRST_ROWS(n).
  // "None" answers 0.
  int32_t (*optimizer_mode)();
  // Whether the table's stored row count is the one the statement's
  // snapshot would count (false for a table the catalog did not open): a
  // lone COUNT(*) then reads the stored count instead of counting rows.
  bool (*count_is_snapshot)(RTable *r);
  // The session's filter policy (SET FILTER_POLICY): 0 and 1 skip rows
  // the session's label does not dominate, any other value refuses them
  // (348). "None" answers 0.
  uint32_t (*filter_policy)();
};
extern OptDoor g_opt_door;
// The door as it starts (the start-up check of the doors).
OptDoor opt_door_defaults();

// Pull-up (mode 1: FROM sub-queries; 2: also inner joins) and sub-link
// rewrites; a block that needs a rewrite not built yet raises 245.
void pullup_subqry(Query *q, int mode);
void pullup_sublinks(Query *q);
// A sub-link left in q's expressions once q's path `outer` is chosen:
// rewritten for a keyed lookup when correlated with q alone through
// equalities, else given the outer references its sub-query reads.
void pretreat_sublink(Query *q, ExprSubLink *link, Path *outer);
// The column references of q and the blocks around it that sq reads,
// each once; the three-argument form appends to `list`.
List *pick_above_expr_list(Query *sq, Query *q);
void pick_above_expr_list(Query *sq, Query *q, List **list);
// Whether sq's one table is cheaper probed through an index once per row of
// `outer` (with sq's WHERE) than read once with `filter` and hashed.
bool can_use_idx_path(Query *sq, List *keys, Expr *filter, Path *outer);
// Merges sub-query s, which stood in q as relation r, into q.
void merge_qry(Query *q, Relation *r, Query *s);
// Blocks at and below target that named `from` as an enclosing block name
// `to` (the block `from` was merged into).
void redir_pqry(Query *to, Query *from, Query *target);

// Sets the planner seam's entries of the rewrites and the path search
// (plan_door.h) in `d`.
struct PlanDoor;
void opt_seam_defaults(PlanDoor &d);
