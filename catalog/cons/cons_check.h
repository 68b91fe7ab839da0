// Enforcement of a table's constraints by the table-row operations, in
// the order they rely on:
//   insert: for each enabled constraint in list order, not valid -> 1246,
//           unique key (12), foreign key (233, 977), check (366); then the
//           row is stored.
//   update: the same with mode "u", each skipped when the change cannot
//           violate it; then the referenced-key actions of the table's
//           parent side (365, cascade, SET NULL, SET DEFAULT); then the
//           row is stored. An update made by a foreign-key action (no
//           checks asked) still runs the check conditions of the changed
//           columns and the table's own referenced-key actions.
//   delete: after the row is gone, the referenced-key actions.
// NOT NULL is refused by the row layer for an inserted row and by
// check_update_not_null for an updated one (134).
// Unique keys: `check_unique_mode` other than 2 drops the pre-check
// (the unique index refuses the stored duplicate); `delay_check_unique`
// checks an update's changed unique keys when the statement ends.
// Deferred constraints are skipped by the per-row loop; once the row is
// stored, cons_after_insert / cons_after_update register a check of it
// that runs first in the commit: a violation then (12, 233, 977) rolls
// the transaction back and is the commit's error. A row gone by then is
// not checked.
//
// Runs on the statement's thread inside its transaction; the lists are
// read without a lock (cons.h).
#pragma once

#include <cstdint>

struct Table;
struct Record;
struct ROWID;

void cons_check_insert(Table *tab, Record *rec);
// A changed column of an updated row keeps its NOT NULL (134); the row
// layer checks NULLs only when it builds an inserted row.
void check_update_not_null(Table *tab, Record *rec);
void cons_check_update(Table *tab, Record *before, Record *rec, bool check);
void cons_after_delete(Table *tab, Record *before);
// After the row is stored: registers the deferred checks of the row (on
// update, a deferred unique key only when its key changed).
void cons_after_insert(Table *tab, const ROWID &rowid);
void cons_after_update(Table *tab, Record *before, Record *rec, const ROWID &rowid);

// A row already stored, checked against one constraint as an insert
// would be (ALTER TABLE adding or enabling it): a check condition 366, a
// foreign key 233 or 977, a unique or primary key 12 when another stored
// row (not `pos`; -1: not known) has the key. Disabled or deferred makes
// no difference.
struct Constraint;
void cons_check_stored_row(Table *tab, Constraint *c, Record *rec, int64_t pos);

// The value a column takes when a row is stored without it, into its
// cell of `rec` (the column default order: compiled default, automatic
// timestamp, serial value, ROWVERSION, NULL; a NOT NULL column without
// any is left for the row layer's refusal).
void get_default_val(Table *tab, Record *rec, int col);

// Deepest chain of foreign-key actions one row change may set off.
inline constexpr int FK_ACTION_DEPTH = 128;
