// LOCK [TABLE] a, b [IN mode MODE] [NOWAIT | WAIT [n]] (tag 469): each
// named table locked in the statement's mode for the rest of the
// transaction, in order. The statement runs inside a writing command.
//
// A user needs a SELECT, INSERT, UPDATE or DELETE right on each table
// (168, checked before the lock is asked for, so nobody without a right
// can make others wait); an unknown table is 191 after the earlier ones
// are locked; a lock not granted in time is the lock manager's 900.
#pragma once

#include "sql/nodes/nodes.h"

void dml_do_lock(LockStmt *stmt);
