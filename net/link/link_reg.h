// The database-link registry: the SYS_DBLINKS rows that CREATE DATABASE
// LINK adds. Reading a row for a login and DROP are the table layer's
// (catalog/table/tab_remote.h). The password is stored sealed
// (catalog/table/link_secret.h), never as given.
#pragma once

#include <cstdint>

// Link kinds (DB_TYPE): 0 this system, 1 Oracle, 2 SQL Server, 3 MySQL,
// 4 DB2. The code of a kind text (case ignored; null or empty gives 0), or
// -1 for an unknown text.
int link_kind_code(const char *kind);

// Checks and inserts the row. `target` is "db@host:port" (not changed
// here). Errors: 261 the name exists in `db`; 287 a malformed target or an
// unknown host; 140 a host that resolves to the all-ones address; 141 a
// link to this server itself; 90 a database name, user or password with a
// quote or a control character (the login text cannot carry them). The
// object id is taken before the target is examined.
void reg_db_link(int32_t db, const char *name, const char *target, const char *user, const char *password,
                 const char *conn_str, int kind);

// True when `db` has a link named `name`.
bool check_db_link(int32_t db, const char *name);
