// What the ALTER TABLE, RENAME and column-change handlers share: the
// cached copy of the changed table closed so that the next open builds it
// from the catalog rows, on success and on failure, and a notice value
// made of a text.
#pragma once

#include <cstdint>

#include "types/zm_var.h"

// Closes the node's cached copy of the table and of a global temporary
// table's definition, when there is one.
void alt_close_cached(int32_t db, int32_t table_id);

// Declared after the DDL frame, so that on an error its end runs before
// the frame's rollback, while the statement's locks still keep other
// sessions away: the copy cached while the statement ran (built from its
// uncommitted rows) is closed, and the next open reads the rows the
// rollback restored. A statement that succeeds closes the copy itself
// before its commit and calls `done`.
class AltCacheGuard {
 public:
  AltCacheGuard() = default;
  ~AltCacheGuard();
  AltCacheGuard(const AltCacheGuard &) = delete;
  AltCacheGuard &operator=(const AltCacheGuard &) = delete;
  void set(int32_t db, int32_t table_id) {
    db_ = db;
    id_ = table_id;
  }
  void done() { id_ = 0; }

 private:
  int32_t db_ = 0, id_ = 0;
};

// A notice value holding `text` (owned by the caller's buffer).
ZMVar alt_text_value(const char *text);

struct Table;

// The table as the catalog rows of this transaction now describe it: the
// cached copy closed and the table opened again by id (191 when gone).
Table *alt_reopen(int32_t db, int32_t table_id, const char *name);

// Every stored row of the table checked against its constraint `name`
// (cons_check_stored_row); nothing when the table has no such loaded
// constraint.
void alt_check_rows(Table *tab, const char *name);
// 134 with the column's name when a stored row holds NULL in it.
void alt_check_not_null(Table *tab, int32_t col_no);
// A column not marked deleted of that name (catalog name rule), or -1.
int32_t alt_live_col(const Table *tab, const char *name);
