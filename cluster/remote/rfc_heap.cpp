// Remote heap-row operations (rfc_heap.h): stubs and receivers.
#include "cluster/remote/rfc_heap.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rfc_row_wire.h"
#include "storage/block/buff.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

constexpr int C_VI = 64, C_AI = 65, C_BI = 66, C_IMPORT = 74, C_INSERT = 76, C_UPDATE = 78, C_COPY_DEL = 80,
              C_DELETE = 82;

// ---- rows -----------------------------------------------------------------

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
  rfc_get_value(res.b, cell, true);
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
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_value(w, &v, true); });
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
    rfc_put_rowid(w, id);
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
    rfc_put_rowid(w, id);
    msg_put_i4(w, r);
  });
}

void recv_update(MsgRfc *req) {
  BlkSlot t = read_target(req);
  Record *rec = rfc_get_record(req);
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
    rfc_put_value(w, &v, false);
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
  rfc_get_rowid(res.b, rowid);
  return msg_get_i4(res.b);
}

int rfc_insert_heap_row(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags) {
  MsgHold res(trans_call(node, C_INSERT, sto_no, [&](MsgBuff **w) {
    put_row(w, row);
    msg_put_i2(w, (int16_t)pctfree);
    msg_put_i2(w, (int16_t)flags);
  }));
  rfc_merge_sync_report(res.b);
  rfc_get_rowid(res.b, rowid);
  return msg_get_i4(res.b);
}

int rfc_update_heap_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, Record *rec, int flags) {
  MsgHold res(trans_call(node, C_UPDATE, sto_no, [&](MsgBuff **w) {
    msg_put_i2(w, blk);
    msg_put_i2(w, slot);
    rfc_put_record(w, rec);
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
  rfc_get_value(res.b, cell, false);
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
