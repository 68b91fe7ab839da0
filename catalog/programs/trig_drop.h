// DROP TRIGGER, ALTER TRIGGER ... ENABLE / DISABLE and the removal of a
// trigger that CREATE OR REPLACE replaces: the trigger's rows, the
// trigger on this node's cached table (through the trigger door) and the
// other nodes' (notices 24 and 25). A database trigger (its OBJ_ID the
// database id) has no table: only its rows change.
//
// Errors (level 3): 204 no such trigger, 874 the table's lock not granted
// within ddl_timeout, 1001 a system trigger, 168 no right.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

// The table a trigger is defined on; all zero when the row is missing or
// the trigger is a database trigger.
ObjInfo get_trig_obj_info(int db, int32_t trig_id);
// The drop itself (DROP TRIGGER, the object drop of kind 11).
void drop_trigger(int db, const ObjInfo &trig);
// DROP TRIGGER by name in the current schema, recorded in the modify log.
void drop_trigger(int db, const char *name, const char *stmt_text);
// The rows and the cached trigger, nothing checked: the caller holds the
// table's lock.
void drop_trigger_by_id(int db, int32_t trig_id);
void enable_trigger(int db, const char *name, bool on);
// Start-up: the kind-11 dropper.
void install_trigs();
