// The object registry: one SYS_OBJECTS row per named object of a database
// (DB_ID, USER_ID owner, SCHEMA_ID, OBJ_ID, OBJ_NAME, OBJ_TYPE, IS_SYS,
// DROPED), and the lookups that answer which object a name denotes. The
// lookups answer from the catalog cache when the object is cached (and do
// not add what they read to it), else from SYS_OBJECTS through the catalog
// cursor; a name no object has is followed through synonyms.
//
// Name resolution (get_obj_info by name), schema S given by the caller:
//   "q.n": q names the schema (none, or over 128 bytes: no object); the
//          object and its synonyms are looked for there;
//   "n", S <= 0: the thread's current schema; its synonym in schema 0
//          (which get_synonym reads as the current schema, then public);
//   "n", S > 0: schema S for both.
// A synonym leads to its target, and a target that is itself a synonym is
// followed at most 10 times more: a chain of 12 ends at the 11th target,
// which is then looked up as an object. Dropped objects (DROPED) are found
// by id only.
//
// Memory: obj_name of an answer is a copy in the caller's current memory
// context, except when the cache answers by name: then it is the caller's
// own name pointer (the part after the qualifier). get_obj_name's text is
// in the current context too.
//
// Not found is no error: the empty ObjInfo (all zero), or null. Errors of
// the row operations pass on. No lock of its own: writers run in their
// DDL transaction under its locks.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

void reg_obj_info(int db, int user, int schema, int obj_id, const char *name, int type, bool is_sys);
ObjInfo load_obj_info(int db, int schema, const char *name);
ObjInfo get_obj_info(int db, int schema, const char *name);
ObjInfo get_obj_info(int db, int obj_id);
void delete_obj_info(int db, int obj_id);
void set_obj_droped(int db, int obj_id, bool dropped);
char *get_obj_name(int db, int obj_id);
// Re-keys a cached object under its new name and renames its head: a
// table's or view's name text lives in its own memory, any other kind's
// in cata_mem. SYS_OBJECTS is not written here (notice 28 runs this on
// every node).
void change_obj_name(ZMDBObj *obj, const char *new_name);

// The schema-name part of a qualified name is at most this long.
inline constexpr int OBJ_QUALIFIER_MAX = 128;

// Object type codes (SYS_OBJECTS, SYS_DEPENDS, cached heads, notices);
// OBJ_TYPE_TABLE (5) is in cata_rec.h.
inline constexpr int OBJT_FIELD = 6;
inline constexpr int OBJT_PROC = 7;
inline constexpr int OBJT_SEQ = 8;
inline constexpr int OBJT_VIEW = 9;
inline constexpr int OBJT_INDEX = 10;
inline constexpr int OBJT_TRIGGER = 11;
inline constexpr int OBJT_SYNONYM = 15;
inline constexpr int OBJT_PACKAGE = 18;
inline constexpr int OBJT_UDT = 19;
inline constexpr int OBJT_VIEW_FIELD = 28;
inline constexpr int OBJT_DOMAIN = 29;
inline constexpr int OBJT_VPD = 30;
