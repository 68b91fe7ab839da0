// The dynamic SQL built-ins: a statement text parsed and planned once into
// a session-owned statement named by a handle of 16 upper-case hex digits,
// values bound by position or name, executed any number of times, and a
// query's rows fetched one by one and read column by column.
//
// The session's open statements are closed when it ends and at USE
// (close_dyn_stmts, through the session-close hook and the dispatcher's
// door). Before every run EXECUTE and FETCH take the plan's table locks in
// the current transaction, as static DML does.
#pragma once

struct DBC;
struct ZMVar;

void dbms_parse(ZMVar *args, ZMVar *res);
void dbms_bind(ZMVar *args, ZMVar *res);
void dbms_bind_by_name(ZMVar *args, ZMVar *res);
void dbms_execute(ZMVar *args, ZMVar *res);
void dbms_exec_sql(ZMVar *args, ZMVar *res);
void dbms_define_column(ZMVar *args, ZMVar *res);
void dbms_fetch(ZMVar *args, ZMVar *res);
void dbms_get(ZMVar *args, ZMVar *res);
void dbms_close_stmt(ZMVar *args, ZMVar *res);
void dbms_para_name_cmp(ZMVar *args, ZMVar *res);

// Closes every open statement of the session.
void close_dyn_stmts(DBC *sess);
