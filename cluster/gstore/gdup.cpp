// Read duplicates (gdup.h).
#include "cluster/gstore/gdup.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include "base/err.h"
#include "base/mutex.h"
#include "cluster/call/rbc.h"
#include "cluster/call/rfc.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gcopy.h"
#include "cluster/gstore/gmirror.h"
#include "cluster/gstore/gmount.h"
#include "cluster/gstore/grepli.h"
#include "cluster/gstore/store_rfc.h"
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
// A full queue drops the request without telling the reader. Nothing is lost for good, since a
// later read of the gstore asks again.
constexpr size_t DUP_REQ_MAX = 4096;

// Held just for the queue operations. process_gstore_dup lets it go before building, so a slow
// remote build does not block readers that queue requests.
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

// Slot 2 is the fallback when neither slot 0 nor slot 1 is the major, so the result does not prove
// that a major exists. sys_build_gstore_dup therefore tests the state of the slot it gets.
int dup_major(const GStore &e) { return e.copy_sta(0) == GSTO_MAJOR ? 0 : e.copy_sta(1) == GSTO_MAJOR ? 1 : 2; }

// The range check comes first because dup_mask has 64 bits, one for each of the nodes 1 to 64.
bool dup_node_up(int nid) { return nid >= 1 && nid <= 64 && clu_node_alive(nid); }

// Lays the argument out as on_rbc_drop_dup reads it: op, x, then n after the head. The meaning of
// n depends on op: a gstore number for 1 and 3, but the major's local store number for 2.
void add_drop_dup(RbcCtl &batch, uint16_t node, uint16_t op, uint16_t x, uint32_t n) {
  uint8_t a[RBC_HEAD_SIZE + 8] = {};
  memcpy(a + RBC_HEAD_SIZE, &op, 2);
  memcpy(a + RBC_HEAD_SIZE + 2, &x, 2);
  memcpy(a + RBC_HEAD_SIZE + 4, &n, 4);
  rbc_add_call(batch, node, RBC_DROP_DUP, a, sizeof a);
}

// This node dropped its duplicate of e: the major's store stops feeding it
// and both masters clear this node's bit.
void dup_dropped_notice(const GStore &e) {
  const uint16_t me = (uint16_t)my_node_id;
  RbcCtl batch(false, true);
  const int major = dup_major(e);
  if (e.node_id[major] && e.node_id[major] != me && clu_node_alive(e.node_id[major]))
    add_drop_dup(batch, e.node_id[major], 2, me, e.store_no[major]);
  // Groups count from 1 and `masters` from 0, hence the - 1. Operation 3 changes the cached entry
  // under the receiver's table lock, without the gstore lock.
  if (master_grp_num >= 1) {
    const MasterGrp &m = masters[gstore_grp(e.gsto_no, master_grp_num) - 1];
    for (uint16_t node : {m.first, m.second})
      if (node && node != me && clu_node_alive(node)) add_drop_dup(batch, node, 3, me, e.gsto_no);
  }
  rbc_call_end(batch);
}

void recv_drop_gstores_dup(MsgRfc *req) {
  uint32_t head = msg_get_ui4(req);
  // The range is tested before the group is computed from the number. A caller with an outdated
  // view of who is acting master gets 1125 and no entry is changed.
  if (head == 0 || head > GSTO_MAX_NO || master_grp_num < 1 ||
      gstore_acting_master(gstore_grp(head, master_grp_num)) != my_node_id)
    zm_raise(ERROR, 1125);
  sys_drop_gstores_dups(head);
  rfc_answer_with(req, [](MsgBuff **) {});
}

void recv_remove_gstore_dup(MsgRfc *req) {
  uint32_t n = msg_get_ui4(req);
  uint16_t x = (uint16_t)msg_get_i2(req);
  if (n == 0 || n > GSTO_MAX_NO || master_grp_num < 1 ||
      gstore_acting_master(gstore_grp(n, master_grp_num)) != my_node_id)
    zm_raise(ERROR, 1125);
  uint8_t r = (uint8_t)sys_remove_gstore_dup(n, x);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_any(w, &r, 1); });
}

}  // namespace

// Checks under the group and gstore locks that x needs a duplicate, has the major's node build it,
// and records the bit last. Both locks are held across the build, so a second request for the same
// gstore waits and then finds the bit set.
int sys_build_gstore_dup(uint32_t n, uint16_t x) {
  if (n == 0 || n > GSTO_MAX_NO || master_grp_num < 1 || x < 1 || x > 64) return 0;
  const int g = gstore_grp(n, master_grp_num);
  TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
  TxLock sto(GSTO_LOCK | n, LOCK_X);
  GStore e;
  if (!lock_cache_get_gstore(n, e)) return 0;
  if (e.dup_mask >> (x - 1) & 1) return 0;
  const int major = dup_major(e);
  const uint16_t mn = e.node_id[major];
  // A node holding a copy reads its own; the major's node needs none.
  for (int i = 0; i < 3; ++i)
    if (e.node_id[i] == x && e.copy_sta(i) != GSTO_FAILED) return 0;
  if (mn == 0 || !clu_node_alive(mn) || e.copy_sta(major) != GSTO_MAJOR) return 0;
  bool built = false;
  // The mask is still unchanged here, so a build that raises or is refused leaves the entry as it
  // was and a later request can try again.
  try {
    built = mn == my_node_id ? build_store_dup(e.store_no[major], x)
                             : rfc_build_store_dup(mn, e.store_no[major], x);
  } catch (ZMEx1 &) {
    clear_error();
    return 0;
  }
  if (!built) return 0;
  // Node 3 is bit 2, so x = 3 sets the value 4. The mask goes to the cache and the mirror master;
  // e.lsn is not raised and sys_save_gstore is not called.
  e.dup_mask |= 1ull << (x - 1);
  cache_set_gstore(e);
  sync_dupli_to_mirror(n, e.dup_mask);
  return 1;
}

int sys_remove_gstore_dup(uint32_t n, uint16_t x) {
  if (n == 0 || n > GSTO_MAX_NO || master_grp_num < 1 || x < 1 || x > 64) return 0;
  const int g = gstore_grp(n, master_grp_num);
  TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
  TxLock sto(GSTO_LOCK | n, LOCK_X);
  GStore e;
  if (!lock_cache_get_gstore(n, e)) return 0;
  if (!(e.dup_mask >> (x - 1) & 1)) return 0;
  const int major = dup_major(e);
  const uint16_t mn = e.node_id[major];
  bool had = false;
  // An error leaves the bit set, so the removal can be asked for again. Without an error the bit
  // is cleared even when the major's side reports nothing removed; the caller then gets 0.
  try {
    had = mn == my_node_id ? remove_dup_mask(e.store_no[major], x) : rfc_remove_dup_mask(mn, e.store_no[major], x);
  } catch (ZMEx1 &) {
    clear_error();
    return 0;
  }
  e.dup_mask &= ~(1ull << (x - 1));
  cache_set_gstore(e);
  sync_dupli_to_mirror(n, e.dup_mask);
  return had ? 1 : 0;
}

// Walks the chain by next_no under the group lock and the head's lock, both held until the batch
// has ended. Local work is done at once and work for other nodes is added to the batch.
void sys_drop_gstores_dups(uint32_t head) {
  if (head == 0 || head > GSTO_MAX_NO || master_grp_num < 1) return;
  const int g = gstore_grp(head, master_grp_num);
  RbcCtl batch(true, true);
  TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
  TxLock hl(GSTO_LOCK | head, LOCK_X);
  const uint16_t me = (uint16_t)my_node_id;
  for (uint32_t n = head; n && n <= GSTO_MAX_NO;) {
    // The head is locked already, so only later entries take a lock here. It lasts to the end of
    // the loop body, which means next_no is read from a copy made under that lock.
    std::optional<TxLock> el;
    if (n != head) el.emplace(GSTO_LOCK | n, LOCK_X);
    GStore e;
    if (!cache_get_gstore(n, e)) break;
    if (e.dup_mask != 0) {
      const int major = dup_major(e);
      const uint16_t mn = e.node_id[major];
      if (mn == me) remove_dup_mask(e.store_no[major], 0);
      else if (mn && clu_node_alive(mn)) add_drop_dup(batch, mn, 2, 0, e.store_no[major]);
      // Bit i stands for node i + 1: a mask of 5 names nodes 1 and 3. Bits of dead nodes get no
      // call but are cleared with the rest below.
      for (int i = 0; i < 64; ++i) {
        if (!(e.dup_mask >> i & 1)) continue;
        if (i + 1 == me) sys_drop_dup_store(n);
        else if (clu_node_alive(i + 1)) add_drop_dup(batch, (uint16_t)(i + 1), 1, 0, n);
      }
      // Cleared after the loop that reads the bits and before the entry is copied for the mirror
      // and the listeners, so they receive the empty mask.
      e.dup_mask = 0;
      cache_set_gstore(e);
      const int m = gstore_live_mirror();
      if (m > 0 && m != me) {
        uint8_t a[RBC_HEAD_SIZE + sizeof(GStore)] = {};
        memcpy(a + RBC_HEAD_SIZE, &e, sizeof e);
        rbc_add_call(batch, (uint16_t)m, RBC_SYNC_GSTORE, a, sizeof a);
      }
      gmount_tell_listeners(batch, e);
    }
    n = e.next_no;
  }
  rbc_call_end(batch);
}

// Calls the nodes one after another, takes no gstore lock and works from the caller's copy of the
// entry.
void sys_drop_gstore_dups(const GStore &e) {
  for (int i = 0; i < 64; ++i) {
    if (!(e.dup_mask >> i & 1)) continue;
    if (i + 1 == my_node_id) sys_drop_dup_store(e.gsto_no);
    else if (dup_node_up(i + 1)) rfc_drop_dup_store((uint16_t)(i + 1), e.gsto_no);
  }
}

void sys_drop_dup_store(uint32_t n) {
  uint32_t d = get_cache_store_no(n);
  if (d == 0 || d == 0xFFFFFFFFu) return;
  // The cached number goes first, so a lookup made from here on no longer finds the store about to
  // be dropped.
  cache_set_dup_sto_no(n, 0);
  StoLock l(LOCK_KIND_STORE | d);
  drop_tmp_store(d);
}

// Errors end here, so the caller cannot tell whether the duplicate is gone.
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
      // Taken off the queue before the attempt: a request that fails, or finds no acting master,
      // is not retried from here but waits for a reader to ask again.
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
  set_rfc_fn(RFC_DROP_GSTORES_DUP, recv_drop_gstores_dup);
  set_rfc_fn(RFC_REMOVE_GSTORE_DUP, recv_remove_gstore_dup);
  // Copies the current table, fills two members and writes it back, so members registered by
  // others survive.
  GChainRemoteIf rif = gchain_remote_if();
  rif.drop_gstores_dups = sys_drop_gstores_dups;
  rif.drop_dup_notice = dup_dropped_notice;
  set_gchain_remote_if(rif);
  set_rfc_fn(RFC_DROP_DUP_STORE, [](MsgRfc *req) {
    uint32_t n = msg_get_ui4(req);
    // Errors are dropped before the answer, so the caller gets its reply even when the drop
    // failed.
    try {
      sys_drop_dup_store(n);
    } catch (ZMEx &) {
      clear_error();
    }
    rfc_answer_with(req, [](MsgBuff **) {});
  });
}
