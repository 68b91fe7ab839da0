// Cached catalog objects, synonyms, temporary tables and tables being
// opened, all records beginning with `ZMDBObj` (cata_rec.h):
//   "T3|db|schema|name"   "T03|db|??|id"    opened objects (tables, views,
//                                            sequences, programs, types)
//   "TA|db|schema|name"   "T0A|db|??|id"    synonyms (schema 0: public)
//   "T0B|db|??|id"                          temporary tables
//   "T0C|db|??|id"                          the opening marker of a table
// The cache does not own these records: openers build and add them, the
// remove operations hand them back for the caller to close and free.
// Adding an object, synonym or temporary table registers this node as
// listener of (db, id); removing it unregisters (cata_if.h).
//
// The opening list: objects the calling thread is in the middle of opening
// (cata_open_push before loading an object's parts, cata_open_pop when the
// load is done, just before cache_add_obj, or when it fails). The by-id
// and by-name object lookups and cache_get_temp_tab fall back to it, so a
// thread finds what it is opening before any other thread can.
//
// The opening marker lets an index-piece notice that arrives while a
// table loads reach the half-built table: the opener adds it under the
// table's opening mutex before loading, and under that mutex again
// replaces it by the cached table (cache_remove_opening_tab, cache_add_obj).
//
// No operation raises an error of its own (out of memory raises 64;
// cache_check_depend passes on the catalog cursor's errors).
//
// Concurrency: a returned object stays valid only while the caller's
// catalog lock on it (or the table's opening mutex) keeps it from being
// removed and freed. cache_get_obj_info and cache_get_synonym copy what
// they return under the stripe lock. The opening list is the thread's own.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

void cache_add_obj(int db_id, int schema_id, const char *name, void *obj);
void *cache_get_obj(int db_id, int obj_id);
void *cache_get_obj(int db_id, int schema_id, const char *name);
void *cache_remove_obj(int db_id, int obj_id);
void *cache_remove_obj(int db_id, int schema_id, const char *name);
void cache_adj_obj(int db_id, int schema_id, const char *old_name, const char *new_name);
// By name `out.obj_name` is the caller's `name`; by id a copy in the
// caller's current memory context (null when the object has none).
bool cache_get_obj_info(int db_id, int schema_id, const char *name, ObjInfo &out);
bool cache_get_obj_info(int db_id, int obj_id, ObjInfo &out);

void cache_add_synonym(int db_id, int schema_id, const char *name, void *syn);
// The target name (a copy in the caller's current memory context, null
// when none) and schema of a cached synonym; null and `targ_schema`
// untouched when it is not cached.
char *cache_get_synonym(int db_id, int schema_id, const char *name, int &targ_schema);
void *cache_remove_synonym(int db_id, int syn_id);
void *cache_remove_synonym(int db_id, int schema_id, const char *name);

void cache_add_temp_tab(int db_id, int schema_id, const char *name, void *tab);
void *cache_get_temp_tab(int db_id, int tab_id);
void *cache_remove_temp_tab(int db_id, int tab_id);
void cache_adj_temp_tab(int db_id, int tab_id, const char *new_name);

void cache_add_opening_tab(int db_id, int schema_id, const char *name, void *tab);
void *cache_get_opening_tab(int db_id, int tab_id);
void cache_remove_opening_tab(int db_id, int tab_id);

// Whether the object named by the first SYS_DEPENDS row with OBJ_ID1 =
// obj_id (its OBJ_ID2) is cached, the opening list included.
bool cache_check_depend(int db_id, int obj_id);

// The calling thread's opening list.
void cata_open_push(ZMDBObj *obj);
void cata_open_pop(ZMDBObj *obj);
// The object (db_id, obj_id) when the calling thread is opening it, else null.
ZMDBObj *cata_opening(int db_id, int obj_id);
