// The start-up sweep of global stores nothing names. A DROP frees its
// stores only after its commit, from a list the statement keeps in
// memory, and so do DROP INDEX, DROP PARTITION and the other changes that
// take stores from a table that stays; a CREATE or ADD PARTITION killed
// before its commit may leave stores its rows never came to name. A kill
// at such a moment leaves stores that nothing names any more.
//
// Before the server takes requests, a chain head owned (database id << 32
// | table id) by a user table id (0x100000 up) is dropped when no catalog
// row of any database names it and either the table has no SYS_TABLES row
// (dropped, or its CREATE rolled back) or the table is there and none of
// its rows names the head. The rows read are every store column:
// SYS_TABLES.GSTO_NO, SYS_PARTIS.GSTO_NOS, SYS_LOBS.LOB_GSTOS,
// SYS_INDEXES.GSTO_NO and SYS_IDX_PARTIS.GSTO_NOS, one number each or a
// list of them (sub-partitions). The recycle bin keeps its tables' rows,
// so their stores stay.
//
// A database without its row (dropped, or its creation rolled back) has
// no table rows left, so its stores go too. Nothing is dropped when the
// system database's own row was not read.
//
// Never dropped: reserved numbers, temporary stores, chain members, owners
// below the user ids, and every
// head of a table that is a system table, a temporary table, of a kind
// other than heap or index-organised, has an index of a kind other than a
// B-tree, or has a row whose store column cannot be read; a store column
// of a row tied to no table keeps every head of its database.
//
// One node only: on a cluster the groups are mastered elsewhere and a
// store's owner may be created on another node meanwhile. Errors of the
// look-ups end the sweep (event "STORE_SWEEP") and the start goes on.
#pragma once

#include <cstdint>
#include <vector>

struct GStore;

// The chain heads among `entries` (in use, above the reserved numbers)
// that nothing in the catalog names, by the rules above, in the order met.
std::vector<uint32_t> unowned_gstore_heads(const std::vector<GStore> &entries);
// Drops the chains of unowned_gstore_heads over this node's cache; the
// count dropped.
int drop_unowned_gstores();
