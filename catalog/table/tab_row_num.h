// Row counts of an open table, gathered from the committed counts its
// stores keep (the storage layer keeps them; this only adds them up), and
// the column repeat estimates that follow from its primary and unique keys.
//
// get_table_row_num counts the stores whose major copy lives on this node
// here and asks the other nodes for theirs (rownum_rpc.h, one call per
// node; a call failing at level 3 or below counts 0). Index-organised
// pieces on another node still raise 245.
#pragma once

#include <cstdint>

struct Table;

// Heap tables: over every store of its chain, with the current
// transaction's own changes when `own`. Index-organised tables: over the
// iotlets of the key index, the rows the transaction sees when `own`.
// Other kinds: 0.
// `lock` takes the partition-extension lock (S) of a table with automatic
// interval partitions while counting.
// Each (partition, sub-partition) entry's count goes into
// `parti_row_nums` (the row count itself for an unpartitioned table),
// unless the table is temporary (the row layer keeps its count) or has
// automatic interval partitions and `lock` is false.
// A store without a live major copy: 847, or skipped with a "STORE_ERR"
// trace under seqscan_skip_err.
int64_t get_table_row_num(Table *tab, bool own, bool lock);

// The estimate an opening table keeps: get_table_row_num without the own
// changes, a store without a live major copy counted 0 (with the trace)
// whatever seqscan_skip_err says, so that a node away keeps no table
// whose other stores live from opening.
int64_t get_table_row_estimate(Table *tab, bool lock);

// The heap table's row count as the current transaction's snapshot counts
// it, read from the stored counts, when every store's count is exactly
// that (get_snapshot_store_rownum); false, with `n` unset, when any store
// is not vouched for, has its major copy elsewhere or none, or the table
// is temporary or of another kind: such a count goes through a scan.
bool get_snapshot_table_row_num(Table *tab, int64_t &n);

// Entry `slot` of the per-partition counts (relaxed: planning reads them).
void set_parti_rows(Table *tab, int32_t slot, int64_t n);

// Repeat rates and dispersions derived from the primary and unique
// indexes, in index-list order, with the table's row count.
void compute_field_repeat(Table *tab);
