// The text form of user-defined-type values, their client output, and an
// object's members copied into a row.
#include <cstring>

#include "base/mem_ctx.h"
#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "types/conv_matrix.h"
#include "types/sess_io.h"
#include "types/str_type.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kMaxSysTypeId = 46;

void append(ZMVar *out, const char *p, int n) {
  if (n > 0) appendStr(out, p, n);
}

// A member as text; false when it has none.
bool member_text(const ZMVar *m, int32_t tid, ZMVar *out) {
  // NULL counts as success with no text, so (1, NULL, 3) becomes [1,,3].
  if (var_is_null(m)) return true;
  if (m->len & VF_OBJECT) {
    const void *o = m->data.ptr;
    // A record or LOB record has no text here, and its failure makes the whole value fail.
    return o && is_udt_kind(pls_kind(o)) && udt2str(o, out);
  }
  if (tid == TID_CHAR || tid <= 0 || tid > kMaxSysTypeId) {
    append(out, var_ptr(m), (int)var_len(m));
    return true;
  }
  ZMVar src = *m, txt{};
  // The copy shares the member's bytes, so its buffer and ownership marks are dropped; the member
  // stays the sole owner while the conversion works on the copy.
  src.buf = nullptr;
  src.cap &= ~CF_OWNS_OBJECT;
  if (!convert_data(&src, tid, &txt, TID_CHAR, -1)) return false;
  append(out, var_ptr(&txt), (int)var_len(&txt));
  var_release(&txt);
  return true;
}

struct TextCell {
  ~TextCell() { var_release(&v); }
  ZMVar v{};
};

}  // namespace

// Appends to what out already holds and returns 1 on success. On 0 out may be left with part of
// the text, such as the opening bracket, so the caller must discard it.
int udt2str(const void *obj, ZMVar *out) {
  if (!obj) return 0;
  append(out, "[", 1);
  bool ok = true, first = true;
  auto one = [&](const ZMVar *m, int32_t tid) {
    // After a failed member the rest of the walk adds nothing.
    if (!ok) return;
    if (!first) append(out, ",", 1);
    first = false;
    ok = member_text(m, tid, out);
  };
  switch (pls_kind(obj)) {
    case PLS_OBJECT: {
      auto *o = (const PlsObject *)obj;
      for (int i = 0; i < o->count; ++i) one(o->members[i], o->types[i] ? *o->types[i] : 0);
      break;
    }
    case PLS_VARRAY: {
      auto *v = const_cast<PlsVarray *>((const PlsVarray *)obj);
      for (int32_t i = 1; i <= v->extent; ++i)
        if (!(varray_slot(v, i)->cap & CF_DELETED)) one(varray_slot(v, i), v->elem_type);
      break;
    }
    case PLS_TAB: {
      auto *t = const_cast<PlsTab *>((const PlsTab *)obj);
      for (int32_t i = 1; i <= t->extent; ++i)
        if (!(tab_slot(t, i)->cap & CF_DELETED)) one(tab_slot(t, i), t->elem_type);
      break;
    }
    default: return 0;
  }
  if (!ok) return 0;
  append(out, "]", 1);
  return 1;
}

int udt_output(ZMVar *v, DBC *sess) {
  if (var_is_null(v) || !(v->len & VF_OBJECT) || !v->data.ptr) return NetSendI4(sess, 0);
  // A growing text: no fixed buffer bounds the form.
  TextCell text;
  // Marks the cell as an empty text rather than NULL before anything is appended.
  text.v.len = VF_NOT_NULL;
  // Whatever has no text form is sent as the integer 0 in place of a string; the partial text is
  // released with the TextCell.
  if (!udt2str(v->data.ptr, &text.v)) return NetSendI4(sess, 0);
  return str_output(&text.v, sess);
}

// The row must already have at least as many cells as the object has members; this is not checked.
// Any other kind leaves the row untouched.
void object_to_record(const void *obj, Record *row) {
  if (!obj || pls_kind(obj) != PLS_OBJECT) return;
  auto *o = (const PlsObject *)obj;
  // The row keeps its own kind: it stays a record to whoever frees it.
  row->col_num = (uint16_t)o->count;
  for (int i = 0; i < o->count; ++i) {
    ZMVar *c = &row->vals[i];
    // An object the cell owns is released before the copy overwrites the only pointer to it.
    if (c->cap & CF_OWNS_OBJECT) pls_release(c);
    var_copy(c, o->members[i]);
  }
}
