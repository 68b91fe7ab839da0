// Comparing values of user-defined types: images with images, live values
// with images, live values with live values, and the = and <> operators.
// 0 means equal, -2 not comparable (an empty side, a NULL member), any
// other value different.
#include <cstring>
#include <utility>
#include <vector>

#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "types/ttype.h"

namespace {

constexpr int kNotComparable = -2;

struct ImgInfo {
  int32_t kind = 0;
  int32_t count = 0;
  uint32_t head = 0;  // head + offset table: the length of an all-empty image
  int w = 0;
};
bool info_of(const uint8_t *img, ImgInfo *i) {
  i->kind = get_udt_type(img);
  if (!i->kind) return false;
  i->count = get_udt_member_count(img);
  i->w = img[0] & 0xF;
  // Unlike the fixed 3 or 9 bytes alone, this includes the offset table: an object of 2 members at
  // width 1 gives 3 + 2 = 5. An image of exactly this length has no member bytes.
  i->head = (i->kind == PLS_OBJECT ? 3 : 9) + (uint32_t)i->count * (uint32_t)i->w;
  return true;
}

// The members an image holds, in order, as cells (live elements only).
template <class F>
void each_live(const void *obj, F f) {
  switch (pls_kind(obj)) {
    case PLS_OBJECT: {
      auto *o = (const PlsObject *)obj;
      for (int i = 0; i < o->count; ++i) f(o->members[i], o->types[i] ? *o->types[i] : 0);
      return;
    }
    case PLS_VARRAY: {
      auto *v = const_cast<PlsVarray *>((const PlsVarray *)obj);
      for (int32_t i = 1; i <= v->extent; ++i)
        if (!(varray_slot(v, i)->cap & CF_DELETED)) f(varray_slot(v, i), v->elem_type);
      return;
    }
    case PLS_TAB: {
      auto *t = const_cast<PlsTab *>((const PlsTab *)obj);
      for (int32_t i = 1; i <= t->extent; ++i)
        if (!(tab_slot(t, i)->cap & CF_DELETED)) f(tab_slot(t, i), t->elem_type);
      return;
    }
    default: return;
  }
}

// Counts by walking, so it matches what an image would hold: NULL members are counted, deleted
// elements are not.
int32_t live_count(const void *obj) {
  int32_t n = 0;
  each_live(obj, [&](const ZMVar *, int32_t) { ++n; });
  return n;
}

// The packed head length of a live value: its image length when every
// member is empty.
uint32_t empty_len(const void *obj) {
  int32_t n = live_count(obj);
  uint32_t head = pls_kind(obj) == PLS_OBJECT ? 3 : 9;
  // The width is chosen as width_for in the image writer chooses it for no data, and the two must
  // stay in step. A varray of 3 NULL elements gives 9 + 3 = 12.
  return head + (uint32_t)n * (head + n < 256 ? 1u : head + 2u * n < 65535 ? 2u : 4u);
}

const void *nested(const ZMVar *c) {
  if (var_is_null(c) || !(c->len & VF_OBJECT) || !c->data.ptr) return nullptr;
  return is_udt_kind(pls_kind(c->data.ptr)) ? c->data.ptr : nullptr;
}

// Member i of an image of `kind` into a cell (0-based for objects).
void image_member(const uint8_t *img, int32_t kind, int32_t i, ZMVar *out) {
  if (kind == PLS_OBJECT)
    get_object_field(img, i, out);
  else if (kind == PLS_VARRAY)
    get_varray_field(img, i + 1, out);
  else
    get_ttable_field(img, i + 1, out);
}

}  // namespace

int member_value_cmp(const ZMVar *a, const ZMVar *b, int32_t type_id) {
  if (var_is_null(a) || var_is_null(b)) return kNotComparable;
  const TType *t = get_type_by_id(type_id);
  // A type that is unknown or has no comparison function makes two non-null members different, not
  // incomparable.
  if (!t || !t->cmp_func) return 1;
  return t->cmp_func(var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b));
}

// Both images must be len bytes long; udt_cell_cmp makes sure of that before it calls. Equality is
// plain byte equality of the whole image, header and offsets included.
int udt_cmp(const uint8_t *a, const uint8_t *b, uint32_t len) {
  ImgInfo ia, ib;
  if (!info_of(b, &ib) || ib.count <= 0) return kNotComparable;
  if (!info_of(a, &ia)) return kNotComparable;
  if (len == ib.head) return kNotComparable;
  if (ia.kind != ib.kind || ia.count != ib.count) return 1;
  for (uint32_t i = 0; i < len; ++i)
    if (a[i] != b[i]) return b[i] > a[i] ? 1 : -1;
  return 0;
}

int udt_cmp(const void *obj, const uint8_t *img, uint32_t len) {
  ImgInfo ii;
  if (!obj || !img || !info_of(img, &ii)) return kNotComparable;
  int32_t kind = pls_kind(obj);
  if (kind != ii.kind) return 1;
  // Emptiness is tested before counts and lengths, so an all-empty side gives "not comparable"
  // even when the two sizes differ.
  if (len == ii.head || get_udt_len(obj) == empty_len(obj)) return kNotComparable;
  // Equal counts also keep the member index below within the image.
  if (live_count(obj) != ii.count || get_udt_len(obj) != len) return 1;
  int result = 0, i = 0;
  each_live(obj, [&](const ZMVar *m, int32_t tid) {
    // The walk cannot be stopped, so once a result is set the remaining members are passed over.
    // The first non-zero result wins: (1, NULL) against (2, NULL) is different, but (NULL, 1)
    // against (NULL, 2) is not comparable.
    if (result) return;
    ZMVar im{};
    image_member(img, kind, i++, &im);
    // The nested member's bytes are themselves a full image, so the same overload handles them at
    // every depth.
    if (const void *n = nested(m))
      result = var_is_null(&im) ? kNotComparable : udt_cmp(n, (const uint8_t *)var_ptr(&im), var_len(&im));
    else
      result = member_value_cmp(m, &im, tid);
  });
  return result;
}

int udt_cmp(const void *a, const void *b) {
  if (!a || !b) return kNotComparable;
  int32_t kind = pls_kind(a);
  if (kind != pls_kind(b)) return 1;
  if (kind == PLS_RECORD) {
    auto *ra = (const Record *)a, *rb = (const Record *)b;
    if (ra->col_num != rb->col_num) return 1;
    for (int i = 0; i < ra->col_num; ++i) {
      const ZMVar *x = &ra->vals[i], *y = &rb->vals[i];
      // A NULL column ends the comparison at once, but a difference in an earlier column has
      // already returned 1.
      if (var_is_null(x) || var_is_null(y)) return kNotComparable;
      if (var_len(x) != var_len(y) || memcmp(var_ptr(x), var_ptr(y), var_len(x)) != 0) return 1;
    }
    return 0;
  }
  if (!is_udt_kind(kind)) return kNotComparable;
  uint32_t la = get_udt_len(a), lb = get_udt_len(b);
  if (la == empty_len(a) || lb == empty_len(b)) return kNotComparable;
  // A different packed length already proves a difference, and equal counts are what keep bm[i++]
  // in range below.
  if (la != lb || live_count(a) != live_count(b)) return 1;
  // Pairwise over the members (live elements) of both.
  std::vector<std::pair<const ZMVar *, int32_t>> bm;
  // each_live walks one value at a time, so the cells of b are gathered first and then matched by
  // position with those of a. Position counts live elements, so subscripts may differ where
  // elements were deleted.
  each_live(b, [&](const ZMVar *m, int32_t tid) { bm.emplace_back(m, tid); });
  int result = 0;
  size_t i = 0;
  each_live(a, [&](const ZMVar *m, int32_t tid) {
    if (result) return;
    const ZMVar *o = bm[i++].first;
    const void *na = nested(m), *nb = nested(o);
    // A composite against a plain or NULL member has no common form to compare.
    if (na || nb)
      result = na && nb ? udt_cmp(na, nb) : kNotComparable;
    else if (!var_is_null(m) && !var_is_null(o) && var_len(m) != var_len(o))
      result = 1;
    else
      result = member_value_cmp(m, o, tid);
  });
  return result;
}

// A cell without an object is read as a packed image. When only b holds an object the sides are
// swapped, which can turn the sign; that does no harm to truth, which looks only at 0 and -2.
int udt_cell_cmp(const ZMVar *a, const ZMVar *b) {
  bool oa = (a->len & VF_OBJECT) && a->data.ptr, ob = (b->len & VF_OBJECT) && b->data.ptr;
  if (oa && ob) return udt_cmp(a->data.ptr, b->data.ptr);
  if (oa) return udt_cmp(a->data.ptr, (const uint8_t *)var_ptr(b), var_len(b));
  if (ob) return udt_cmp(b->data.ptr, (const uint8_t *)var_ptr(a), var_len(a));
  if (var_len(a) != var_len(b)) return 1;
  return udt_cmp((const uint8_t *)var_ptr(a), (const uint8_t *)var_ptr(b), var_len(a));
}

namespace {

void truth(ZMVar *args, ZMVar *res, bool equal) {
  if (var_is_null(&args[0]) || var_is_null(&args[1])) return var_set_unknown(res);
  int r = udt_cell_cmp(&args[0], &args[1]);
  if (r == kNotComparable) return var_set_unknown(res);
  // For <> the flag is false, so r = 1 gives (false == false) and the answer is true. NULL and
  // incomparable operands have left as UNKNOWN for both operators.
  var_set_bool(res, (r == 0) == equal ? 1 : 0);
}

}  // namespace

void pl_udt_e_cmp(ZMVar *args, ZMVar *res) { truth(args, res, true); }
void pl_udt_ne_cmp(ZMVar *args, ZMVar *res) { truth(args, res, false); }
