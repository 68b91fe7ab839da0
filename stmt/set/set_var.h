// SET and SHOW of one named variable (sys_vars.h) for a session.
//
// SET: session and transaction variables change the session record; the
// server-wide ones (exec/settings/sys_setting.h) change this node and,
// for some, every live node (exec/settings/setup_msg.h); a name the table
// lacks is a key of the settings table, changed, saved and sent to the
// other nodes. Server-wide variables and settings keys need SYSDBA or the
// full DBA rights (168); the maintenance, debug-print and trace switches
// SYSDBA itself, the audit switch SYSAUDITOR.
//
// Errors of SET: 68 (a name that cannot be set), 154, 155, 168, 280, 305,
// 380 (a value outside its room or range), 498, 556, 558, 559, 560, 603,
// 608, 913, 965, 1119, 1123, 1273, 1277.
// SHOW: 68 for a name without an answer, 168, 188, 562, 563, 603.
// Concurrency: the session's thread only; the debug-pipe session and the
// session's user and policy fields are written under the session list's
// mutex.
#pragma once

struct DBC;

void set_variable(DBC *s, const char *name, const char *value);
// Sends the answer: one column named `name`, one row, or a list.
void show_variable(DBC *s, const char *name);
