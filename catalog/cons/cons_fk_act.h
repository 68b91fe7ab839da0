// The actions a parent row's delete or key change sets off in its child
// rows (the parent's FkeyCons): NO ACTION and RESTRICT refuse (365) while
// a child row refers to the old key; CASCADE deletes the child rows or
// copies the new key into them; SET NULL and SET DEFAULT change their key
// columns. Child rows are found with a catalog cursor over the child
// (through an index on the key columns when one leads with them, else
// sequentially). A child row's own changes go through the table-row
// operations, so its own foreign keys act in turn, one level deeper; a
// chain deeper than FK_ACTION_DEPTH is refused with 266.
//
// Locks: the child's global table lock, intention-shared for a test,
// intention-exclusive before a child row changes (900 when refused).
#pragma once

struct Table;
struct Record;
struct FkeyCons;

// Mode 'd' (after the parent row is deleted; `new_rec` null) or 'u'
// (before the new parent row is stored); 'i' does nothing.
void on_fk_chged(FkeyCons *k, Table *parent, Record *new_rec, Record *old_rec, char mode);
// Whether some child row refers to the parent's old key.
bool check_fk_ref(Table *parent, FkeyCons *k, Record *old_rec);

// During the update a foreign-key action makes of a child row: whether the
// child's own key `k` is the one whose action runs, and its new values come
// from the parent (a cascade or SET NULL: not checked, the parent's new
// key may not be stored yet). A SET DEFAULT value is checked like any
// other: it must find a parent.
struct CheckFKey;
bool fk_action_sets_key(const Table *child, const CheckFKey *k);

// The new value of column c is a change: marked, not NULL, comparable and
// unequal to the old one.
bool cons_col_changed(Table *tab, Record *before, Record *rec, int c);
