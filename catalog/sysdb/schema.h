// Schemas: a named container of objects inside one database, one
// SYS_SCHEMAS row each, cached as a `Schema` by name and by id. Schema ids
// and user ids share one id space per database: a user's default schema
// takes the user's id and is made on first use.
//
// create_schema takes the database's catalog-name lock (global, X) and
// writes the row through the table-row layer; if the transaction rolls
// back, the cache entry it made is removed again. Lookups answer from the
// cache and load the row on a miss. drop_schema checks (280, 315, 168),
// drops the schema's objects, its cache entries and row, and sends notice 9.
//
// What other subsystems answer goes through SchemaIf: the user id of a
// name, the privilege check and the dropping of a schema's objects; each
// raises 245 until filled. Names that do not fit `Schema` give 305.
#pragma once

#include <cstdint>

// Filled by: catalog/auth/user_admin.cpp `install_sys_auths` (get_user_id);
//  server/cata_doors.cpp `fill_catalog_doors` (check_drop_auth,
//  drop_schema_objs).
struct SchemaIf {
  int (*get_user_id)(int db_id, const char *name);
  bool (*check_drop_auth)(int db_id, int user_id, int schema_id, int owner_id);
  void (*drop_schema_objs)(int db_id, int schema_id);
};
// Members left null keep what was set before.
void set_schema_if(const SchemaIf &sif);
// The installed table (the start-up check of the doors).
SchemaIf schema_if_now();
void reset_schema_if();

int create_schema(int db_id, const char *name, int owner, bool id_from_owner, bool is_sys, const char *comments);
void alter_schema_name(int db_id, int schema_id, const char *name);
bool load_schema(int db_id, const char *name, int schema_id);
int get_schema_owner(int db_id, int schema_id);
// A copy in the current memory context (the caller frees it), or null.
char *get_schema_name(int db_id, int schema_id);
int get_schema_id(int db_id, const char *name);
bool schema_exists(int db_id, int schema_id);
// mode: 0 or 1 from DROP SCHEMA; 2 waives the default-schema refusal; 2
// and above waive the privilege check.
void drop_schema(int db_id, const char *name, int mode);
