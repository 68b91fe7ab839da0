// Partition restraints: from a relation's filter, the ranges of
// partition-key values the rows to be read must fall in. A sequential
// path keeps them (ScanPath::parti_restr, subparti_restr), the visited-row
// estimate counts the partitions they select, and plan building turns them
// into the scan's bound lists, with which the scan skips the other
// partitions.
//
// A restraint has the key layout of bkey.h without tag and index: per key
// column of the level, in key order, a low and a high bound (null open;
// the same pointer twice an equality), and the count of leading columns
// that carry one. A restraint list is a List of restraints whose union is
// to be read; null reads every partition.
//
// Bounds are inclusive and only ever wider than the conditions they come
// from (the filter still tests every condition): a bound is a non-NULL
// constant or a statement parameter of the key column's own type (a
// narrower integer widened); anything else leaves the column open. Two
// bounds of one side become the tighter constant, or a greatest-of /
// least-of node when one is a parameter, resolved at each execution.
//
// Four levels, alike but for the key columns they read: a table's
// partitions and sub-partitions, and those of an index (a local index's are
// its table's). A column of the partitioning is a plain column reference of
// the relation r whose column number is among the level's key columns; the
// relation, not the table number alone, so that another reference to the
// same table (a self-join's other side, a correlated outer block) never
// restrains this one.
//
// Restraints live in the current memory context. No locks: the key arrays
// read here never change while a table is open.
#pragma once

#include <cstdint>

#include "sql/opt/bkey.h"

struct Table;
struct Index;

inline constexpr int32_t PARTI_RESTR_MAX_COLS = 32;

struct PartiRestr {
  int32_t count;          // leading key columns with a bound
  int32_t slots;          // the level's key columns
  BKeyBound bounds[1];    // `slots` entries
};

// Null when the filter restrains nothing (every partition is read).
List *pick_parti_restrains(RTable *r, const Table *t, Expr *filter);
List *pick_subparti_restrains(RTable *r, const Table *t, Expr *filter);
List *pick_parti_restrains(RTable *r, const Index *ix, Expr *filter);
List *pick_subparti_restrains(RTable *r, const Index *ix, Expr *filter);

// Narrows one restraint of the level by a condition (its count is left to
// the caller: parti_restr_count).
void pick_parti_restrain(RTable *r, const Table *t, Expr *cond, PartiRestr *restr);
void pick_subparti_restrain(RTable *r, const Table *t, Expr *cond, PartiRestr *restr);
void pick_parti_restrain(RTable *r, const Index *ix, Expr *cond, PartiRestr *restr);
void pick_subparti_restrain(RTable *r, const Index *ix, Expr *cond, PartiRestr *restr);

// An open restraint of `slots` key columns.
PartiRestr *make_parti_restr(int32_t slots);
// The leading key columns that carry a bound.
int32_t parti_restr_count(const PartiRestr *restr);
// Whether e is or holds a statement parameter.
bool parti_bound_has_param(Expr *e);
