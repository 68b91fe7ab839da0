// Taking a database online or offline on this node: the SYS_DATABASES
// row's ONLINE column is set, and everything this node holds of the
// database goes (its sessions, its DBInfo, users, roles, privileges,
// audit definitions and open objects) so that the next get_db_info reads
// the row afresh. Going offline closes the database's sessions first.
//
// Takes no lock and sends no notice: its caller (ALTER/DROP DATABASE)
// holds the database's cluster locks. Errors of the cursor and of the
// session door (sys_db.h; 245 while unfilled) propagate. Objects close
// through close_all_objs (db_drop.h).
#pragma once

// True when the database's row was found and updated; false for an
// unknown database (nothing done).
bool set_database_online(const char *name, bool online);
