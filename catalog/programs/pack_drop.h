// DROP PACKAGE, and the kind-18 dropper that DROP SCHEMA, DROP USER ...
// CASCADE and DROP DATABASE reach through drop_obj.
//
// Errors (level 3), raised before anything changes: 295 no package of the
// name; 1001 a system package outside maintenance mode; 168 no drop
// right (modes 0 and 1); 294 something depends on it (mode 0: anything;
// other modes: a table). Runs in the caller's DDL transaction, which holds
// the catalog lock.
#pragma once

#include "catalog/core/cata_rec.h"

// By name in the current schema. Mode 0 plain, 1 CASCADE, 2 and above
// internal (no right checked). `stmt_text` goes to the modify log when the
// database or schema captures changes.
void drop_package(int db, const char *name, int mode, bool maint, const char *stmt_text);
// Everything of a resolved package: dependants invalidated, the other
// nodes told (32), the compiled copy closed (its session instances with
// it, through the kind-18 closer), its row, synonyms, audits, grants,
// dependency rows and SYS_OBJECTS row removed.
void drop_package(int db, const ObjInfo &oi);

// Registers the kind-18 dropper (start-up).
void install_packs();
