// The one table through which query analysis reaches the catalog:
// opening tables, views and sequences, schema and database ids, rights
// and audit. A seam over the catalog below: every entry but open_view holds
// the catalog's own function from the start (cata_open.h); the analyser's
// tests and fuzzer replace entries with a catalog of their own, as
// storage/file/file_io.h's table is swapped. Nothing else sets those.
//
// open_view is a door: Filled by: server/view_doors.cpp `fill_view_doors`
// (stored views and the built-in ones, opened under the DDL lock of the
// statement layer); until then it answers "none", so an unknown name ends
// in the ordinary not-found error.
//
// `CataTable` is what analysis reads of an open table; the catalog keeps
// its own descriptor behind `handle`. Descriptors live at least as long as
// the statement (the catalog keeps them open and locked for it).
//
// Concurrency: the door is written once on the boot thread before any
// request runs and read without locks afterwards.
#pragma once

#include <cstdint>

#include "catalog/table/pseudo_cols.h"
#include "sql/nodes/nodes.h"

struct TType;
struct Expr;
struct MemCtx;

// Lock modes (LockT).
enum { LK_NONE = 0, LK_S = 1, LK_X = 2, LK_IS = 3, LK_IX = 4, LK_SIX = 5 };

// Table organisations.
enum { ORG_HEAP = 0, ORG_IOT = 1, ORG_FILE = 2, ORG_VIRTUAL = 3, ORG_FUNC = 4, ORG_REMOTE = 5 };

// Operation-permission bits of a table.
inline constexpr int32_t PERM_UPDATE = 2;
inline constexpr int32_t PERM_INSERT = 4;
inline constexpr int32_t PERM_DELETE = 8;

struct CataSeq {
  int32_t db_id;
  int32_t seq_id;
  int32_t schema_id;
  int32_t owner_id;
};

struct CataCol {
  const char *name;
  TType *type;
  int32_t prec;
  uint8_t deleted;
  uint8_t hidden;
  uint8_t serial;
  uint8_t old_read;        // a trigger reads the column's OLD value
  CataSeq *seq;            // the serial column's sequence, or null
  // What planning reads besides (result-column bits, DML columns).
  uint8_t not_null;
  uint8_t flag5;           // the descriptor's flag byte after its LOB flag
  uint8_t varying;
  uint8_t parti_key;       // a partition-key or sub-partition-key column
  char auto_mark;          // automatic value: 0 or 'n' none, 'u' update time
  int32_t seq_no[2];       // serial description: the pair open_sequence takes
  Expr *def;               // default value, analysed; null none
};

// An enabled row-level policy of a table: its function and the statement
// kinds whose relations it filters.
struct CataPolicy {
  const char *schema;      // the function's schema; may be null
  const char *pack;        // may be null
  const char *func;
  uint8_t on_select;
  uint8_t on_update;
  uint8_t on_delete;
};

struct CataTable {
  void *handle;            // the catalog's own descriptor
  int32_t db_id;
  int32_t obj_id;
  int32_t schema_id;
  int32_t owner_id;
  const char *name;
  int32_t org;
  uint8_t sys_flag;
  uint8_t has_triggers;     // triggers see whole rows: DML reads every column
  int32_t perm_bits;       // 0: no protection bit set
  int32_t cs;              // character-set number
  int32_t col_num;
  CataCol *cols;
  int32_t parti_num;
  const char **parti_names;
  int32_t subparti_num;
  const char **subparti_names;
  List *policies;          // CataPolicy, the enabled ones
  int64_t rows;
  int32_t temp_kind;       // non-zero: a temporary table, opened by ids
  int32_t kind;            // above 1: system or file table
  // Collection tables (organisation 4) made by analysis.
  Expr *coll_expr;
  uint8_t coll_is_record;
  MemCtx *mem;
};

struct CataDoor {
  // Null when no table has that name; a failure of another kind is left
  // as the thread's pending error.
  CataTable *(*open_table)(int32_t db, const char *name, int lock, int32_t wait);
  CataTable *(*open_remote_table)(int32_t db, const char *link, const char *name, int lock);
  // The view's table description and its parsed statement (stmt may be
  // null when the caller wants only the columns); null: none.
  CataTable *(*open_view)(int32_t db, const char *name, int lock, int32_t wait, Node **stmt);
  int32_t (*get_schema_id)(int32_t db, const char *name);   // < 1: none
  int32_t (*get_db_id)(const char *name);                   // < 1: none
  CataSeq *(*open_sequence)(int32_t db, int32_t schema, const char *name, int lock);
  bool (*check_auth)(int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner,
                     int kind, int right);
  // The audit setting of the user's definitions for `action` on the
  // object (0: not audited), and the record queued on the command.
  int32_t (*find_audit_def)(int32_t db, int32_t user, int32_t obj, int action);
  void (*audit_reg)(int action, int32_t db, int32_t schema, int32_t obj, const char *name,
                    int obj_kind, int stmt_kind, int32_t setting);
};

extern CataDoor g_cata_door;

// The column index of `name` in the table (case rule), a pseudo-column
// number (-1 ROWID .. -5 ISDEL) for those names, or -101; the pseudo
// columns' names and numbers are the catalog's (get_pseudo_field_no).
int32_t get_field_no(const CataTable *t, const char *name);
