// The index-organised kinds of the data sync (45-51): the senders behind
// the iotlets' door and the receivers over the copy's appliers
// (storage/iot/iot.h). Inserts, splitting inserts, updates and deletes
// belong to a transaction: they carry its context block last and are
// acknowledged; the root and imports are not.
//
// Payloads (after the head; block, slot, flags and counts 16 bits):
//   45 block of the new root (the head's change number is its version)
//   46 block, slot, flags, u16 L, row, context
//   47 i32 d, u16 4d, d path ints, block, slot, u16 L, row, k, flags,
//      context
//   48 block, slot, flags, u16 L, new image, context
//   49 block, slot, flags, context
//   50 block, slot, u16 L, row
//   51 as 47 without flags and context
#include <cstring>

#include "base/err.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/dsync/dsync.h"
#include "storage/iot/iot.h"
#include "storage/store/store.h"

namespace {

void iot_put16(MsgSync **w, int v) {
  int16_t x = (int16_t)v;
  sync_put(w, &x, 2);
}

void iot_put_path(MsgSync **w, const VStack *path) {
  int32_t d = path->depth;
  sync_put(w, &d, 4);
  sync_put_bytes16(w, path->v, 4 * d);
}

void iot_send_init(Store *sto, uint64_t ver, int16_t blk) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, false, 0)) return;
  MsgSync *m = sync_new_msg(tg.s, 45, false, 0);
  msg_set<uint64_t>(m, SYNC_SRC_LSN_OFF, ver);
  MsgSync *w = m;
  iot_put16(&w, blk);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void iot_send_row(int kind, Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, 1)) return;
  MsgSync *m = sync_new_trans_msg(tg, kind, true);
  MsgSync *w = m;
  iot_put16(&w, blk);
  iot_put16(&w, slot);
  iot_put16(&w, flags);
  if (kind != 49) sync_put_bytes16(&w, row, len);
  sync_put_trans_ctx(&w);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void iot_send_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  iot_send_row(46, sto, blk, slot, row, len, flags);
}
void iot_send_update(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags) {
  iot_send_row(48, sto, blk, slot, row, len, flags);
}
void iot_send_delete(Store *sto, int16_t blk, int16_t slot, int flags) { iot_send_row(49, sto, blk, slot, nullptr, 0, flags); }

void iot_send_import(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, false, 0)) return;
  MsgSync *m = sync_new_msg(tg.s, 50, false, 0);
  MsgSync *w = m;
  iot_put16(&w, blk);
  iot_put16(&w, slot);
  sync_put_bytes16(&w, row, len);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void iot_send_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len, int k,
                       int flags) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, 1)) return;
  MsgSync *m = sync_new_trans_msg(tg, 47, true);
  MsgSync *w = m;
  iot_put_path(&w, path);
  iot_put16(&w, blk);
  iot_put16(&w, slot);
  sync_put_bytes16(&w, row, len);
  iot_put16(&w, k);
  iot_put16(&w, flags);
  sync_put_trans_ctx(&w);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void iot_send_split_import(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len, int k) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, false, 0)) return;
  MsgSync *m = sync_new_msg(tg.s, 51, false, 0);
  MsgSync *w = m;
  iot_put_path(&w, path);
  iot_put16(&w, blk);
  iot_put16(&w, slot);
  sync_put_bytes16(&w, row, len);
  iot_put16(&w, k);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

int16_t iot_get16(MsgSync *m) {
  int16_t v;
  sync_get(m, &v, 2);
  return v;
}

void iot_get_path(MsgSync *m, VStack &path) {
  int32_t d;
  sync_get(m, &d, 4);
  int bytes;
  const uint8_t *p = sync_get_bytes16(m, bytes);
  vstack_clear(&path);
  if (d < 0 || d > (int32_t)(sizeof path.v / 4) || bytes != 4 * d) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  if (bytes) memcpy(path.v, p, (size_t)bytes);
  path.depth = d;
}

}  // namespace

void _sync_iot_init(MsgSync *m) {
  int16_t blk = iot_get16(m);
  if (Store *s = sync_target_copy(m)) on_sync_iot_init(s->store_no, msg_get<uint64_t>(m, SYNC_SRC_LSN_OFF), blk);
}

namespace {

// Kinds 46 and 48: the row, then the transaction's context.
void iot_recv_row(MsgSync *m, bool update) {
  int16_t blk = iot_get16(m), slot = iot_get16(m), flags = iot_get16(m);
  int len;
  const uint8_t *row = sync_get_bytes16(m, len);
  SyncCtx c = sync_join_sender(m);
  if (Store *s = sync_joined_copy(m, c)) {
    if (update)
      on_sync_iot_update(s->store_no, blk, slot, row, len, flags);
    else
      on_sync_iot_insert(s->store_no, blk, slot, row, len, flags);
  }
  sync_end_trans_msg(m);
}

}  // namespace

void _sync_iot_insert(MsgSync *m) { iot_recv_row(m, false); }
void _sync_iot_update(MsgSync *m) { iot_recv_row(m, true); }

void _sync_iot_delete(MsgSync *m) {
  int16_t blk = iot_get16(m), slot = iot_get16(m), flags = iot_get16(m);
  SyncCtx c = sync_join_sender(m);
  if (Store *s = sync_joined_copy(m, c)) on_sync_iot_delete(s->store_no, blk, slot, flags);
  sync_end_trans_msg(m);
}

void _sync_iot_split_insert(MsgSync *m) {
  VStack path;
  iot_get_path(m, path);
  int16_t blk = iot_get16(m), slot = iot_get16(m);
  int len;
  const uint8_t *row = sync_get_bytes16(m, len);
  int16_t k = iot_get16(m), flags = iot_get16(m);
  SyncCtx c = sync_join_sender(m);
  if (Store *s = sync_joined_copy(m, c)) on_sync_iot_split_insert(s->store_no, &path, blk, slot, row, len, k, flags);
  sync_end_trans_msg(m);
}

void _sync_iot_import(MsgSync *m) {
  int16_t blk = iot_get16(m), slot = iot_get16(m);
  int len;
  const uint8_t *row = sync_get_bytes16(m, len);
  if (Store *s = sync_target_copy(m)) on_sync_iot_import(s->store_no, blk, slot, row, len);
}

void _sync_iot_split_import(MsgSync *m) {
  VStack path;
  iot_get_path(m, path);
  int16_t blk = iot_get16(m), slot = iot_get16(m);
  int len;
  const uint8_t *row = sync_get_bytes16(m, len);
  int16_t k = iot_get16(m);
  if (Store *s = sync_target_copy(m)) on_sync_iot_split_import(s->store_no, &path, blk, slot, row, len, k);
}

void dsync_init_iot() {
  IotSyncIf d{};
  d.init = iot_send_init;
  d.insert = iot_send_insert;
  d.import = iot_send_import;
  d.update = iot_send_update;
  d.del = iot_send_delete;
  d.split_insert = iot_send_split_insert;
  d.split_import = iot_send_split_import;
  set_iot_sync_if(d);
  set_sync_fn(45, _sync_iot_init);
  set_sync_fn(46, _sync_iot_insert);
  set_sync_fn(47, _sync_iot_split_insert);
  set_sync_fn(48, _sync_iot_update);
  set_sync_fn(49, _sync_iot_delete);
  set_sync_fn(50, _sync_iot_import);
  set_sync_fn(51, _sync_iot_split_import);
}
