// Server-file functions: look at and manage files on the server.
//
// Database paths ("/BACKUP/x.dmp") reach files only through the path map's
// mounted directories, which refuse a ".." component. The _OS_ forms take
// operating-system paths and are the administrator's only, confined to the
// data home (the server's working directory, symbolic links resolved).
//
//   OS_PATH(path)            the OS path, NULL when the map cannot translate
//   DIR_EXISTS(path)         the map can translate it (no file-system look)
//   FILE_EXISTS(path)        translated and the file can be examined
//   OS_FILE_EXISTS(os path)  the file can be examined              (admin)
//   FILELEN(path)            size in bytes of a file opened read-only, or NULL
//   DROP_FILE(path), DROP_OS_FILE(os path)                        (admin)
//   RENAME_FILE(from, to), RENAME_OS_FILE(from, to)               (admin)
//
// Errors, level 3: 168 the caller is not the administrator (user id 1;
// checked first, also for NULL operands); 996 deleting or renaming a file
// of the server (a protected name, from or to); 336 an OS path outside the
// data home. Every other failure gives false or NULL.
#pragma once

struct ZMVar;

// True when the path names a file of the server: its upper-cased form
// contains ".SYS", ".DBF", ".CTL", ".LOG" (data, control, redo, commit-clock
// and log files), ".INI" (settings, mount, trust, cluster, type and data-file
// setup), ".ENC" (the key file), ".CLK" (the clock file), ".ARH" (archived
// redo) or "ZAMO.NEW" (a new database's creation record).
bool srv_file_protected(const char *path);

void get_os_path(ZMVar *a, ZMVar *r);
void dir_exists(ZMVar *a, ZMVar *r);
void file_exists(ZMVar *a, ZMVar *r);
void os_file_exists(ZMVar *a, ZMVar *r);
void file_len(ZMVar *a, ZMVar *r);
void drop_file(ZMVar *a, ZMVar *r);
void drop_os_file(ZMVar *a, ZMVar *r);
void move_file(ZMVar *a, ZMVar *r);
void move_os_file(ZMVar *a, ZMVar *r);
