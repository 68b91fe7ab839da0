// Read duplicates (gdup.h).
#include "cluster/gstore/gdup.h"

#include <algorithm>
#include <deque>

#include "base/err.h"
#include "base/mutex.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gcopy.h"
#include "cluster/gstore/gmirror.h"
#include "cluster/gstore/grepli.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"
#include "storage/svc_if.h"
#include "storage/store/tmp_store.h"
#include "storage/txn/lock.h"

namespace {

constexpr int RFC_DROP_DUP_STORE = 50;
constexpr size_t DUP_REQ_MAX = 4096;

Mutex dup_task_spin;
std::deque<uint32_t> dup_req_list GUARDED_BY(dup_task_spin);

// The duplicate is built; a mirror that missed the mask takes it with
// its next copy of the area.
void sync_dupli_to_mirror(uint32_t n, uint64_t mask) {
  int m = gstore_live_mirror();
  if (m == 0 || m == my_node_id) return;
  try {
    rfc_sync_dupli_gstore(n, mask);
  } catch (ZMEx1 &) {
    clear_error();
  }
}

}  // namespace

int sys_build_gstore_dup(uint32_t n, uint16_t x) {
  if (n == 0 || n > GSTO_MAX_NO || master_grp_num < 1 || x < 1 || x > 64) return 0;
  const int g = gstore_grp(n, master_grp_num);
  TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
  TxLock sto(GSTO_LOCK | n, LOCK_X);
  GStore e;
  if (!lock_cache_get_gstore(n, e)) return 0;
  if (e.dup_mask >> (x - 1) & 1) return 0;
  int major = e.copy_sta(0) == GSTO_MAJOR ? 0 : e.copy_sta(1) == GSTO_MAJOR ? 1 : 2;
  const uint16_t mn = e.node_id[major];
  // A node holding a copy reads its own; the major's node needs none.
  for (int i = 0; i < 3; ++i)
    if (e.node_id[i] == x && e.copy_sta(i) != GSTO_FAILED) return 0;
  if (mn == 0 || !clu_node_alive(mn) || e.copy_sta(major) != GSTO_MAJOR) return 0;
  bool built = false;
  try {
    built = mn == my_node_id ? build_store_dup(e.store_no[major], x)
                             : rfc_build_store_dup(mn, e.store_no[major], x);
  } catch (ZMEx1 &) {
    clear_error();
    return 0;
  }
  if (!built) return 0;
  e.dup_mask |= 1ull << (x - 1);
  cache_set_gstore(e);
  sync_dupli_to_mirror(n, e.dup_mask);
  return 1;
}

void sys_drop_dup_store(uint32_t n) {
  uint32_t d = get_cache_store_no(n);
  if (d == 0 || d == 0xFFFFFFFFu) return;
  cache_set_dup_sto_no(n, 0);
  StoLock l(LOCK_KIND_STORE | d);
  drop_tmp_store(d);
}

void rfc_drop_dup_store(uint16_t node, uint32_t n) {
  try {
    MsgHold res(rfc_call_with(node, RFC_DROP_DUP_STORE, [&](MsgBuff **w) { msg_put_ui4(w, n); }));
  } catch (ZMEx &) {
    clear_error();
  }
}

void build_gstore_dup(uint32_t n) {
  MutexLock g(dup_task_spin);
  // Every read of the gstore asks until the duplicate is there.
  if (dup_req_list.size() < DUP_REQ_MAX && std::find(dup_req_list.begin(), dup_req_list.end(), n) == dup_req_list.end())
    dup_req_list.push_back(n);
}

void process_gstore_dup() {
  for (;;) {
    uint32_t n;
    {
      MutexLock g(dup_task_spin);
      if (dup_req_list.empty()) return;
      n = dup_req_list.front();
      dup_req_list.pop_front();
    }
    if (g_b_exiting || master_grp_num < 1) return;
    try {
      int master = gstore_acting_master(gstore_grp(n, master_grp_num));
      if (master == my_node_id)
        sys_build_gstore_dup(n, (uint16_t)my_node_id);
      else if (master != 0)
        rfc_build_gstore_dup(n, (uint16_t)my_node_id);
    } catch (ZMEx &) {
      clear_error();
    }
  }
}

void init_gdup() {
  set_rfc_fn(RFC_BUILD_GSTORE_DUP, [](MsgRfc *req) {
    uint32_t n = msg_get_ui4(req);
    uint16_t x = (uint16_t)msg_get_i2(req);
    bool built = sys_build_gstore_dup(n, x) == 1;
    rfc_answer_with(req, [&](MsgBuff **w) { msg_put_bool(w, built); });
  });
  set_build_gstore_dup_fn(build_gstore_dup);
  set_rfc_fn(RFC_DROP_DUP_STORE, [](MsgRfc *req) {
    uint32_t n = msg_get_ui4(req);
    try {
      sys_drop_dup_store(n);
    } catch (ZMEx &) {
      clear_error();
    }
    rfc_answer_with(req, [](MsgBuff **) {});
  });
}
