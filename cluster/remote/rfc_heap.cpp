// Remote heap-row operations (rfc_heap.h): stubs and receivers.
#include "cluster/remote/rfc_heap.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/remote/rfc_frame.h"
#include "storage/block/buff.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

constexpr int C_VI = 64, C_AI = 65, C_BI = 66, C_IMPORT = 74, C_INSERT = 76, C_UPDATE = 78, C_COPY_DEL = 80,
              C_DELETE = 82;

// ---- values -------------------------------------------------------------

// A read row as a value: length 0 for NULL (unless `keep_null_len`).
void put_value(MsgBuff **w, const ZMVar *v, bool test_null) {
  if (test_null && var_is_null(v)) {
    msg_put_data(w, nullptr, 0);
    return;
  }
  msg_put_data(w, var_ptr(v), var_len(v));
}

// Into the caller's cell (inline up to 8 bytes, else its own buffer).
void get_value(MsgBuff *res, ZMVar *cell, bool zero_is_null) {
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

// ---- rows and records ---------------------------------------------------

void put_rowid(MsgBuff **w, const ROWID &r) {
  msg_put_i8(w, r.pos);
  msg_put_i8(w, r.rec_id);
}

void get_rowid(MsgBuff *b, ROWID &r) {
  r.pos = msg_get_i8(b);
  r.rec_id = msg_get_i8(b);
}

void put_row(MsgBuff **w, Row *row) {
  int n = row ? row_len(row) : 0;
  msg_put_data(w, row, (uint32_t)n);
}

// A row in place in the request; null for length 0. The image's own
// length must be what was sent.
Row *get_row(MsgBuff *req) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (n == 0) return nullptr;
  Row *row = (Row *)const_cast<uint8_t *>(p);
  if (n < ROW_HEAD_LEN + 1 || (uint32_t)row_len(row) != n) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return row;
}

// A value held as an object (a large object kept in memory, a value of a
// user-defined type) carries pointers that mean nothing on the target: it
// travels as the bytes a row stores for it. They are made by the row
// encoder from a scratch copy of the cell, which packing may rewrite; the
// image returned holds them (the caller frees it), `p` null for a NULL.
SRow *stored_form(const ZMVar *v, const uint8_t *&p, int &len) {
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

// Frees an image at scope end (the message writer may raise).
struct ImgHold {
  SRow *img = nullptr;
  ~ImgHold() {
    if (img) mc_free(mc_owner(img), img);
  }
};

void put_record(MsgBuff **w, const Record *rec) {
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
    if (!var_is_null(v) && (v->len & VF_OBJECT)) made.img = stored_form(v, p, len);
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
Record *get_record(MsgBuff *req) {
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

// ---- stubs ----------------------------------------------------------------

// A call in the caller's transaction: the node joins it first.
template <class Fill>
MsgBuff *trans_call(uint16_t node, int code, uint32_t sto_no, Fill fill) {
  rfc_trans_join(node);
  return rfc_call_with(node, code, [&](MsgBuff **w) {
    rfc_put_trans_head(w);
    msg_put_ui4(w, sto_no);
    fill(w);
  });
}

void copy_call(int code, uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  MsgHold res(trans_call(node, code, sto_no, [&](MsgBuff **w) {
    msg_put_i2(w, blk);
    msg_put_i2(w, slot);
  }));
  get_value(res.b, cell, true);
}

// ---- receivers --------------------------------------------------------------

struct BlkSlot {
  Store *store;
  int16_t blk, slot;
};

BlkSlot read_target(MsgRfc *req) {
  rfc_touch_trans_head(req);
  BlkSlot t;
  t.store = rfc_get_store(req);
  t.blk = msg_get_i2(req);
  t.slot = msg_get_i2(req);
  return t;
}

void recv_copy(MsgRfc *req, int code) {
  BlkSlot t = read_target(req);
  ZMVar v{};
  if (code == C_VI) {
    copy_vi_row(t.store, t.blk, t.slot, &v);
  } else if (code == C_AI) {
    copy_ai_row(t.store, t.blk, t.slot, &v);
  } else {
    Buffer *b = lock_store_buff(t.store, t.blk, 1);
    struct Release {
      Buffer *b;
      ~Release() { unlock_buff(b, 1, false); }
    } rel{b};
    copy_bi_row(t.store, b, t.slot, &v);
  }
  rfc_answer_with(req, [&](MsgBuff **w) { put_value(w, &v, true); });
}

void recv_vi(MsgRfc *req) { recv_copy(req, C_VI); }
void recv_ai(MsgRfc *req) { recv_copy(req, C_AI); }
void recv_bi(MsgRfc *req) { recv_copy(req, C_BI); }

void recv_import(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  int32_t flags = msg_get_i4(req);
  Row *row = get_row(req);
  int32_t pctfree = msg_get_i4(req);
  ROWID id{0, 0};
  int r = import_heap_row(s, row, pctfree, id, flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    put_rowid(w, id);
    msg_put_i4(w, r);
  });
}

void recv_insert(MsgRfc *req) {
  rfc_touch_trans_head(req);
  Store *s = rfc_get_store(req);
  Row *row = get_row(req);
  int16_t pctfree = msg_get_i2(req), flags = msg_get_i2(req);
  ROWID id{0, 0};
  int r = insert_heap_row(s, row, pctfree, id, flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    put_rowid(w, id);
    msg_put_i4(w, r);
  });
}

void recv_update(MsgRfc *req) {
  BlkSlot t = read_target(req);
  Record *rec = get_record(req);
  int16_t flags = msg_get_i2(req);
  int r = update_heap_row(t.store, t.blk, t.slot, rec, flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    msg_put_i4(w, r);
  });
}

void recv_copy_delete(MsgRfc *req) {
  BlkSlot t = read_target(req);
  int16_t flags = msg_get_i2(req);
  ZMVar v{};
  copy_ai_row(t.store, t.blk, t.slot, &v);
  int r = delete_heap_row(t.store, t.blk, t.slot, flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    put_value(w, &v, false);
    msg_put_i4(w, r);
  });
}

void recv_delete(MsgRfc *req) {
  BlkSlot t = read_target(req);
  int16_t flags = msg_get_i2(req);
  int r = delete_heap_row(t.store, t.blk, t.slot, flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    msg_put_i4(w, r);
  });
}

}  // namespace

void rfc_copy_heap_vi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  copy_call(C_VI, node, sto_no, blk, slot, cell);
}

void rfc_copy_heap_ai(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  copy_call(C_AI, node, sto_no, blk, slot, cell);
}

void rfc_copy_heap_bi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell) {
  copy_call(C_BI, node, sto_no, blk, slot, cell);
}

int rfc_import_heap_row(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags) {
  MsgHold res(rfc_call_with(node, C_IMPORT, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, flags);
    put_row(w, row);
    msg_put_i4(w, pctfree);
  }));
  get_rowid(res.b, rowid);
  return msg_get_i4(res.b);
}

int rfc_insert_heap_row(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags) {
  MsgHold res(trans_call(node, C_INSERT, sto_no, [&](MsgBuff **w) {
    put_row(w, row);
    msg_put_i2(w, (int16_t)pctfree);
    msg_put_i2(w, (int16_t)flags);
  }));
  rfc_merge_sync_report(res.b);
  get_rowid(res.b, rowid);
  return msg_get_i4(res.b);
}

int rfc_update_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, Record *rec, int flags) {
  MsgHold res(trans_call(node, C_UPDATE, sto_no, [&](MsgBuff **w) {
    msg_put_i2(w, blk);
    msg_put_i2(w, slot);
    put_record(w, rec);
    msg_put_i2(w, (int16_t)flags);
  }));
  rfc_merge_sync_report(res.b);
  return msg_get_i4(res.b);
}

int rfc_copy_delete_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell, int flags) {
  MsgHold res(trans_call(node, C_COPY_DEL, sto_no, [&](MsgBuff **w) {
    msg_put_i2(w, blk);
    msg_put_i2(w, slot);
    msg_put_i2(w, (int16_t)flags);
  }));
  rfc_merge_sync_report(res.b);
  get_value(res.b, cell, false);
  return msg_get_i4(res.b);
}

int rfc_delete_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, int flags) {
  MsgHold res(trans_call(node, C_DELETE, sto_no, [&](MsgBuff **w) {
    msg_put_i2(w, blk);
    msg_put_i2(w, slot);
    msg_put_i2(w, (int16_t)flags);
  }));
  rfc_merge_sync_report(res.b);
  return msg_get_i4(res.b);
}

void init_rfc_heap() {
  set_rfc_fn(C_VI, recv_vi);
  set_rfc_fn(C_AI, recv_ai);
  set_rfc_fn(C_BI, recv_bi);
  set_rfc_fn(C_IMPORT, recv_import);
  set_rfc_fn(C_INSERT, recv_insert);
  set_rfc_fn(C_UPDATE, recv_update);
  set_rfc_fn(C_COPY_DEL, recv_copy_delete);
  set_rfc_fn(C_DELETE, recv_delete);
}
