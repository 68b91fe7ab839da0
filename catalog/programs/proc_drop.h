// DROP PROCEDURE / DROP FUNCTION, and the kind-7 dropper that DROP SCHEMA,
// DROP USER ... CASCADE and DROP DATABASE reach through drop_obj.
//
// Errors (level 3), raised before anything changes: 509 no procedure or
// function of the name (a table's name too); 1001 a system one outside
// maintenance mode; 168 no drop right (modes 0 and 1); 218 something
// depends on it (mode 0: anything; other modes: a table).
// Runs in the caller's DDL transaction, which holds the catalog lock.
#pragma once

#include "catalog/core/cata_rec.h"

// By name in the current schema. Mode 0 plain, 1 CASCADE, 2 and above
// internal (no right checked). `maint`: the server's maintenance mode,
// under which system procedures may go. `stmt_text` goes to the modify
// log when the database or schema captures changes.
void drop_procedure(int db, const char *name, int mode, bool maint, const char *stmt_text);
// Everything of a resolved procedure: dependants invalidated, the other
// nodes told (32), the cached copy closed, its row, synonyms, audits,
// grants, dependency rows and SYS_OBJECTS row removed.
void drop_procedure(int db, const ObjInfo &oi);

// The object lock of a procedure, function or package taken in X within
// ddl_timeout before its compiled copy is freed: a kept plan that calls it
// holds that lock (IS, counted), so the change waits for the plan instead
// of freeing code it will run. 900 with the name when not granted.
void lock_program_x(int db, int obj_id, const char *name);
// The statement's own session holding that lock (a kept plan of its own
// calls the object): 900 with the name. Checked by the statements that
// name one object, before their DDL takes any lock on it.
void refuse_held_program(int db, int obj_id, const char *name);

// Registers the kind-7 dropper and the validity task (start-up).
void install_procs();
