// The statement compilers of control flow, SQL in routine code, cursors,
// exceptions raised, dynamic SQL and FORALL, and the INTO targets and
// sub-query links they share. Reached from the statement table
// (comp_stmt.cpp) and from each other; compiler.h has the rest.
//
//   comp_flow.cpp     blocks, LOOP/WHILE, FOR, EXIT, CONTINUE, labels,
//                     GOTO, RETURN
//   comp_raise.cpp    RAISE
//   comp_sql.cpp      embedded DML and SELECT ... INTO, other SQL as text,
//                     client bind values as constants
//   comp_sqlparam.cpp PL names inside embedded SQL (the analyser's door)
//   comp_temptab.cpp  CREATE TABLE of local temporary tables
//   comp_into.cpp     INTO and RETURNING INTO targets
//   comp_cursor.cpp   cursor declarations, OPEN, FETCH, CLOSE
//   comp_dynsql.cpp   EXECUTE IMMEDIATE
//   comp_forall.cpp   FORALL
//   comp_sublink.cpp  sub-queries in expressions
//
// Each records its errors with add_parse_error and abandons the statement;
// the compilation fails at its end.
#pragma once

#include <cstdint>

#include "pl/compiler/compiler.h"

struct Expr;
struct Query;
struct TCursorType;

// Compile errors of these statements that the error table lists without a
// symbolic name.
enum FlowSqlErr : int {
  CE_CUR_ARGS = 537,          // cursor %s: argument count
  CE_CUR_ARG_TYPE = 538,      // cursor %s: argument type
  CE_NO_INTO = 683,           // FETCH without INTO
  CE_INTO_COUNT = 686,        // INTO targets and columns differ in number
  CE_BULK_ELEM = 689,         // a column cannot become the collection's element
  CE_NOT_COLL = 690,          // %s is no collection
  CE_ITAB_KEY_INT = 691,      // an index-by table's key must be INTEGER
  CE_INTO_CONV = 692,         // a row cannot become the target's type
  CE_FETCH_CONV = 694,        // a column cannot become variable %s's type
  CE_OPEN_FOR_DECL = 696,     // OPEN FOR of a declared cursor
  CE_DYN_CUR_TYPE = 698,      // a dynamic cursor's text must be a string
  CE_DYN_CUR_TEXT = 699,      // a dynamic cursor without its text
  CE_DYN_SQL_TYPE = 701,      // dynamic SQL must be a string
  CE_SHOW = 705,              // SHOW in a routine
  CE_FETCH_FORM = 706,        // that FETCH form in a routine
  CE_FORALL_DYN_TYPE = 761,   // dynamic SQL %s must be a string
  CE_FORALL = 762,            // a FORALL statement error
  CE_FORALL_NO_COLL = 763,    // collection variable %s not defined
  CE_FORALL_NOT_COLL = 764,   // %s is no collection variable
  CE_FORALL_LOW = 765,        // lower bound %s does not convert to the index
  CE_FORALL_HIGH = 766,       // upper bound %s does not convert to the index
  CE_FORALL_IDX_TYPE = 767,   // index type %d
  CE_FORALL_COLL_NAME = 768,  // collection name %s
  CE_FORALL_VALUES = 769,     // collection %s: elements must be INTEGER
  CE_FOR_LOW = 770,           // loop lower bound type
  CE_FOR_HIGH = 771,          // loop upper bound type
  CE_NOT_CURSOR = 773,        // %s is no cursor
  CE_NO_EXIT_LOOP = 774,      // no loop %s to leave
  CE_NO_CONT_LOOP = 775,      // no loop %s to continue
  CE_CTOR_RETURN = 777,       // a constructor returns SELF only
  CE_PROC_RETURN = 778,       // procedure %s: return value type
  CE_FUNC_NO_VALUE = 779,     // function %s without a return value
  CE_FUNC_RETURN = 780,       // function %s: return value type
  CE_PREPARE = 782,           // PREPARE in a routine
  CE_SQL_TEXT = 783,          // an SQL statement of the routine is bad
  CE_SELECT_COUNT = 784,      // targets and values differ in number
  CE_DML_ANALYSE = 785,       // SQL analysis error: %s
  CE_TAB_COLS = 882,          // more than 1023 columns
  CE_TEMP_CONS = 931,         // a temporary table with constraints
  CE_CUR_DEF = 1061,          // cursor definition error
  CE_CUR_NO_QUERY = 1071,     // a cursor without its query
  CE_NO_LABEL = 1137,         // label %s does not exist
  CE_NO_ROW_TYPE = 1155,      // the object needed does not exist
};

inline const char *text_or_empty(const char *s) { return s ? s : ""; }

// ---- control flow (comp_flow.cpp) ----
void compile_stmt_block(Compiler *c, Node *block);
void compile_loop(Compiler *c, LoopStmt *stmt);
void compile_for(Compiler *c, ForStmt *stmt);
void compile_break(Compiler *c, BreakStmt *stmt);
void compile_continue(Compiler *c, ContinueStmt *stmt);
void compile_label(Compiler *c, LabelStmt *stmt);
void compile_goto(Compiler *c, GotoStmt *stmt);
void compile_return(Compiler *c, ReturnStmt *stmt);
// A declaration met in a statement list: a variable, cursor, exception,
// TYPE or pragma. False for anything else.
bool compile_block_decl(Compiler *c, Node *decl);

// ---- RAISE (comp_raise.cpp) ----
void compile_throw(Compiler *c, ThrowStmt *stmt);

// ---- embedded SQL (comp_sql.cpp, comp_temptab.cpp) ----
void compile_dmlstmt(Compiler *c, Node *stmt);
void compile_select(Compiler *c, SelectStmt *stmt);
void compile_create_table(Compiler *c, CreateTabStmt *stmt);
// A table the routine's code creates joins the nearest routine's temporary
// tables with its description on the session's list (catalog/table/
// tab_temp.h make_temp_table_desc; null without a session): the routine's
// end takes the description off again and, with `drop_at_end`, drops the
// table when the routine returns.
void note_temp_table(Compiler *c, const char *name, Table *t, bool drop_at_end);
// Any other statement: its source text as a UTF-8 constant run as dynamic
// SQL.
void compile_sql(Compiler *c, Node *stmt);
// The values an analysed statement binds: each PL expression the analysis
// turned into a parameter (ExprParam), in order, with its type word; marks
// each as parameter first + i. The count pushed.
int32_t compile_sql_params(Compiler *c, List *pl_vars, int32_t first);
// The rights and objects an analysed statement needs join `depends`;
// a local temporary table it uses joins `local_temp_tabs`.
void note_sql_uses(Compiler *c, Query *q);
// A slot of the nearest routine for a prepared statement or cursor.
int32_t take_stmt_slot(Compiler *c);

// ---- PL names inside SQL (comp_sqlparam.cpp; the analyser's doors) ----
Expr *parse_plsql_param(Query *q, Ident *id);
// 1 while a routine is compiled on this thread, 3 for a trigger body, 0
// otherwise.
int compile_state();

// ---- INTO targets (comp_into.cpp) ----
// The targets of prepared statement `slot` whose result columns are `cols`
// (analysed Exprs; null when not known), after its n bound values: each
// target's reference and descriptor words, then EXE_DML_INTO, EXE_DML_REC,
// EXE_DML_BULK or EXE_DML_BULK_REC. False after an error.
bool compile_into(Compiler *c, int32_t slot, List *cols, List *targets, bool bulk, int32_t n);
// The reference to a target (compile_lvar, make_lvar_addr); its type,
// empty after an error.
PlDType push_target_ref(Compiler *c, Ident *target);
// Whether a target's type is a record (a declared record or a cursor row).
bool is_record_type(const TType *t);
// A BULK COLLECT target's element type and precision word: the target
// must be a varray, nested table or index-by table keyed by INTEGER (690,
// 691, naming it). False after the error.
bool bulk_elem(Ident *target, const TType *coll, TType **elem, int32_t *prec);
// CONST_I of each field's type id and precision word; the field count.
int32_t push_field_words(Compiler *c, const TType *rec);

// ---- cursors (comp_cursor.cpp) ----
// The row type of `query` analysed with the cursor's declared parameters;
// *refs receives the PL values it uses, in parameter order. Null after
// error 707.
TType *compile_cursor(Compiler *c, const char *name, List *params, Node *query, List **refs);
void compile_cursordef(Compiler *c, CursorDef *def);
// A declared cursor's arguments paired with its parameters (defaults for
// the rest; 537, 538), each with its type word, counted on *n.
bool compile_cursor_args(Compiler *c, CursorDef *def, List *args, int32_t *n);
void compile_pack_cursordef(Compiler *c, CursorDef *def);
void compile_open_cursor(Compiler *c, OpenCursorStmt *stmt);
void compile_fetch(Compiler *c, FetchStmt *stmt);
void compile_close_cursor(Compiler *c, CloseCursorStmt *stmt);
// What compiling a cursor declaration learnt, hung on the CursorDef.
struct CursorComp {
  int32_t sql;        // data offset of the query's SQL item; 0 none
  List *refs;         // PL values the query uses, in order
  TType *row;         // the row type, null when it failed
  TCursorType *type;  // the cursor type over `row`
};
CursorComp *cursor_comp(const CursorDef *def);

// ---- dynamic SQL (comp_dynsql.cpp) ----
void compile_immediate_execute(Compiler *c, ExecuteStmt *stmt);

// ---- FORALL (comp_forall.cpp) ----
void compile_forall(Compiler *c, ForallStmt *stmt);
int32_t compile_forall_dml(Compiler *c, Node *stmt, List *&binds, List *&cols, List *&targets, bool &bulk);

// ---- sub-queries (comp_sublink.cpp) ----
PlDType compile_sublink(Compiler *c, Node *sublink);
