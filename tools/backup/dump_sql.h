// Rows as INSERT statements: the literal of one value, the dump of a
// planned SELECT over a table, and the BLDIN_DUMP_TABLE built-in.
//
//   bldin_dump_table(table, condition, file, to_client, with_ddl)
//     1179 no table name; 191 no such table; 71 a condition that is not
//     one boolean expression (a ";" or a sub-query); with a file: 168
//     without the backup right, 336 / 996 path refusals, 41 the file
//     exists (left untouched), 834 it cannot be made
//     dump_datasql(plan, table, file, to_client, with_ddl)
//       "SQL" result set of one CHAR column, and/or a UTF-8 text file:
//       [CREATE TABLE text, index text,] then per row
//       INSERT INTO "t" ("c1","c2") VALUES (v1,v2);
//       every 200 rows sent the client may stop it with "."
//
// The file is written as a copy renamed into place at the end (see
// backup_file.h), so an error leaves no part of one.
#pragma once

#include <cstdint>

class XString;
struct SelectNode;
struct Table;
struct ZMVar;

// Appends the SQL literal of a non-NULL value of type `type_id` in UTF-8.
void bin2utf8str(XString &out, int type_id, ZMVar *value);
bool dump_datasql(SelectNode *plan, Table *table, const char *file, bool to_client, bool with_ddl);
void bldin_dump_table(ZMVar *args, ZMVar *result);
