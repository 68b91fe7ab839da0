// Element operations of nested tables and varrays: reading, assigning and
// locating an element, existence, navigation over live slots, TRIM and
// DELETE. Every routine raises 1258 for a null collection; the nested-table
// routine comes first, its varray twin second. Subscripts are 1-based.
//
// Results are written into a result cell after it is released: INTEGER
// (length 4), BOOLEAN (length 1) or NULL (all zero). A read gives a
// non-owning copy of the slot: no bytes are copied.
#pragma once

#include <cstdint>

#include "pl/values/pls_obj.h"

// Slot i; outside 1..extent the shared NULL cell (never written); a
// deleted slot raises 806 (table) or 807 (varray).
ZMVar *nth_tab_member(PlsTab *t, int32_t i);
ZMVar *nth_varray_member(PlsVarray *v, int32_t i);
// A varray's element exists for i within 1..count, not 1..extent.
bool tab_member_exist(PlsTab *t, int32_t i);
bool varray_member_exist(PlsVarray *v, int32_t i);
// 1042 outside 1..extent; a deleted element raises 806 / 807.
void get_pls_tab_member(PlsTab *t, int32_t i, ZMVar *r);
void get_pls_varray_member(PlsVarray *v, int32_t i, ZMVar *r);
// 1042 outside 1..extent; a deleted slot comes back to life.
void set_tab_member(PlsTab *t, int32_t i, ZMVar *v, int32_t mode);
void set_varray_member(PlsVarray *v, int32_t i, ZMVar *val, int32_t mode);

void tab_first(PlsTab *t, ZMVar *r);
void varray_first(PlsVarray *v, ZMVar *r);
void tab_last(PlsTab *t, ZMVar *r);
void varray_last(PlsVarray *v, ZMVar *r);
// The smallest live subscript >= max(start, 1); NULL for a NULL start.
void tab_first_at(PlsTab *t, const ZMVar *start, ZMVar *r);
void varray_first_at(PlsVarray *v, const ZMVar *start, ZMVar *r);
void tab_next(PlsTab *t, int32_t i, ZMVar *r);
void varray_next(PlsVarray *v, int32_t i, ZMVar *r);
void tab_prev(PlsTab *t, int32_t i, ZMVar *r);
void varray_prev(PlsVarray *v, int32_t i, ZMVar *r);

// Removes the last n slots; 1042 when n exceeds the extent (a varray also
// for n < 0). Chunks and the varray's block stay.
void tab_trim(PlsTab *t, int32_t n);
void varray_trim(PlsVarray *v, int32_t n);
// Deletes the live elements in low..high (clamped to 1..extent).
void del_tab_member(PlsTab *t, int32_t low, int32_t high);
void del_tab_member1(PlsTab *t, int32_t i);
// Every slot deleted, count 0; the extent stays, so EXTEND appends after.
void del_varray_member(PlsVarray *v);

// A non-owning copy of slot S into R: R keeps its own buffer for reuse.
void pls_share(ZMVar *r, const ZMVar *s);
void set_int_result(ZMVar *r, int32_t x);
void set_null_result(ZMVar *r);
