// The copies of one entry on the acting master (gcopy.h): mirror lists,
// drops, a replacement copy, batched call 3 and the kind-25 notices.
#include "cluster/gstore/gcopy.h"

#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rbc.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gdup.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/gstore/store_rfc.h"
#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/txn/lock.h"

namespace {

constexpr int GSTO_NOT_INVALID_COPY = 4;
constexpr int GSTO_NOT_MEDIA_ERR = 6;
constexpr uint32_t GSTO_NOT_HEAD = 32;
constexpr uint32_t GSTO_NOT_INVALID_LEN = 44;
constexpr int DROP_DUP_ARG = RBC_HEAD_SIZE + 8;

bool copy_node_alive(int nid) { return nid != 0 && clu_node_alive(nid); }

void clear_dup_bit(GStore &e, int nid) {
  if (nid >= 1 && nid <= 64) e.dup_mask &= ~(1ull << (nid - 1));
}

// One copy's mirror list; a failed remote send ends that send only.
void send_mirror(const GStore &e, int i) {
  uint16_t node = e.node_id[i];
  if (node == my_node_id) {
    // A lone major that already says so: no list to change, and no
    // write-through of its record for every new store of a single node.
    Store s;
    get_store(e.store_no[i], s);
    if (e.store_num() == 1 && store_state(&s) == STO_MAJOR && s.mirror_nid1 == 0 && s.mirror_nid2 == 0 &&
        s.dup_mask == e.dup_mask)
      return;
    set_store_mirror(e.store_no[i], e.store_sta(), e.node_id, e.store_no, e.dup_mask);
  } else if (copy_node_alive(node)) {
    rfc_set_store_mirror(node, e.store_no[i], e.store_sta(), e.node_id, e.store_no, e.dup_mask);
  }
}

// One item of a kind-25 notice: the first live slot of `failed` on the
// node becomes 3; true when one did.
bool mark_copy_failed(uint32_t n, uint16_t failed) {
  if (n == 0 || n > GSTO_MAX_NO || master_grp_num < 1) return false;
  int g = gstore_grp(n, master_grp_num);
  // Only the acting master changes the group's entries.
  if (gstore_acting_master(g) != my_node_id) return false;
  TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
  TxLock sto(GSTO_LOCK | n, LOCK_X);
  GStore e;
  if (!lock_cache_get_gstore(n, e) || !e.present()) return false;
  int slot = -1;
  for (int i = 0; i < e.store_num() && i < 3 && slot < 0; ++i)
    if (e.node_id[i] == failed && e.copy_sta(i) != GSTO_FAILED) slot = i;
  if (slot < 0) return false;
  e.set_copy_sta(slot, GSTO_FAILED);
  e.lsn += 1;
  sys_set_mirror_info(e);
  cache_set_gstore(e);
  const GStoreRemoteIf &rif = gstore_remote_if();
  if (gstore_live_mirror() && rif.sync_save_gstore) rif.sync_save_gstore(e);
  if (auto alter = gchain_remote_if().alter_notice) alter(e);
  sys_save_gstore(e, true);
  return true;
}

// Runs one item; whatever it raised is dropped with what the thread held.
bool notify_item(uint32_t n, uint16_t failed) {
  bool done = false;
  try {
    done = mark_copy_failed(n, failed);
  } catch (ZMEx &) {
    FreeAllRs(curr_thd);
    clear_error();
  }
  Thd *thd = curr_thd;
  if (thd && thd->sto && thd->sto->curr_trans) free_trans_locks(thd->sto->curr_trans);
  return done;
}

}  // namespace

void sys_set_mirror_info(GStore &e) {
  for (;;) {
    int m = e.store_num();
    if (m > 3) m = 3;
    int major = -1;
    for (int i = 0; i < m; ++i) {
      int nid = e.node_id[i];
      if (!copy_node_alive(nid)) {
        e.set_copy_sta(i, GSTO_FAILED);
        clear_dup_bit(e, nid);
      } else if (e.copy_sta(i) == GSTO_MAJOR) {
        clear_dup_bit(e, nid);
        if (major < 0) major = i;
      }
    }
    if (major < 0) {
      for (int i = 0; i < m && major < 0; ++i) {
        if (e.copy_sta(i) != GSTO_COPY) continue;
        e.set_copy_sta(i, GSTO_MAJOR);
        clear_dup_bit(e, e.node_id[i]);
        major = i;
      }
    }
    for (int i = 0; i < m; ++i)
      if (e.copy_sta(i) == GSTO_COPY) send_mirror(e, i);
    if (major >= 0) send_mirror(e, major);
    // A node that died while the lists went out: the lists must end up
    // agreeing with the final states.
    bool again = false;
    for (int i = 0; i < m; ++i) again |= e.copy_sta(i) != GSTO_FAILED && !copy_node_alive(e.node_id[i]);
    if (!again) return;
  }
}

void sys_delay_drop_gstore_copys(GStore &e) {
  for (int i = 0; i < 3; ++i) {
    int st = e.copy_sta(i);
    uint16_t node = e.node_id[i];
    if (node == 0 || (st != GSTO_MAJOR && st != GSTO_COPY)) continue;
    try {
      if (node == my_node_id) delay_drop_store(e.store_no[i]);
      else rfc_delay_drop_store(node, e.store_no[i]);
    } catch (ZMEx1 &) {
      clear_error();
    }
  }
}

void sys_drop_gstore_copys(GStore *e) {
  for (int i = 0; i < 3; ++i) {
    uint16_t node = e->node_id[i];
    if (node == 0) continue;
    int st = e->copy_sta(i);
    // A slot whose creation failed names no store (0 is a list head).
    if ((st == GSTO_MAJOR || st == GSTO_COPY) && e->store_no[i] != 0) {
      try {
        if (node == my_node_id) drop_store(e->store_no[i]);
        else rfc_drop_store(node, e->store_no[i]);
      } catch (ZMEx1 &) {
        clear_error();
      }
    }
    e->node_id[i] = 0;
    e->store_no[i] = 0;
  }
}

void sys_recreate_gstore_copy(GStore &e, int, uint16_t &node, uint32_t &store) {
  node = 0;
  store = 0;
  int major = -1;
  for (int i = 0; i < 3 && major < 0; ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) major = i;
  if (major < 0 || e.node_id[major] == 0) zm_raise(ERROR, 847);
  Store ms;
  if (e.node_id[major] == my_node_id) get_store(e.store_no[major], ms);
  else rfc_get_store(e.node_id[major], e.store_no[major], ms);
  // A record that could not be read would give the copy the wrong type.
  if (ms.store_no == 0 || ms.space_id == 0) return;
  const int type = store_type(&ms);
  for (int t = 0; t < 3; ++t) {
    uint16_t x = sys_alloc_store_nid(e);
    if (x == 0) continue;
    try {
      uint32_t no = 0;
      if (x == my_node_id) {
        Store *s = create_store(e.gsto_no, type, GSTO_COPY, e.encry_id, 0, 0, -1);
        no = s ? s->store_no : 0;
      } else {
        const GStoreRemoteIf &rif = gstore_remote_if();
        if (!rif.create_store) zm_raise(ERROR, 1125);
        no = rif.create_store(x, e.gsto_no, type, GSTO_COPY, e.encry_id);
      }
      node = x;
      store = no;
      return;
    } catch (ZMEx1 &) {
      clear_error();
    }
  }
}

int on_rbc_drop_dup(int, const uint8_t *arg, uint8_t *reply) {
  uint16_t op, x;
  uint32_t n;
  memcpy(&op, arg + 16, 2);
  memcpy(&x, arg + 18, 2);
  memcpy(&n, arg + 20, 4);
  if (op == 1) {
    sys_drop_dup_store(n);
  } else if (op == 2) {
    remove_dup_mask(n, x);
  } else if (op == 3) {
    int32_t q = 0;
    GStoreTab *tab = n && n <= GSTO_MAX_NO ? gs_tab_of(n, &q) : nullptr;
    if (tab) {
      WriteLock wl(tab->lock);
      GStore *slot = cache_get_gstore(tab, q);
      if (slot) {
        GStore e;
        gs_copy_out(slot, e);
        if (x == 0) e.dup_mask = 0;
        else clear_dup_bit(e, x);
        gs_copy_in(slot, e);
      }
    }
  }
  memcpy(reply, arg, RBC_HEAD_SIZE);
  return RBC_HEAD_SIZE;
}

void on_msg_gsto_not(MsgBuff *b) {
  const uint32_t len = b->head.len;
  if (len < 28) return;
  const int type = (int)msg_get<uint32_t>(b, 24);
  const uint16_t src = b->head.src;
  if (type == GSTO_NOT_INVALID_COPY) {
    if (len < GSTO_NOT_INVALID_LEN) return;
    uint16_t failed = msg_get<uint16_t>(b, 36);
    // A node reports only its own copies.
    if (failed != src) return;
    notify_item(msg_get<uint32_t>(b, 32), failed);
  } else if (type == GSTO_NOT_MEDIA_ERR) {
    // The transport counted it on arrival: counted down however short.
    uint32_t pos = len >= GSTO_NOT_HEAD ? msg_get<uint32_t>(b, 28) : 0;
    int pairs = 0, notified = 0;
    uint32_t first = len >= GSTO_NOT_HEAD && pos <= len - GSTO_NOT_HEAD ? GSTO_NOT_HEAD + pos : len;
    for (uint32_t off = first; off + 8 <= len; off += 8) {
      ++pairs;
      notified += notify_item(msg_get<uint32_t>(b, off), src) ? 1 : 0;
    }
    int64_t left = space_error_msg_num.fetch_sub(1, std::memory_order_relaxed) - 1;
    reg_sys_trace("GSTO_NOTI", "space media error store notify end(nid:%d,batch:%d,notify:%d),%d", (int)src,
                  pairs, notified, (int)left);
  }
}

void init_gcopy() {
  set_rbc_fn(RBC_DROP_DUP, on_rbc_drop_dup, DROP_DUP_ARG);
  set_msg_task_fn(MSG_GSTO_NOT, on_msg_gsto_not);
  GStoreRemoteIf rif = gstore_remote_if();
  rif.set_mirror_info = sys_set_mirror_info;
  set_gstore_remote_if(rif);
}
