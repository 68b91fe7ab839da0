// Pipe 5: a master's control area from its partner (gsync.h).
#include "cluster/gstore/gsync.h"

#include <cstdio>
#include <cstring>

#include "base/mutex.h"
#include "base/xmsg.h"
#include "cluster/gstore/gchain_int.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"
#include "storage/file/space_tab.h"
#include "storage/space/space.h"
#include "storage/txn/lock.h"

namespace {

constexpr int16_t SYNC_END = 99;

void sync_group(uint16_t partner, int g, int mode) {
  Tablespace *ts = gs_space(g);
  if (!ts) return;
  RpcPipe *p = rpc_begin(partner, RPC_SYNC_GSTORES);
  rpc_send_val<int32_t>(p, g - 1);
  rpc_flush(p);
  int32_t want = rpc_read_val<int32_t>(p);
  // Both masters of a group sync from each other at once after a restart,
  // and each one's partner side streams under its space mutex: the mutex
  // is taken here only when the space must grow.
  if (ts->total_chunks.load() < want) {
    MutexLock l(ts->mutex);
    while (ts->total_chunks.load() < want) {
      xmsg_printf("sync append gstore own=%d,want=%d\r\n", (int)ts->total_chunks.load(), (int)want);
      fflush(stdout);
      if (!append_sys_space(ts)) break;
    }
  }
  for (;;) {
    GStore e;
    rpc_read(p, &e, (int)sizeof e);
    if (e.gsto_no == 0) break;
    // Only numbers of this group, which this space holds.
    if (e.gsto_no > GSTO_MAX_NO || gstore_grp(e.gsto_no, master_grp_num) != g) continue;
    // An entry the same as the cached one changes nothing: most of a
    // group's entries, whose saving one by one would hold the partner's
    // stream past the pipe's silence limit.
    GStore have{};
    GStore *slot = cache_get_gstore(e.gsto_no);
    if (slot) gs_copy_out(slot, have);
    have.dup_mask = e.dup_mask;
    have.dup_sto_no = e.dup_sto_no;
    if (slot && memcmp(&have, &e, sizeof e) == 0) continue;
    if (mode == 1 && slot && e.lsn < have.lsn) continue;
    sys_save_gstore(e, false);
  }
  rpc_send_val<int16_t>(p, SYNC_END);
  rpc_stop(p);
}

}  // namespace

void sync_all_gstores(uint16_t partner, int mode) {
  if (max_node_num <= 1 || partner == 0 || !clu_node_alive(partner)) return;
  for (int g = 1; g <= master_grp_num; ++g) sync_group(partner, g, mode);
}

void _rpc_sync_gstores(RpcPipe *p) {
  int32_t gi = rpc_read_val<int32_t>(p);
  const int grps = master_grp_num;
  const int g = grps > 0 && gi >= 0 ? gi % grps + 1 : 0;
  Tablespace *ts = g ? gs_space(g) : nullptr;
  GStoreTab *tab = g ? gstore_tabs[g] : nullptr;
  GStore zero{};
  if (!ts || !tab) {
    rpc_send_val<int32_t>(p, 0);
    rpc_send(p, &zero, (int)sizeof zero);
    rpc_flush(p);
    rpc_read_val<int16_t>(p);
    return;
  }
  TxLock grp(GSTO_GRP_LOCK | (uint64_t)g, LOCK_X);
  MutexLock l(ts->mutex);
  rpc_send_val<int32_t>(p, ts->total_chunks.load());
  for (int32_t page = 0; page < tab->page_num.load(std::memory_order_acquire); ++page) {
    GStore *pg = tab->pages[page].load(std::memory_order_acquire);
    if (!pg) continue;
    for (int k = 0; k < GSTO_PAGE; ++k) {
      GStore e;
      gs_copy_out(&pg[k], e);
      if (e.gsto_no != 0) rpc_send(p, &e, (int)sizeof e);
    }
  }
  rpc_send(p, &zero, (int)sizeof zero);
  rpc_flush(p);
  rpc_read_val<int16_t>(p);
}

void init_gsync() { set_rpc_code_fn(RPC_SYNC_GSTORES, _rpc_sync_gstores); }
