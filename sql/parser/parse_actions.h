// Internal to the parser: the node-making functions and action helpers
// that the grammar's actions call (gram.y), so that the actions stay one-
// liners and the rules read as the grammar.
//
//   parse_make.cpp   driver hooks (base_yyerror, stack memory), positions,
//                    the row and option makers shared by every file
//   parse_query.cpp  queries, data changes, cursors, transactions
//   parse_table.cpp  tables, constraints, storage, partitions
//   parse_expr.cpp   expressions, calls, CASE, windows, target lists
//   parse_type.cpp   type names, precision words, names, literals
//
// Every node is made in the current memory context. Helpers that record an
// error take the rule's location when the error carries it; they never
// throw (add_parse_error) and always return their value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sql/nodes/nodes.h"
#include "sql/parser/lexer.h"

// ---- driver hooks and common helpers (parse_make.cpp) ----

// Records a syntax error (1009) at the end of the last accepted token.
void base_yyerror(LexInfo *lex, const char *msg);
// The parser's stack and message memory: the current context, null on
// failure (bison then reports "memory exhausted").
void *parse_stack_alloc(size_t size);
void parse_stack_free(void *p);
// Called once at the start of every parse.
void parse_begin();

// Copies a rule's location into a node's header (null nodes ignored).
void set_pos(void *node, const PSQL_YYLTYPE &loc);
// Sets the thread's error position to a rule's location.
void set_err_pos(const PSQL_YYLTYPE &loc);

char *pstrdup(const char *s);
char *concat_text(const char *a, const char *b);
// Concatenates a list of texts into one.
char *concat_texts(const List *parts);
// A hexadecimal terminator text decoded into bytes, two digits a byte.
char *decode_hex_terminator(char *hex);

A_Expr *makeA_Expr(int kind, const char *op, Node *lexpr, Node *rexpr);
Node *makeRowIsNull(List *exprs);
Node *makeRowNotNull(List *exprs);
Node *makeRowExpr(const char *op, List *left, List *right);
void insertSelectOptions(SelectStmt *stmt, List *sort, List *for_update, Node *offset,
                         Node *count, bool comma_form);
SelectStmt *makeSelectStmt4JoinNode(Node *join);
bool exprIsGeoOp(const Node *node);

// ---- queries and data changes (parse_query.cpp) ----

// The CONNECT BY clause while it is parsed; copied into the SelectStmt.
struct ConnectBy {
  bool nocycle;
  Node *connect_by;
  Node *start_with;
  Node *keep;
  bool start_first;
};

// One WHEN branch of MERGE while it is parsed.
struct MergeBranch {
  Node *insert;      // NOT MATCHED: the insert_merge InsertStmt
  List *targets;     // MATCHED: the SET list
  Node *where;       // the branch's WHERE
  Node *delete_where;
};

// Sets the header's parallel word, the statement's wait field and its
// dml_flags (ORed with the REPLACE / IGNORE bits already there).
Node *set_dml_opts(Node *stmt, int parallel, int wait, int dml_flags);
Node *make_transaction(int kind, char *savepoint);
Node *make_delete(Node *relation, List *from, Node *where, char *cursor, List *returning,
                  int bulk, List *into);
Node *make_update(List *relations, List *targets, List *from, Node *where, char *cursor,
                  Node *sub_select, List *returning, int bulk, List *into);
void *make_merge_branch(Node *insert, List *targets, Node *where, Node *delete_where);
Node *make_merge(Node *target, Node *source, Node *on, MergeBranch *matched,
                 MergeBranch *not_matched);
Node *make_alias(char *name, List *cols);
void *make_connect_by(int nocycle, Node *connect_by, Node *start_with, Node *keep,
                      int start_first);
void set_connect_by(SelectStmt *stmt, ConnectBy *cb);
Node *make_set_op(int op, Node *larg, Node *rarg, int all, List *corresponding);
Node *make_limit(Node *count, Node *offset, int comma_form);
Node *make_grouping_set(int kind, List *items);
Node *make_subquery_ref(Node *query, Node *alias);
Node *set_ref_alias(Node *ref, Node *alias);
Node *make_parti_clip(int is_sub, List *names);
Node *make_join(int type, Node *larg, Node *rarg, int natural, List *using_cols, Node *quals);

// ---- tables (parse_table.cpp) ----

enum StorePropField { SP_HOTSPOT, SP_COPY_NUM, SP_PCT_FREE, SP_FLAG, SP_COMPRESS, SP_ZONE };

// A StoreProp while it is parsed, with the fields its clauses named.
struct StorePropAcc {
  StoreProp *prop;
  uint32_t named;  // bit per StorePropField
};

// The UNIQUE (...), PRIMARY KEY or CONSTRAINT name of a constraint state.
struct WhichConstraint {
  int32_t kind;
  char *name;
  List *cols;
};

AlterTableStmt *make_alter_table(int sub_kind);
Node *make_alter_cols(List *add, List *alter, List *drop, int behavior, int force);
Node *make_alter_col_item(int action, char *col, Node *expr);
// A DEFAULT expression, or null for a plain untyped NULL literal.
Node *default_expr_or_null(Node *expr);
void *store_prop_new(StorePropField field, int value);
void *store_prop_pctfree(int n, const PSQL_YYLTYPE &loc);
void *store_prop_pctused(int n, const PSQL_YYLTYPE &loc);
void *store_props_merge(StorePropAcc *acc, StorePropAcc *prop);
Node *store_props_done(StorePropAcc *acc);
Node *make_parti_prop(int method, List *keys, List *items, List *names, int count, int interval);
int parti_interval(int n, int unit, const PSQL_YYLTYPE &loc);
Node *make_parti_item(char *name, List *values);
void *make_which_constraint(int kind, char *name, List *cols);
Node *make_constraint_prop(WhichConstraint *which, int enable, int validate, char *exceptions,
                           int cascade);
Node *make_column_def(char *name, Node *type, Node *serial, List *quals, char *collate,
                      char *comment, const PSQL_YYLTYPE &loc);
Node *set_constraint_name(Node *constraint, char *name);
Node *make_constraint(int contype, Node *expr, int enabled);
Node *make_fk(char *name, List *fk_attrs, char *pk_table, List *pk_attrs, char *match,
              int actions, int attrs, int enabled);
int constraint_attr(int deferrable, int time, const PSQL_YYLTYPE &loc);
Node *make_ctas(Node *select, char *name, int temp, List *cols, const PSQL_YYLTYPE &loc);

// ---- expressions (parse_expr.cpp) ----

enum KwCall { KC_POSITION, KC_SUBSTR, KC_TRIM, KC_LTRIM, KC_RTRIM };

Node *make_op(const char *op, Node *lexpr, Node *rexpr, int outer_join = 0);
Node *make_like_escape(const char *op, Node *lexpr, Node *rexpr, char *escape);
Node *make_bool_const(int value);
Node *make_int_const(int32_t value);
Node *make_between(int negated, Node *expr, Node *low, Node *high);
Node *make_sublink(int sub_type, const char *op, List *lhs, Node *select);
Node *make_in_list(int negated, Node *expr, List *values);
Node *make_vector_in(int negated, List *exprs, List *values);
Node *make_compare(const char *op, Node *lexpr, Node *rexpr);
Node *make_row_overlaps(List *left, List *right, const PSQL_YYLTYPE &loc);
Ident *make_ident(char *name);
Ident *make_call(List *args, int star, int distinct);
Node *ident_add_part(Node *chain, Ident *part);
Node *make_func_call(const char *name, List *args);
Node *make_host_param(char *name);
Node *make_host_param_no(int number);
Node *make_kw_call(Node *ident, KwCall which, List *args, const PSQL_YYLTYPE &loc);
Node *make_cursor_attr(Node *cursor, const char *attr);
Node *make_case(Node *arg, List *whens, Node *default_result);
Node *make_when(Node *cond, Node *result);
Node *make_nullif(Node *x, Node *y);
Node *make_coalesce(List *exprs);
Node *make_bound(int flag, int offset, Node *expr);
Node *frame_single(Node *bound);
Node *frame_between(Node *start, Node *end);
Node *frame_add_flags(Node *frame, int flags);
Node *make_window(Node *func, List *partition_by, List *order_by, Node *frame);
Node *make_target(char *name, Node *val);
Node *make_star_target(Node *ident, const PSQL_YYLTYPE &loc);
Node *make_update_target(Node *target, Node *val);

// ---- types, names and literals (parse_type.cpp) ----

enum DatetimeKind { DT_TIMESTAMP, DT_TIME, DT_DATETIME };
inline constexpr int PREC_NO_SCALE = -0x10000;  // "(p)" without a scale

Node *make_typenam(const char *name, int typmod);
Node *make_generic_type(char *name);
Node *make_coll_type(int type_id, Node *elem, Node *index, int max_size);
Node *make_ref_type(int type_id, char *name);
char *float_type_name(int precision, const PSQL_YYLTYPE &loc);
int numeric_word(int precision, int scale, bool decimal, const PSQL_YYLTYPE &loc);
int decimal_star_prec(int scale, const PSQL_YYLTYPE &loc);
int decimal_star_scale(int precision, const PSQL_YYLTYPE &loc);
int check_length(int length, const PSQL_YYLTYPE &loc);
Node *make_datetime_type(DatetimeKind kind, int fraction, int with_zone, int auto_update);
Node *make_interval_type(uint32_t word);
uint32_t interval_word(int code, int leading, int fraction);
uint32_t interval_second_word(int labels);
int check_sub_label(int n);
int check_sub_label2(int leading, int fraction, bool fraction_given);
char *join_name_space(char *a, char *b);
Node *make_text_const(NodeTag kind, char *text);
Node *make_null_const();
Node *make_interval_const(char *text, uint32_t word, int negative);

// ---- shared with the procedural grammar (parse_type.cpp) ----

Node *make_func_arg(char *name, int mode, Node *type, Node *default_expr);
Node *make_var_def(char *name, int is_constant, Node *type, int not_null, Node *default_expr);
