// Who may declare a routine of the external language "C": such a routine
// is a stub over a built-in handler, and the handlers reach the server's
// internals directly. Users reach them through the system packages and
// their EXECUTE grants; only an internal session (the start-up script) or
// SYSDBA may declare one (168 otherwise).
#pragma once

struct List;
struct ProcDef;

// 168 when `def` is of language "C" and the current user may not declare it.
void check_ext_lang(const ProcDef *def);
// The same for every routine of a list (package body, type body).
void check_ext_lang_list(const List *routines);
