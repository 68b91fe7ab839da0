// The secondary index page stores' sync kinds (26-44, storage/bmp/
// idx_sync.h): the sender behind their door, which wraps a finished
// payload in a data-sync message for the store's copies, and the one
// applier of those kinds, which hands the payload to the page store's
// applier for the message's copy (target 0: the read duplicate the cache
// records). Acknowledged as dsync_idx_ack.cpp says.
#include "base/err.h"
#include "cluster/dsync/dsync.h"
#include "storage/bmp/idx_sync.h"
#include "storage/store/store.h"

namespace {

void idx_send(Store *sto, int kind, const uint8_t *payload, int len) {
  SyncTargets tg;
  MsgSync *m = sync_idx_begin(sto, kind, tg);
  if (!m) return;
  MsgSync *w = m;
  if (len > 0) sync_put_bytes(&w, payload, (uint32_t)len);
  sync_idx_post(tg, m);
}

void idx_apply(MsgSync *m) {
  IdxSyncApplyFn fn = idx_sync_apply(sync_kind_of(m));
  uint32_t targ = sync_targ_sto_no(m);
  if (!targ) {
    const uint32_t g = sync_gsto_no(m), no = dsync_cache_copy(g);
    Store *s = no ? get_store(no) : nullptr;
    targ = s && s->gsto_no == g ? no : 0;
  }
  if (!fn || !targ) return;
  int32_t cur = msg_get<int32_t>(m, SYNC_CURSOR_OFF);
  uint32_t len = m->head.len > (uint32_t)cur ? m->head.len - (uint32_t)cur : 0;
  const uint8_t *p = sync_get_bytes(m, len);
  fn(targ, p, (int)len);
}

}  // namespace

void init_dsync_idx() {
  for (int k = IDX_SYNC_KIND_FIRST; k <= IDX_SYNC_KIND_LAST; ++k) set_sync_fn(k, idx_apply);
  set_idx_sync_send(idx_send);
}
