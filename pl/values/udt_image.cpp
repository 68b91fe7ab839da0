// The packed image of objects, varrays and nested tables: its length, the
// writer, the reader back into a live value, and single-member readers.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/objects/udt_obj.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "types/ttype.h"

namespace {

// The composite a member cell holds, or null for a plain value.
const void *nested_of(const ZMVar *c) {
  if (var_is_null(c) || !(c->len & VF_OBJECT) || !c->data.ptr) return nullptr;
  return is_udt_kind(pls_kind(c->data.ptr)) ? c->data.ptr : nullptr;
}

// Must count exactly the bytes pack_udt_data writes for the same cell, since offsets and total are
// built from these lengths. A record or LOB record counts 0 and is written as nothing.
uint32_t member_len(const ZMVar *c) {
  if (var_is_null(c)) return 0;
  if (const void *n = nested_of(c)) return get_udt_len(n);
  if (c->len & VF_OBJECT) return 0;  // a value no image holds (a record, a LOB record)
  return var_len(c);
}

// Visits the members an image holds, in order: an object's members, a
// collection's live elements.
template <class F>
void each_member(const void *obj, F f) {
  switch (pls_kind(obj)) {
    case PLS_OBJECT: {
      auto *o = (const PlsObject *)obj;
      for (int i = 0; i < o->count; ++i) f(o->members[i]);
      return;
    }
    case PLS_VARRAY: {
      auto *v = const_cast<PlsVarray *>((const PlsVarray *)obj);
      for (int32_t i = 1; i <= v->extent; ++i)
        if (!(varray_slot(v, i)->cap & CF_DELETED)) f(varray_slot(v, i));
      return;
    }
    case PLS_TAB: {
      auto *t = const_cast<PlsTab *>((const PlsTab *)obj);
      for (int32_t i = 1; i <= t->extent; ++i)
        if (!(tab_slot(t, i)->cap & CF_DELETED)) f(tab_slot(t, i));
      return;
    }
    default: return;
  }
}

uint32_t head_len(int32_t kind) { return kind == PLS_OBJECT ? 3 : 9; }

// Picks the smallest offset width whose whole image still fits, and leaves that image's length in
// total. With 250 data bytes, head 3 and 4 members, width 1 gives 257, too long, so width 2 is
// taken and total is 261. At width 4 the last pass of the loop has set total.
int width_for(uint64_t data, uint32_t head, uint32_t count, uint64_t *total) {
  for (int w : {1, 2, 4}) {
    *total = data + head + (uint64_t)count * (uint64_t)w;
    if (w == 1 && *total < 256) return 1;
    if (w == 2 && *total < 65535) return 2;
  }
  return 4;
}

struct Shape {
  uint32_t count = 0;
  uint64_t data = 0;
};
Shape shape_of(const void *obj) {
  Shape s;
  each_member(obj, [&](const ZMVar *c) {
    ++s.count;
    s.data += member_len(c);
  });
  return s;
}

void put_le(uint8_t *p, uint64_t x, int w) {
  for (int i = 0; i < w; ++i) p[i] = (uint8_t)(x >> (8 * i));
}
uint32_t get_le(const uint8_t *p, int w) {
  uint32_t x = 0;
  for (int i = 0; i < w; ++i) x |= (uint32_t)p[i] << (8 * i);
  return x;
}

// What the header of an image says.
struct Head {
  int32_t kind = 0;
  int w = 0;
  // Only the fixed part, 3 or 9 bytes; the offset table starts right after it.
  uint32_t head = 0;
  int32_t count = 0;
  int32_t elem_type = 0;
};
// The first byte holds the kind in its high half and the offset width in its low half: 0x21 is a
// nested table with 1-byte offsets. An object then has a 2-byte count, a collection a 4-byte
// element type and a 4-byte count. No image length is passed in, so the caller must supply at
// least a full header.
bool read_head(const uint8_t *img, Head *h) {
  if (!img) return false;
  uint8_t b = img[0];
  int k = b >> 4, w = b & 0xF;
  if (b >= 64 || k > 2 || (w != 1 && w != 2 && w != 4)) return false;
  h->w = w;
  if (k == 0) {
    int16_t n;
    memcpy(&n, img + 1, 2);
    h->kind = PLS_OBJECT;
    h->count = n;
    h->head = 3;
  } else {
    h->kind = k == 1 ? PLS_VARRAY : PLS_TAB;
    memcpy(&h->elem_type, img + 1, 4);
    memcpy(&h->count, img + 5, 4);
    h->head = 9;
  }
  return h->count >= 0;
}

// Member i (0-based) of an image: its bytes and length; false outside.
bool member_at(const uint8_t *img, const Head &h, int32_t i, const uint8_t **p, uint32_t *len) {
  if (i < 0 || i >= h.count) return false;
  const uint8_t *tab = img + h.head;
  // The first member starts at 0, so its table slot holds the total length instead. Members of 2,
  // 0 and 3 bytes in an object at width 1 give the table 11, 2, 2 with data from byte 6; the last
  // member ends at 11 - 6 = 5, so it is bytes 2 to 4 of the data.
  uint32_t total = get_le(tab, h.w);
  uint32_t data = h.head + (uint32_t)h.count * (uint32_t)h.w;
  if (total < data) return false;
  uint32_t start = i == 0 ? 0 : get_le(tab + i * h.w, h.w);
  uint32_t end = i + 1 < h.count ? get_le(tab + (i + 1) * h.w, h.w) : total - data;
  if (end < start || data + end > total) return false;
  *p = img + data + start;
  *len = end - start;
  return true;
}

void read_field(const uint8_t *img, int32_t kind, int32_t i, ZMVar *out) {
  // Releasing first leaves the cell NULL on each early return: an unreadable image, another kind,
  // an index outside, or an empty member.
  pls_release(out);
  Head h;
  const uint8_t *p;
  uint32_t n;
  if (!read_head(img, &h) || h.kind != kind || !member_at(img, h, i, &p, &n) || n == 0) return;
  var_point_bytes(out, p, n);
}

int32_t member_tid(const TType *t) { return t ? (t->udt_id > 0 ? t->udt_id : t->type_id) : 0; }

// One member of an image into a cell of the new value; a composite member
// by its own type. False when a nested image does not fit its type.
bool unpack_member(bool global, const uint8_t *p, uint32_t n, const TType *mt, ZMVar *c) {
  // An image does not tell an empty text from NULL, so both come back as NULL. The global mark is
  // still set, so that a later store into the cell goes to the right memory.
  if (n == 0) {
    if (global) c->cap |= CF_GLOBAL;
    return true;
  }
  if (mt && is_udt_kind(mt->type_id) && mt->udt_id > 0) {
    void *obj = unpack_udt_type(global, p, mt);
    if (!obj) return false;
    set_obj_cell(c, obj, global);
    return true;
  }
  mcSetData(global ? proc_gmem() : curr_mem(), c, p, n);
  if (global) c->cap |= CF_GLOBAL;
  return true;
}

// A partly made value whose image turned out not to fit is freed.
void *fail(void *obj) {
  free_obj(obj);
  return nullptr;
}

}  // namespace

// Gives 0 for null and for kinds without an image, and raises an error when the image would exceed
// VAR_MAX_LEN. Nested composites are measured through this same function.
uint32_t get_udt_len(const void *obj) {
  if (!obj || !is_udt_kind(pls_kind(obj))) return 0;
  Shape s = shape_of(obj);
  uint64_t total;
  width_for(s.data, head_len(pls_kind(obj)), s.count, &total);
  if (total > VAR_MAX_LEN) zm_raise(ERROR, PLS_ERR_TOO_LONG);
  return (uint32_t)total;
}

// The length argument is not used: out must have room for get_udt_len(obj) bytes. Sizes are
// gathered in a first pass because the offset table stands before the data.
void pack_udt_data(const void *obj, char *out, uint32_t len) {
  if (!obj || !is_udt_kind(pls_kind(obj))) return;
  int32_t kind = pls_kind(obj);
  Shape s = shape_of(obj);
  uint64_t total;
  int w = width_for(s.data, head_len(kind), s.count, &total);
  (void)len;
  auto *o = (uint8_t *)out;
  o[0] = (uint8_t)((kind == PLS_OBJECT ? 0 : kind == PLS_VARRAY ? 0x10 : 0x20) + w);
  if (kind == PLS_OBJECT) {
    int16_t n = (int16_t)s.count;
    memcpy(o + 1, &n, 2);
  } else {
    int32_t et = kind == PLS_VARRAY ? ((const PlsVarray *)obj)->elem_type : ((const PlsTab *)obj)->elem_type;
    int32_t n = (int32_t)s.count;
    memcpy(o + 1, &et, 4);
    memcpy(o + 5, &n, 4);
  }
  uint32_t head = head_len(kind);
  uint8_t *tab = o + head;
  uint8_t *data = tab + (size_t)s.count * w;
  // An image without members has no table and so no stored total.
  if (s.count) put_le(tab, total, w);
  uint32_t at = 0, i = 0;
  // Deleted elements take no place, so subscripts close up: a varray with live elements 1 and 3 is
  // packed with count 2, and the old element 3 is read back as 2.
  each_member(obj, [&](const ZMVar *c) {
    // The offset is written even for a NULL member; the next offset then equals it, which is how
    // the reader sees length 0.
    if (i > 0) put_le(tab + (size_t)i * w, at, w);
    ++i;
    if (var_is_null(c)) return;
    if (const void *nested = nested_of(c)) {
      uint32_t n = get_udt_len(nested);
      pack_udt_data(nested, (char *)data + at, n);
      at += n;
    } else if (!(c->len & VF_OBJECT)) {
      memcpy(data + at, var_ptr(c), var_len(c));
      at += var_len(c);
    }
  });
}

void *unpack_udt_data(bool global, const uint8_t *img, int32_t type_id) {
  if (type_id <= 1013 || get_udt_type(img) == 0) return nullptr;
  return unpack_udt_type(global, img, get_udt(type_id));
}

void *unpack_udt_type(bool global, const uint8_t *img, const TType *t) {
  Head h;
  if (!t || !read_head(img, &h) || t->type_id != h.kind) return nullptr;
  const uint8_t *p;
  uint32_t n;
  switch (h.kind) {
    case PLS_OBJECT: {
      TObject *info = udt_info(t);
      // An image is accepted only when it has as many members as the type has attributes.
      if (!info || info->n_attrs != h.count) return nullptr;
      PlsObject *o = make_pls_object(h.count, global);
      for (int32_t i = 0; i < h.count; ++i) {
        const TType *mt = info->attrs[i].type;
        *o->types[i] = member_tid(mt);
        if (member_at(img, h, i, &p, &n) && !unpack_member(global, p, n, mt, o->members[i])) return fail(o);
      }
      return o;
    }
    case PLS_VARRAY: {
      auto *vt = (const TVarrayType *)t;
      if (h.count > vt->limit) return nullptr;
      PlsVarray *v = make_pls_varray(vt->limit, global, member_tid(vt->elem));
      // An image holds live elements only, so count and extent start out equal. The element type
      // comes from the declared type; the one in the image is not compared with it.
      v->count = v->extent = h.count;
      for (int32_t i = 0; i < h.count; ++i)
        if (member_at(img, h, i, &p, &n) && !unpack_member(global, p, n, vt->elem, varray_slot(v, i + 1)))
          return fail(v);
      return v;
    }
    // read_head yields just three kinds, so this is the nested table. The NULL elements are
    // appended first so that each slot exists before it is filled.
    default: {
      auto *tt = (const TTableType *)t;
      PlsTab *tb = make_pls_tab(-1, global, member_tid(tt->elem));
      tab_append(tb, h.count, global);
      for (int32_t i = 0; i < h.count; ++i)
        if (member_at(img, h, i, &p, &n) && !unpack_member(global, p, n, tt->elem, tab_slot(tb, i + 1)))
          return fail(tb);
      return tb;
    }
  }
}

// The result 0 doubles as the test for an unreadable or null image.
int32_t get_udt_type(const uint8_t *img) {
  Head h;
  return read_head(img, &h) ? h.kind : 0;
}

int32_t get_udt_member_count(const uint8_t *img) {
  Head h;
  return read_head(img, &h) ? h.count : 0;
}

// Object members are numbered from 0, collection elements from 1.
void get_object_field(const uint8_t *img, int32_t i, ZMVar *out) { read_field(img, PLS_OBJECT, i, out); }
void get_varray_field(const uint8_t *img, int32_t i, ZMVar *out) { read_field(img, PLS_VARRAY, i - 1, out); }
void get_ttable_field(const uint8_t *img, int32_t i, ZMVar *out) { read_field(img, PLS_TAB, i - 1, out); }
