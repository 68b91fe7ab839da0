// Fast analysis through indexes: the statistics of the key columns of a
// table's valid B-tree indexes, read from the index stores on the nodes
// holding their major copies (pipe code 56), in a transaction of its own.
//
// Per index, its key columns with ANA_FLAG 1 or less (function keys hold
// no column's values and are left out) go over one pipe per node, merged
// here in key order. An error in any index ends the run: every index's
// statistics written in it roll back. Nothing raised leaves
// fast_analyze_indexes: a failure is traced ("ANALYZE_ERR") and "AnaTabIdx"
// "... analyze completed" is written on every path. Notice 36 is sent and
// the statistics reloaded only when an index was analysed.
#pragma once

struct Table;
struct Index;

void fast_analyze_indexes(int db_id, int tab_id, int opt_mode, int interval, bool b_all);
// Raises on error (its pipes aborted first).
void fast_analyze_index(Table *tab, Index *ix, int opt_mode, int interval, bool b_all);
