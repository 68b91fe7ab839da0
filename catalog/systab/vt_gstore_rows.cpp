// SYS_GSTORES (from the acting master over pipe code 6), SYS_LGSTORES
// (this node's cache) and SYS_FREE_GSTORES (the free entries of the groups
// mastered here), with the serving side of pipe code 6 (vt_storage.h).
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/systab/vt_row.h"
#include "catalog/systab/vt_storage.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/file/space_tab.h"

namespace {

// Which of the 21 columns a view fills.
enum GsCols : unsigned { GS_OWNER = 1, GS_ENCRY_ZONE = 2, GS_REPAIR = 4, GS_ALL = 7 };

void gstore_row(VtRow &r, const GStore &e, unsigned cols) {
  r.i4("GSTO_NO", (int32_t)e.gsto_no);
  r.i4("HEAD_NO", (int32_t)(e.is_head() ? e.gsto_no : e.head_no));
  r.i4("TAIL_NO", (int32_t)(e.is_head() ? e.head_no : 0));
  r.i4("NEXT_NO", (int32_t)e.next_no);
  r.i4("SPLIT_NUM", e.split_num());
  r.i4("STORE_STA", e.store_sta());
  r.i4("STORE_NUM", e.store_num());
  r.i4("NODE_ID1", e.node_id[0]);
  r.i4("NODE_ID2", e.node_id[1]);
  r.i4("NODE_ID3", e.node_id[2]);
  r.i4("STORE_NO1", (int32_t)e.store_no[0]);
  r.i4("STORE_NO2", (int32_t)e.store_no[1]);
  r.i4("STORE_NO3", (int32_t)e.store_no[2]);
  r.i8("LSN", (int64_t)e.lsn);
  if (cols & GS_OWNER) {
    r.i4("DB_ID", (int32_t)(e.obj_id >> 32));
    r.i4("OBJ_ID", (int32_t)(uint32_t)e.obj_id);
  }
  if (cols & GS_ENCRY_ZONE) {
    r.i4("ENCRY_ID", e.encry_id);
    r.i4("ZONE_ID", e.zone_id & 0x7F);
  }
  r.i4("NODEID", my_node_id);
  if (cols & GS_REPAIR) {
    r.i8("REP_CLOCK", (int64_t)e.rep_clock);
    r.i1("REP_FLAG", (int8_t)e.rep_flag);
  }
  r.emit();
}

// The master space of group g (from 1) when it is on this node.
Tablespace *master_space(int g) { return g < MAX_SPACES ? all_spaces[g].load() : nullptr; }

// The entries of group g (from 1) that pass `keep`, copied page by page
// under the group table's read lock.
template <class Keep>
void group_entries(int g, Keep keep, std::vector<GStore> &out) {
  GStoreTab *tab = g >= 1 && g < 256 ? gstore_tabs[g] : nullptr;
  if (tab == nullptr) return;
  int pages = tab->page_num.load(std::memory_order_acquire);
  for (int p = 0; p < pages; ++p) {
    GStore *page = tab->pages[p].load(std::memory_order_acquire);
    if (page == nullptr) continue;
    ReadLock rl(tab->lock);
    for (int i = 0; i < GSTO_PAGE; ++i) {
      GStore e;
      cache_snap_gstore(tab, &page[i], e);
      if (e.gsto_no != 0 && keep(e)) out.push_back(e);
    }
  }
}

bool in_use(const GStore &e) { return e.store_num() >= 1; }

}  // namespace

void _rpc_get_gstores(RpcPipe *p) {
  std::vector<GStore> v;
  for (int g = 1; g <= master_grp_num; ++g) {
    if (master_space(g) == nullptr) continue;
    v.clear();
    group_entries(g, in_use, v);
    for (const GStore &e : v) rpc_send(p, &e, (int)sizeof e);
  }
  GStore end{};
  rpc_send(p, &end, (int)sizeof end);
  rpc_flush(p);
}

void read_master_gstores(int db, void (*each)(void *arg, const GStore &e), void *arg) {
  if (master_grp_num < 1) return;
  if (db <= 0) db = 1;
  int g = (db - 1) % master_grp_num + 1;
  RpcPipe *p = nullptr;
  try {
    p = rpc_begin((uint16_t)gstore_acting_master(g), RPC_GET_GSTORES);
  } catch (ZMEx1 &) {
    clear_error();  // no master to ask: no rows
    return;
  }
  rpc_flush(p);
  for (;;) {
    GStore e;
    rpc_read(p, &e, (int)sizeof e);
    if (e.gsto_no == 0) break;
    each(arg, e);
  }
  rpc_stop(p);
}

int64_t sys_gstores_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_GSTORES");
  Thd *t = curr_thd;
  read_master_gstores(t ? t->db_id : 1, [](void *a, const GStore &e) { gstore_row(*(VtRow *)a, e, GS_ALL); }, &r);
  return r.rows();
}

int64_t sys_lgstores_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_LGSTORES");
  std::vector<GStore> v;
  for (int g = 1; g <= master_grp_num; ++g) {
    v.clear();
    group_entries(g, in_use, v);
    for (const GStore &e : v) gstore_row(r, e, GS_OWNER);
  }
  return r.rows();
}

int64_t sys_free_gstores_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_FREE_GSTORES");
  for (int g = 1; g <= master_grp_num; ++g) {
    Tablespace *ts = master_space(g);
    if (ts == nullptr) continue;
    // Position 0 of the group heads its free entries; the space's mutex
    // keeps the list as it is while it is walked.
    MutexLock m(ts->mutex);
    // Free entries have no copy: they are read in place (their page
    // exists), not through the copy that wants one.
    const GStore *c = cache_get_gstore(gstore_no_of(g, 0, master_grp_num));
    if (c == nullptr) continue;
    int64_t guard = 0;  // a damaged list that loops ends here
    for (uint32_t n = c->next_no; n != 0 && ++guard <= (int64_t)GSTO_MAX_NO;) {
      const GStore *p = cache_get_gstore(n);
      if (p == nullptr) break;
      GStore e = *p;
      gstore_row(r, e, 0);
      n = e.next_no;
    }
  }
  return r.rows();
}
