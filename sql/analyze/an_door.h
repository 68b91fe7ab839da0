// Doors to the analysers and planner parts that other issues build: the
// statement analysers (SELECT, set operations, DML), calls, parameters, IN
// lists, sub-links, windows, the planner and the evaluator. Each default
// raises error 245, except the "other meanings" of a name (system
// functions, procedural variables, routines, packages, object types,
// cursor parameters, members), which answer "none" (null) so that an
// unknown name ends in its ordinary not-found error.
//
// Filled once at start-up by the owners; read without locks afterwards.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

struct DBC;

struct AnDoor {
  Query *(*parse_select)(Query *outer, Node *stmt, int8_t mode, List *params);
  Query *(*parse_setop)(Query *outer, Node *stmt, int8_t mode, List *params);
  Query *(*parse_insert)(Node *stmt, int8_t mode, List *params);
  Query *(*parse_insert_multi_tab)(Node *stmt, int8_t mode, List *params);
  Query *(*parse_update)(Node *stmt, int8_t mode, List *params);
  Query *(*parse_delete)(Node *stmt, int8_t mode, List *params);
  Query *(*parse_mergeinto)(Node *stmt, int8_t mode, List *params);
  void *(*plan)(MemCtx *ctx, Query *q);                    // the DMLNode
  // Plans one expression and evaluates it once into *out.
  void (*compute_expr_once)(MemCtx *ctx, Expr *e, ZMVar *out);
  Expr *(*parse_sublink)(Query *q, Node *n);
  Expr *(*parse_expr_in)(Query *q, Node *n);
  Expr *(*parse_expr_vin)(Query *q, Node *n);
  Expr *(*parse_least)(Query *q, Node *n);
  Expr *(*parse_greatest)(Query *q, Node *n);
  Expr *(*parse_window_func)(Query *q, Node *n);
  Expr *(*parse_qry_param)(Query *q, Node *n);
  Expr *(*param2const)(Query *q, Expr *param);
  // "None" answers: null.
  Expr *(*parse_sys_func)(Query *q, Ident *id);
  Expr *(*parse_plsql_param)(Query *q, Ident *id);
  // Procedure, package member, object type: parse_routine_call, which
  // reaches the programs through prog_door.h.
  Expr *(*parse_call)(Query *q, Ident *id, int32_t schema);
  Expr *(*parse_cursor_param)(Query *q, Ident *id);
  Expr *(*parse_member)(Query *q, Expr *base, Ident *part);
  // The session's procedure-language word (PROCEDURE_LANGUAGE: 0 PL/SQL,
  // 1 TSQL); sessions are above this layer. "None" answers 0.
  int (*session_dialect)(DBC *sess);
  // The thread's compile context: 0 for a client statement, else the
  // procedural compiler is compiling a program (3: a trigger). "None"
  // answers 0.
  int (*compile_state)();
  // The session's RETURN_ROWID option (hidden ROWID targets). "None"
  // answers 0.
  int (*return_rowid)(DBC *sess);
  // The bound parameter at `idx` of the current request (the records
  // behind Thd::params): its type id, name (or null) and value cell.
  // False past the end. The default knows no records: it answers false
  // when the request carries none and raises 245 otherwise.
  bool (*bound_param)(int32_t idx, int32_t *type_id, const char **name, ZMVar **value);
};

extern AnDoor g_an_door;
