// Appending to varrays and nested tables (coll_append.cpp): EXTEND's
// record, object and copy forms, the one-value appends of bulk fetches,
// and the record append that BULK COLLECT of rows and the text-token
// built-ins fill. The NULL-filling tab_append and varray_append are
// pls_obj.h's; the index-by appends pls_itab.h's.
//
// `global` is the holding cell's global-memory flag: new records and
// objects come from proc_gmem or the current context, copies from
// proc_gmem or the runtime context (Executor.mem). Every routine raises
// 1258 for a null collection; a varray raises 810 past its limit; a copy
// of a deleted element raises 806 (nested table) or 807 (varray) before
// anything grows. Errors are thrown with zm_raise.
#pragma once

#include <cstdint>

#include "pl/values/pls_obj.h"

// n new elements, each a new record of `fields` fields or object of
// `members` members.
void varray_append_r(PlsVarray *v, int32_t fields, int32_t n, bool global);
void varray_append_obj(PlsVarray *v, int32_t members, int32_t n, bool global);
void tab_append_r(PlsTab *t, int32_t fields, int32_t n, bool global);
void tab_append_obj(PlsTab *t, int32_t members, int32_t n, bool global);

// n new elements, each a copy of element i (NULL when i lies outside the
// extent); the record and object forms make the new value first.
void varray_append_copy(PlsVarray *v, int32_t n, int32_t i, bool global);
void varray_append_r_copy(PlsVarray *v, int32_t fields, int32_t n, int32_t i, bool global);
void varray_append_obj_copy(PlsVarray *v, int32_t members, int32_t n, int32_t i, bool global);
void tab_append_copy(PlsTab *t, int32_t n, int32_t i, bool global);
void tab_append_r_copy(PlsTab *t, int32_t fields, int32_t n, int32_t i, bool global);
void tab_append_obj_copy(PlsTab *t, int32_t members, int32_t n, int32_t i, bool global);

// One element at the end holding a copy of `value`.
void append_varray_with_data(PlsVarray *v, const ZMVar *value, bool global);
void append_tab_with_data(PlsTab *t, const ZMVar *value, bool global);

// One new record element of `fields` fields appended to a varray (1004),
// nested table (1005) or index-by table (1006, under the next integer
// key); the record it now holds, or null for any other kind.
Record *append_set_new_rec(void *coll, int32_t kind, int32_t fields, bool global);
