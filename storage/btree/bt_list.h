// Piece lists of an index: per partition slot, the descriptors (`Btlet`,
// btlet.h) of the pieces that hold the slot's index rows, sorted by each
// piece's low key; the first piece has no low key and covers everything
// below the second's. Neighbours may share a low key (equal keys may run
// over several pieces).
//
// Entry of one slot (`BtParti`): u32 head global store number, i32 piece
// count, pointer to an array of descriptor pointers whose capacity is a
// whole multiple of BT_LIST_STEP (at least that once a non-empty chain was
// loaded), grown by BT_LIST_STEP in the index's memory context; every
// descriptor is a private copy in that context.
//
// Order: the one rule of btlet.h (bt_key_cmp with the index's type bytes,
// the descending flag and NULL placement included), the same the pieces
// order and split their rows by, so a piece chosen here is the piece that
// holds the row.
//
// Locks: a list is read under op_rwlock1[address of its entry % 127]
// taken shared and changed under it taken exclusively (bt_list_lock);
// the choosing routines below expect the caller to hold it (shared) and
// the adding routines take it themselves.
#pragma once

#include <cstdint>

#include "base/mutex.h"

struct MemCtx;
struct Key;

struct BtParti {
  uint32_t head_gsto_no;
  int32_t let_num;
  void **lets;
};

inline constexpr int BT_LIST_STEP = 128;

RwLock &bt_list_lock(const BtParti *p);

// The piece that takes index row `irow`: the last whose low key is not
// above the row's key (k key columns, type bytes `types`). REQUIRES the
// list is not empty and its lock is held.
int bt_ins_piece(const BtParti *p, const uint8_t *irow, const uint8_t *types, int k);
// The pieces that can hold `irow`: from the last whose low key lies
// strictly below the row's key (0 when none) to the last whose low key is
// not above it.
void bt_del_pieces(const BtParti *p, const uint8_t *irow, const uint8_t *types, int k, int *start, int *end);
// The same for a search key of up to k exact entries (a prefix compares on
// its own entries).
void bt_key_pieces(const BtParti *p, const Key *key, const uint8_t *types, int k, int *start, int *end);

// A split's new piece goes right after its parent (by global store
// number). Nothing happens when the parent is not in the list or the piece
// after it already is the new one, so a split applied twice changes the
// list once. True when the list changed. Takes the list's lock.
bool add_new_split_btlet(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc);
// The same under the list's exclusive lock held by the caller (a split
// that changes several lists and a store entry at one moment).
bool add_split_btlet_locked(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc);
// A piece at the end; nothing when it is the head or already the last.
bool append_new_btlet(BtParti *p, MemCtx *mem, const uint8_t *desc);
// Frees every descriptor and the array; the list is left empty.
void free_btlet_list(BtParti *p);
