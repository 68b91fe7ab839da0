// The B-tree builder behind `build_index` (catalog/table/idx_rows.h): fills
// a new or emptied index from the rows already in its table, reading every
// visible row of every store of the table's chains (UISrcScan, one store
// at a time, on this node) and inserting its index row through the
// ordinary upkeep, which checks uniqueness (12 on a duplicate key).
//
// Every table takes this serial way: the staged builds, which read the
// stores of other nodes and merge sorted runs, need the distributed
// stages. A store whose major copy lives on another node raises 245.
//
// The scan lets go of its block before each insert, so the index upkeep
// never waits on a heap block while the scan holds one.
#pragma once

struct Index;
struct Table;

void build_btree_index(Index *idx, Table *tab, int flag, int parallel, int sources);
// One partition of a local index, from the rows of the table's partition
// `slot` (245 for an index that is not local).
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
