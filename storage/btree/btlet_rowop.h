// Row operations on one local btlet beside the insert of btlet.h: the
// delete of a leaf row by key and row position, the test whether such a
// row exists, the row counts and the order check of the leaf chain.
//
// Lower descent (delete and exists; equal keys lead left): the leaf that
// holds the last row below the key, then a scan in slot and chain order
// until a row above the key. Deleting the row of slot 0 keeps it as a dead
// row (position -1, key kept) so that the block keeps its first key and
// the separator above it still matches; any other slot is removed.
//
// Results of btlet_delete: 0 done, 802 no row with that key and position,
// 1132 the local store is not the major copy. Errors 329 (level 7).
//
// Concurrency: the delete holds the store lock IX (so no split runs), the
// leaf latched exclusively; its change counter, replica message (sync kind
// 25) and redo item (kind 45) are ordered under the store operation mutex
// as for the insert. The readers take no store lock and latch one block
// at a time, shared.
#pragma once

#include <cstdint>

struct Store;
struct TransCtl;

// Deletes the leaf row equal to `lrow` in key and row position. With
// `undo` (a commit's deferred delete) the row is first registered for
// undo in that transaction (bt_undo.h), under the store operation mutex
// before the replica message; raises what the registration raises, with
// nothing changed.
int btlet_delete(Store *sto, const uint8_t *lrow, const uint8_t *types, int k, TransCtl *undo = nullptr);
// 1 when a leaf row equal to `lrow` in key and row position exists.
int check_irow_exist(Store *sto, const uint8_t *lrow, const uint8_t *types, int k);

// Rows of the leaf chain, the minimum row and dead rows included.
int btlet_get_irow_num(Store *sto);
// Live leaf rows (keyed, position not -1).
int btlet_check_irows(Store *sto);
// Checks the order and the lengths of the live leaf rows, printing each
// fault on standard output; the number of live rows.
int btlet_check_irows(Store *sto, const uint8_t *types, int k);

// The replica sender of a delete (sync kind 25); the cluster sets it when
// it starts. Nothing is sent while the store has no copy to serve.
// Filled by: nothing yet; waits for the cluster's replica sync.
void set_bt_sync_del_fn(void (*fn)(Store *sto, int16_t blk, int16_t slot));
void sync_btlet_delete(Store *sto, int16_t blk, int16_t slot);
