// The session's temporary tables: local temporary tables (made by the
// session, never in the catalog) and the session's private instances of
// global temporary tables. Their records live on a list that the session
// record keeps (its head is a `void *` of the session, reached through the
// function set by `set_temp_list_fn`), never on the opened-tables ring nor
// in the object cache.
//
// Concurrency: a session's list is used by the thread that runs the
// session's request, and by the thread that closes the session once no
// request runs; no lock is taken.
#pragma once

#include <cstdint>

#include "catalog/table/table.h"

// The address of the calling thread's session list head, or null when the
// thread runs no session.
using TempListFn = void **(*)();
// Filled by: net/net_init.cpp `init_net_front`.
void set_temp_list_fn(TempListFn fn);
// The installed function (the start-up check of the doors).
TempListFn temp_list_fn_now();

// Lookups over the calling session's list (null without a session).
Table *temp_list_find(int32_t db, int32_t id);
// temp_type 0: either kind. Names compare under the catalog name rule.
Table *temp_list_find(int32_t db, int32_t schema_id, const char *name, int temp_type);
// Appends to the calling session's list; 245 when the thread runs no
// session (no list could hold the table).
void temp_list_add(Table *tab);
// Takes the record off the calling session's list (no-op when absent).
void temp_list_remove(Table *tab);
// Number of records on the calling session's list (tests, SHOW).
int temp_list_count();

// Session end: every table of the list at *head is closed (its stores
// dropped, its temporary id or global lock reference given back); the list
// is empty afterwards. Each close runs even when an earlier one raised.
void close_temp_tables(void **head);

// The session's temporary table `name` ("table" in the thread's current
// schema, or "schema.table"), or null. A name of 400 bytes or more, or of
// three or more parts, raises 279 (with the text before the first dot); an
// unknown schema 280.
Table *get_temp_table(const char *name);

// A local temporary table as CREATE TABLE defines it: no catalog row.
struct ColRow;
struct LocalTempDef {
  int32_t db_id;
  int32_t owner;
  int32_t schema_id;
  const char *name;
  uint32_t charset_id;     // the session's
  int32_t encry_id;
  uint8_t on_commit_del;
  int32_t col_num;
  const ColRow *cols;      // col_no 0 .. col_num - 1 in order
};
// The record with a temporary id, its columns, one temporary heap store
// and, with large-object columns, one shared temporary large-object store,
// appended to the calling session's list. Errors of the column loading
// (70 for an unknown type) leave nothing behind.
Table *make_local_temp_table(const LocalTempDef &d);

// What compiling routine code learns of a table the code will create (a
// local temporary table's CREATE TABLE, SELECT ... INTO #t): the record
// with its columns on the calling session's list, so that the routine's
// later statements analyse against it, until the compilation takes it off
// again (drop_temp_table_desc). It has no id (obj_id 0) and no store:
// nothing of it is ever stored or run, and a record of kind TEMP_GLOBAL
// found by name is not taken for a global table's orphaned instance.
// Defaults and serial sequences are left out: analysis reads neither.
// Null when the thread runs no session (no list could hold it); 70 for an
// unknown type (nothing left behind).
Table *make_temp_table_desc(const LocalTempDef &d, int temp_type);
// Off the calling session's list and freed; null does nothing.
void drop_temp_table_desc(Table *t);
// A record make_temp_table_desc made.
inline bool is_temp_table_desc(const Table *t) { return t->temp_type != 0 && t->obj_id == 0; }

// The stores of a temporary table record whose columns (and lob_num) are
// loaded: one temporary heap store (gsto_no, gsto_nos) and, with
// large-object columns, one shared temporary large-object store named by a
// LobInfo per such column. Temporary stores are this node's own, so there
// is nothing to load from a master. What was made before an error stays on
// the record for its close.
void make_temp_stores(Table *t);

// A row of a temporary table with ON COMMIT DELETE ROWS was changed in the
// current transaction: its end (commit or rollback) empties the table,
// registered once per transaction. Nothing for other tables.
void temp_rows_end_with_trans(Table *tab);

// An external table: rows read from a file, never stored by the server.
// `file_kind` 1: the file holds binary rows (file type ROW), its path the
// database path as written; 2: a text file, its path the operating-system
// path, records and fields ended by the two delimiters.
struct ExtTabRec : Table {
  char *bad_file;          // database paths, or null
  char *discard_file;
  char *log_file;
  char *rec_delim;         // "\n" unless given
  char *field_term;        // " " unless given
  char *missing_value;     // text of MISSING FIELD VALUES ARE, or null
};
struct ExtTabDef {
  int32_t db_id;
  int32_t owner;
  int32_t schema_id;
  const char *name;
  uint32_t charset_id;
  int32_t file_kind;
  const char *path;
  const char *bad_file, *discard_file, *log_file, *rec_delim, *field_term, *missing_value;
  int32_t col_num;
  const ColRow *cols;
};
// The record (table type 2, temporary kind 1, a temporary id, no store)
// appended to the calling session's list.
ExtTabRec *make_external_table(const ExtTabDef &d);
