/*
 * Adds elements at the end of nested tables and varrays and fills the new slots with fresh records
 * or objects, copies of an element, or one given value. The wrappers pick a filler and an optional
 * source cell, and tab_grow or varray_grow does the work: note the old extent, let tab_append or
 * varray_append raise it, then walk the slots that came into range. append_set_new_rec builds on
 * the record wrappers and hands back what they stored.
 */
#include "pl/values/pls_append.h"

#include "base/err.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/pls_coll.h"

namespace {

enum Filler { FILL_NULL, FILL_REC, FILL_OBJ };

void fill(ZMVar *s, Filler f, int32_t count, bool global) {
  if (f == FILL_REC)
    set_obj_cell(s, make_record(count, global), global);
  else if (f == FILL_OBJ)
    set_obj_cell(s, make_pls_object(count, global), global);
}

MemCtx *copy_mem(bool global) { return global ? proc_gmem() : place_mem(PLACE_RUNTIME); }

// The cell is released first because pls_copy_cell expects a zeroed target; this also frees the
// record or object that fill has just put there.
void copy_into(ZMVar *s, const ZMVar *src, bool global) {
  pls_release(s);
  pls_copy_cell(copy_mem(global), s, src);
}

void tab_grow(PlsTab *t, Filler f, int32_t count, int32_t n, const ZMVar *src, bool global) {
  if (!t) zm_raise(ERROR, ERR_FUNC_10119);
  // The old extent has to be read before tab_append raises it: with extent 3 and n 2 the loop
  // fills slots 4 and 5.
  int32_t start = t->extent;
  tab_append(t, n, global);
  for (int32_t s = start + 1; s <= t->extent; ++s) {
    fill(tab_slot(t, s), f, count, global);
    // Each slot gets its own deep copy, so freeing one later leaves the others whole. A NULL
    // source leaves the slot NULL, without the new record or object.
    if (src) copy_into(tab_slot(t, s), src, global);
  }
}

void varray_grow(PlsVarray *v, Filler f, int32_t count, int32_t n, const ZMVar *src, bool global) {
  if (!v) zm_raise(ERROR, ERR_FUNC_10119);
  int32_t start = v->extent;
  varray_append(v, n, global);
  for (int32_t s = start + 1; s <= v->extent; ++s) {
    fill(varray_slot(v, s), f, count, global);
    if (src) copy_into(varray_slot(v, s), src, global);
  }
}

}  // namespace

void tab_append_r(PlsTab *t, int32_t fields, int32_t n, bool g) { tab_grow(t, FILL_REC, fields, n, nullptr, g); }
void tab_append_obj(PlsTab *t, int32_t members, int32_t n, bool g) { tab_grow(t, FILL_OBJ, members, n, nullptr, g); }
void varray_append_r(PlsVarray *v, int32_t fields, int32_t n, bool g) {
  varray_grow(v, FILL_REC, fields, n, nullptr, g);
}
void varray_append_obj(PlsVarray *v, int32_t members, int32_t n, bool g) {
  varray_grow(v, FILL_OBJ, members, n, nullptr, g);
}

// The source element is found before anything grows: chunks and the
// varray's block never move, so its address stays good.
void tab_append_copy(PlsTab *t, int32_t n, int32_t i, bool g) { tab_grow(t, FILL_NULL, 0, n, nth_tab_member(t, i), g); }
void tab_append_r_copy(PlsTab *t, int32_t fields, int32_t n, int32_t i, bool g) {
  tab_grow(t, FILL_REC, fields, n, nth_tab_member(t, i), g);
}
void tab_append_obj_copy(PlsTab *t, int32_t members, int32_t n, int32_t i, bool g) {
  tab_grow(t, FILL_OBJ, members, n, nth_tab_member(t, i), g);
}
void varray_append_copy(PlsVarray *v, int32_t n, int32_t i, bool g) {
  varray_grow(v, FILL_NULL, 0, n, nth_varray_member(v, i), g);
}
void varray_append_r_copy(PlsVarray *v, int32_t fields, int32_t n, int32_t i, bool g) {
  varray_grow(v, FILL_REC, fields, n, nth_varray_member(v, i), g);
}
void varray_append_obj_copy(PlsVarray *v, int32_t members, int32_t n, int32_t i, bool g) {
  varray_grow(v, FILL_OBJ, members, n, nth_varray_member(v, i), g);
}

void append_tab_with_data(PlsTab *t, const ZMVar *v, bool global) {
  if (!t) zm_raise(ERROR, ERR_FUNC_10119);
  tab_append(t, 1, global);
  // A slot that has just come into range is already zeroed, so the value is copied in without a
  // release.
  pls_copy_cell(copy_mem(global), tab_slot(t, t->extent), v);
}

void append_varray_with_data(PlsVarray *v, const ZMVar *val, bool global) {
  if (!v) zm_raise(ERROR, ERR_FUNC_10119);
  // Checked before varray_append, so a full varray raises PLS_ERR_ARR_FULL with count and extent
  // unchanged.
  if (v->extent >= v->limit) zm_raise(ERROR, PLS_ERR_ARR_FULL);
  varray_append(v, 1, global);
  pls_copy_cell(copy_mem(global), varray_slot(v, v->extent), val);
}

Record *append_set_new_rec(void *coll, int32_t kind, int32_t fields, bool global) {
  if (!coll) zm_raise(ERROR, ERR_FUNC_10119);
  ZMVar *s;
  if (kind == PLS_VARRAY) {
    auto *v = (PlsVarray *)coll;
    varray_append_r(v, fields, 1, global);
    s = varray_slot(v, v->extent);
  } else if (kind == PLS_TAB) {
    auto *t = (PlsTab *)coll;
    tab_append_r(t, fields, 1, global);
    s = tab_slot(t, t->extent);
  } else {
    return nullptr;  // index-by tables append through their own module
  }
  // The slot keeps ownership; the caller gets the pointer to fill the fields and must not free it.
  return (Record *)s->data.ptr;
}
