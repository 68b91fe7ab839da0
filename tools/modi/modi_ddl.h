// DDL capture: one statement item (kinds 8..17) per captured DDL
// statement, sent to every live modify-log node with partition 0 (each
// copies it into every partition it keeps). Sent when the database or the
// schema is registered, or when the caller forces it (a captured table's
// DDL, DROP DATABASE, the "load meta" of a registration).
//
// Body, little-endian: i32 T; T bytes: the prefix "SET SCHEMA TO <name>;"
// ("SET SESSION AUTHORIZATION <user>;" for kind 14; none for schema id 0),
// names quoted and their quotes doubled, then the statement text, both in
// the database's character set; u16 B; B = 8: i32 database, i32 schema;
// else the table block: i32 database, i32 schema, i32 table, u16 n + name,
// i16 F, F x (i16 column number, u16 n + column name).
#pragma once

#include <cstdint>

struct Table;

void modi_send_ddl(int kind, int32_t db, int32_t schema_id, int obj_type, int32_t obj_id, const char *text,
                   const char *table_desc, bool force);
// The DDL door's form (catalog/table/tab_ddl_if.h): its callers send only
// for captured objects, so the item is forced.
void modi_send_ddl_door(int kind, int32_t db, int32_t schema_id, int obj_type, int32_t obj_id, const char *text);
void modi_send_tab_ddl_door(int kind, int32_t db, int32_t schema_id, int obj_type, int32_t obj_id, const char *text,
                            Table *tab);
