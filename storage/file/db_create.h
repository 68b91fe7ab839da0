// The creation record of a new database: "ZAMO.NEW" in the catalog
// directory lists every file the creation makes on a first start (the
// commit-clock log "TRANSCMT.LOG", the redo files, the files of the
// initial tablespaces), each entry synced before its file is made. The
// control file keeps OPEN_STATE 0 until the whole creation is durable, so
// a start that finds OPEN_STATE 0 knows the database never opened and
// holds no user data: it removes the files the record lists and creates
// the database anew. A file that existed before the creation is never
// made by it (its space is skipped), so it is never listed nor touched.
//
// Entry format, appended one after the other:
//   u32 n, n bytes of operating-system path, u32 check (FNV-1a of the path)
// An entry cut short or failing its check ends the list: it was torn by a
// crash while being appended, before its file was made.
//
// Runs on the start-up thread only. Outside a creation note_db_file does
// nothing, so the same file code serves later tablespace creations.
#pragma once

// Starts the record of a creation. `ctl_existed`: the control file was
// found with OPEN_STATE 0. When it was, or a record is left, the files the
// earlier attempt listed are removed (the removal made durable) and the
// console line and event say the database is created anew. Raises 42 or 47
// when the record cannot be made or synced.
void begin_db_create(bool ctl_existed);
// Records that the creation is about to make the file at `os_path` (an
// operating-system path); durable on return (47 when it cannot be).
void note_db_file(const char *os_path);
// Whether a creation is running. The files it makes need not be synced
// one by one: a crash before it ends removes them all, and
// sync_db_create syncs every one before the database is saved as made.
bool in_db_create();
// Syncs every file the creation made and the directories holding them
// (and their parents), so that they survive a crash once OPEN_STATE 1 is
// saved; raises 47 when a sync fails.
void sync_db_create();
// Removes the record once OPEN_STATE 1 is durable, and ends the creation.
// At the start of an opened database it drops a record left by a crash
// between those two steps.
void end_db_create();
