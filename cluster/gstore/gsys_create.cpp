// Changes of a master's control area: creation with copy placement,
// reserved numbers, growth by a page, release of a chain, and the small
// readers of chains (live copies, owner check) and the undo registration
// of new chains.
#include <cstdlib>
#include <cstring>

#include "cluster/gstore/gcopy.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "storage/block/block.h"
#include "storage/block/buff_maint.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"
#include "storage/space/space.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/svc_if.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo.h"

namespace {

bool node_alive(int nid) {
  CluNode *n = clu_node(nid);
  return n && n->state.load() == NODE_ALIVE;
}

// Creates a copy of e on node x in state s; its store number, 0 when the
// creation gave none. Errors up to level 3 reach the caller.
uint32_t make_copy(const GStore &e, int x, int type, int s) {
  if (x == my_node_id) {
    Store *sto = create_store(e.gsto_no, type, s, e.encry_id, 0, 0, -1);
    return sto ? sto->store_no : 0;
  }
  const GStoreRemoteIf &rif = gstore_remote_if();
  if (!rif.create_store) zm_raise(ERROR, 1125);
  return rif.create_store((uint16_t)x, e.gsto_no, type, s, e.encry_id);
}

// The error a failed creation recorded on the thread, kept so that it can
// be raised again once no node took the copy: a node out of room (47)
// says more than 847.
struct CopyErr {
  int32_t level = 0, no = 0, code = 0;
  char msg[ERR_MSG_LEN + 1] = {};

  void keep(const ZMEx &ex) {
    const Thd *t = curr_thd;
    level = t && t->err_no ? t->err_level : ex.level;
    no = t && t->err_no ? t->err_no : ex.no;
    code = t && t->err_no ? t->err_code : 0;
    if (t && t->err_no) memcpy(msg, t->err_msg, sizeof msg);
  }
  // Raises the kept error (already in the error log) when there is one.
  void raise_kept() const {
    if (no == 0) return;
    Thd *t = curr_thd;
    if (!t || code == 0) {
      zm_raise2(level, no);
      return;
    }
    t->err_level = level;
    t->err_no = no;
    t->err_code = code;
    memcpy(t->err_msg, msg, sizeof msg);
    zm_raise0();
  }
};

// make_copy with errors up to level 3 caught: 0 then, the error kept in
// `why` when given.
uint32_t try_copy(const GStore &e, int x, int type, int s, CopyErr *why = nullptr) {
  try {
    return make_copy(e, x, type, s);
  } catch (ZMEx1 &ex) {
    if (why) why->keep(ex);
    clear_error();
    return 0;
  }
}

int rand_locked() REQUIRES(nid_sel_spin) { return rand(); }

// Second or third copy (slot i, 1 or 2): up to 3 tries of up to 100
// candidates. `zone` null: fresh draws from the server list.
void place_extra(GStore &e, int i, int type, const StoZone *zone, int zone_min) {
  for (int tr = 0; tr < 3; ++tr) {
    int x = 0;
    {
      MutexLock l(nid_sel_spin);
      uint32_t r = (uint32_t)rand_locked();
      for (int l2 = 0; l2 < 100 && x == 0; ++l2) {
        int c;
        if (zone && zone->num > zone_min)
          c = zone->nodes[(r % 65535 + l2) % (uint32_t)zone->num];
        else if (stosrv_num > 0)
          c = zone ? stosrvs[(r % 65535 + l2) % (uint32_t)stosrv_num]
                   : stosrvs[(uint32_t)rand_locked() % (uint32_t)stosrv_num];
        else
          c = 0;
        bool taken = false;
        for (int j = 0; j < i; ++j) taken |= e.node_id[j] == c;
        if (c != 0 && !taken && node_alive(c)) x = c;
      }
    }
    if (x == 0) continue;
    uint32_t no = try_copy(e, x, type, GSTO_COPY);
    if (no == 0) continue;
    e.node_id[i] = (uint16_t)x;
    e.store_no[i] = no;
    e.set_copy_sta(i, GSTO_COPY);
    return;
  }
}

// First copy: one full turn over the candidates at most (the next counter
// values of the zone, or of sto_sel_seed over the server list), so no
// caller spins under the group lock and the space mutex. When no candidate
// took it: the last creation's own error, or 847 at level 3 when no
// creation was tried.
void place_first(GStore &e, int type, StoZone *zone) {
  CopyErr why;
  int count = zone ? zone->num : stosrv_num;
  for (int t = 0; t < count; ++t) {
    int x = 0;
    {
      MutexLock l(nid_sel_spin);
      uint32_t i;
      if (zone) {
        i = zone->unused++;
        x = zone->nodes[i % (uint32_t)zone->num];
      } else {
        i = sto_sel_seed;
        x = stosrvs[i % (uint32_t)stosrv_num];
        sto_sel_seed = i + 1;
      }
    }
    if (x == 0 || !node_alive(x)) continue;
    uint32_t no = try_copy(e, x, type, GSTO_MAJOR, &why);
    if (no == 0) continue;
    e.node_id[0] = (uint16_t)x;
    e.store_no[0] = no;
    e.set_copy_sta(0, GSTO_MAJOR);
    return;
  }
  why.raise_kept();
  zm_raise(ERROR, 847);
}

void set_mirror_info(GStore &e) {
  const GStoreRemoteIf &rif = gstore_remote_if();
  if (rif.set_mirror_info) rif.set_mirror_info(e);
}

Tablespace *master_space(int g) {
  Tablespace *ts = gs_space(g);
  if (!ts || !gstore_tabs[g]) zm_raise(ERROR, 847);
  return ts;
}

// Stores e in the cache without keeping the cached dup_sto_no.
void cache_put_whole(const GStore &e) {
  int32_t q = 0;
  GStoreTab *tab = gs_tab_of(e.gsto_no, &q);
  if (!tab) return;
  WriteLock wl(tab->lock);
  gs_copy_in(gs_alloc_slot(tab, q), e);
}

}  // namespace

void sys_create_gstore_copys(GStore &e, int copy_num, int type) {
  if ((type & 1) && e.node_id[0] != 0) {
    e.node_id[1] = e.node_id[2] = 0;
    e.store_no[0] = e.store_no[1] = e.store_no[2] = 0;
    uint32_t no = try_copy(e, e.node_id[0], type, GSTO_MAJOR);
    if (no) {
      e.store_no[0] = no;
      e.set_copy_sta(0, GSTO_MAJOR);
    }
    e.set_store_num(copy_num);
    e.set_store_type(type);
  } else {
    int W = copy_num;
    if (W > max_node_num) W = max_node_num;
    if (W > 3) W = 3;
    for (int i = 0; i < 3; ++i) e.node_id[i] = 0, e.store_no[i] = 0;
    e.set_store_num(0);
    int z = e.zone_id & 0x7F;
    StoZone *zone = (z >= 1 && z <= sto_zones_num && sto_zones && sto_zones[z].num > 0) ? &sto_zones[z] : nullptr;
    if (!zone && stosrv_num <= 0) zm_raise(ERROR, 847);
    place_first(e, type, zone);
    if (W >= 2) place_extra(e, 1, type, zone, 1);
    if (W >= 3 && e.store_no[1] != 0) place_extra(e, 2, type, zone, 2);
    e.set_store_num(W);
    e.set_store_type(type);
    for (int i = 1; i < W; ++i)
      if (e.node_id[i] == 0 || e.store_no[i] == 0) e.set_copy_sta(i, GSTO_FAILED);
    set_mirror_info(e);
  }
  if (g_trace_print.load(std::memory_order_relaxed) & 4)
    reg_sys_trace("GSTO_CRE", "create gstore(gno:%d,type:%d,objId:%d) copy (%d:%d,%d:%d,%d:%d)", (int)e.gsto_no,
                  type, (int)e.obj_id, e.node_id[0], (int)e.store_no[0], e.node_id[1], (int)e.store_no[1],
                  e.node_id[2], (int)e.store_no[2]);
}

uint32_t sys_create_gstore(uint16_t nid, uint64_t obj_id, uint32_t head_no, int copy_num, int type, GStore *out,
                           int encry_id, int zone_id) {
  const GStoreRemoteIf &rif = gstore_remote_if();
  if (rif.fault_level && rif.fault_level() > 0) zm_raise(ERROR, 1210);
  int grps = master_grp_num;
  int g = gstore_obj_grp(obj_id, grps);
  Tablespace *ts = master_space(g);
  GStoreTab *tab = gstore_tabs[g];
  MutexLock ml(ts->mutex);
  GStore e0;
  gs_copy_out(cache_get_gstore(tab, 0), e0);
  uint32_t n = e0.next_no;
  if (n == 0) {
    n = append_gstore_ctls(g);
    if (n == 0) {
      ml.unlock();
      zm_raise(ERROR, 1144);
      return 0;
    }
    gs_copy_out(cache_get_gstore(tab, 0), e0);
  }
  GStore *slot = cache_get_gstore(tab, gstore_pos(n, grps));
  if (!slot) zm_raise(SYSEX, 328, my_node_id, g, 0);
  GStore e;
  gs_copy_out(slot, e);
  // Entry 0 changes in the cache only with the new entry (step below), so
  // a failed placement leaves the free list as it was.
  e0.next_no = e.next_no;
  e.gsto_no = n;
  e.node_id[0] = nid;
  if (head_no != 0) {
    e.head_no = head_no;
    e.set_head(false);
  } else {
    e.head_no = n;
    e.set_head(true);
  }
  e.set_split_num(0);
  e.lsn += 1;
  e.obj_id = obj_id;
  e.next_no = 0;
  e.zone_id = (uint8_t)((zone_id & 0x7F) | (e.zone_id & 0x80));
  e.encry_id = (uint8_t)encry_id;
  if (copy_num != 0) sys_create_gstore_copys(e, copy_num, type);
  set_mirror_info(e);
  if (gstore_live_mirror() && rif.sync_create_gstore) {
    // A mirror that failed to take the entry must not be left to take
    // over: the creation fails, and the copies made for it go again.
    try {
      rif.sync_create_gstore(e0, e);
    } catch (ZMEx &) {
      sys_drop_gstore_copys(&e);
      throw;
    }
  }
  XCreGStore x{};
  x.kind = XK_CRE_GSTORE;
  x.e[0] = e0;
  x.e[1] = e;
  sto_redo_room(sizeof x + 24);
  uint64_t pos = reg_redo_item(&x, sizeof x);
  cache_set_gstore(e);
  cache_set_gstore(e0);
  // Replaying the creation record installs both entries, and the
  // write-ahead rule holds their block back until it is durable (with the
  // creator's commit): the slots go with the write-back.
  save_gstore_ctl_wb(&e0, pos);
  save_gstore_ctl_wb(&e, pos);
  ml.unlock();
  if (out) *out = e;
  return n;
}

void sys_init_gstore(uint64_t obj_id, uint32_t gsto_no, int copy_num, int type) {
  int grps = master_grp_num;
  if (gsto_no == 0 || gsto_no > GSTO_MAX_NO || grps <= 0) zm_raise(ERROR, 847);
  int g = gstore_grp(gsto_no, grps);
  Tablespace *ts = master_space(g);
  MutexLock ml(ts->mutex);
  GStore *slot = cache_get_gstore(gsto_no);
  if (!slot) zm_raise(SYSEX, 328, my_node_id, g, 0);
  GStore e;
  gs_copy_out(slot, e);
  if (e.present()) return;
  e.obj_id = obj_id;
  e.gsto_no = gsto_no;
  e.head_no = gsto_no;
  e.next_no = 0;
  e.lsn = 1;
  e.set_split_num(0);
  e.set_head(true);
  sys_create_gstore_copys(e, copy_num, type);
  set_mirror_info(e);
  const GStoreRemoteIf &rif = gstore_remote_if();
  if (gstore_live_mirror() && rif.sync_save_gstore) rif.sync_save_gstore(e);
  sto_redo_room(sizeof(XSaveGStore) + 24);
  XSaveGStore x{};
  x.kind = XK_SAVE_GSTORE;
  x.e[0] = e;
  uint64_t pos = reg_redo_item(&x, sizeof x);
  cache_set_gstore(e);
  save_gstore_ctl(&e, pos);
}

uint16_t sys_alloc_store_nid(GStore &e) {
  int major = -1;
  for (int i = 0; i < 3 && major < 0; ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) major = i;
  if (major < 0 || e.node_id[major] == 0) zm_raise(ERROR, 847);
  if (stosrv_num <= 0) return 0;
  MutexLock l(nid_sel_spin);
  for (int t = 0; t < 100; ++t) {
    int x = stosrvs[(uint32_t)rand_locked() % (uint32_t)stosrv_num];
    bool used = false;
    for (int i = 0; i < e.store_num(); ++i) used |= e.node_id[i] == x;
    if (x != 0 && !used && node_alive(x)) return (uint16_t)x;
  }
  return 0;
}

uint32_t append_gstore_ctls(int g) {
  int grps = master_grp_num;
  Tablespace *ts = gs_space(g);
  GStoreTab *tab = g >= 1 && g <= 255 ? gstore_tabs[g] : nullptr;
  if (!ts || !tab) return 0;
  ts->mutex.assert_held();
  int32_t m = tab->page_num.load(std::memory_order_acquire);
  // Positions are signed 32-bit and numbers end at 0xBFFFFFFF.
  int64_t last = ((int64_t)m + 1) * GSTO_PAGE - 1;
  if (m >= 32768 || (uint64_t)g + (uint64_t)last * (uint64_t)grps > GSTO_MAX_NO) return 0;
  // Whole blocks up to the last entry of the new page, counted with the
  // ceiling so that the entries of the last, partly used block lie inside
  // the space.
  int E = gstore_blk_entries();
  int64_t blks = (last + 1 + E - 1) / E;
  int64_t need = (blks * g_blk_size + g_chunk_size - 1) / g_chunk_size;
  const GStoreRemoteIf &rif = gstore_remote_if();
  while (ts->total_chunks.load() < need) {
    if (!append_sys_space(ts)) return 0;
    int mirror = gstore_live_mirror();
    if (mirror && rif.append_sys_space && !rif.append_sys_space((uint16_t)mirror, g)) return 0;
  }
  int mirror = gstore_live_mirror();
  GStore *page = tab->pages[m].load(std::memory_order_acquire);
  if (!page) page = (GStore *)mc_alloc0(cata_mem, (uint32_t)(sizeof(GStore) * GSTO_PAGE));
  for (int64_t i = 0; i < GSTO_PAGE; ++i) {
    GStore e{};
    e.lsn = 1;
    e.gsto_no = gstore_no_of(g, (int64_t)m * GSTO_PAGE + i, grps);
    e.next_no = i + 1 < GSTO_PAGE ? gstore_no_of(g, (int64_t)m * GSTO_PAGE + i + 1, grps) : 0;
    gs_copy_in(page + i, e);
    save_gstore_ctl1(e, true, false);
    if (mirror && rif.sync_gstore) rif.sync_gstore((uint16_t)mirror, e);
  }
  {
    WriteLock wl(tab->lock);
    tab->pages[m].store(page, std::memory_order_release);
    tab->page_num.store(m + 1, std::memory_order_release);
  }
  GStore e0;
  GStore *s0 = cache_get_gstore(tab, 0);
  gs_copy_out(s0, e0);
  e0.lsn += 1;
  e0.next_no = gstore_no_of(g, (int64_t)m * GSTO_PAGE, grps);
  cache_set_gstore(e0);
  save_gstore_ctl1(e0, true, false);
  if (mirror && rif.sync_gstore) rif.sync_gstore((uint16_t)mirror, e0);
  if (mirror && rif.sync_gstore_end) rif.sync_gstore_end();
  flush_space_buffs(ts);
  return e0.next_no;
}

void release_gstore_ctls(uint32_t n) {
  int grps = master_grp_num;
  if (n == 0 || n > GSTO_MAX_NO || grps <= 0) return;
  int g = gstore_grp(n, grps);
  GStoreTab *tab = gstore_tabs[g];
  if (!tab) return;
  // Bounded by the entries that exist: a damaged link cannot loop.
  int64_t left = (int64_t)tab->page_num.load(std::memory_order_acquire) * GSTO_PAGE;
  while (n != 0 && left-- > 0) {
    GStore *s0 = cache_get_gstore(tab, 0);
    GStore *sn = cache_get_gstore(n);
    if (!s0 || !sn || gstore_grp(n, grps) != g) break;
    GStore e0, en;
    gs_copy_out(s0, e0);
    gs_copy_out(sn, en);
    if (!en.present()) break;
    uint32_t next = en.next_no;
    if (g_trace_print.load(std::memory_order_relaxed) & 4)
      reg_sys_trace("GSTO_FREE", "free gstore(gno:%d,objId:%d,lsn:%ld) copy (%d:%d,%d:%d,%d:%d)", (int)n,
                    (int)en.obj_id, (long)en.lsn, en.node_id[0], (int)en.store_no[0], en.node_id[1],
                    (int)en.store_no[1], en.node_id[2], (int)en.store_no[2]);
    GStore f{};
    f.gsto_no = n;
    f.next_no = e0.next_no;
    f.lsn = en.lsn + 1;
    e0.next_no = n;
    e0.lsn += 1;
    XSaveGStore2 x{};
    x.kind = XK_SAVE_GSTORE2;
    x.e[0] = e0;
    x.e[1] = f;
    sto_redo_room(sizeof x + 24);
    uint64_t pos = reg_redo_item(&x, sizeof x);
    cache_put_whole(f);
    cache_set_gstore(e0);
    save_gstore_ctl(&e0, pos);
    save_gstore_ctl(&f, pos);
    n = next;
  }
}

void collect_gstore_copys(std::vector<uint16_t> &nodes, std::vector<uint32_t> &stores, uint32_t n) {
  for (uint64_t steps = 0; n != 0 && steps <= (uint64_t)GSTO_MAX_NO; ++steps) {
    GStore e;
    if (!cache_get_gstore(n, e)) break;
    for (int i = 0; i < e.store_num(); ++i) {
      int s = e.copy_sta(i);
      if (e.node_id[i] != 0 && e.store_no[i] != 0 && (s == GSTO_MAJOR || s == GSTO_COPY)) {
        nodes.push_back(e.node_id[i]);
        stores.push_back(e.store_no[i]);
      }
    }
    n = e.next_no;
  }
}

bool check_gstore_obj_key(uint32_t n, uint64_t key) {
  if (n > GSTO_MAX_NO) {
    uint16_t node = 0;
    uint32_t sto = 0;
    uint64_t obj = 0;
    return gs_tmp_info(n, &node, &sto, &obj) && obj == key;
  }
  GStore e;
  GStore *slot = cache_get_gstore(n);
  if (!slot) return false;
  gs_copy_out(slot, e);
  if (key == 0) return e.present();
  return e.obj_id == key;
}

void undo_reg_new_gstos(uint32_t head, bool drop) {
  UndoNewGStos u{};
  u.kind = UNDO_NEW_GSTOS;
  u.head_no = head;
  u.drop = drop ? 1 : 0;
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  u.trans_id = tr ? tr->tid : 0;
  reg_undo_item(&u, sizeof u);
}
