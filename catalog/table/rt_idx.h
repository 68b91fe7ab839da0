// R-tree indexes at the table layer: the piece lists (one per partition
// slot: the 40-byte Rtlet descriptors of the slot's chain of global
// stores, in chain order, in the layout of bt_list.h's BtParti under its
// lock), the insertion of a split's new piece, and the entry points the
// R-tree index leaves empty: rows never enter the index (the row upkeep
// and the build do nothing) and no piece is picked for a search, so an
// R-tree index stays empty and its scan yields no rows.
#pragma once

#include <cstdint>

#include "storage/btree/bt_list.h"

struct Index;
struct Table;
struct GStore;
struct MemCtx;
using IdxParti = BtParti;

// Loads slot `slot`'s list from its head global store (read anew along
// the chain). A piece whose major copy is here is described by
// get_rtlet_info, one elsewhere by its global store number alone (the
// descriptor holds nothing more). 847 for a chain entry that is missing.
void open_rtidx_parti(Index *idx, int slot);

// A split's new piece right after the split one (by global store number);
// nothing when the split piece is not listed or the next one already is
// the new piece. Refreshes both halves' cache entries when given. True
// when the list changed.
bool add_new_split_rtlet(Index *idx, int slot, uint32_t split_gsto, const uint8_t *rtlet, const GStore *first,
                         const GStore *second);
// The list change alone, under the list's exclusive lock held by the
// caller (a split changing several lists at one moment); copies in `mem`.
bool add_split_rtlet_locked(IdxParti *p, MemCtx *mem, uint32_t split_gsto, const uint8_t *rtlet);

// The build of an R-tree index: nothing (the index stays empty).
void build_rtree_index(Index *idx, Table *tab, int flag, int a, int b);
// The pieces of slot `slot` that may meet the rectangles, as (u16 node,
// u16 zero, u32 local store) pairs with their count added to *count: none
// (null, the count left as it was) while no picker is set.
const uint8_t *pick_rtlets(Index *idx, int slot, int n, const void *rects, int *count);
// Filled by: nothing in the product (no piece picker is built); the scan
// tests set one to name the pieces they filled.
using RtPickFn = const uint8_t *(*)(Index *idx, int slot, int n, const void *rects, int *count);
void set_rtlet_pick_fn(RtPickFn fn);
