// Checks on files and directories of the storage: making sure a directory
// exists, and whether a file can be created at a path. Database paths
// ("/DATA/X.DBF") are translated by the path map just before the file
// system is touched; operating-system paths are used as given.
//
// Entry points: check_dir, check_db_dir, make_db_dir (directories);
// check_path, check_path_error (files). None takes a lock of its own.
#pragma once

// Makes sure an operating-system directory exists, creating it with
// permission bits 0770. Works on a private copy of the path so that a
// trailing "/" or "\" can be dropped. A directory it makes is synced into
// its parent before it returns. True when the directory exists.
bool check_dir(const char *os_path);
// check_dir for a database path; a path the path map cannot translate
// raises error 336.
bool check_db_dir(const char *db_path);
// Makes the directory a database path names (CREATE DIRECTORY, here or at
// another node's request) with permission bits 0770, synced into its
// parent. Only a mount of the path map leads to the file system: a path
// no mount prefixes, or one with a ".." part, is refused. 0 when made,
// else the error number: 336 refused, 496 something exists there, 494 a
// parent is missing or not a directory, 43 any other failure.
int make_db_dir(const char *db_path);
// 1 when a file can be created at the database path (proved by creating
// and removing it), -1 when something exists there, -2 when the path
// cannot be translated or the file cannot be created.
int check_path(const char *db_path);
// 0 when the file exists, -1 when it does not, -2 when the path cannot be
// translated.
int check_path_error(const char *db_path);
