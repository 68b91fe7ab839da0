// The BACKUP statement's kinds (0 system, 1 database, 2 user, 3 schema,
// 4 table) and the handler of its node.
//
//   do_backup(stmt)
//     828 no path; 336 / 996 a path outside the mounts or naming a server
//     file; 156 a password under 4 bytes (it would key no cipher word)
//     the statement's own transaction (1273 in a trigger; the user's work
//     committed first, a fresh transaction of the old kind after)
//     kind 1  checkpoint, create (834), header, attribute, S lock on the
//             database id, "$SYS_TABLES", "$USER_TABLES", every user table
//     kind 2/3 create, header, attribute, "$USER_TABLES", the user's or
//             schema's tables (158 / 280)
//     kind 4  191 / 1001; without APPEND a new file, with it the existing
//             file checked (835 header, 836 version, 1241 password, 1242
//             compression) and the table's old entry removed, the new one
//             written last
// Each dump is written to a copy renamed into place at the end, so an
// error or a crash leaves the path as it was.
//
// Kind 0 is the system backup (backup_sys.h). run_backup_stmt also sends
// the exports (6, 7: export_rs.h).
#pragma once

struct BackupStmt;

void do_backup(BackupStmt *stmt);
void run_backup_stmt(BackupStmt *stmt);
