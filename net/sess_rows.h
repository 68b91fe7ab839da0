// Rows of the front end's virtual system tables: SYS_SESSIONS (105, and
// SYS_ALL_SESSIONS 150), SYS_FORBIDDEN_IPS (138/170) and
// SYS_BLACK_WHITE_LIST (139/171). Each maker appends one row image per
// session, failed-login entry or trust rule, built in `mem`.
//
// The makers copy what they show under the owning mutex (net_mutex[i],
// forbid_mutex, the trust mutex) and build the rows after releasing it, so
// no catalog lookup (DB_NAME) runs under a session list's mutex.
//
// Statement texts of other sessions (the SQL columns here and in the
// thread views) are shown to DBA users only: the reader's current user is
// 1 or holds every system privilege (what USERENV('ISDBA') tests); others
// see their own session's texts and NULL elsewhere.
//
// SYS_SESSIONS' SQL column lists a session's prepared statements; the
// statement layer owns that list and fills the walker (set_sess_sql_walk)
// under its prepared-statement mutex. A session with statements and no
// walker registered raises 245.
#pragma once

#include <cstdint>
#include <string>

struct DBC;
struct MemCtx;
struct VtRows;

int32_t sys_sessions_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_forbidden_ips_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);
int32_t sys_back_white_list_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num);

// Whether the calling thread's user may see the statement texts of
// session `session_id`.
bool sql_text_visible(uint32_t session_id);

// Registers the three makers with the virtual-table scan and the catalog's
// maker table (start-up).
void reg_sess_row_makers();

// Calls each(arg, name, text) per prepared statement of s, in list order,
// until each returns false.
using SessSqlEach = bool (*)(void *arg, const char *name, const char *text);
using SessSqlWalk = void (*)(DBC *s, SessSqlEach each, void *arg);
// Filled by: stmt/sess/sess_stmt.cpp `fill_sess_doors`.
void set_sess_sql_walk(SessSqlWalk walk);
// The installed function (the start-up check of the doors).
SessSqlWalk sess_sql_walk_now();

// Adds one statement to the SQL column's text: name ":" text "\n", a text
// over 4096 bytes cut to 4096 and "..."; once the column passes 16384
// bytes, "......" ends it and false says no further entry is taken.
bool append_sess_sql(std::string *out, const char *name, const char *text);
