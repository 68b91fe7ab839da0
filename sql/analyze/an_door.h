// The analyser's doors to the request and the session (net/) and to the
// procedural language (pl/), and two seams its tests use.
//
// Seams (defaults: the real functions; only tests replace them, as
// storage/file/file_io.h's table is replaced): parse_select, which the
// analysers call for every query block, and compute_expr_once, the
// planner's one-off evaluation of an expression.
//
// Filled by: net/net_init.cpp `fill_sql_doors` (session_dialect,
// return_rowid, bound_param); pl/pl_doors.cpp `pl_fill_doors`
// (parse_plsql_param, compile_state, from pl/compiler/comp_sqlparam.cpp).
// Unfilled, procedural variables answer "none" (null), so an unknown name
// ends in its ordinary not-found error, and the compile state is 0.
//
// Written once on the boot thread before any request runs; read without
// locks afterwards.
#pragma once

#include <cstdint>

#include "sql/nodes/query_nodes.h"

struct DBC;

struct AnDoor {
  // Seams.
  Query *(*parse_select)(Query *outer, Node *stmt, int8_t mode, List *params);
  // Plans one expression and evaluates it once into *out.
  void (*compute_expr_once)(MemCtx *ctx, Expr *e, ZMVar *out);
  // A procedural variable or parameter of the program being compiled;
  // "none" answers null.
  Expr *(*parse_plsql_param)(Query *q, Ident *id);
  // The session's procedure-language word (PROCEDURE_LANGUAGE: 0 PL/SQL,
  // 1 TSQL). "None" answers 0.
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
// The door as it starts (the start-up check of the doors).
AnDoor an_door_defaults();
