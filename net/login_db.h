// Moving the current session to another database: the database is opened
// (get_db_info), the login is checked again there, and the session and
// the calling thread take the database, the user and its own schema.
//
// Errors: 284 for an unknown or offline database (with its name), 285 when
// the login check there refuses. Runs on the thread serving the session's
// request (Thd::dbc).
#pragma once

// With a password: `user`, or the session's login name when null, with
// that password. Without one: the session's own login name and the digest
// of its login password (a given user name is then not used).
void login_database(const char *name, const char *user, const char *password);
