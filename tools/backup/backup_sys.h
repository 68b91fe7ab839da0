// BACKUP SYSTEM: the node's control file, data files and (online) the redo
// written meanwhile, into one container file.
//
// Entries, in order:
//   "ZaMo Backup File"  string ZAMO_VERSION_TEXT, i8 TRANS_ID, i8 backup
//                       time (local DATETIME microseconds), i8 redo start
//                       position; the three are 0 until the run ends, so a
//                       file whose start reads 0 is incomplete (80 bytes)
//   "ZaMo Dump Attr"    password and compression of what follows
//   earlier runs        appended files: their "$CtlInfo" and data files
//   "$CtlInfo"          i4 size, the control file's bytes
//   data-file entries   named by the file's database path: i4 space kind,
//                       i8 file size, i4 block size, i4 index in the
//                       space, i4 first block number, i8 0, then kinds 0,
//                       1, 5 the file in chunks, kind 2 (index 0: first
//                       chunk raw) block records (sys_blk_rec.h) of the
//                       changed blocks (every block when not incremental)
//   "$XLOG"             online only, the last run's: i8 end position, the
//                       redo bytes from the start position to it
//
// Errors: 168 not the system database's first user, 1178 another system
// backup runs, 829 a full backup with APPEND, 830 / 831 the file cannot be
// created / opened, 1199 the file to append to is incomplete or the redo
// stretch of an online backup is gone (archiving off, more than 4/3 of a
// redo file since the start), 1241 / 1242 password / compression differ,
// 329 a block cannot be read.
//
// Offline backups close every other session and stop the listener until
// the files are copied; online ones hold back new transactions only while
// the redo is copied. One system backup at a time (backup_state).
#pragma once

#include <atomic>
#include <cstdint>

class BackupFile;
struct BackupStmt;
struct Tablespace;
struct DataFile;

inline constexpr const char *SYS_BACKUP_ENTRY = "ZaMo Backup File";
inline constexpr const char *CTL_ENTRY = "$CtlInfo";
inline constexpr const char *XLOG_ENTRY = "$XLOG";

// 1 while a system backup runs (sequentially consistent).
extern std::atomic<int32_t> backup_state;

// Runs inside do_backup's transaction, after its path and password checks.
void backup_system(BackupStmt *stmt);
void backup_datafile(BackupFile *f, Tablespace *ts, DataFile *df, int first_block, int file_index,
                     bool incremental);
void backup_redo_log(BackupFile *f, uint64_t start, uint64_t end);
