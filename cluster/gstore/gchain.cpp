// Chain changes on the acting master: append, import append, truncate,
// drop and re-encryption of a gstore chain, with the copies they act on.
#include "cluster/gstore/gchain.h"

#include <cstring>

#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/block/buff_maint.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"
#include "storage/store/store.h"
#include "storage/store/store_drop.h"
#include "storage/txn/lock.h"

namespace {

GChainRemoteIf remote_if{};

// Raises 1210 at level 3 while the cluster is read-only.
void check_fault_level() {
  auto f = gstore_remote_if().fault_level;
  if (f && f() > 0) zm_raise(ERROR, 1210);
}

// The cached entry of n; the control area of its group must be here.
GStore *entry_of(uint32_t n) {
  GStore *e = cache_get_gstore(n);
  if (!e) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, gstore_grp(n, master_grp_num), 0);
  return e;
}

// Writes the four entries of an append with one kind-7 record.
void log_append(GStore *e0, GStore *h, GStore *t, GStore *n) {
  XAppendGStore rec{};
  rec.kind = XK_APPEND_GSTORE;
  gs_copy_out(e0, rec.e[0]);
  gs_copy_out(h, rec.e[1]);
  gs_copy_out(t, rec.e[2]);
  gs_copy_out(n, rec.e[3]);
  uint64_t pos = reg_redo_item(&rec, sizeof rec);
  save_gstore_ctl(&rec.e[0], pos);
  save_gstore_ctl(&rec.e[1], pos);
  if (t != h) save_gstore_ctl(&rec.e[2], pos);
  save_gstore_ctl(&rec.e[3], pos);
}

// Both append forms. tail_seen < 0: the import form.
uint32_t append_chain(uint32_t h, int64_t tail_seen, GStore *out, bool notify) {
  check_fault_level();
  int g = gstore_grp(h, master_grp_num);
  bool imp = tail_seen < 0;
  TxLock grp_lock(imp ? 0 : GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
  TxLock sto_lock(GSTO_LOCK | h, LOCK_X);

  GStore *hp = entry_of(h);
  GStore H;
  gs_copy_out(hp, H);
  // A free entry's links are the free list: nothing to append to.
  if (!H.present()) {
    if (out) memset(out, 0, sizeof *out);
    return 0;
  }
  uint32_t t = H.head_no ? H.head_no : h;
  if (!imp && tail_seen != 0 && (uint32_t)tail_seen != t) {
    if (out) cache_get_gstore(t, *out);
    return t;
  }

  Tablespace *ts = gs_space(g);
  if (!ts) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  MutexLock mu(ts->mutex);
  GStore *e0p = cache_get_gstore((int32_t)g, 0);
  GStore *tp = entry_of(t);
  GStore E0;
  gs_copy_out(e0p, E0);
  uint32_t n = E0.next_no;
  if (!n) {
    n = append_gstore_ctls(g);
    if (!n) zm_raise(ERROR, 1144);
    gs_copy_out(e0p, E0);
  }
  GStore *np = entry_of(n);
  GStore N;
  gs_copy_out(np, N);
  ++E0.lsn;
  E0.next_no = N.next_no;
  gs_copy_in(e0p, E0);

  ++N.lsn;
  N.gsto_no = n;
  N.head_no = h;
  N.next_no = 0;
  N.set_head(false);
  N.set_split_num(0);
  N.node_id[0] = H.node_id[0];
  N.obj_id = H.obj_id;
  N.encry_id = H.encry_id;
  N.zone_id = (uint8_t)((N.zone_id & 0x80) | (H.zone_id & 0x7F));
  if (H.present()) sys_create_gstore_copys(N, H.store_num(), H.store_type());

  if (!imp) cache_set_gstore(N);
  GStore T;
  gs_copy_out(hp, H);
  ++H.lsn;
  H.head_no = n;
  gs_copy_in(hp, H);
  gs_copy_out(tp, T);   // the head itself in a chain of one
  ++T.lsn;
  T.next_no = n;
  gs_copy_in(tp, T);
  if (imp) cache_set_gstore(N);

  uint32_t op_id = 0;
  if (gstore_live_mirror() && remote_if.reg_append_gstore) {
    GStore e0c, hc, tc;
    gs_copy_out(e0p, e0c);
    gs_copy_out(hp, hc);
    gs_copy_out(tp, tc);
    op_id = remote_if.reg_append_gstore(e0c, hc, tc, N);
  }
  log_append(e0p, hp, tp, np);
  if (notify && remote_if.append_notice) {
    GStore hc, tc;
    gs_copy_out(hp, hc);
    gs_copy_out(tp, tc);
    remote_if.append_notice(hc, tc, N);
  }
  if (op_id && remote_if.unreg_sys_oper) remote_if.unreg_sys_oper(op_id);
  if (out) gs_copy_out(np, *out);
  return n;
}

// A change of chain h made under the group lock (IX) and the chain's lock
// (X), once the chain is seen again under them still owned by `key` (a drop
// that ran meanwhile freed the number, which may head another owner's
// chain by now): the owner's listeners are told, the copies collected into
// nodes/stores, and `change` runs under the master space's mutex. False
// when the chain is gone.
template <class F>
bool change_locked_chain(uint32_t h, int g, uint64_t key, std::vector<uint16_t> &nodes,
                         std::vector<uint32_t> &stores, F change) {
  TxLock grp_lock(GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
  TxLock sto_lock(GSTO_LOCK | h, LOCK_X);
  GStore H;
  if (!cache_get_gstore(h, H) || H.obj_id != key) return false;
  if (H.obj_id && remote_if.clr_gstores) remote_if.clr_gstores(h, H.obj_id);
  collect_gstore_copys(nodes, stores, h);
  Tablespace *ts = gs_space(g);
  if (!ts) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  MutexLock mu(ts->mutex);
  change();
  return true;
}

}  // namespace

TxLock::TxLock(uint64_t id, LockT mode) : id_(id), mode_(mode) {
  if (id_) lock(id_, mode_, -1);
}
TxLock::~TxLock() { release(); }
void TxLock::release() {
  if (id_) unlock(id_, mode_);
  id_ = 0;
}

void set_gchain_remote_if(const GChainRemoteIf &rif) { remote_if = rif; }
const GChainRemoteIf &gchain_remote_if() { return remote_if; }

uint32_t sys_append_gstore(uint32_t head, uint32_t tail_seen, GStore *out, bool notify) {
  return append_chain(head, tail_seen, out, notify);
}

uint32_t sys_append_imp_gstore(uint32_t head, GStore *out, bool notify) {
  return append_chain(head, -1, out, notify);
}

void sys_zero_gstore_copys(const GStore &e) {
  for (int i = 0; i < e.store_num() && i < 3; ++i) {
    int st = e.copy_sta(i);
    uint16_t node = e.node_id[i];
    uint32_t sto = e.store_no[i];
    if ((st != GSTO_MAJOR && st != GSTO_COPY) || !sto || !clu_node_alive(node)) continue;
    try {
      if (node == my_node_id) {
        zero_store(sto);
      } else if (remote_if.zero_store) {
        remote_if.zero_store(node, sto);
      }
    } catch (ZMEx &ex) {
      if (ex.level > ERROR) throw;
    }
  }
}

void sys_trunc_gstores(uint32_t h) {
  check_fault_level();
  int g = gstore_grp(h, master_grp_num);
  std::vector<uint16_t> nodes;
  std::vector<uint32_t> stores;
  {
    TxLock grp_lock(GSTO_GRP_LOCK | (uint64_t)g, LOCK_IX);
    TxLock sto_lock(GSTO_LOCK | h, LOCK_X);
    // Read under the locks: a change that finished while we waited for
    // them must not be undone by a stale copy.
    GStore *hp = entry_of(h);
    GStore H;
    gs_copy_out(hp, H);
    if (!H.present()) return;   // a free entry's next_no is the free list
    uint32_t b = H.next_no;
    if (H.obj_id && remote_if.clr_gstores) remote_if.clr_gstores(h, H.obj_id);
    if (b) collect_gstore_copys(nodes, stores, b);
    sys_zero_gstore_copys(H);
    H.next_no = 0;
    H.set_head(true);
    H.head_no = h;
    ++H.lsn;
    auto sync_save = gstore_remote_if().sync_save_gstore;
    if (gstore_live_mirror() && sync_save) sync_save(H);
    sys_save_gstore(H, false);
    if (b) {
      Tablespace *ts = gs_space(g);
      if (!ts) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
      MutexLock mu(ts->mutex);
      if (gstore_live_mirror() && remote_if.sync_drop_gstores) remote_if.sync_drop_gstores(b);
      release_gstore_ctls(b);
    }
  }
  if (!nodes.empty()) drop_gstore_copys(nodes, stores);
  if (Tablespace *ts = gs_space(g)) flush_space_buffs(ts);
}

void sys_drop_gstores(uint32_t h) {
  GStore H;
  if (!cache_get_gstore(h, H)) return;
  check_fault_level();
  int g = gstore_grp(h, master_grp_num);
  std::vector<uint16_t> nodes;
  std::vector<uint32_t> stores;
  if (!change_locked_chain(h, g, H.obj_id, nodes, stores, [&] {
        if (gstore_live_mirror() && remote_if.sync_drop_gstores) remote_if.sync_drop_gstores(h);
        release_gstore_ctls(h);
      }))
    return;
  if (!nodes.empty()) drop_gstore_copys(nodes, stores);
  if (Tablespace *ts = gs_space(g)) flush_space_buffs(ts);
}

void sys_drop_unlinked_gstore(uint32_t n) {
  if (n == 0 || n > GSTO_MAX_NO || master_grp_num < 1) return;
  GStore E;
  if (!cache_get_gstore(n, E) || !E.present() || E.next_no != 0) return;
  // A member of its head's chain (its tail, say) is left alone.
  if (E.is_head()) return;
  GStore M;
  for (uint32_t m = E.head_no, steps = 0; m != 0 && steps <= GSTO_MAX_NO; m = M.next_no, ++steps)
    if (m == n || !cache_get_gstore(m, M) || !M.present()) return;
  const int g = gstore_grp(n, master_grp_num);
  std::vector<uint16_t> nodes;
  std::vector<uint32_t> stores;
  collect_gstore_copys(nodes, stores, n);
  Tablespace *ts = gs_space(g);
  if (!ts) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, g, 0);
  {
    MutexLock mu(ts->mutex);
    if (gstore_live_mirror() && remote_if.sync_drop_gstores) remote_if.sync_drop_gstores(n);
    release_gstore_ctls(n);
  }
  if (!nodes.empty()) drop_gstore_copys(nodes, stores);
  flush_space_buffs(ts);
}

void drop_gstore_copys(const std::vector<uint16_t> &nodes, const std::vector<uint32_t> &stores) {
  bool batched = false;
  for (size_t i = 0; i < nodes.size() && i < stores.size(); ++i) {
    if (nodes[i] == my_node_id) {
      drop_store(stores[i]);
    } else if (nodes[i] && clu_node_alive(nodes[i]) && remote_if.drop_store) {
      remote_if.drop_store(nodes[i], stores[i]);
      batched = true;
    }
  }
  if (batched && remote_if.batch_end) remote_if.batch_end();
}

void encry_gstore_ctls(uint32_t h, int encry_id) {
  for (uint32_t n = h; n;) {
    GStore *p = cache_get_gstore(n);
    if (!p) return;
    GStore e;
    gs_copy_out(p, e);
    if (!e.present()) return;
    ++e.lsn;
    e.encry_id = (uint8_t)encry_id;
    gs_copy_in(p, e);
    save_gstore_ctl1(e, true, false);
    n = e.next_no;
  }
}

void sys_encry_gstores(uint32_t h, int encry_id) {
  GStore H;
  if (!cache_get_gstore(h, H)) return;
  int g = gstore_grp(h, master_grp_num);
  std::vector<uint16_t> nodes;
  std::vector<uint32_t> stores;
  if (!change_locked_chain(h, g, H.obj_id, nodes, stores, [&] {
        if (gstore_live_mirror() && remote_if.sync_encry_gstores) remote_if.sync_encry_gstores(h, encry_id);
        encry_gstore_ctls(h, encry_id);
      }))
    return;
  bool batched = false;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i] == my_node_id) {
      encry_store(stores[i], encry_id);
    } else if (nodes[i] && clu_node_alive(nodes[i]) && remote_if.encry_store) {
      remote_if.encry_store(nodes[i], stores[i], encry_id);
      batched = true;
    }
  }
  if (batched && remote_if.batch_end) remote_if.batch_end();
  if (Tablespace *ts = gs_space(g)) flush_space_buffs(ts);
}
