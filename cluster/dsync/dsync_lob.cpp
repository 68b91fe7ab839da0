// The large-object kinds of the data sync (52-56): the senders behind the
// loblets' door and the receivers over the copy's appliers
// (storage/lob/loblet.h). The control record (54) and content writes (56)
// belong to a transaction: they carry its context block first and are
// acknowledged (a write on its last message only).
//
// Payloads (after the head):
//   52 i32 free units, i32 map byte index, u8 new byte
//   53 i64 unit formatted as an empty index section
//   54 context, i16 save mode, u16 120, the LobCtl
//   55 i64 section, i32 first entry, i32 n, u16 8n, n i64 entries
//   56 context, i32 flags, i64 position, u16 L, L bytes
#include <cstring>
#include <vector>

#include "base/err.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/dsync/dsync.h"
#include "storage/lob/loblet.h"
#include "storage/store/store.h"

namespace {

void lob_send_alloc_info(Store *sto, int free_num, int byte_idx, uint8_t byte) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, false, 0)) return;
  MsgSync *m = sync_new_msg(tg.s, 52, false, 0);
  MsgSync *w = m;
  int32_t f = free_num, i = byte_idx;
  sync_put(&w, &f, 4);
  sync_put(&w, &i, 4);
  sync_put(&w, &byte, 1);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void lob_send_init_meta(Store *sto, uint64_t sec) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, false, 0)) return;
  MsgSync *m = sync_new_msg(tg.s, 53, false, 0);
  MsgSync *w = m;
  sync_put(&w, &sec, 8);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void lob_send_save_ctl(Store *sto, const LobCtl &ctl, int flags) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, 1)) return;
  MsgSync *m = sync_new_trans_msg(tg, 54, true);
  MsgSync *w = m;
  sync_put_trans_ctx(&w);
  int16_t mode = (int16_t)flags;
  sync_put(&w, &mode, 2);
  sync_put_bytes16(&w, &ctl, LOB_CTL_LEN);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void lob_send_set_idx(Store *sto, uint64_t sec, int first, const uint64_t *ents, int n) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, false, 0)) return;
  MsgSync *m = sync_new_msg(tg.s, 55, false, 0);
  MsgSync *w = m;
  int32_t f = first, c = n;
  sync_put(&w, &sec, 8);
  sync_put(&w, &f, 4);
  sync_put(&w, &c, 4);
  sync_put_bytes16(&w, ents, 8 * n);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

void lob_send_write_data(Store *sto, uint64_t pos, const uint8_t *bytes, int len, int flags, bool last) {
  SyncTargets tg;
  if (!sync_pick(sto, tg, true, last ? 1 : 0)) return;
  MsgSync *m = sync_new_trans_msg(tg, 56, last);
  MsgSync *w = m;
  sync_put_trans_ctx(&w);
  int32_t f = flags;
  sync_put(&w, &f, 4);
  sync_put(&w, &pos, 8);
  sync_put_bytes16(&w, bytes, len);
  sync_post(tg.s, m, tg.n, tg.nodes, tg.stores);
}

// The copy of a kind without a transaction: 847 when a named store is
// missing or of another global store.
Store *lob_copy_for(MsgSync *m) { return sync_target_copy(m); }

}  // namespace

void _sync_lob_alloc_info(MsgSync *m) {
  int32_t f, i;
  uint8_t byte;
  sync_get(m, &f, 4);
  sync_get(m, &i, 4);
  sync_get(m, &byte, 1);
  if (Store *s = lob_copy_for(m)) on_sync_lob_alloc_info(s, f, i, byte);
}

void _sync_loblet_init_meta(MsgSync *m) {
  uint64_t sec;
  sync_get(m, &sec, 8);
  if (Store *s = lob_copy_for(m)) on_sync_loblet_init_meta(s, sec);
}

void _sync_loblet_save_lob_ctl(MsgSync *m) {
  SyncCtx c = sync_join_sender(m);
  int16_t mode;
  sync_get(m, &mode, 2);
  int len;
  const uint8_t *p = sync_get_bytes16(m, len);
  if (len != LOB_CTL_LEN) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  LobCtl ctl;
  memcpy(&ctl, p, sizeof ctl);
  if (Store *s = sync_joined_copy(m, c)) on_sync_loblet_save_lob_ctl(s, ctl, mode);
  sync_end_trans_msg(m);
}

void _sync_set_lob_idx(MsgSync *m) {
  uint64_t sec;
  int32_t first, n;
  sync_get(m, &sec, 8);
  sync_get(m, &first, 4);
  sync_get(m, &n, 4);
  int len;
  const uint8_t *p = sync_get_bytes16(m, len);
  if (n < 0 || len != 8 * n) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  // Entries unaligned in the message are copied out.
  std::vector<uint64_t> ents((size_t)n);
  if (n) memcpy(ents.data(), p, (size_t)len);
  if (Store *s = lob_copy_for(m)) on_sync_reg_lob_idx(s, sec, first, ents.data(), n);
}

void _sync_write_lob_data(MsgSync *m) {
  SyncCtx c = sync_join_sender(m);
  int32_t flags;
  uint64_t pos;
  sync_get(m, &flags, 4);
  sync_get(m, &pos, 8);
  int len;
  const uint8_t *p = sync_get_bytes16(m, len);
  if (Store *s = sync_joined_copy(m, c)) on_sync_write_lob_data(s, pos, p, len, flags);
  sync_end_trans_msg(m);
}

void dsync_init_lob() {
  LobSyncIf d{};
  d.alloc_info = lob_send_alloc_info;
  d.init_meta = lob_send_init_meta;
  d.save_ctl = lob_send_save_ctl;
  d.set_idx = lob_send_set_idx;
  d.write_data = lob_send_write_data;
  set_lob_sync_if(d);
  set_sync_fn(52, _sync_lob_alloc_info);
  set_sync_fn(53, _sync_loblet_init_meta);
  set_sync_fn(54, _sync_loblet_save_lob_ctl);
  set_sync_fn(55, _sync_set_lob_idx);
  set_sync_fn(56, _sync_write_lob_data);
}
