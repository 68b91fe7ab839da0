// The heap side of the unique and foreign-key checks: whether candidate
// rows a key search found in an index really carry the key, read on the
// node that holds their heap store's major copy. Local checks of an index
// (bt_idx.cpp) and the remote calls that run them for another node
// (cluster/remote/rfc_heap_chk.h) share these routines.
//
// A candidate is read as its current image first: a row whose writer is
// another transaction still active is waited for through that writer's
// transaction lock (the block is not held meanwhile), at most 100 waits of
// 100 ms, after which it counts as carrying the key. Then its visible
// image: a deleted or invisible row does not count; a live one counts when
// its key under `def` equals the key's leading columns (expression columns
// computed from the stored row).
//
// Errors: those of the block reads (329 at level 7) and of the expression
// evaluation.
#pragma once

#include <cstdint>

#include "storage/btree/bt_search.h"
#include "storage/btree/idx_row.h"

struct Row;
struct Store;

// Does a stored row's key under `def` equal the key's leading columns.
bool heap_row_key_equal(const IdxRowDef *def, Row *row, int64_t pos, const Key *key);
// 1 when the row at `pos` of local store `sto` counts as carrying `key`.
int heap_row_has_key(const IdxRowDef *def, Store *sto, int64_t pos, const Key *key);

// Over positions [from, to) of `poss` in local store `sto`, comparing key
// field i with row column cols[i]: the number of rows carrying the key
// (ukey), or 1 at the first such row and 0 when none does (fkey).
int heap_check_ukey(Store *sto, const XVector1K &poss, int from, int to, const Key *key, const int32_t *cols);
int heap_check_fkey(Store *sto, const XVector1K &poss, int from, int to, const Key *key, const int32_t *cols);
