// Query analysis: parse trees of a statement into analysed Query / Relation
// / Expr trees (sql/nodes/query_nodes.h) with resolved names and types.
//
//   parse_request / parse_str     text -> statement list (an_entry.cpp)
//   parse_and_plan                text -> plan, in a private context
//   parse_from_clause             FROM items -> relations (an_from.cpp)
//   parse_expr                    expression node -> Expr (an_expr.cpp)
//     parse_oper                  operators, (+) joins (an_oper.cpp, an_ojoin.cpp)
//     parse_ident / parse_attr    names (an_names.cpp)
//     parse_const / cast_expr     literals, casts (an_const.cpp)
//   Copy_Expr, traver_*           toolkit (expr_tools.cpp)
//
// Errors are raised at level 3 with the thread's statement position set to
// the innermost node being analysed. A name that fails to resolve is first
// recorded as the thread's pending error (set_error) so that the caller can
// try its next meaning; the last caller raises it.
//
// Concurrency: analysis runs on the thread of its statement; trees are
// private to it. The doors (cata_door.h, an_door.h) are read-only after
// start-up.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"
#include "types/ttype.h"

struct DBC;
struct Sequence;
struct CataSeq;

// ---- entry points (an_entry.cpp) ----
List *parse_request(DBC *sess, const char *text);
List *parse_str(const char *text, bool parser_mode, int dialect);
void *parse_and_plan(MemCtx *ctx, char *text, bool force);

// ---- type names and naming (an_naming.cpp) ----
DType parse_typenam(int32_t db, Typenam *t, void *domain_out);
// Quotes name for SQL text into out, which holds `cap` bytes; a dotted name
// becomes one quoted part per piece. Returns out; raises 963 when the text
// would not fit.
char *std_name(const char *name, char *out, size_t cap);
const char *get_expr_name(Expr *e);
Expr *get_orig_expr(Expr *e);
const char *get_detail_expr_name(Expr *e);
char *ident2names(Ident *id);
Ident *names2ident(const char *text);
Expr *make_seq_expr(Query *q, CataSeq *seq, const char *text);

// ---- toolkit (expr_tools.cpp) ----
using ExprCheckFn = int8_t (*)(Expr *e, void *p, void *q);
using ExprVisitFn = int (*)(Expr *e, void *p, void *q);
using ExprModifyFn = Expr *(*)(Expr *e, void *p, void *q);
Expr *Copy_Expr(Expr *e);
Expr *dup_expr(MemCtx *ctx, Expr *e);
int8_t traver_check_expr(Expr *e, ExprCheckFn f, void *p, void *q);
void traver_expr(Expr *e, ExprVisitFn f, void *p, void *q);
Expr *traver_modify_expr(Expr *e, ExprModifyFn f, void *p, void *q);
int qry_expr_relevancy(Query *q, Expr *e);
int pick_belong_qry(Expr *e, void *levels, void *);
void chg_ident_name(Node *tree, const char *old_name, const char *new_name);
void chg_ora_join_attr(Node *cond);

// ---- constants and casts (an_const.cpp) ----
Expr *parse_const(Query *q, Node *n);
Expr *parse_neg_const(Query *q, Node *n);
struct Decimal;
void pack_num_var(ZMVar *v, const Decimal *d);
void hex2bin(const char *hex, char *out);
Expr *cast_expr(Query *q, Expr *e, TType *t, int32_t prec);
Expr *cast_expr(Expr *e, TType *t, int32_t prec);
Expr *make_expr_cast(Expr *e, TType *t, int32_t prec);
Expr *parse_typecast(Query *q, Node *n);
Expr *make_const_bool(bool v);

// ---- operators (an_oper.cpp, an_ojoin.cpp) ----
Expr *parse_oper(Query *q, Node *n);
Expr *make_expr_op(const char *op, Expr *l, Expr *r, Expr *third);
Expr *find_make_expr_op(Query *q, const char *op, Expr *l, Expr *r, Expr *third);
Expr *find_parsed_op(List *shared, const char *op, Expr *l, Expr *r, Expr *third);
void unify_operand_dtype(Query *q, Expr *&l, Expr *&r);
Expr *compute_const_op(const char *op, Expr *l, Expr *r, Expr *escape = nullptr);

// ---- dispatcher (an_expr.cpp) ----
inline constexpr int MAX_EXPR_DEPTH = 2048;
Expr *parse_expr(Query *q, Node *n);
Expr *parse_expr_between(Query *q, Node *n);
Expr *parse_bool_expr(Query *q, Node *n);
Expr *parse_case_when(Query *q, Node *n);
Expr *parse_nvl(Query *q, Node *n);
Expr *push_not(Query *q, Expr *e);
Expr *compute_const_bool(NodeTag tag, Expr *l, Expr *r);

// ---- FROM (an_from.cpp) ----
void parse_from_clause(Query *q, List *items, int kind);
Relation *parse_relation(Query *q, Node *item, int kind);
// The relation's pending filter (its policies' predicate) analysed in q
// as its filter.
void take_pending_filter(Query *q, Relation *r);
Expr *parse_join_using_clause(Query *q, List *left, List *right);
Relation *find_parsed_relation(Query *q, RelationRef *t, int mode);
Relation *get_member_relation(Relation *r, int32_t schema, const char *name, int mode);
// The predicate a policy function returns (schema and package may be null).
Node *parse_func_val(MemCtx *ctx, const char *schema, const char *pack, const char *func);

// ---- names (an_names.cpp) ----
Expr *parse_ident(Query *q, Node *ident);
Expr *parse_attr(Query *q, int32_t db, int32_t schema, const char *qual, const char *col);
Expr *pqry_parse_attr(Query *q, int32_t db, int32_t schema, const char *qual, const char *col);
// Where a name goes on when q does not resolve it: q's outer query, or for
// a join scope the query outside its block (an ON condition sees the
// join's members and outer blocks, not the FROM items beside the join).
Query *outer_for_names(Query *q);
Expr *parse_pqry_ident(Query *q, Ident *id);
Expr *find_parsed_attr(List *exprs, int32_t schema, const char *qual, const char *col);
int pick_above_qry(Expr *e, void *qry, void *);
[[noreturn]] void raise_name_err(const char *qual, const char *col);
Expr *make_expr_attr(const char *name, Relation *rel, int32_t idx);
Expr *make_expr_attr(Query *q, CataTable *t, int32_t idx, int kind);
Expr *parse_ltree_psedu(Query *q, Ident *id);
Expr *find_parsed_pseudo(Query *q, int sub_kind, Expr *e1, Expr *e2);
Expr *parse_serial_val(Query *q, Expr *col, Ident *part);

// A new query block with the fields every analyser sets.
Query *make_query(int kind, Query *outer, int8_t mode);

// ---- SELECT (an_select.cpp) ----
Query *parse_select(Query *outer, Node *stmt, int8_t mode, List *params);
List *parse_targets(Query *q, List *items);
void parse_order(Query *q, List *items);
List *parse_group(Query *q, List *items);
void parse_with_list(Query *q, List *items);
void parse_for_update(Query *q, List *items);
void check_target_list(Query *q);
int8_t expr_contain_aggr(Expr *e, void *qry, void *);
int8_t expr_belong_qry(Expr *e, void *qry, void *);
int8_t expr_not_in_group(Expr *e, void *qry, void *);

// ---- aggregates and windows (an_aggr.cpp) ----
struct Aggre;
Expr *parse_aggr(Query *q, Aggre *ag, Expr *arg, bool star, bool distinct);
AggrItem *make_aggr_item(Query *q, Aggre *ag, Expr *arg, bool star, bool distinct);
Expr *make_aggr_ref(AggrItem *item);
Expr *parse_window_func(Query *q, Node *window_call);

// ---- built-in calls (an_call.cpp) ----
Expr *parse_sys_func(Query *q, Ident *id);

// ---- stored routines, packages, object types (an_routine.cpp) ----
struct ProgProc;
struct FParam;
// Actual arguments as RParam nodes carrying their analysed expressions.
List *parse_rparams(Query *q, List *args);
// The arguments bound to the routine's formals, in formal order, cast.
List *parse_proc_params(Query *q, ProgProc *p, List *args);
Expr *make_proc_call_expr(Query *q, ProgProc *p, List *args);
Expr *make_object_constructor(Query *q, TType *type, ProgProc *ctor, List *args);
Expr *parse_proc_call(Query *q, int32_t db, int32_t schema, Ident *id);
Expr *parse_pack_call(Query *q, int32_t db, int32_t schema, Ident *id);
Expr *parse_udt_call(Query *q, int32_t db, int32_t schema, Ident *id);
// The three above in the resolver's order (the analysis door's parse_call).
Expr *parse_routine_call(Query *q, Ident *id, int32_t schema);
// "NAME(arg, ...)" for messages: a named argument's name, else its type's
// name, "?" when it has none.
char *func_full_name(const char *name, List *args);
// A formal-parameter record in ctx, or null (the error left recorded).
FParam *parse_fparam(MemCtx *ctx, FuncArg *def);

// ---- member access (an_member.cpp) ----
// The chain of parts after a value of a composite type (object attributes
// and functions, record fields, collection elements); null when a part is
// not a member of the type reached.
Expr *parse_member_typed(Query *q, Expr *base, Ident *part, TType *type, uint8_t flag);
// The analysis door's form: the base's own type, flag 0.
Expr *parse_member(Query *q, Expr *base, Ident *part);

// ---- IN lists, GREATEST, LEAST (an_in.cpp) ----
Expr *parse_expr_in(Query *q, Node *n);
Expr *parse_expr_vin(Query *q, Node *n);
Expr *parse_greatest(Query *q, Node *n);
Expr *parse_least(Query *q, Node *n);

// ---- statement parameters (an_param.cpp) ----
Expr *parse_qry_param(Query *q, Node *n);
void add_query_param(Query *q, ExprParam *p);
ExprParam *find_query_param_by_name(Query *q, const char *name);
Expr *param2const(Query *q, Expr *param);
// A name among the declared parameters of a cursor (the outermost query's
// caller parameters, FParam in declaration order): a parameter read by
// its name from the values OPEN installs; null when none has the name.
Expr *parse_cursor_param(Query *q, Ident *id);

// ---- DML statements (an_dml.cpp) ----
Query *parse_insert(Node *stmt, int8_t mode, List *params);
Query *parse_insert_multi_tab(Node *stmt, int8_t mode, List *params);
Query *parse_update(Node *stmt, int8_t mode, List *params);
Query *parse_delete(Node *stmt, int8_t mode, List *params);
Query *parse_mergeinto(Node *stmt, int8_t mode, List *params);
List *parse_insert_values(Query *q, List *items);
void parse_update_targets(Query *q, List *items, List *targets, List *all);
Expr *make_expr_attr_msublk(Query *q, Expr *sublink, int i);
void parse_returning(Query *q, List *items, List *into, bool bulk);

// ---- set operations (an_setop.cpp) ----
Query *parse_setop(Query *outer, Node *stmt, int8_t mode, List *params);
Relation *parse_setop_tree(Query *q, SelectStmt *s);
void truncate_target(Relation *r, int n);
void cast_src_expr(Relation *r, int i, DType &type);
void rearrange_target(Relation *r, int *order, int n);

// ---- sub-query links (an_sublink.cpp) ----
Expr *parse_sublink(Query *q, Node *link);

// Fills the full-text scan's pattern parser (exec/scan/ft_idx_scan.h
// set_ft_patt_parser). Called by: server/ftidx_doors.cpp `fill_ftidx_doors`.
void init_ft_patt();
