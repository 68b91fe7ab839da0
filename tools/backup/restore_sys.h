// RESTORE SYSTEM: the node's control file and data files rewritten from a
// system backup file (backup_sys.h), its "$XLOG" replayed, the node's own
// redo log rolled forward up to an optional time or transaction, what
// stayed uncommitted rolled back, the control file marked closed cleanly;
// then the process ends with status 1 and the watchdog starts a server on
// the restored files.
//
// Refusals before anything changes (the listener serves again): 1273 in a
// trigger; 336 / 996 a path outside the mounts or a server file; 156 a
// password under 4 bytes; 608 a time text that is no date-time; 168 not
// the system database's first user or no restore right; 839 no file; 840
// not a system backup ("SYSTEM"); 71 a broken header; 841 another
// server's version; 1199 an incomplete backup; 1121 a wrong password; 840
// ("System") no control file in it. Then 823, 47, 822 and 1240 from a
// data file, which leave the node half restored (see the marker below).
//
// Before the control file is replaced, "ZAMO.CTL.RESTORE" is written and
// synced beside it; start-up refuses to open while it exists
// (restore_unfinished), so a node killed in the middle never opens
// half-restored files. A finished restore removes it before the exit.
#pragma once

#include <cstdint>

class BackupFile;
struct ImportStmt;

inline constexpr const char *RESTORE_MARK_FILE = "ZAMO.CTL.RESTORE";

// Does not return on success.
void restore_sys(ImportStmt *stmt);
// Rewrites the data file `name` (a database path) from the current entry;
// only files of the restored control file's tablespaces are accepted (822
// for any other name).
void restore_data_files(BackupFile *f, const char *name);
// Replays the "$XLOG" entry; its end position. A record that fails to
// replay ends the process with status 3.
int64_t xlog_repair_from_bf(BackupFile *f, int64_t time_limit, uint64_t stop_tid);
// Start-up: true when a restore did not finish.
bool restore_unfinished();
