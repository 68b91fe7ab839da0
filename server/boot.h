// The start-up and shutdown sequence of the server process. These are the
// only runtime files that reach every subsystem; they are linked into the
// `zamo` executable, not into the runtime library.
#pragma once

int boot_system(const char *install, const char *work);
void exit_system(int status);

// The login's password check and session count (auth_login.cpp).
void install_auth_login_if();
// The audit layer's result tables, record store and statement runner, and
// the initialisation script's runner (audit_doors.cpp); called by
// install_auth_login_if.
void fill_audit_doors();
// The login's database lookup, user label and logon triggers (cata_login.cpp).
void install_cata_login_if();
// Fills the table layer's object lookups and opening parts from the
// catalog (cata_doors.cpp).
void fill_catalog_doors();
// The analyser's view door, the view kind's dropper and the system views'
// opening at start-up (view_doors.cpp); called by fill_catalog_doors.
void fill_view_doors();
// The transaction killer's doors to the cluster's waits and the session
// manager's killer of a busy session's transaction (kill_doors.cpp).
void fill_kill_doors();
// The executor's doors, virtual-table makers and SYS_MONITORS sources
// (exec_doors.cpp).
void fill_exec_doors();
// Full-text indexes: the replay of the ftlet records, the vocable
// dictionary statements and the index layer's dictionary loader
// (ftidx_doors.cpp).
void fill_ftidx_doors();
