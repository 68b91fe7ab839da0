// Prepared statements: PREPARE name AS stmt (tag 402), DEALLOCATE name
// (403) and `? name` (738 without a cursor name).
//
// A DML statement is analysed at PREPARE and, when its plan does not
// depend on parameter values (and prepare_reuse is on), planned once: a
// planned entry, whose plan is shared by reference count with cursors
// made on it and freed by its last holder. A SELECT whose plan depends on
// its parameters answers "A" with 0 columns and is kept as text, planned
// at each execution; so is any other DML not planned. Any other statement
// is kept as a copy of its parse tree and run through the dispatcher.
//
// PREPARE of a SELECT sends its result description, then, when the query
// has parameters, "$", their count and per parameter its name (4-byte
// length and bytes in the client character set; unnamed: length 1 and a
// zero byte), position, type id and type modifier (4-byte big-endian).
//
// Errors: 544 a name in use, 1118 max_prepare_num entries held, 546
// DEALLOCATE of an unknown name, 547 execution of an unknown name, 1218 a
// statement entry executed with bound parameters.
#pragma once

#include "sql/nodes/nodes.h"

struct DBC;

void prepare_stmt(PrepareStmt *stmt);
void deallocate(DeallocateStmt *stmt);
void dml_prepare_call(ExePrepareStmt *stmt);
// `? name`: with a cursor name the cursor form (cursor.h).
void exe_prepare(ExePrepareStmt *stmt);
// Whether the calling session's entry `name` runs a procedure call or an
// anonymous block (its end ends a traced run); false for an unknown name.
bool prepared_runs_call(const char *name);
// Drops every entry of the session (session end).
void close_all_prepares(DBC *sess);
// Calls each(arg, name, text) per entry of sess in list order until it
// returns false, under the session's op_mutex2 stripe (other threads:
// the sessions view).
void walk_prepares(DBC *sess, bool (*each)(void *arg, const char *name, const char *text), void *arg);
