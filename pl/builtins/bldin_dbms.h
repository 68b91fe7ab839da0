// The dynamic SQL built-ins: statements parsed once into session-owned
// handles, bound, executed and fetched.
#pragma once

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
