// The global stores' batched calls: the receivers of calls 5 and 6 and the
// senders behind the gstore doors that rbc_queue calls 4, 5 and 11 and post
// them at the door's end (gstore.h, gchain.h). RbcQueued calls are kept per
// thread and sent in one batch when the end is called, so no batch stays
// open between a caller's steps.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "cluster/call/rbc.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"

namespace {

constexpr int RBC_GSTORE_ARG = RBC_HEAD_SIZE + (int)sizeof(GStore);

struct RbcQueued {
  uint16_t node;
  RbcID id;
  int len;
  uint8_t arg[RBC_GSTORE_ARG];
};

struct RbcPending {
  std::vector<RbcQueued> calls;
};
thread_local RbcPending rbc_mirror_calls, rbc_copy_calls;

void rbc_queue(RbcPending &p, uint16_t node, RbcID id, const void *fields, int n) {
  RbcQueued q{};
  q.node = node;
  q.id = id;
  q.len = RBC_HEAD_SIZE + n;
  memcpy(q.arg + RBC_HEAD_SIZE, fields, (size_t)n);
  p.calls.push_back(q);
}

// One batch for everything queued; the rbc_queue is emptied first, so an
// error leaves nothing behind for the next caller.
void rbc_send_queued(RbcPending &p, bool ignore_errors) {
  std::vector<RbcQueued> calls;
  calls.swap(p.calls);
  if (calls.empty()) return;
  RbcCtl ctl(false, ignore_errors);
  for (const RbcQueued &q : calls) rbc_add_call(ctl, q.node, q.id, q.arg, q.len);
  rbc_call_end(ctl);
}

void rbc_sync_gstore(uint16_t node, const GStore &e) { rbc_queue(rbc_mirror_calls, node, RBC_SYNC_GSTORE, &e, sizeof e); }
// The mirror must hold what the master saved: its failure is raised,
// except 3/1125 (the mirror died; it copies the area when it comes back).
void rbc_sync_gstore_end() {
  try {
    rbc_send_queued(rbc_mirror_calls, false);
  } catch (ZMEx &e) {
    if (e.level != ERROR || e.no != 1125) throw;
  }
}

void rbc_drop_copy(uint16_t node, uint32_t store_no) { rbc_queue(rbc_copy_calls, node, RBC_DROP_STORE, &store_no, 4); }

void rbc_encry_copy(uint16_t node, uint32_t store_no, int encry_id) {
  uint8_t f[8];
  int32_t id = encry_id;
  memcpy(f, &store_no, 4);
  memcpy(f + 4, &id, 4);
  rbc_queue(rbc_copy_calls, node, RBC_ENCRY_STORE, f, 8);
}

// A copy on a node that is gone is dealt with by that node's recovery.
void rbc_copies_end() { rbc_send_queued(rbc_copy_calls, true); }

}  // namespace

void init_gstore_rbc() {
  set_rbc_fn(RBC_SYNC_GSTORE, on_rbc_sync_gstore, RBC_GSTORE_ARG);
  set_rbc_fn(RBC_RENEW_GSTORE, on_rbc_renew_gstore, RBC_GSTORE_ARG);
  GStoreRemoteIf rif = gstore_remote_if();
  rif.sync_gstore = rbc_sync_gstore;
  rif.sync_gstore_end = rbc_sync_gstore_end;
  set_gstore_remote_if(rif);
  GChainRemoteIf cif = gchain_remote_if();
  cif.drop_store = rbc_drop_copy;
  cif.encry_store = rbc_encry_copy;
  cif.batch_end = rbc_copies_end;
  set_gchain_remote_if(cif);
}
