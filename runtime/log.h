// Text logs in ./ZMLOG: ERROR.LOG (raised errors that pass the filters),
// EVENT.LOG (start-up, shutdown, cluster, login, maintenance events) and
// TRACE.LOG (diagnostic traces), plus debug_printf to standard output.
//
// Line grammar shared by the three logs: columns end with 0x1F 0x09, lines
// end with 0x1E 0x0D 0x0A, the first column is this node's number, time
// stamps are local "%04d-%02d-%02d %02d:%02d:%02d" and two blanks. A new
// ERROR.LOG starts with the UTF-8 byte-order mark. A log reaching
// `errlog_size` MiB is renamed to NAME_yy_mm_dd_hh_mi_ss.LOG and restarted.
// Column texts and messages may come from users: 0x1F, 0x1E, CR and LF in
// them are written as \x1F, \x1E, \r and \n (statement text: as blanks), so
// no text can forge a column or a line.
//
// Concurrency: one mutex serialises rolling and every whole line across the
// three logs, so lines never interleave. A log that failed to open stays
// closed and its lines are dropped; write errors are not reported. The
// exclusion bits and the session hook may change while other threads log:
// they are atomics.
#pragma once

#include <cstdint>

void init_err_mgr();
void close_err_mgr();
void reg_err_log(int level, int err_no, int err_code, const char *text);
void reg_sys_event(const char *kind, const char *actor, const char *object,
                   const char *fmt, ...);
void reg_sys_trace(const char *tag, const char *fmt, ...);
void debug_printf(const char *tag, const char *fmt, ...);

// Error numbers 1..1279 excluded from the error log (SET of the settings
// statements maintains it).
inline constexpr int ERR_EXCLUDE_BITS = 1280;
void err_log_exclude(int err_no, bool on);
bool err_log_excluded(int err_no);

// Writes one error-log line's session columns; set by the session layer
// when it lands. Returns false when the thread serves no session.
struct Thd;
struct LogSessionCols {
  const char *addr;        // client address
  const char *user;        // user name
  const char *stmt;        // statement text in the thread's client
                           // character set (client_cs), or null
};
using LogSessionHook = bool (*)(Thd *thd, LogSessionCols *cols);
// Filled by: net/net_init.cpp `init_net_front`.
void set_log_session_hook(LogSessionHook hook);
// The installed function (the start-up check of the doors).
LogSessionHook log_session_hook_now();
