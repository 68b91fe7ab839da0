// Growing varrays and nested tables at their end: EXTEND's record, object
// and copy forms over the NULL-filling appends of pls_obj.cpp, the
// one-value appends of bulk fetches, and append_set_new_rec, which hands
// the caller a new record element to fill. Only the end grows: element
// addresses taken before an append stay valid (varray slots and nested
// table chunks never move), so a copy's source is read in place.
#include "pl/values/coll_append.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/pls_itab.h"

namespace {

constexpr int kTabMemberInvalid = 806;
constexpr int kArrayMemberInvalid = 807;
constexpr int kArrayFull = 810;

// Copies are made in proc_gmem in global mode, else in the runtime context.
MemCtx *app_copy_mem(bool global) { return place_mem(global ? PLACE_GLOBAL : PLACE_RUNTIME); }

// The copy rule of a new slot: `slot` is zero or holds the record or
// object just made for it, which a value replaces and a NULL leaves owned
// (the slot reads NULL and still releases it).
void app_copy(ZMVar *slot, const ZMVar *src, bool global) {
  if (var_is_null(src)) {
    slot->len &= ~VF_NOT_NULL;
  } else {
    pls_release(slot);
    pls_copy_cell(app_copy_mem(global), slot, src);
  }
  slot->cap = global ? (slot->cap | CF_GLOBAL) : (slot->cap & ~CF_GLOBAL);
}

const ZMVar *app_null_cell() {
  static const ZMVar null_cell{};
  return &null_cell;
}

// Element i of the source, before anything grows: a subscript outside the
// extent reads as NULL, a deleted element is refused.
const ZMVar *app_varray_src(PlsVarray *v, int32_t i) {
  if (i < 1 || i > v->extent) return app_null_cell();
  ZMVar *s = varray_slot(v, i);
  if (s->cap & CF_DELETED) zm_raise(ERROR, kArrayMemberInvalid, i);
  return s;
}

const ZMVar *app_tab_src(PlsTab *t, int32_t i) {
  if (i < 1 || i > t->extent) return app_null_cell();
  ZMVar *s = tab_slot(t, i);
  if (s->cap & CF_DELETED) zm_raise(ERROR, kTabMemberInvalid, i);
  return s;
}

void app_check(const void *coll) {
  if (!coll) zm_raise(ERROR, ERR_FUNC_10119);
}

}  // namespace

void varray_append_r(PlsVarray *v, int32_t fields, int32_t n, bool global) {
  app_check(v);
  int32_t start = v->extent;
  varray_append(v, n, global);
  for (int32_t s = start + 1; s <= start + n; ++s) set_obj_cell(varray_slot(v, s), make_record(fields, global), global);
}

void varray_append_obj(PlsVarray *v, int32_t members, int32_t n, bool global) {
  app_check(v);
  int32_t start = v->extent;
  varray_append(v, n, global);
  for (int32_t s = start + 1; s <= start + n; ++s)
    set_obj_cell(varray_slot(v, s), make_pls_object(members, global), global);
}

void tab_append_r(PlsTab *t, int32_t fields, int32_t n, bool global) {
  app_check(t);
  int32_t start = t->extent;
  tab_append(t, n, global);
  for (int32_t s = start + 1; s <= start + n; ++s) set_obj_cell(tab_slot(t, s), make_record(fields, global), global);
}

void tab_append_obj(PlsTab *t, int32_t members, int32_t n, bool global) {
  app_check(t);
  int32_t start = t->extent;
  tab_append(t, n, global);
  for (int32_t s = start + 1; s <= start + n; ++s)
    set_obj_cell(tab_slot(t, s), make_pls_object(members, global), global);
}

namespace {

ZMVar *slot_of(PlsVarray *v, int32_t s) { return varray_slot(v, s); }
ZMVar *slot_of(PlsTab *t, int32_t s) { return tab_slot(t, s); }

// EXTEND(n, i): `grow` adds the n slots (plain, records or objects), each
// then made a copy of element i.
template <class C, class Grow>
void append_copies(C *c, const ZMVar *src, int32_t n, bool global, Grow grow) {
  int32_t start = c->extent;
  grow();
  for (int32_t s = start + 1; s <= start + n; ++s) app_copy(slot_of(c, s), src, global);
}

}  // namespace

void varray_append_copy(PlsVarray *v, int32_t n, int32_t i, bool global) {
  app_check(v);
  append_copies(v, app_varray_src(v, i), n, global, [&] { varray_append(v, n, global); });
}

void varray_append_r_copy(PlsVarray *v, int32_t fields, int32_t n, int32_t i, bool global) {
  app_check(v);
  append_copies(v, app_varray_src(v, i), n, global, [&] { varray_append_r(v, fields, n, global); });
}

void varray_append_obj_copy(PlsVarray *v, int32_t members, int32_t n, int32_t i, bool global) {
  app_check(v);
  append_copies(v, app_varray_src(v, i), n, global, [&] { varray_append_obj(v, members, n, global); });
}

void tab_append_copy(PlsTab *t, int32_t n, int32_t i, bool global) {
  app_check(t);
  append_copies(t, app_tab_src(t, i), n, global, [&] { tab_append(t, n, global); });
}

void tab_append_r_copy(PlsTab *t, int32_t fields, int32_t n, int32_t i, bool global) {
  app_check(t);
  append_copies(t, app_tab_src(t, i), n, global, [&] { tab_append_r(t, fields, n, global); });
}

void tab_append_obj_copy(PlsTab *t, int32_t members, int32_t n, int32_t i, bool global) {
  app_check(t);
  append_copies(t, app_tab_src(t, i), n, global, [&] { tab_append_obj(t, members, n, global); });
}

void append_varray_with_data(PlsVarray *v, const ZMVar *value, bool global) {
  app_check(v);
  if (v->extent >= v->limit) zm_raise(ERROR, kArrayFull);
  ++v->extent;
  ZMVar *slot = varray_slot(v, v->extent);
  memset((void *)slot, 0, sizeof *slot);
  app_copy(slot, value, global);
  ++v->count;
}

void append_tab_with_data(PlsTab *t, const ZMVar *value, bool global) {
  app_check(t);
  tab_append(t, 1, global);
  app_copy(tab_slot(t, t->extent), value, global);
}

Record *append_set_new_rec(void *coll, int32_t kind, int32_t fields, bool global) {
  app_check(coll);
  switch (kind) {
    case PLS_VARRAY: {
      auto *v = (PlsVarray *)coll;
      varray_append_r(v, fields, 1, global);
      return (Record *)varray_slot(v, v->extent)->data.ptr;
    }
    case PLS_TAB: {
      auto *t = (PlsTab *)coll;
      tab_append_r(t, fields, 1, global);
      return (Record *)tab_slot(t, t->extent)->data.ptr;
    }
    case PLS_ITAB: return itab_append_r((PlsITab *)coll, fields, global);
    default: return nullptr;
  }
}
