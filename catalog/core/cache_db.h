// Cached databases and schemas: `DBInfo` under "T1|name||" and
// "T01|0|??|id", `Schema` under "T2|db|name|" and "T02|db|??|id" (names
// folded in case-folding mode). Each record sits under both keys and is
// the same record. Adding one registers this node as listener of
// (db, 0) or (db, schema id) (cata_if.h). Once added a record belongs to
// the cache: the delete operations free it through its owner header.
//
// No operation raises an error of its own: a miss gives false, 0 or null,
// or does nothing; out of memory while adding raises 64.
//
// Concurrency: each operation holds only the stripe lock of the key it
// uses; lookups copy under it (shared), flag and encryptor writes write
// under it (exclusive). Adds and deletes take the two keys' stripes one
// after another; serialising the loading and dropping of one database or
// schema is the callers' task (their catalog locks).
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

void cache_add_dbinfo(const char *name, DBInfo *rec);
bool cache_get_dbinfo(const char *name, DBInfo &out);
bool cache_get_dbinfo(int db_id, DBInfo &out);
void cache_del_dbinfo(int db_id);
void cache_del_dbinfo(const char *name);
bool cache_get_db_reg_modify(int db_id);
void cache_set_db_reg_modify(int db_id, bool flag);
void cache_set_db_encry(int db_id, int encry_id);

// False (nothing done, the caller keeps and frees its record) when the
// name is cached already.
bool cache_add_schema(int db_id, const char *name, Schema *rec);
int cache_get_schema_id(int db_id, const char *name);
int cache_get_schema_owner(int db_id, int schema_id);
// A copy in the caller's current memory context, or null.
char *cache_get_schema_name(int db_id, int schema_id);
bool cache_get_schema_reg_modify(int db_id, int schema_id);
void cache_set_schema_reg_modify(int db_id, int schema_id, bool flag);
void cache_del_schema(int db_id, int schema_id);
void cache_del_schema(int db_id, const char *name);
