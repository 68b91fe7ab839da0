// The btlet kinds of the data sync (19-25): the senders behind the btlets'
// door and the receivers that hand a change to the copy's applier
// (storage/btree/btlet_copy.h). Acknowledged as dsync_idx_ack.cpp says.
//
// Payloads (after the head):
//   19 nothing                      20 i32 k
//   21 i16 block, i16 slot, u16 l, l bytes of the leaf row
//   22 i32 n (path ints), u16 4n, the n ints, i16 block, i16 slot, u16 l,
//      the row, i32 k
//   23 i16 block, i16 next block, i16 rows kept
//   24 i16 block, u16 h, h bytes (header and rows), u16 d, d bytes (slots)
//   25 i16 block, i16 slot
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/dsync/dsync.h"
#include "cluster/gstore/gstore.h"
#include "storage/block/block.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_copy.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/store/store.h"

namespace {

void btl_send_init(Store *sto) {
  SyncTargets tg;
  if (MsgSync *m = sync_idx_begin(sto, 19, tg)) sync_idx_post(tg, m);
}

void btl_send_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len) {
  SyncTargets tg;
  MsgSync *m = sync_idx_begin(sto, 21, tg);
  if (!m) return;
  MsgSync *w = m;
  sync_put(&w, &blk, 2);
  sync_put(&w, &slot, 2);
  sync_put_bytes16(&w, row, len);
  sync_idx_post(tg, m);
}

void btl_send_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                       int k) {
  SyncTargets tg;
  MsgSync *m = sync_idx_begin(sto, 22, tg);
  if (!m) return;
  MsgSync *w = m;
  int32_t depth = path->depth, kk = k;
  sync_put(&w, &depth, 4);
  sync_put_bytes16(&w, path->v, 4 * depth);
  sync_put(&w, &blk, 2);
  sync_put(&w, &slot, 2);
  sync_put_bytes16(&w, row, len);
  sync_put(&w, &kk, 4);
  sync_idx_post(tg, m);
}

void btl_send_delete(Store *sto, int16_t blk, int16_t slot) {
  SyncTargets tg;
  MsgSync *m = sync_idx_begin(sto, 25, tg);
  if (!m) return;
  MsgSync *w = m;
  sync_put(&w, &blk, 2);
  sync_put(&w, &slot, 2);
  sync_idx_post(tg, m);
}

// The local store a message is for; 0 to drop it.
uint32_t btl_target_no(MsgSync *m) {
  uint32_t targ = sync_targ_sto_no(m);
  return targ ? targ : dsync_cache_copy(sync_gsto_no(m));
}

}  // namespace

void _sync_btlet_init(MsgSync *m) {
  if (uint32_t no = btl_target_no(m)) on_sync_btlet_init(no);
}

void _sync_btlet_convert_format(MsgSync *m) {
  int32_t k;
  sync_get(m, &k, 4);
  on_sync_btlet_convert_format(sync_targ_sto_no(m), sync_gsto_no(m), k);
}

void _sync_btlet_insert(MsgSync *m) {
  int16_t blk, slot;
  int len;
  sync_get(m, &blk, 2);
  sync_get(m, &slot, 2);
  const uint8_t *row = sync_get_bytes16(m, len);
  if (uint32_t no = btl_target_no(m)) on_sync_btlet_insert(no, blk, slot, row, len);
}

void _sync_btlet_split_insert(MsgSync *m) {
  int32_t depth;
  sync_get(m, &depth, 4);
  int bytes;
  const uint8_t *ints = sync_get_bytes16(m, bytes);
  VStack path;
  vstack_clear(&path);
  if (depth < 0 || depth > (int32_t)(sizeof path.v / 4) || bytes != 4 * depth) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  memcpy(path.v, ints, (size_t)bytes);
  path.depth = depth;
  int16_t blk, slot;
  int len;
  sync_get(m, &blk, 2);
  sync_get(m, &slot, 2);
  const uint8_t *row = sync_get_bytes16(m, len);
  int32_t k;
  sync_get(m, &k, 4);
  if (uint32_t no = btl_target_no(m)) on_sync_btlet_split_insert(no, &path, blk, slot, row, k);
}

void _sync_btlet_split1(MsgSync *m) {
  int16_t blk, next, keep;
  sync_get(m, &blk, 2);
  sync_get(m, &next, 2);
  sync_get(m, &keep, 2);
  if (uint32_t no = btl_target_no(m)) on_sync_btlet_split1(no, blk, next, keep);
}

void _sync_btlet_split2(MsgSync *m) {
  int16_t blk;
  int h, d;
  sync_get(m, &blk, 2);
  const uint8_t *head = sync_get_bytes16(m, h);
  const uint8_t *tail = sync_get_bytes16(m, d);
  if (uint32_t no = btl_target_no(m)) on_sync_btlet_split2(no, blk, head, h, tail, d);
}

void _sync_btlet_delete(MsgSync *m) {
  int16_t blk, slot;
  sync_get(m, &blk, 2);
  sync_get(m, &slot, 2);
  if (uint32_t no = btl_target_no(m)) on_sync_btlet_delete(no, blk, slot);
}

void dsync_init_btlet(BtSyncIf &bif) {
  bif.init = btl_send_init;
  bif.insert = btl_send_insert;
  bif.split_insert = btl_send_split_insert;
  set_bt_sync_del_fn(btl_send_delete);
  set_sync_fn(19, _sync_btlet_init);
  set_sync_fn(20, _sync_btlet_convert_format);
  set_sync_fn(21, _sync_btlet_insert);
  set_sync_fn(22, _sync_btlet_split_insert);
  set_sync_fn(23, _sync_btlet_split1);
  set_sync_fn(24, _sync_btlet_split2);
  set_sync_fn(25, _sync_btlet_delete);
}
