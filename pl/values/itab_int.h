// What the index-by table's files share: the search, the memory contexts,
// the copy and move rules of a member cell, item blocks and the growth of
// the item array. Not for callers outside pl/values/itab_*.cpp.
#pragma once

#include <cstdint>

#include "pl/values/pls_itab.h"

struct MemCtx;

// Raises 1258 for a null table.
void itab_check(const PlsITab *t);

struct ItabPos {
  int32_t pos;  // the member's position, or the insertion position
  bool found;
};
// Bisection over [0, count): not found gives the number of keys below.
ItabPos itab_search(const PlsITab *t, const ZMVar *key);
// The member at `cursor` when its key equals `key`, else the search.
ItabPos itab_seek(const PlsITab *t, const ZMVar *key);

// The runtime context (Executor.mem; the current one outside PL) and
// proc_gmem or the current context by `global`.
MemCtx *itab_rt_mem();
MemCtx *itab_mk_mem(bool global);

// The copy rule: T takes a copy of S made in `mem` (objects deep-copied
// through the hook, other bytes into T's own storage, reusing its buffer).
void itab_copy_cell(MemCtx *mem, ZMVar *t, const ZMVar *s);
// The move rule: when S owns its object or its out-of-line bytes are its
// own buffer, T takes S's storage and S is left a view; false otherwise.
bool itab_move_cell(ZMVar *t, ZMVar *s);
// The value cell's global-memory flag by the mode.
inline void itab_mark(ZMVar *v, bool global) {
  v->cap = global ? (v->cap | CF_GLOBAL) : (v->cap & ~CF_GLOBAL);
}
// A cell that owns a new composite value `obj`.
void itab_own_obj(ZMVar *v, void *obj);

ITabItem *itab_new_item(MemCtx *mem);
// Releases the item's two cells and frees the block.
void itab_free_item(ITabItem *it);
// Grows when full (the array in proc_gmem or the runtime context), moves
// the later pointers up and puts `it` at `pos`.
void itab_insert(PlsITab *t, int32_t pos, ITabItem *it, bool global);
