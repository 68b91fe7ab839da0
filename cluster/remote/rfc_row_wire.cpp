// Row-call fields shared by the heap and index-organised families
// (rfc_row_wire.h).
#include "cluster/remote/rfc_row_wire.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/call/rfc.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

void rfc_put_value(MsgBuff **w, const ZMVar *v, bool test_null) {
  if (test_null && var_is_null(v)) {
    msg_put_data(w, nullptr, 0);
    return;
  }
  msg_put_data(w, var_ptr(v), var_len(v));
}

// Into the caller's cell (inline up to 8 bytes, else its own buffer).
void rfc_get_value(MsgBuff *res, ZMVar *cell, bool zero_is_null) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(res, &n);
  if (n == 0) {
    if (zero_is_null) {
      if (cell->cap & CF_OWNS_OBJECT) var_release(cell);
      cell->len = 0;
      cell->data.u64 = 0;
    } else {
      cell->len = VF_NOT_NULL;
    }
    return;
  }
  if (n <= 8) {
    cell->data.u64 = 0;
    memcpy(cell->data.b, p, n);
    cell->len = n | VF_NOT_NULL;
    return;
  }
  if (!cell->buf) {
    cell->buf = (char *)mc_alloc(curr_mem(), n);
    cell->cap = (cell->cap & ~VAR_CAP_MASK) | n;
  } else if (var_cap(cell) < n) {
    cell->buf = (char *)mc_realloc(curr_mem(), cell->buf, 2 * n);
    cell->cap = (cell->cap & ~VAR_CAP_MASK) | (2 * n);
  }
  memcpy(cell->buf, p, n);
  cell->data.ptr = cell->buf;
  cell->len = n | VF_NOT_NULL | VF_OUT_OF_LINE;
}

void rfc_put_rowid(MsgBuff **w, const ROWID &r) {
  msg_put_i8(w, r.pos);
  msg_put_i8(w, r.rec_id);
}

void rfc_get_rowid(MsgBuff *b, ROWID &r) {
  r.pos = msg_get_i8(b);
  r.rec_id = msg_get_i8(b);
}

// A value held as an object (a large object kept in memory, a value of a
// user-defined type) carries pointers that mean nothing on the target: it
// travels as the bytes a row stores for it. They are made by the row
// encoder from a scratch copy of the cell, which packing may rewrite; the
// image returned holds them (the caller frees it), `p` null for a NULL.
SRow *rfc_stored_form(const ZMVar *v, const uint8_t *&p, int &len) {
  ZMVar one = *v;
  one.cap = 0;  // neither owns the object nor shares v's buffer
  one.buf = nullptr;
  int n = 0;
  SRow *img;
  try {
    img = make_srow(&one, 1, n);
  } catch (...) {
    var_release(&one);
    throw;
  }
  var_release(&one);
  if (!srow_field(srow_bytes(img), 0, &p, &len)) p = nullptr;
  return img;
}

namespace {

// Frees an image at scope end (the message writer may raise).
struct ImgHold {
  SRow *img = nullptr;
  ~ImgHold() {
    if (img) mc_free(mc_owner(img), img);
  }
};

}  // namespace

void rfc_put_record(MsgBuff **w, const Record *rec) {
  int16_t sent = 0;
  for (int i = 0; i < rec->col_num; ++i)
    if ((rec->vals[i].cap & CF_CHANGED) || var_len(&rec->vals[i]) != 0) ++sent;
  msg_put_i2(w, (int16_t)rec->col_num);
  msg_put_i2(w, sent);
  for (int i = 0; i < rec->col_num; ++i) {
    const ZMVar *c = &rec->vals[i];
    bool changed = c->cap & CF_CHANGED;
    if (!changed && var_len(c) == 0) continue;
    const ZMVar *v = var_deref(const_cast<ZMVar *>(c));
    const uint8_t *p = (const uint8_t *)var_ptr(v);
    int len = (int)var_len(v);
    ImgHold made;
    if (!var_is_null(v) && (v->len & VF_OBJECT)) made.img = rfc_stored_form(v, p, len);
    bool null = var_is_null(v) || (made.img && !p);
    msg_put_i2(w, (int16_t)i);
    msg_put_bool(w, changed);
    msg_put_bool(w, null);
    if (null)
      msg_put_i2(w, (int16_t)(var_len(c) & 0xFFFF));
    else
      msg_put_data(w, p, (uint32_t)len);
  }
}

// The Record from the request, its values over 8 bytes in place.
Record *rfc_get_record(MsgBuff *req) {
  int16_t n = msg_get_i2(req), sent = msg_get_i2(req);
  if (n < 0 || sent < 0 || sent > n) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  MemCtx *mc = curr_mem();
  Record *rec = (Record *)mc_alloc0(mc, sizeof(Record));
  rec->kind = UDT_REC_TAG;
  rec->col_num = (uint16_t)n;
  rec->vals = n ? (ZMVar *)mc_alloc0(mc, (uint32_t)(sizeof(ZMVar) * (size_t)n)) : nullptr;
  for (int k = 0; k < sent; ++k) {
    int16_t i = msg_get_i2(req);
    if (i < 0 || i >= n) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
    ZMVar *v = &rec->vals[i];
    if (msg_get_bool(req)) v->cap |= CF_CHANGED;
    if (msg_get_bool(req)) {
      v->len = (uint16_t)msg_get_i2(req);
      continue;
    }
    uint32_t len = 0;
    const uint8_t *p = msg_get_data(req, &len);
    if (len == 0)
      v->len = VF_NOT_NULL;
    else
      var_point_bytes(v, p, len);
  }
  return rec;
}
