// The cached record of a stored view as its triggers need it: the view's
// columns as a table shape (for compiling a trigger's NEW and OLD rows and
// UPDATE OF list) and its trigger list. Built on first use by id from the
// view's rows, kept in the object cache (kind 9) and closed by DROP VIEW,
// CREATE OR REPLACE VIEW, trigger DDL on the view and a rollback of it;
// the next use builds it again from the committed rows.
//
// Locks: open_view_rec takes the view's global lock in IS for the
// caller's transaction, so the record is not closed under a user (the
// DDL that closes it holds X).
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

struct List;
struct Table;

struct View : ZMDBObj {  // obj_type 9
  Table *tab;            // the view's columns (view2table); no storage
  List *triggers;        // Trigger*, in loading order
};

// The cached record, built when absent; null when the id is no stored
// view.
View *open_view_rec(int32_t db, int32_t view_id);
// Removes it from the cache and frees it with its triggers.
void close_view(View *v);

// A table record over the view's columns, in `cata_mem`.
Table *view2table(int32_t db, int32_t view_id, int32_t schema, int32_t owner, const char *name);
void free_view_table(Table *t);

// Start-up: the kind-9 closer and the trigger door's view members.
void install_view_objects();
