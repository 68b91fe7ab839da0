// Dump bodies: one table entry, the system tables' rows of a database, and
// the walks of a database's, user's or schema's tables.
//
// Table entry, named "<schema>.<table>" (no quotes); data part:
//   string  the session's character-set name (encoding of the texts)
//   string  CREATE TABLE text with "%s" for the name (table2sql template)
//   rows    one row record each (dump_rows.h)
//   i8      0, the end of the rows
//   i4      number of index statements
//   string  the index statements, one a line, when there are any
//
// "$SYS_TABLES": for each system table number 0..42 but 24, i4 number,
// i4 row count, that many row records (nothing more when 0).
//
// Errors: 158 user, 280 schema, 191 table not found; a table that does not
// open during a walk fails the dump with its error.
#pragma once

#include <cstdint>
#include <string>

class BackupFile;
struct Table;

void export_table(BackupFile *f, Table *tab);
void export_sys_table(int db, BackupFile *f);
void export_db(BackupFile *f);
void export_user(BackupFile *f, const char *user);
void export_schema(BackupFile *f, const char *schema);

// The entry name of a table: schema name, '.', table name.
std::string dump_entry_name(Table *tab);
