// SET and SHOW of one named variable (sys_vars.h) for a session.
//
// Built so far: the session's own variables and the fixed answers. The
// server-wide variables (their privilege checks, the cluster broadcast),
// the settings-table keys, the schema and user switches, the client
// character set and the information lists raise 245 until they land:
// nothing is applied or answered half-way.
//
// Errors of SET: 68 (a name that cannot be set), 559, 560, 380 (a date
// format over 31 characters), 556, 558, 603, 965, 1119, 1123, 1277.
// SHOW: 68 for a name without an answer, 603.
// Concurrency: the session's thread only; no locks beyond the
// transaction's operation lock read by TRANS_READONLY.
#pragma once

struct DBC;

void set_variable(DBC *s, const char *name, const char *value);
// Sends the answer: one column named `name`, one row.
void show_variable(DBC *s, const char *name);
