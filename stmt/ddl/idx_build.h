// The B-tree builder behind `build_index` (catalog/table/idx_rows.h): fills
// a new or emptied index from the rows already in its table.
//
// The road (`build_btree_index`): a table of one node's cluster under
// 1,048,576 rows, a temporary table, and what the staged way does not
// build (an index without piece lists) go row by row: every visible row of every store of the table's chains is read
// (UISrcScan, one store at a time) and its index row inserted through the
// ordinary upkeep, which checks uniqueness (12 on a duplicate key). The
// scan lets go of its block before each insert, so the index upkeep never
// waits on a heap block while the scan holds one.
//
// Every other table takes the staged way (`build_btidx_lparti`, one index
// partition at a time on this node): index-source stages on the nodes of
// the partition's stores (pipe 43, exec/stages/isrc_calls.h) sort the key
// rows where they lie and the build stage here merges them into fresh
// tablets (exec/stages/bt_bld_ej.h); a unique index refuses a repeated
// key with 12, an index row over 1,024 bytes fails with 15. A partition
// that got rows is logged on the console as
// "<table>.<index>(part:<n>) built,index rows: <rows>".
//
// A global partitioned index (`build_gparti_btidx`) first has every data
// slice's node route its visible rows to their index partitions, sort
// them and spill one file per partition (pipe 53,
// exec/stages/idx_prep_calls.h); then each partition is built here in
// turn (`build_btidx_gparti`) by file sources that replay that
// partition's file of every slice and delete it. A failed build has the
// nodes delete the files no source took.
#pragma once

#include <cstdint>

#include "cluster/pe/clu_pe.h"

struct Index;
struct Table;

void build_btree_index(Index *idx, Table *tab, int flag, int parallel, int sources);
// One partition `part` of a local index (0: a whole index that is not
// partitioned), built by a stage at `builder` with up to `sources` source
// stages per node. Errors of the sources and the merge propagate after
// the stages were cancelled and freed; tablets closed before stay in the
// partition's chain for the caller to drop.
void build_btidx_lparti(PE builder, Index *idx, int part, int sources);
// Partition `part` of a global index from n spool files, file i held by
// the node of sources[i] under id spool_ids[i], replayed by a file source
// at that PE. Errors propagate as build_btidx_lparti's do.
void build_btidx_gparti(PE builder, Index *idx, int part, int n, const PE *sources, const uint64_t *spool_ids);
// Every partition of a global partitioned index, with up to `sources`
// data slices per node.
void build_gparti_btidx(Index *idx, int sources);
// One partition of a local index, from the rows of the table's partition
// `slot` (245 for an index that is not local), by the staged way when it
// fits, else row by row.
void build_btree_index_parti(Index *idx, Table *tab, int slot);
// A full-text index built row by row through its upkeep: each row's words
// go to the list of the partition the upkeep computes, as later changes
// do (the road of ft_build.h for small tables).
void build_fullt_index_rows(Index *idx, Table *tab);
// A bitmap index built row by row through its upkeep (the small builds'
// road, bmp_build.h).
void build_bmp_by_rows(Index *idx, Table *tab);

// Sets the builder in the table DDL door.
void install_idx_builder();
