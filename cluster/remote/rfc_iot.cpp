// Remote index-organised-row operations (rfc_iot.h): stubs and receivers.
#include "cluster/remote/rfc_iot.h"

#include "base/err.h"
#include "cluster/call/rfc.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rfc_iot_chk.h"
#include "cluster/remote/rfc_row_wire.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"
#include "types/zm_var.h"

namespace {

constexpr int C_VI = 67, C_AI = 68, C_BI = 69, C_IMPORT = 75, C_INSERT = 77, C_UPDATE = 79, C_COPY_DEL = 81,
              C_DELETE = 83;
constexpr uint8_t MAX_TYPE_ID = 48;

// ---- rows and key types -------------------------------------------------

void put_brow(MsgBuff **w, const uint8_t *brow) {
  msg_put_data(w, brow, brow ? (uint32_t)GetRowLen(brow) : 0);
}

// The image's length by its head; -1 when the head runs past `avail`.
int brow_len(const uint8_t *p, uint32_t avail) {
  if (avail < BROW_HEAD_LEN + 2) return -1;
  if (iot_row_is_min(p)) return IOT_MIN_ROW_LEN;
  const uint8_t *s = p + BROW_HEAD_LEN;
  int n = srow_col_num(s);
  uint32_t at = BROW_HEAD_LEN + 2 + (uint32_t)srow_null_len(n);
  if (n > 0 && at + (uint32_t)srow_off_width(s) > avail) return -1;
  return GetRowLen(p);
}

// A row in place in the request; its head's length must be what was sent.
uint8_t *get_brow(MsgBuff *req) {
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (n == 0 || brow_len(p, n) != (int)n) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  return const_cast<uint8_t *>(p);
}

void put_key_desc(MsgBuff **w, const uint8_t *key_desc, uint8_t key_num) {
  msg_put_any(w, &key_num, 1);
  msg_put_data(w, key_desc, key_num);
}

const uint8_t *get_key_desc(MsgBuff *req, int *key_num) {
  uint8_t k = 0;
  msg_get_any(req, &k, 1);
  uint32_t n = 0;
  const uint8_t *p = msg_get_data(req, &n);
  if (k == 0 || n != k) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  for (uint32_t i = 0; i < n; ++i)
    if ((p[i] & 0x7F) >= MAX_TYPE_ID) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  *key_num = k;
  return p;
}

// ---- stubs ----------------------------------------------------------------

template <class Fill>
MsgBuff *trans_call(uint16_t node, int code, Fill fill) {
  rfc_trans_join(node);
  return rfc_call_with(node, code, [&](MsgBuff **w) {
    rfc_put_trans_head(w);
    fill(w);
  });
}

void put_target(MsgBuff **w, uint32_t sto_no, int16_t blk, int16_t slot) {
  msg_put_ui4(w, sto_no);
  msg_put_i2(w, blk);
  msg_put_i2(w, slot);
}

void copy_call(int code, uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell) {
  MsgHold res(trans_call(node, code, [&](MsgBuff **w) {
    put_target(w, sto_no, blk, slot);
    msg_put_i8(w, (int64_t)rec_id);
  }));
  rfc_get_value(res.b, cell, true);
}

// A change of a row: target, flags, record id, then `more`.
template <class More>
MsgBuff *change_call(int code, uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, int flags,
                     More more) {
  MsgBuff *res = trans_call(node, code, [&](MsgBuff **w) {
    put_target(w, sto_no, blk, slot);
    msg_put_i2(w, (int16_t)flags);
    msg_put_i8(w, (int64_t)rec_id);
    more(w);
  });
  MsgHold hold(res);
  rfc_merge_sync_report(res);
  return hold.release();
}

// ---- receivers --------------------------------------------------------------

struct Target {
  Store *store;
  int16_t blk, slot;
};

Target read_target(MsgRfc *req) {
  rfc_touch_trans_head(req);
  Target t;
  t.store = rfc_get_store(req);
  t.blk = msg_get_i2(req);
  t.slot = msg_get_i2(req);
  return t;
}

// A value cell that gives back what it took.
struct Cell {
  ZMVar v{};
  ~Cell() { var_release(&v); }
};

// The before image: the row's block held shared, the row re-found from
// it, the block released before the answer.
void copy_bi(const Target &t, uint64_t rec_id, ZMVar *out) {
  int16_t blk = t.blk, slot = t.slot;
  Buffer *b = iot_repos(t.store, iot_lock_blk(t.store, blk, 1), &blk, &slot, rec_id);
  if (!b) return;
  BuffHandle h(b, 1, false);
  copy_bi_brow(b, slot, out);
}

void recv_copy(MsgRfc *req, int code) {
  Target t = read_target(req);
  uint64_t rec_id = (uint64_t)msg_get_i8(req) & IOT_NO_REC;
  Cell c;
  if (code == C_VI)
    copy_vi_brow(t.store, t.blk, t.slot, rec_id, &c.v);
  else if (code == C_AI)
    copy_ai_brow(t.store, t.blk, t.slot, rec_id, &c.v);
  else
    copy_bi(t, rec_id, &c.v);
  rfc_answer_with(req, [&](MsgBuff **w) { rfc_put_value(w, &c.v, true); });
}

void recv_vi(MsgRfc *req) { recv_copy(req, C_VI); }
void recv_ai(MsgRfc *req) { recv_copy(req, C_AI); }
void recv_bi(MsgRfc *req) { recv_copy(req, C_BI); }

// Insert and import hand a missing store to the routine, which tests the
// row's length first (268 before 847).
void recv_import(MsgRfc *req) {
  rfc_read_charset(req);
  Store *s = get_store(msg_get_ui4(req));
  uint8_t *row = get_brow(req);
  int k = 0;
  const uint8_t *types = get_key_desc(req, &k);
  ROWID id{0, 0};
  int r = import_iot_row(s, row, types, k, id);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_rowid(w, id);
    msg_put_i4(w, r);
  });
}

void recv_insert(MsgRfc *req) {
  rfc_touch_trans_head(req);
  rfc_read_charset(req);
  Store *s = get_store(msg_get_ui4(req));
  int16_t flags = msg_get_i2(req);
  uint8_t *row = get_brow(req);
  int k = 0;
  const uint8_t *types = get_key_desc(req, &k);
  ROWID id{0, 0};
  int r = insert_iot_row(s, row, types, k, id, flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    rfc_put_rowid(w, id);
    msg_put_i4(w, r);
  });
}

struct Change {
  Target t;
  int16_t flags;
  uint64_t rec_id;
};

Change read_change(MsgRfc *req) {
  Change c;
  c.t = read_target(req);
  c.flags = msg_get_i2(req);
  c.rec_id = (uint64_t)msg_get_i8(req) & IOT_NO_REC;
  return c;
}

void recv_update(MsgRfc *req) {
  Change c = read_change(req);
  Record *rec = rfc_get_record(req);
  int r = update_iot_row(c.t.store, c.t.blk, c.t.slot, c.rec_id, rec, c.flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    msg_put_i4(w, r);
  });
}

void recv_copy_delete(MsgRfc *req) {
  Change c = read_change(req);
  Cell v;
  copy_ai_brow(c.t.store, c.t.blk, c.t.slot, c.rec_id, &v.v);
  int r = delete_iot_row(c.t.store, c.t.blk, c.t.slot, c.rec_id, c.flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    rfc_put_value(w, &v.v, false);
    msg_put_i4(w, r);
  });
}

void recv_delete(MsgRfc *req) {
  Change c = read_change(req);
  int r = delete_iot_row(c.t.store, c.t.blk, c.t.slot, c.rec_id, c.flags);
  rfc_answer_with(req, [&](MsgBuff **w) {
    rfc_put_sync_report(w);
    msg_put_i4(w, r);
  });
}

}  // namespace

void rfc_copy_iot_vi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell) {
  copy_call(C_VI, node, sto_no, blk, slot, rec_id, cell);
}

void rfc_copy_iot_ai(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell) {
  copy_call(C_AI, node, sto_no, blk, slot, rec_id, cell);
}

void rfc_copy_iot_bi(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell) {
  copy_call(C_BI, node, sto_no, blk, slot, rec_id, cell);
}

int rfc_import_iot_row(uint16_t node, uint32_t sto_no, const uint8_t *brow, const uint8_t *key_desc, uint8_t key_num,
                       ROWID &rowid) {
  MsgHold res(rfc_call_with(node, C_IMPORT, [&](MsgBuff **w) {
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    put_brow(w, brow);
    put_key_desc(w, key_desc, key_num);
  }));
  rfc_get_rowid(res.b, rowid);
  return msg_get_i4(res.b);
}

int rfc_insert_iot_row(uint16_t node, uint32_t sto_no, const uint8_t *brow, const uint8_t *key_desc, uint8_t key_num,
                       ROWID &rowid, int flags) {
  MsgHold res(trans_call(node, C_INSERT, [&](MsgBuff **w) {
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    msg_put_i2(w, (int16_t)flags);
    put_brow(w, brow);
    put_key_desc(w, key_desc, key_num);
  }));
  rfc_merge_sync_report(res.b);
  rfc_get_rowid(res.b, rowid);
  return msg_get_i4(res.b);
}

int rfc_update_iot_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, Record *rec,
                       int flags) {
  MsgHold res(change_call(C_UPDATE, node, sto_no, blk, slot, rec_id, flags,
                          [&](MsgBuff **w) { rfc_put_record(w, rec); }));
  return msg_get_i4(res.b);
}

int rfc_copy_delete_iot_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell,
                            int flags) {
  MsgHold res(change_call(C_COPY_DEL, node, sto_no, blk, slot, rec_id, flags, [](MsgBuff **) {}));
  rfc_get_value(res.b, cell, false);
  return msg_get_i4(res.b);
}

int rfc_delete_iot_row(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, int flags) {
  MsgHold res(change_call(C_DELETE, node, sto_no, blk, slot, rec_id, flags, [](MsgBuff **) {}));
  return msg_get_i4(res.b);
}

void init_rfc_iot() {
  set_rfc_fn(C_VI, recv_vi);
  set_rfc_fn(C_AI, recv_ai);
  set_rfc_fn(C_BI, recv_bi);
  set_rfc_fn(C_IMPORT, recv_import);
  set_rfc_fn(C_INSERT, recv_insert);
  set_rfc_fn(C_UPDATE, recv_update);
  set_rfc_fn(C_COPY_DEL, recv_copy_delete);
  set_rfc_fn(C_DELETE, recv_delete);
  IotRemoteIf rif{};
  rif.copy_vi = rfc_copy_iot_vi;
  rif.copy_ai = rfc_copy_iot_ai;
  rif.import = rfc_import_iot_row;
  rif.insert = rfc_insert_iot_row;
  rif.update = rfc_update_iot_row;
  rif.copy_del = rfc_copy_delete_iot_row;
  rif.del = rfc_delete_iot_row;
  rif.chk_uk = rfc_iot_chk_uk;
  rif.chk_fk = rfc_iot_chk_fk;
  set_iot_remote_if(rif);
}
