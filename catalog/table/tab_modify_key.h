// The change-record key: the columns by which the modify log names a row
// of a table with change capture on. The primary or unique index with the
// fewest key entries and none of them FLOAT or DOUBLE wins, a shorter key
// breaking a tie (CHAR its declared length, NUMERIC its precision, other
// types their fixed length, else 32), the first met on equal length;
// without one, every column whose type compares and is not FLOAT or
// DOUBLE. Each key column is marked `indexed`.
//
// Under `build_modify_lock`. Each choice is a new array in the table's
// memory; an earlier one stays there until the table closes.
#pragma once

struct Table;

// Without `force`, nothing when a key is already chosen.
void build_modify_key(Table *tab, bool force);
