// The start-up sweep of global stores whose table is gone. A DROP frees
// its stores only after its commit, from a list the statement keeps in
// memory; a kill between the two leaves stores that nothing names any
// more. Before the server takes requests, every chain head whose owner key
// (database id << 32 | table id) names a table id the database handed out
// (0x100000 up to its MAX_OBJ_ID) and no longer has is dropped; the
// recycle bin keeps its tables' rows, so their stores stay. Reserved
// numbers, temporary stores, owner ids below the user range and stores of
// a database that is gone are left alone.
//
// One node only: on a cluster the groups are mastered elsewhere and a
// store's owner may be created on another node meanwhile. Errors of the
// look-ups end the sweep (event "STORE_SWEEP") and the start goes on.
#pragma once

#include <cstdint>
#include <vector>

struct GStore;

// The chain heads among `entries` (in use, above the reserved numbers)
// whose owner table the catalog does not hold, in the order met.
std::vector<uint32_t> unowned_gstore_heads(const std::vector<GStore> &entries);
// Drops the chains of unowned_gstore_heads over this node's cache; the
// count dropped.
int drop_unowned_gstores();
