// System-context functions: SQL functions without a table behind them that
// report the clock, the current database, schema and user, the client's
// address, the node, the last error, and the USERENV and SYS_CONTEXT
// lookups. All are method records with the operator shape (args, res);
// those without arguments ignore `args`.
//
// They read the calling thread's record, its session and process-wide
// values set at start-up, and take no locks. Without a session the
// functions that read the session give NULL. What needs the session record
// or the catalog raises error 245 naming itself until those subsystems
// supply it.
#pragma once

struct ZMVar;

void get_curr_date(ZMVar *args, ZMVar *res);       // DATE, local time
void get_curr_time(ZMVar *args, ZMVar *res);       // TIME, ms since midnight
void get_curr_datetime(ZMVar *args, ZMVar *res);   // DATETIME, local us
void get_curr_dbname(ZMVar *args, ZMVar *res);
void get_curr_dbid(ZMVar *args, ZMVar *res);
void get_curr_schema(ZMVar *args, ZMVar *res);
void get_curr_schema_id(ZMVar *args, ZMVar *res);
void get_curr_user(ZMVar *args, ZMVar *res);
void get_sys_user(ZMVar *args, ZMVar *res);
void get_curr_userid(ZMVar *args, ZMVar *res);
void get_sys_userid(ZMVar *args, ZMVar *res);
void get_curr_ip(ZMVar *args, ZMVar *res);
void get_curr_nodeid(ZMVar *args, ZMVar *res);
void get_max_node_num(ZMVar *args, ZMVar *res);
void is_sys_dba(ZMVar *args, ZMVar *res);          // current user id is 2
void get_dbts(ZMVar *args, ZMVar *res);
void get_err_code(ZMVar *args, ZMVar *res);        // SQLCODE
void get_err_str(ZMVar *args, ZMVar *res);         // SQLERRM()
void get_err_str_by_code(ZMVar *args, ZMVar *res); // SQLERRM(code)
void get_userenv(ZMVar *args, ZMVar *res);
void sys_context(ZMVar *args, ZMVar *res);
