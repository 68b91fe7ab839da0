// DROP TYPE, and the kind-19 dropper that DROP SCHEMA, DROP USER ...
// CASCADE and DROP DATABASE reach through drop_obj.
//
// Errors (level 3), raised before anything changes: 363 no type of the
// name; 1001 a system type outside maintenance mode; 168 no drop right
// (modes 0 and 1); 362 something depends on it, in every mode (CASCADE
// included). Runs in the caller's DDL transaction.
#pragma once

#include "catalog/core/cata_rec.h"

void drop_udt(int db, const char *name, int mode, bool maint, const char *stmt_text);
// Everything of a resolved type: dependants invalidated, the other nodes
// told (32), the descriptor closed (through the kind-19 closer), the
// dependency rows both ways, synonyms, audits, grants, its row and its
// SYS_OBJECTS row removed.
void drop_udt(int db, const ObjInfo &oi);

// Registers the kind-19 dropper (start-up).
void install_udts();
