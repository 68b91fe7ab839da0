// The analysed statement: one `Query` per query block, `Relation` nodes for
// its FROM items (RTable, RSubJoin, RSubQry, RSetOp, RWithRef) and typed
// `Expr` trees (tags 215..257), with the small nodes that live inside a
// Query (sort, grouping and SET items, multi-insert branches, AggrItem).
//
// Every node is allocated zero-filled by newNode in the current memory
// context and dies with it; nothing is freed node by node. Trees share
// nodes on purpose: one column reference (ExprAttr) per column and query
// block, and operators, casts, calls, BETWEEN, connectives, CASE, NVL, IN
// lists, GREATEST and LEAST are looked up in the block's shared-expression
// list before a new one is made. Analysis and planning compare expressions
// by pointer, so a rewrite that copies a shared node must re-point every
// user of it.
//
// Field comments name what fills a field when it is not the analyser
// that makes the node (the planner's words stay zero until it runs).
//
// Concurrency: none; a tree belongs to the thread that analyses it.
// See also: analysed_nodes.cpp (copy, equal, dump), print_analysed.cpp
// (SQL text of expressions), sql/analyze/ (the analysers).
#pragma once

#include <cstdint>
#include <string>

#include "sql/nodes/nodes.h"
#include "base/xstring.h"
#include "types/zm_var.h"

struct TType;
struct Operator;
struct Method;
struct Aggre;
struct CataTable;
struct Relation;
struct Query;

inline constexpr NodeTag T_RWithRef = (NodeTag)206;
inline constexpr NodeTag T_RelCol = (NodeTag)208;
inline constexpr NodeTag T_SetItem = (NodeTag)209;
inline constexpr NodeTag T_AggrItem = (NodeTag)210;
inline constexpr NodeTag T_SortClause = (NodeTag)211;
inline constexpr NodeTag T_GroupItem = (NodeTag)212;
inline constexpr NodeTag T_Expr = (NodeTag)215;
inline constexpr NodeTag T_ExprCast = (NodeTag)216;
inline constexpr NodeTag T_ExprRownum = (NodeTag)217;
inline constexpr NodeTag T_ExprLevelPseudo = (NodeTag)218;
inline constexpr NodeTag T_ExprSubLinkCol = (NodeTag)219;
inline constexpr NodeTag T_ExprAttr = (NodeTag)220;
inline constexpr NodeTag T_ExprIndexCol = (NodeTag)221;
inline constexpr NodeTag T_ExprCountStar = (NodeTag)223;
inline constexpr NodeTag T_ExprConstructor = (NodeTag)225;
inline constexpr NodeTag T_ExprCall = (NodeTag)226;
inline constexpr NodeTag T_ExprMax2 = (NodeTag)232;
inline constexpr NodeTag T_ExprMin2 = (NodeTag)233;
inline constexpr NodeTag T_ExprAggrRef = (NodeTag)236;
inline constexpr NodeTag T_ExprCase = (NodeTag)238;
inline constexpr NodeTag T_MultiInsBranch = (NodeTag)240;
inline constexpr NodeTag T_InsWhenBranch = (NodeTag)241;
inline constexpr NodeTag T_ExprNvl = (NodeTag)242;
inline constexpr NodeTag T_ExprIsNull = (NodeTag)243;
inline constexpr NodeTag T_ExprIsNotNull = (NodeTag)244;
inline constexpr NodeTag T_ExprPrior = (NodeTag)245;
inline constexpr NodeTag T_ExprMemberObj = (NodeTag)246;
inline constexpr NodeTag T_ExprMemberRow = (NodeTag)247;
inline constexpr NodeTag T_ExprMemberCur = (NodeTag)248;
inline constexpr NodeTag T_ExprElemNTab = (NodeTag)249;
inline constexpr NodeTag T_ExprElemITab = (NodeTag)250;
inline constexpr NodeTag T_ExprElemVarray = (NodeTag)251;
inline constexpr NodeTag T_ExprElemCVarray = (NodeTag)252;
inline constexpr NodeTag T_ExprGrouping = (NodeTag)255;
inline constexpr NodeTag T_ExprGroupingId = (NodeTag)256;
inline constexpr NodeTag T_ExprWindow = (NodeTag)257;
inline constexpr NodeTag T_ExprWhen = T_WhenNode;  // 239

inline bool is_expr_tag(int32_t t) { return t >= 215 && t <= 257 && t != 240 && t != 241; }
inline bool is_relation_tag(int32_t t) { return t >= 202 && t <= 206; }

// ---- Expr ------------------------------------------------------------------

// Bit of Expr::flags: a target the system appended (the hidden ROWID).
inline constexpr int32_t EXPR_SYS_TARGET = 0x200;

struct Expr {
  NodeTag tag;
  char *name;      // display name: alias, column or built name; may be null
  TType *type;
  void *eval;      // compiled form cached by the planner
  int32_t prec;    // precision word; -1 none
  int32_t flags;
};

struct ExprCast : Expr { Expr *arg; };
struct ExprRownum : Expr { Query *qry; };
// Sub-kinds of ExprLevelPseudo.
enum { LP_LEVEL = 1, LP_ISCYCLE, LP_ISLEAF, LP_SIBLINGS, LP_ROOT, LP_PATH };
struct ExprLevelPseudo : Expr {
  int32_t sub_kind;
  Expr *arg1;
  Expr *arg2;
};
struct ExprSubLinkCol : Expr {
  Query *level;
  Expr *sublink;
  int32_t pos;
};
// Column kinds of ExprAttr.
enum { ATTR_PLAIN = 0, ATTR_NEW = 2, ATTR_OLD = 3 };
struct ExprAttr : Expr {
  Query *level;        // the block that owns the reference
  Relation *rel;       // null for NEW/OLD rows
  int32_t kind;
  int32_t col_no;      // negative: pseudo column (-1 ROWID .. -5 ISDEL)
  int32_t schema_id;
  char *rel_name;
  char *col_name;
  double eq_sel;       // planner
  int32_t db_cs;
  int32_t sess_cs;
  uint8_t for_update;
  uint8_t stat_flag;   // planner
  uint16_t sel_no;     // planner
};
struct ExprIndexCol : Expr {
  int16_t key_num;
  int16_t key_pos;
  int32_t db_cs;
  int32_t sess_cs;
};
struct ExprConst : Expr { ZMVar val; };
struct ExprCountStar : Expr {
  int32_t db_id;
  int32_t tab_id;
};
struct ExprParam : Expr {
  Node *holder;        // the procedural variable's Ident; null otherwise
  int32_t no;
};
struct ExprConstructor : Expr {
  int32_t argc;
  List *args;
  void *proc;
  int32_t one;
};
struct ExprCall : Expr {
  char *fname;
  int32_t argc;
  List *args;
  void *func;          // Method or stored routine
  int32_t call_flags;  // 1 stored routine, 0 built-in
};
struct ExprOp : Expr {
  const char *op;      // the caller's text, not a copy
  Expr *left;          // null for a prefix operator
  Expr *right;
  Expr *third;
  Operator *oper;
};
struct ExprBetween : Expr {
  int32_t mode;
  Expr *low;
  Expr *x;
  Expr *high;
  Method *func;
};
struct ExprBool : Expr {   // ExprAnd, ExprOr
  Expr *left;
  Expr *right;
};
using ExprAnd = ExprBool;
using ExprOr = ExprBool;
struct ExprNot : Expr { Expr *arg; };
struct ExprMax2 : Expr {   // ExprMax2, ExprMin2
  void *cmp;
  Expr *left;
  Expr *right;
};
struct ExprArgs : Expr { List *args; };   // ExprLeast, ExprGreatest
struct AggrItem;
struct ExprAggrRef : Expr { AggrItem *item; };
struct ExprSubLink : Expr {
  uint64_t masks[2];   // planner
  int32_t link_kind;
  int32_t cmp;
  Query *sub;
  List *lefts;
  List *corr_vals;     // planner: correlation values
  List *outer_refs;    // planner
  Expr *link_cond;     // planner
  int32_t *pos_map;    // planner
  int32_t pos_num;
  int32_t selector;
  uint8_t count_flag;
  ExprSubLink *origin; // a copy made only to carry another name: compiled as this
};
struct ExprCase : Expr {
  List *whens;         // ExprWhen
  Expr *else_expr;
};
struct ExprWhen : Expr {
  Expr *cond;
  Expr *result;
};
struct ExprNvl : Expr {
  Expr *arg;
  Expr *repl;
  Expr *third;
};
struct ExprUnary : Expr { Expr *arg; };   // IsNull, IsNotNull, Prior
struct ExprMember : Expr {                // 246..248
  Expr *base;
  int32_t no;
  uint8_t flag;
};
struct ExprElem : Expr {                  // 249..252
  Expr *base;
  Expr *index;
  uint8_t flag;
};
struct ExprIn : Expr {
  uint8_t negated;
  Expr *x;
  List *values;
};
struct ExprVIn : Expr {
  uint8_t negated;
  List *xs;
  List *rows;          // list of lists of Expr
};
struct ExprGrouping : Expr {
  Expr *arg;
  int32_t mask;
  void *set_eval;      // planner: the grouping operator's set column (Eval)
};
struct ExprGroupingId : Expr {
  List *args;
  int32_t mask;
  void *set_eval;      // planner
};
struct ExprWindow : Expr {
  int32_t win_kind;
  int32_t frame_start;
  int32_t frame_end;
  uint8_t running;
  int32_t buckets;
  Expr *arg;
  int32_t offset;
  int32_t aggr_word;
  uint8_t distinct;
  int32_t frame_opts;
  Expr *def_value;
  Expr *start_bound;
  Expr *end_bound;
  List *partition_by;
  List *order_by;      // SortClause
};

// ---- Nodes kept inside a Query ---------------------------------------------

struct SortClause {        // 211
  NodeTag tag;
  Expr *expr;
  int32_t dir;             // 1 ascending, -1 descending
  uint8_t nulls_first;
};
struct GroupItem {         // 212
  NodeTag tag;
  int32_t idx;
};
struct SetItem {           // 209
  NodeTag tag;
  Expr *target;
  Expr *value;             // null: DEFAULT
  int32_t pos;
};
struct MultiInsBranch {    // 240
  NodeTag tag;
  List *whens;
  List *elses;
};
struct InsWhenBranch {     // 241
  NodeTag tag;
  Expr *cond;
  List *queries;
};
struct AggrItem {          // 210
  NodeTag tag;
  Expr *arg;
  uint8_t star;
  uint8_t distinct;
  int32_t out_pos;         // planner
  Aggre *aggr;
  Query *level;
  void *scan;              // planner
  Expr *ref;
};

// ---- Relations -------------------------------------------------------------

struct RelCol {            // 208
  NodeTag tag;
  TType *type;
  int32_t prec;
  char *name;
  char *disp_name;         // column alias; null: the name serves
  Expr *expr;
  Expr *orig;              // the expression underneath (sub-query column)
  uint8_t deleted;
  uint8_t merged;          // the one column of a USING/NATURAL pair
};

// Join types (RSubJoin kind word).
enum { JOIN_INNER = 0, JOIN_LEFT = 1, JOIN_FULL = 2, JOIN_RIGHT = 3, JOIN_UNION = 4 };

struct Relation {
  NodeTag tag;
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_id;
  char *alias;
  char *name;
  uint64_t masks[2];       // planner
  int32_t col_num;
  RelCol **cols;
  Expr *join_cond;
  Expr *filter;
  Node *pending_filter;    // parse node, analysed by parse_from_clause
  void *clip;              // PartiClip of a table reference
  uint8_t is_target;
  uint8_t col_refed;
  uint8_t is_view;
  uint8_t with_refs;
  int32_t kind;            // join type, or set-operation kind
  void *scan;              // planner
  List *out_cols;          // planner
};
struct RTable : Relation { CataTable *table; };
struct RSubJoin : Relation {
  uint8_t rownum;
  uint8_t is_merge;
  Relation *left;
  Relation *right;
};
struct RSubQry : Relation {
  void *view;              // the view's CataTable (handle: its ViewStmt)
  Query *query;
  void *with_qry;          // planner
  List *view_checks;       // planner: compiled check conditions by table
};
struct RSetOp : Relation {
  uint8_t all;
  Relation *left;
  Relation *right;
};
struct RWithRef : Relation { Relation *with_item; };

// ---- Query -----------------------------------------------------------------

// Statement kinds.
enum { QK_SELECT = 1, QK_UPDATE = 2, QK_INSERT = 3, QK_DELETE = 4, QK_MERGE = 7, QK_MULTI_INSERT = 8 };
// Analysis phases.
enum { PH_DONE = 0, PH_FROM = 1, PH_TARGETS = 2, PH_WHERE = 3, PH_CONNECT = 4, PH_ORDER = 5 };

// Bit of Query::into_opt (and of the plan's option byte): CREATE TABLE IF
// NOT EXISTS ... AS SELECT, so an existing table is left alone.
constexpr uint8_t INTO_IF_NOT_EXISTS = 0x80;

struct Query {
  NodeTag tag;
  int32_t kind;
  Query *outer;
  Query *level;
  Relation *setop;
  void *path;              // planner
  void *scan;              // planner
  Relation *dml_target;
  List *hints;
  List *update_targets;
  List *insert_cols;
  List *insert_rows;
  List *set_items;
  List *targets;
  List *aggrs;
  List *group_exprs;
  List *grouping;
  List *order_by;
  List *caller_params;
  List *pl_vars;
  List *params;
  List *attrs;             // column references of this block
  List *shared;            // shared composite expressions
  List *seq_calls;
  List *grouping_funcs;
  List *from;
  List *where_conjs;       // planner
  List *with_list;
  List *outer_refs;        // enclosing blocks referred to
  List *sublinks;
  List *link_sublinks;     // planner
  List *scan_exprs;        // planner
  List *windows;
  List *returning;
  List *into;
  char *into_table;
  uint8_t into_opt;        // table kind, | INTO_IF_NOT_EXISTS
  uint8_t skip_target_auth;
  uint8_t rownum_used;
  uint8_t link_tabs;
  int8_t mode;
  uint8_t read_only;
  uint8_t distinct;
  uint8_t bulk;
  uint8_t top_n;
  uint8_t nocycle;
  uint8_t order_opt;
  uint8_t no_plan_reuse;
  int32_t param_num;
  int32_t limit;
  int32_t offset;
  List *multi_branches;
  uint8_t branch_choice;
  Expr *where;
  Expr *merge_upd_cond;
  Expr *merge_del_cond;
  Expr *merge_ins_cond;
  Expr *having;
  Expr *connect_by;
  Expr *start_with;
  Expr *keep;
  void *current_of;
  Query *insert_src;
  int32_t lock_wait;
  int32_t snapshot_val;
  int32_t parallel;
  int32_t stmt_opts;
  int32_t phase;
  uint8_t snapshot_sync;
  uint8_t in_returning;
  void *snapshot_words[3];
  Expr *multi_set_sublink;
  uint8_t serial_only;
  int32_t merge_flags;
  int32_t depth;
  void *with_func;
  // Audit actions of a statement compiled inside a stored program or a
  // trigger (AuditAct), kept on the outermost query so that its plan
  // registers them at every run instead of once at compile time.
  List *audit_acts;
};

struct AuditAct {
  int32_t action;          // 16 insert, 17 update / NEXTVAL, 18 delete, 19 select
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_id;
  const char *name;
  int32_t obj_kind;        // 5 table, 8 sequence, 9 view
  int32_t stmt_kind;
  int32_t setting;
};

// ---- Node services for the analysed kinds (analysed_nodes.cpp) -------------

// Deep copy of an expression tree into ctx with the sharing rules of
// Copy_Expr: operands copied, every other field (relations, queries,
// operator records, third operands of operators) shared with the source.
Expr *expr_copy(MemCtx *ctx, const Expr *e);
// Structural equality of two analysed expressions: same kind, type and
// precision, equal operands; constants by bytes, column references by
// relation and column, parameters by number.
int expr_equal(const Expr *a, const Expr *b);
// One line per node, children indented; a node met a second time is
// printed as "=> #id" so shared nodes show as shared.
std::string query_dump(const void *node);
// The SQL text of an analysed expression (used in messages).
void expr2str(const Expr *e, XString &out);
// The same where a sub-link prints through `put` (EXPLAIN VERBOSE writes a
// label for each sub-query there); without it a sub-link prints its name.
struct SubLinkText {
  void (*put)(const ExprSubLink *s, XString &out, void *arg);
  void *arg;
};
void expr2str(const Expr *e, XString &out, const SubLinkText *sub);
