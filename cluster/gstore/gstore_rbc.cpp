// The global stores' batched calls: the receivers of calls 5 and 6 and the
// senders behind the gstore doors that queue calls 4, 5 and 11 and post
// them at the door's end (gstore.h, gchain.h). Queued calls are kept per
// thread and sent in one batch when the end is called, so no batch stays
// open between a caller's steps.
#include <cstring>
#include <vector>

#include "cluster/call/rbc.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"

namespace {

constexpr int GSTORE_ARG = RBC_HEAD_SIZE + (int)sizeof(GStore);

struct Queued {
  uint16_t node;
  RbcID id;
  int len;
  uint8_t arg[GSTORE_ARG];
};

struct Pending {
  std::vector<Queued> calls;
};
thread_local Pending mirror_calls, copy_calls;

void queue(Pending &p, uint16_t node, RbcID id, const void *fields, int n) {
  Queued q{};
  q.node = node;
  q.id = id;
  q.len = RBC_HEAD_SIZE + n;
  memcpy(q.arg + RBC_HEAD_SIZE, fields, (size_t)n);
  p.calls.push_back(q);
}

// One batch for everything queued; the queue is emptied first, so an
// error leaves nothing behind for the next caller.
void send(Pending &p, bool ignore_errors) {
  std::vector<Queued> calls;
  calls.swap(p.calls);
  if (calls.empty()) return;
  RbcCtl ctl(false, ignore_errors);
  for (const Queued &q : calls) rbc_add_call(ctl, q.node, q.id, q.arg, q.len);
  rbc_call_end(ctl);
}

void sync_gstore(uint16_t node, const GStore &e) { queue(mirror_calls, node, RBC_SYNC_GSTORE, &e, sizeof e); }
// The mirror must hold what the master saved: its failure is raised.
void sync_gstore_end() { send(mirror_calls, false); }

void drop_copy(uint16_t node, uint32_t store_no) { queue(copy_calls, node, RBC_DROP_STORE, &store_no, 4); }

void encry_copy(uint16_t node, uint32_t store_no, int encry_id) {
  uint8_t f[8];
  int32_t id = encry_id;
  memcpy(f, &store_no, 4);
  memcpy(f + 4, &id, 4);
  queue(copy_calls, node, RBC_ENCRY_STORE, f, 8);
}

// A copy on a node that is gone is dealt with by that node's recovery.
void copies_end() { send(copy_calls, true); }

}  // namespace

void init_gstore_rbc() {
  set_rbc_fn(RBC_SYNC_GSTORE, on_rbc_sync_gstore, GSTORE_ARG);
  set_rbc_fn(RBC_RENEW_GSTORE, on_rbc_renew_gstore, GSTORE_ARG);
  GStoreRemoteIf rif = gstore_remote_if();
  rif.sync_gstore = sync_gstore;
  rif.sync_gstore_end = sync_gstore_end;
  set_gstore_remote_if(rif);
  GChainRemoteIf cif = gchain_remote_if();
  cif.drop_store = drop_copy;
  cif.encry_store = encry_copy;
  cif.batch_end = copies_end;
  set_gchain_remote_if(cif);
}
