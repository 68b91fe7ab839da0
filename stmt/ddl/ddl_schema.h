// CREATE SCHEMA name [AUTHORIZATION user] and ALTER SCHEMA name RENAME TO
// new | OWNER TO user over the schema routines of catalog/sysdb/schema.h.
// A schema may not take the name of another schema or of a user (461);
// a user's default schema (id equal to its owner's) keeps its name (930).
// ALTER SCHEMA changes the row and the cache together and registers an
// abort callback that drops the cached schema, so after a rollback the
// cache loads the old name and owner from the catalog again; its modify-log item goes
// only after the commit.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

void ddl_cre_schema(CreateSchemaStmt *stmt);
// Writes the row of a user's default schema (id = the user's) seen for
// the first time by a statement that creates an object in it; nothing
// when the row exists, 280 when no user has that id.
void ddl_make_schema_row(int32_t db, int32_t schema);
void ddl_alter_schema(AlterSchemaStmt *stmt);
// The undo record of ALTER SCHEMA, in the transaction's memory.
struct SchemaAltUndo {
  int32_t db_id, schema_id;
};
// The abort callback of ALTER SCHEMA; `data` is a SchemaAltUndo.
void undo_alt_cache_sche_name(void *data, bool ok);
