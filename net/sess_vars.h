// Session variables: named values a session keeps while it lives (the
// built-in functions that set, read and clear them reach these through
// the SessVarHooks of types/late_hooks.h, filled by install_sess_var_hooks).
//
// A list of SessVar records on the session, newest first. Names keep the
// case first given and match when they have the same bytes with ASCII
// "a".."z" folded to upper case; a given name is a pointer and a length
// and may stop early at a NUL byte. Records, names and value buffers come
// from the session's own memory context.
//
// Errors: 64 (memory); the list is as before the failing call.
// Concurrency: only the thread serving the session uses the list.
#pragma once

struct DBC;
struct SessVar;

SessVar *get_session_var(DBC *s, const char *name, int len);
// The matching record emptied (type letter 0, value NULL) where it stands,
// or a new zeroed record with a copy of the name at the head of the list.
SessVar *create_session_var(DBC *s, const char *name, int len);
void del_all_session_var(DBC *s);
// 1 when a matching record was removed, 0 when none matches.
int del_session_var(DBC *s, const char *name, int len);

// Points the built-in functions' session-variable hooks at the calling
// thread's session.
void install_sess_var_hooks();
