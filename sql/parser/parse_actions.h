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
//   parse_plsql.cpp  packages, object types, routines, blocks, loops, calls
//   parse_admin.cpp  backup, import, encryption, variables, tablespaces,
//                    databases, hints, full-text patterns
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
Node *make_ctas(Node *select, char *name, int temp, int if_not_exists, List *cols, const PSQL_YYLTYPE &loc);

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
// `head` "(" params ")": a call part appended to the chain.
Node *make_name_call(Node *head, List *params);
// What a finished name chain stands for as a value (OVERLAPS(a, b): the
// spatial operator; otherwise the chain itself).
Node *ident_value(Node *chain);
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

// ---- procedural language (parse_plsql.cpp) ----

// AUTHID word: CURRENT_USER 2, DEFINER 1, else error 987 and 0.
int authid_word(const char *word);
int abs_err_no(int n);
Node *make_drop_kind(int obj_type, char *name, int behavior);
// Checks the end name against the package name (error 575).
Node *make_pack_body(int replace, char *name, List *var_defs, List *procs, List *inits,
                     List *exceptions, char *end_name, const PSQL_YYLTYPE &loc);
Node *make_udt(int replace, char *name, int authid, char *comment, int type_id);
Node *set_method_kind(Node *proc, int kind);
Node *make_alter_domain(char *domain, int action);
Node *make_alter_domain_check(char *domain, char *name, Node *check, int behavior);
Node *make_create_proc(int replace, Node *proc);
Node *make_proc_decl(char *name, List *args, Node *ret_type, int authid, int method_kind);
Node *make_ext_proc(Node *decl, char *comment, char *language, char *ext_name, char *lib_name,
                    int with_context, List *oci_params);
// Moves the block's statements and handlers into the ProcDef; checks the
// end name (error 576).
Node *make_proc_def(Node *decl, char *comment, List *var_defs, Node *block, char *end_name,
                    const PSQL_YYLTYPE &loc);
Node *make_oci_param(char *name, int kind, Node *type);
Node *make_anony(List *var_defs, Node *block);
Node *make_pragma_exc_init(char *keyword, char *exc_name, int err_no);
Node *make_cursor_def(char *name, List *params, Node *query, int parallel, int wait);
Node *make_for_range(char *var, int reverse, Node *low, Node *high, List *stmts);
// FOR r IN c(args): a second name part that is not a call is error 577.
Node *make_for_cursor(char *var, Node *cursor, List *stmts, const PSQL_YYLTYPE &cursor_loc);
Node *make_forall(char *var, Node *indices_of, Node *values_of, Node *low, Node *high,
                  Node *stmt);
Node *make_throw(char *exc_name, Node *expr);
Node *make_break(char *label, Node *cond);
Node *make_exe_prepare(char *name, List *args, char *cursor_name, int return_count);
Node *make_execute(Node *target, int limit);
Node *make_exec_immediate(Node *sql_expr, List *using_, int returning, List *into, int limit);

// ---- administration statements (parse_admin.cpp) ----

// A transaction range of EXPORT: no clause is 0 .. -1.
struct TransRange {
  int64_t from;
  int64_t to;
};

// The TO / APPEND TO path of BACKUP.
struct BackupPath {
  uint8_t append;
  char *path;
};

Node *make_alter_clu(int action, int node_id, char *describe);
Node *make_shutdown(int restart, int immediate);
Node *make_trace(int action);
Node *make_trace_at(int action, int position, char *name);
void *make_trans_range(int64_t from, int64_t to);
int64_t trans_no(const char *text);
void *make_backup_path(int append, char *path);
Node *make_backup(int target, char *name, TransRange *range, BackupPath *path, char *encryptor,
                  int compress, int parallel);
Node *make_import(int kind, int append_mode, char *name, char *line_term, char *field_term,
                  int reindex, int import_mode, int parallel);
Node *make_restore(int kind, char *name, char *new_name, char *path, char *encryptor,
                   int parallel);
// ENCRYPT ... BY n: n outside 2..255 records error 1170.
Node *make_encrypt_no(int target, char *name, int number, int cascade, int force);
Node *make_encrypt_by(int target, char *name, char *encryptor, int cascade, int force);
Node *make_var_set(char *name, char *value);
Node *make_var_show(char *name);
// The number (negated when asked) printed in decimal.
char *int_text(int32_t value, int negate);
Node *make_recompile(int obj_type, char *name);
Node *make_profile_item(int kind, int value);
Node *make_assistant(int kind, char *table, char *index);
Node *make_text_pattern(char op, Node *left, Node *right);
int64_t make_size(int32_t n, int32_t unit);
DataFileRec *make_data_file(char *path, int64_t size, int64_t next, int64_t max_size);
Node *make_alter_space(char *space, int node_id, char action, DataFileRec *file);
void set_db_limit(CreatedbStmt *db, int which, int32_t value);
// MAX SIZE n unit; a product beyond 32 bits records error 73.
int32_t db_max_size(int32_t n, int32_t unit, const PSQL_YYLTYPE &loc);
