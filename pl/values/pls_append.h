// Growth of varrays and nested tables at their end beyond tab_append and
// varray_append (pls_obj.h): new slots holding new records or objects, or
// copies of an existing element, and the one-value appends of bulk
// fetches. `global` is the global-memory flag of the collection's cell:
// what is made goes to proc_gmem, else new records and objects to the
// current memory context and copies to Executor.mem.
#pragma once

#include <cstdint>

#include "pl/values/pls_obj.h"

void tab_append_r(PlsTab *t, int32_t fields, int32_t n, bool global);
void tab_append_obj(PlsTab *t, int32_t members, int32_t n, bool global);
void varray_append_r(PlsVarray *v, int32_t fields, int32_t n, bool global);
void varray_append_obj(PlsVarray *v, int32_t members, int32_t n, bool global);
// n copies of element i (NULL copies for i outside 1..extent; a deleted
// element raises 806 / 807); fields or members 0 for plain elements.
void tab_append_copy(PlsTab *t, int32_t n, int32_t i, bool global);
void tab_append_r_copy(PlsTab *t, int32_t fields, int32_t n, int32_t i, bool global);
void tab_append_obj_copy(PlsTab *t, int32_t members, int32_t n, int32_t i, bool global);
void varray_append_copy(PlsVarray *v, int32_t n, int32_t i, bool global);
void varray_append_r_copy(PlsVarray *v, int32_t fields, int32_t n, int32_t i, bool global);
void varray_append_obj_copy(PlsVarray *v, int32_t members, int32_t n, int32_t i, bool global);
// One element at extent + 1 holding a copy of the value.
void append_tab_with_data(PlsTab *t, const ZMVar *v, bool global);
void append_varray_with_data(PlsVarray *v, const ZMVar *val, bool global);
// Appends one new record to a varray, nested table (or index-by table,
// through its own module) and returns it; null for another kind.
Record *append_set_new_rec(void *coll, int32_t kind, int32_t fields, bool global);
