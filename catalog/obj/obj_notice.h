// DDL notices applied on a node: on_ddl_notify brings this node's caches
// and opened objects in line with a change another node made (the sender
// has changed its own already; only the change-capture codes 14 to 19 are
// applied by the sender too). It is the listener's notice handler
// (listen_calls.h), installed by install_ddl_notices.
//
// Two dispatch tables, filled at start-up by the subsystem that owns each
// code (the catalog core, tables, users and audit, sequences, ...):
//   - codes applied without the object cache (7 a database dropped, 8 and
//     9 a schema altered or dropped, 14 to 17 capture of a database or
//     schema, 33 encryption, 47 to 52 users, grants, labels and audit):
//     set_ddl_action;
//   - codes applied to the cached object of the notice's id (11 to 13
//     indexes, 18 and 19 table capture, 23 to 25 triggers, 26 definition
//     changed, 27 a foreign key, 28 and 29 renames, 32 dropped, 35
//     truncated, 36 and 37 statistics, 59 slow modify, 60 and 61 row
//     policies): set_obj_action.
// A notice whose object is not cached concerns a cached synonym or
// temporary table of that id, whatever its code: that record is removed
// and freed. A code a table lists as having an effect but whose owner has
// not registered it closes the cached object and raises 245, so a sender
// never takes a change for applied when it was not; any other code does
// nothing. A handler that fails (error level 3 or below) leaves no half
// applied copy: the cached object is closed, so its next use reloads it
// from the committed catalog, and the notice answers normally.
//
// The value: a NULL or absent value reads as no text and false; a text is
// the value's bytes (never more than its length); the boolean is its first
// byte. A pointer carried by a notice is never followed.
//
// Runs on task-pool workers beside sessions: the cache's stripe locks,
// tables_lock for the capture walks, and the handlers' own locks; no
// global lock of its own. A handler's error above level 3 ends the
// notice here and reaches the remote-call request handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "catalog/core/cata_rec.h"
#include "types/zm_var.h"

using DdlActionFn = void (*)(int db, int obj, int arg, const ZMVar *value);
using ObjActionFn = void (*)(ZMDBObj *obj, int arg, const ZMVar *value);
// Start-up (boot thread) or tests; null unregisters.
void set_ddl_action(int code, DdlActionFn fn);
void set_obj_action(int code, ObjActionFn fn);

void on_ddl_notify(int db, int obj, int action, int arg, const ZMVar *value);
// 14 turns database-level capture on (bit 2 of every open table of the
// database), any other action off; 16 / other for a schema (bit 1).
void set_database_modify_trace(int db, int action);
void set_schema_modify_trace(int db, int schema, int action);

// A notice value as text (empty for none) and as a boolean.
std::string notice_text(const ZMVar *value);
bool notice_bool(const ZMVar *value);

// Trace line "db=%d obj=%d action=%d" (tag "on_ddl_notify") per notice.
extern std::atomic<bool> g_debug_print;

// Registers the codes the catalog, its tables, users, audit and labels
// answer today and sets on_ddl_notify as the listener's handler.
void install_ddl_notices();
// The table kind's codes (11 to 13, 18, 19, 26 for tables, 27, 29, 59 to
// 61), called by install_ddl_notices.
void install_tab_notices();

// Notice codes.
inline constexpr int NT_DROP_DB = 7, NT_ALTER_SCHEMA = 8, NT_DROP_SCHEMA = 9;
inline constexpr int NT_CRE_INDEX = 11, NT_REOPEN_INDEX = 12, NT_DROP_INDEX = 13;
inline constexpr int NT_DB_TRACE_ON = 14, NT_DB_TRACE_OFF = 15, NT_SCH_TRACE_ON = 16, NT_SCH_TRACE_OFF = 17;
inline constexpr int NT_TAB_TRACE_ON = 18, NT_TAB_TRACE_OFF = 19;
inline constexpr int NT_CRE_TRIG = 23, NT_REOPEN_TRIG = 24, NT_DROP_TRIG = 25;
inline constexpr int NT_CHANGED = 26, NT_DROP_FKEY = 27, NT_RENAME = 28, NT_RENAME_COL = 29;
inline constexpr int NT_DROPPED = 32, NT_ENCRYPT = 33, NT_TRUNCATE = 35, NT_STATS = 36, NT_STAT_CFG = 37;
inline constexpr int NT_SLOW_MODIFY = 59, NT_VPD_CREATED = 60, NT_VPD_DROPPED = 61;
