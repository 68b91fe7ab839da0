// RESTORE DATABASE | USER | SCHEMA | TABLE ... FROM a dump file (kinds 1-4
// of the ImportStmt), and the steps the four share.
//
//   restore_schemas (kinds 2, 3)   dump_restore.cpp
//   restore_table (kind 4)         dump_restore.cpp
//   restore_db (kind 1)            restore_db.cpp
//     open_dump: 336 / 996 path, 839 not opened, 835 header, 841 version
//     take_dump_attr: 1121 password, then the file's modes
//     read_entry_head, import_entry_rows (TableImport3, dat2record)
//
// What runs: an entry's CREATE TABLE text must parse as one CREATE TABLE
// of the table being restored, and each of its index lines as one CREATE
// INDEX or ADD CONSTRAINT ALTER TABLE on it (71 otherwise); both run as the
// session's user through the dispatcher, so its rights apply. The table's
// name in them is the restore's target, quoted.
//
// Rows: a row that fails its decoding or its checks (level 3 or lower) is
// skipped, counted apart and traced with its number; the restore message
// counts the stored rows. A heap table's indexes are taken aside during
// the load and rebuilt after it (tools/import/imp_table.h DetachedIdx);
// an index-organised or interval-partitioned table takes its rows through
// its insert road (TableImport2).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct CharSet;
struct ImportStmt;
struct Table;
class SimpleBackupFile;

void restore_schemas(ImportStmt *n);
void restore_table(ImportStmt *n);
void restore_db(ImportStmt *n);

using DumpFilePtr = std::unique_ptr<SimpleBackupFile>;

// The file opened and its first entry checked (839, 835, 841); the
// container stands after the header entry.
DumpFilePtr open_dump(const char *path);
// The attribute entry's password check (1121) and modes; the container
// stands in that entry's data.
void take_dump_attr(SimpleBackupFile *f, const char *password);

struct EntryHead {
  const CharSet *cs;
  std::string ddl;  // CREATE TABLE with "%s" for the name
};
// 71 for a missing record or an unknown character set.
EntryHead read_entry_head(SimpleBackupFile *f);

// "S"."T": both parts quoted, inner quotes doubled.
std::string quoted_name(const std::string &schema, const std::string &table);
// The template with `name` in place of its first "%s".
std::string fill_name(const std::string &tmpl, const std::string &name);
// 71 unless `text` is one CREATE TABLE of schema.table.
void check_create_text(const char *text, const std::string &schema, const std::string &table);
// One CREATE INDEX or ADD CONSTRAINT on schema.table.
bool index_line_ok(const char *text, const std::string &schema, const std::string &table);

struct EntryRows {
  int64_t read = 0;    // rows in the entry
  int64_t stored = 0;  // rows handed to the importer
};
// The current entry's rows into `tab` (opened IX). `rebuild`: a heap
// table's indexes are taken aside and rebuilt after the load; without it
// they are left as they are (a database restore's, not valid until its
// rebuild). `append`: the table existed before the restore; one with a
// unique key takes the rows through its insert road, its indexes kept, and
// a row whose key it holds already is refused as a bad row is. Ends with a
// checkpoint and a new transaction.
EntryRows import_entry_rows(SimpleBackupFile *f, Table *tab, const CharSet *cs, const char *entry, bool rebuild,
                            bool append = false);

// "restore table %s data rows %ld successs" to the session's client.
void send_table_restore_info(const char *name, int64_t rows);
// The name as the restore messages show it: blank and "-" up to 63
// characters.
std::string restore_msg_name(const std::string &name);
// An information message to the session's client, when it has one.
void restore_client_msg(const char *text);
