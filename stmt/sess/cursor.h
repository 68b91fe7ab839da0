// Session cursors: DECLARE (tag 718), OPEN (416), FETCH (425), CLOSE
// (417) and `? name AS CURSOR c [RETURN n]` (738 with a cursor name).
//
// A cursor keeps its own memory, frame, copy of the request's bound
// parameters (or of OPEN's arguments for its declared parameters, which
// the query reads by name) and held resources, so it can stop after any row and go on
// in a later request of the session, on whichever worker thread runs it.
// Every step that runs its operators switches the thread to the cursor
// (CurRun in cursor.cpp): the thread's held-resource list is set aside
// and the cursor's installed, and on the way out, normally or by an
// error, what the operators left there (spill files, SGA work blocks) goes
// back to the cursor. The request's end therefore never releases memory
// a suspended hashing or sorting operator still points at; the cursor
// releases it when it closes.
//
// DECLARE begins a command, ended when FETCH exhausts the cursor (which
// then closes it) or by the dispatcher after CLOSE. The cursor keeps that
// command's snapshot (storage/txn/trans_visible.h) and reads with it: the
// later statements of its transaction change nothing in its rows.
//
// Errors: 208 FETCH of an unknown cursor, 209 DECLARE of a name in use,
// 523 FOR a prepared name that is no SELECT, 536 OPEN of an unknown
// cursor, 537 arguments that do not match the declared parameters, 538
// an argument that does not convert to its parameter's type, 542 FETCH
// before OPEN, 1037 the user's cursor quota, 1272 max_cursor_num
// cursors already held.
#pragma once

#include "sql/nodes/nodes.h"

struct DMLNode;

struct DBC;
struct Cursor;

void create_cursor(CursorDef *def);
void open_cursor(OpenCursorStmt *stmt);
void cursor_fetch(FetchStmt *stmt);
void close_cursor_stmt(CloseCursorStmt *stmt);
void dml_prepare_call_as_cursor(ExePrepareStmt *stmt);
Cursor *find_cursor(const char *name);
// The calling thread's session's cursors in list order (SHOW CURSORS):
// name, type number (the record's tag), FOR UPDATE and open flags.
using CursorVisit = void (*)(void *arg, const char *name, int32_t type, bool for_update, bool opened);
void walk_cursors(CursorVisit fn, void *arg);
// Closes every cursor of the session (session end); errors are traced.
void close_all_cursor(DBC *sess);

// Procedural cursors (PL OPEN). Both makers check the limits (1037, 1272)
// and give a cursor neither opened nor listed; pl_list_cursor puts it on
// the session's list and its procedure-cursor list.
//   create_cursor(name, plan)  over a planned SELECT shared with the
//     caller: a lock reference is taken, the plan's reference count is
//     the caller's to raise (closing drops one). No name: "CurN%x".
//   create_cursor(name, text)  parses and plans a SELECT text (UTF-8)
//     into the cursor's own memory; 90 for an empty text, 245 for a
//     statement that is no SELECT. Unnamed: "CurN%x" too.
//   open_cursor(c)   runs the query's start with the parameters the caller
//     installed in the cursor (Cursor::params); SQL%ROWCOUNT 0, %FOUND
//     0, %ISOPEN 1.
//   cursor_next(c, pause)  the next row into c->row; sets c->found and the
//     session's found flag and row count.
//   close_cursor(sess, c)  off both lists, stopped, its memory freed.
//   close_proc_cursors(sess)  every cursor of the procedure-cursor list.
// pl_cursor_live: whether `c` is still one of the session's cursors (a
// variable may hold a cursor another copy closed).
Cursor *create_cursor(const char *name, DMLNode *plan);
Cursor *create_cursor(const char *name, char *text);
void pl_list_cursor(Cursor *c);
bool pl_cursor_live(const Cursor *c);
void open_cursor(Cursor *c);
bool cursor_next(Cursor *c, bool pause);
void close_cursor(DBC *sess, Cursor *c);
void close_proc_cursors(DBC *sess);
// A REF CURSOR a call returns (EXECUTE): send_cursor_result sends its rows
// as a result set (the description, then every row; after every 200 a "."
// from the client stops them) and closes it; keep_returned_cursor takes it
// off the procedure-cursor list so that it stays open for FETCH by name
// (cursor_name_of) when the session asked for cursor names.
void send_cursor_result(DBC *sess, Cursor *c);
void keep_returned_cursor(DBC *sess, Cursor *c);
const char *cursor_name_of(const Cursor *c);
// ExecDoors::cursor_col: column col_no of the cursor's current row (NULL
// before the first row or past the columns).
struct EvCursorCol;
struct ZMVar;
void cursor_col(EvCursorCol *node, ZMVar *res);
