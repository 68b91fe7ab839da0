// One catalog object (or all of a database's) acted on by its type code:
// its definition row's VALID column, its owner, closing its opened copy
// on this node, dropping it, and closing what a rolled-back transaction
// opened. The close and drop routines belong to each object kind and are
// registered by the kind's subsystem at start-up (set_obj_closer,
// set_obj_dropper); a kind with none registered is left alone by
// close_obj, and drop_obj raises 245 for it rather than leave its rows.
//
// Definition tables: 5 SYS_TABLES.TABLE_ID, 7 SYS_PROCEDURES.PROC_ID,
// 8 SYS_SEQUENCES.SEQ_ID, 9 SYS_VIEWS.VIEW_ID, 11 SYS_TRIGGERS.TRIG_ID,
// 18 SYS_PACKAGES.PACK_ID, 19 SYS_TYPES.TYPE_ID; other kinds have none.
//
// No lock of its own: callers hold the objects' global locks (DDL) or run
// the validity-change task; closing changes this node's cache only.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

using ObjCloseFn = void (*)(ZMDBObj *obj, int mode);
using ObjDropFn = void (*)(int db, const ObjInfo &oi);
// Start-up (boot thread), or tests; a null routine unregisters.
void set_obj_closer(int type, ObjCloseFn fn);
void set_obj_dropper(int type, ObjDropFn fn);

void set_obj_valid(int db, int type, int obj_id, bool valid);
void chg_obj_owner(int db, int obj_id, int new_owner);
void close_obj(ZMDBObj *obj, int mode);
// The cached object of that id, if any, closed.
void close_cached_obj(int db, int obj_id);
// Every cached object of the database but its tables, found through its
// SYS_OBJECTS rows (dropped ones too).
void close_other_objs(int db);
void drop_obj(int db, int obj_id);

// The undo step of an object opened by a transaction: on rollback the
// cached object of that id, if any, is closed. Registered by the opener.
struct UndoOpenObj {
  int32_t db_id;
  int32_t obj_id;
};
void undo_open_obj(UndoOpenObj *rec);
// Registers undo_open_obj for (db, obj) with the current transaction (a
// record in its memory); nothing outside a transaction.
void reg_undo_open_obj(int db, int obj_id);

// Registers the table kind's routines (close_table, drop_table) and fills
// the database drop's door with close_other_objs and drop_obj.
void install_obj_ops();
