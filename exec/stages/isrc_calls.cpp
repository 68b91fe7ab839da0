// The index-source creation call (see isrc_calls.h).
#include "exec/stages/isrc_calls.h"

#include <map>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "exec/stages/bt_bld_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/idx_prep_calls.h"
#include "exec/stages/scan_calls.h"
#include "exec/vfile.h"
#include "runtime/sys_state.h"

namespace {

// Creates the stages that feed rows to an index build, and holds the sorted files spilled for one
// until they are wanted. One pipe code serves three modes behind a common head: 1 scans stores, 2
// reads a held file and 3 drops held files. The file table is shared by the put, take, drop and
// dead-node functions under spool_mutex. A file leaves the table once, and whoever removed it must
// then delete it or pass it on.
constexpr int kIcBad = ERR_EJ_BAD_ANSWER;

void ic_check(bool ok) {
  if (!ok) zm_raise(ERROR, kIcBad);
}

void ic_put_head(RpcPipe *p, PE dest, uint64_t tid, int lpu, int aim_input, int mode) {
  rpc_send_val<uint16_t>(p, dest.node);
  rpc_send_val<uint8_t>(p, dest.lpu);
  // A filler byte, which the receiver requires to be 0.
  rpc_send_val<uint8_t>(p, 0);
  rpc_send_val<int32_t>(p, (int32_t)scan_rpc_charset_id());
  rpc_send_val<uint64_t>(p, tid);
  rpc_send_val<int32_t>(p, lpu);
  rpc_send_val<int32_t>(p, aim_input);
  rpc_send_val<int32_t>(p, mode);
}

template <class Send>
int ic_ask(uint16_t node, Send send) {
  RpcPipe *p = rpc_begin(node, RPC_CRE_ISRC_SCAN_EJ);
  try {
    send(p);
    rpc_flush(p);
    int32_t got = rpc_read_val<int32_t>(p);
    rpc_stop(p);
    if (got != 1) zm_raise(ERROR, kIcBad);
    return got;
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
}

// A held file and the one node that may take or drop it.
struct HeldSpool {
  VFile *file;
  uint16_t owner;
};

Mutex spool_mutex;
std::map<uint64_t, HeldSpool> spool_files;
// Incremented before use, so the first id handed out is 1.
uint64_t spool_seq = 0;

}  // namespace

int rpc_cre_isrc_scan_ej(char *frame, uint16_t node, PE dest, uint64_t tid, int lpu, int aim_input, int k,
                         Eval **exprs, const int32_t *types, const TabletTab &tablets, int64_t first,
                         int64_t count) {
  // Unlike the partition call, k may be 0 here; then the row position is the only expression sent.
  if (k < 0 || k > ISRC_MAX_KEYS || first < 0 || count < 0 || count > INT32_MAX || first + count > tablets.size())
    zm_raise(ERROR, 230);
  return ic_ask(node, [&](RpcPipe *p) {
    ic_put_head(p, dest, tid, lpu, aim_input, 1);
    rpc_touch_rtrans(p);
    rpc_send_val<int32_t>(p, k);
    for (int i = 0; i < k; ++i) rpc_send_val<int32_t>(p, types[i]);
    for (int i = 0; i <= k; ++i) rpc_send_eval(frame, p, exprs[i], false);
    rpc_send_val<int32_t>(p, (int32_t)count);
    for (int64_t i = 0; i < count; ++i) rpc_send_val<uint32_t>(p, tablets[first + i].store_no);
  });
}

int rpc_cre_isrc_scan_ej(uint16_t node, PE dest, uint64_t tid, int lpu, int aim_input, uint64_t spool_id) {
  return ic_ask(node, [&](RpcPipe *p) {
    // No transaction block goes with this mode, as the rows come from a finished file and not from
    // stores.
    ic_put_head(p, dest, tid, lpu, aim_input, 2);
    rpc_send_val<uint64_t>(p, spool_id);
  });
}

void rpc_drop_isrc_spools(uint16_t node, uint64_t tid, const uint64_t *ids, int n) {
  if (n <= 0) return;
  // A drop creates no stage, but the head is checked in all modes, so it carries this node as
  // destination and input 1 to pass. The tid must be one this node coordinates, or the receiver
  // refuses the call.
  const PE here{(uint16_t)my_node_id, 0, 0};
  ic_ask(node, [&](RpcPipe *p) {
    ic_put_head(p, here, tid, 0, 1, 3);
    rpc_send_val<int32_t>(p, n);
    for (int i = 0; i < n; ++i) rpc_send_val<uint64_t>(p, ids[i]);
  });
}

void _rpc_cre_isrc_scan_ej(RpcPipe *p) {
  EjStageBuild b;
  PE dest{};
  dest.node = rpc_read_val<uint16_t>(p);
  dest.lpu = rpc_read_val<uint8_t>(p);
  ic_check(rpc_read_val<uint8_t>(p) == 0 && dest.node != 0);
  int32_t cs = rpc_read_val<int32_t>(p);
  uint64_t tid = rpc_read_val<uint64_t>(p);
  int32_t lpu = rpc_read_val<int32_t>(p);
  int32_t aim_input = rpc_read_val<int32_t>(p);
  int32_t mode = rpc_read_val<int32_t>(p);
  // Cancels and start signals are taken from the query's coordinator
  // only: a stage another node asked for could never be cancelled.
  ic_check(ej_coordinator(tid) == p->peer_node);
  // These limits keep the later casts to int16_t, uint8_t and uint16_t from cutting a value: an
  // lpu of 256 would otherwise become 0.
  ic_check(cs >= 0 && cs <= 0x7FFF && lpu >= 0 && lpu <= 255 && aim_input >= 1 && aim_input <= 0xFFFF);
  // Stays zero in mode 2, so finish is given a null transaction.
  EjTransHead t{};
  DataEj *s = nullptr;
  if (mode == 1) {
    t = rpc_get_ej_trans(p);
    int32_t k = rpc_read_val<int32_t>(p);
    ic_check(k >= 0 && k <= ISRC_MAX_KEYS);
    // The extra slot keeps the vector from being empty when k is 0.
    std::vector<int32_t> types((size_t)k + 1, 0);
    for (int32_t i = 0; i < k; ++i) {
      types[(size_t)i] = rpc_read_val<int32_t>(p);
      ic_check(types[(size_t)i] >= 0 && types[(size_t)i] <= 0xFF);
    }
    auto **exprs = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)(k + 1)));
    for (int32_t i = 0; i <= k; ++i) exprs[i] = rpc_read_eval(p);
    int32_t n = rpc_read_val<int32_t>(p);
    ic_check(n >= 0);
    std::vector<uint32_t> stores;
    stores.reserve((size_t)n);
    for (int32_t i = 0; i < n; ++i) stores.push_back(rpc_read_val<uint32_t>(p));
    s = new BtISrcEj(tid, (uint8_t)lpu, dest, (uint16_t)aim_input, k, exprs, types.data(), n, stores.data());
  } else if (mode == 2) {
    uint64_t id = rpc_read_val<uint64_t>(p);
    // Taking removes the entry, so a second request with the same id gets null and is refused.
    VFile *f = isrc_spool_take(id, p->peer_node);
    ic_check(f != nullptr);
    // The file is off the table by now, so if the stage cannot be built it has to be deleted here.
    try {
      s = new BtISrcEj(tid, (uint8_t)lpu, dest, (uint16_t)aim_input, f);
    } catch (...) {
      delete_vfile(f);
      throw;
    }
  } else if (mode == 3) {
    int32_t n = rpc_read_val<int32_t>(p);
    ic_check(n >= 0 && n <= 0xFFFF);
    // An id that is unknown or held for another node is passed over, so one stale id does not stop
    // the rest from being dropped.
    for (int32_t i = 0; i < n; ++i) (void)isrc_spool_drop(rpc_read_val<uint64_t>(p), p->peer_node);
    rpc_send_val<int32_t>(p, 1);
    return;
  } else {
    zm_raise(ERROR, kIcBad);
  }
  s->charset_id = (int16_t)cs;
  b.finish(s, p->peer_node, t.trans_id ? &t : nullptr);
  reg_ejector(s);
  // Started at once: the builder is waiting for its rows.
  on_fire_ejector(tid, s->step, s->lpu);
  rpc_send_val<int32_t>(p, 1);
}

// The table owns the file from here on, until it is taken, dropped or its owner node dies.
uint64_t isrc_spool_put(VFile *f, uint16_t owner) {
  MutexLock g(spool_mutex);
  uint64_t id = ++spool_seq;
  spool_files[id] = HeldSpool{f, owner};
  return id;
}

// An unknown id and another node's id both give null, and the latter leaves the entry in place. On
// success the caller owns the file.
VFile *isrc_spool_take(uint64_t id, uint16_t peer) {
  MutexLock g(spool_mutex);
  auto it = spool_files.find(id);
  if (it == spool_files.end() || it->second.owner != peer) return nullptr;
  VFile *f = it->second.file;
  spool_files.erase(it);
  return f;
}

// The lock is held only inside isrc_spool_take, so the file is deleted without it.
bool isrc_spool_drop(uint64_t id, uint16_t peer) {
  VFile *f = isrc_spool_take(id, peer);
  if (!f) return false;
  delete_vfile(f);
  return true;
}

int isrc_spool_on_node_dead(uint16_t node) {
  std::vector<VFile *> gone;
  {
    MutexLock g(spool_mutex);
    for (auto it = spool_files.begin(); it != spool_files.end();) {
      if (it->second.owner == node) {
        gone.push_back(it->second.file);
        // The erase returns the next entry, so the iterator is advanced by hand only when nothing
        // was removed.
        it = spool_files.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Off the map first: the stores are dropped outside the lock.
  for (VFile *f : gone) delete_vfile(f);
  return (int)gone.size();
}

void init_isrc_ej_calls() {
  set_rpc_code_fn(RPC_CRE_ISRC_SCAN_EJ, _rpc_cre_isrc_scan_ej);
  // The partition call is registered along with this one, since the ids it answers are redeemed
  // through modes 2 and 3 here.
  init_idx_prep_calls();
}
