// The system database: on the first start of an installation the
// SYS_DATABASES row of "SYSTEM" (id 1), its built-in users, the system
// views and the initialisation script; on later starts the system tables
// are opened and database 1's users found. reg_database writes the
// SYS_DATABASES row of any new database.
//
// What other subsystems build is reached through SysDbIf: the built-in
// users (init_sys_auths), the compiling of the system views and the
// running of one SQL text. Until filled, init_sys_auths and
// open_system_views raise 245, and the script runner logs each piece as
// not run.
#pragma once

#include <cstdint>

struct CharSet;

// Filled by: catalog/auth/user_admin.cpp `install_sys_auths` (init_sys_auths,
//  load_db_auths); server/audit_doors.cpp `fill_audit_doors`
//  (run_script_sql); server/cata_login.cpp `install_cata_login_if`
//  (close_db_sessions); server/view_doors.cpp `fill_view_doors`
//  (open_system_views).
struct SysDbIf {
  void (*init_sys_auths)(int db_id, const char *dba_name);
  void (*open_system_views)();
  // Runs one SQL text in its own autonomous transaction as the internal
  // user; swallows its errors.
  void (*run_script_sql)(const char *sql, const CharSet *cs);
  // Loads a database's roles, built-in users and audit definitions into
  // the authorisation caches (on its first open on this node).
  void (*load_db_auths)(int db_id);
  // Closes every session of this node connected to the database (the
  // session manager, above the catalog).
  void (*close_db_sessions)(int db_id);
};
// Members left null keep what was set before.
void set_sys_db_if(const SysDbIf &sif);
// The installed table (the start-up check of the doors).
SysDbIf sys_db_if_now();
void reset_sys_db_if();

struct DbLimits {
  int32_t v[11];   // users, sessions, size, tables, views, sequences,
                   // triggers, procedures, packages, object types, jobs
};

void reg_database(int db_id, const char *name, int user_id, const char *charset, const char *time_zone,
                  const char *comments, const DbLimits &limits, bool encry, bool policy, bool audit,
                  int encry_id);

// Loads a database's users and audits (raises 245 until the users exist).
void load_db_auths(int db_id);
// Through the door above; raises 245 until filled.
void close_db_sessions(int db_id);

// Compiles the system views (raises 245 until the view compiler exists).
void open_system_views();
// The start's form: the views are compiled in memory and write no row, so
// while their compiler is not built the database is still made and opened
// and the missing views are only traced (false), never raised on.
bool open_system_views_if_built();

// Start-up (single node or the acting master): opens the system tables and
// creates the system database when database 1 has no user.
void init_system_database();

// Runs the pieces of zamo_init.sql from the installation directory: each
// text before a "\r\n/\r\n" separator; text after the last one is not run.
void run_init_scripts();
// The pieces of a script text, in order (exposed for tests).
void split_script(const char *text, void (*run)(void *arg, const char *piece), void *arg);

void run_script_sql(const char *sql, const CharSet *cs);
