// The undo of an index entry that a commit removed (undo kind 115).
//
// A transaction's deferred index deletes run in its commit before the
// commit record is written (a root's entries in pieces on other nodes
// after it, without undo: bt_idx.h). Each one registers this item before its leaf
// changes, so a commit the crash cuts before its record is durable (a
// loser of recovery) or one that fails after the deletes (a refused
// prepare, then the caller's rollback) gets the entries back with its
// rows.
//
// Item (little-endian), after the 36-byte head of undo.h:
//   off     width  field
//   36      4      u32 local store number of the piece the entry left
//   40      4      u32 that store's global store number
//   44      2      u16 key column count k
//   46      2      u16 length L of the index row
//   48      k      key type bytes (bit 7: descending)
//   48+k    L      the index row (BtLRow) as the leaf held it
//
// The applier works from the item alone: recovery runs it before the
// catalog opens. The entry goes back into its store, logged and sent to
// the copies like any insert, unless an entry with its key and row
// position is already there (a crash between the item and the leaf
// change, or the item applied twice). A piece split since (its store
// waits for its delayed drop, or is no longer its global store's major
// copy) left the entry's range in the current stores of that global
// store and of those chained after it (the chain door below): all of
// those whose low key is not above the entry are checked, and the entry
// goes into the last of them. The insert may split the leaf into the
// blocks a piece keeps back from ordinary inserts and ignores the full
// flag: the entry was in this piece before. A split that takes the
// piece while the entry goes back (1132) makes it look again, up to 100
// times. Errors: 47 (level 3) when even those blocks are gone, so the
// item stays undone (undo.h). A store that is gone, or no longer the
// major copy with the chain's major not on this node, is traced under
// "BT_UNDO" and passed over.
#pragma once

#include <cstdint>

struct Store;
struct TransCtl;

inline constexpr int UBT_STORE = 36, UBT_GSTO = 40, UBT_K = 44, UBT_LEN = 46, UBT_TYPES = 48;

// The item's length for an index row of k key columns.
uint32_t undo_btlet_del_len(const uint8_t *lrow, int k);
// Registers the item for the row the leaf of `sto` holds, in transaction
// t's undo log (reg_undo_item); its undo position. Raises what
// reg_undo_item raises.
int64_t undo_reg_btlet_del(TransCtl *t, const Store *sto, const uint8_t *lrow, const uint8_t *types, int k);
// The applier (do_undo_item).
void undo_btlet_del(const uint8_t *item, uint32_t len);

// The global stores' chain, which the catalog fills at start-up: the next
// global store after n (0 none) and the local store of n's major copy
// (null when none is on this node).
// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops` (every
//  slot).
struct BtChainIf {
  uint32_t (*next)(uint32_t gsto_no);
  Store *(*major)(uint32_t gsto_no);
};
void set_bt_chain_if(const BtChainIf &cif);
// The installed table (the start-up check of the doors).
BtChainIf bt_chain_if_now();

// Registers the applier; at start-up, before any rollback.
void init_btidx_undo();
