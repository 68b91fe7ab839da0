// Copy choice of readers, the acting master of a group, and the doors to
// temporary gstores, read duplicates and the other nodes.
#include <atomic>

#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gstore_int.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"

namespace {

// Chooses the node and store a reader of a gstore uses, and holds the hooks through which gstore
// code reaches temporary gstores, duplicate builds and other nodes. get_copy_info2 tries in turn
// the temporary lookup, a cached read duplicate, a copy on this node and the major on a live node,
// and raises 847 when none serves. The two atomic hooks may be unset: a null one counts as not
// found or is skipped.
std::atomic<TmpGStoreInfoFn> tmp_info_fn{nullptr};      // set at start-up; acquire/release
std::atomic<BuildGStoreDupFn> build_dup_fn{nullptr};
GStoreRemoteIf remote_if{};                              // set at start-up, before callers run

}  // namespace

void set_tmp_gstore_info_fn(TmpGStoreInfoFn fn) { tmp_info_fn.store(fn, std::memory_order_release); }
void set_build_gstore_dup_fn(BuildGStoreDupFn fn) { build_dup_fn.store(fn, std::memory_order_release); }
void set_gstore_remote_if(const GStoreRemoteIf &rif) { remote_if = rif; }
const GStoreRemoteIf &gstore_remote_if() { return remote_if; }

bool gs_tmp_info(uint32_t n, uint16_t *node, uint32_t *store_no, uint64_t *obj_id) {
  TmpGStoreInfoFn fn = tmp_info_fn.load(std::memory_order_acquire);
  return fn && fn(n, node, store_no, obj_id);
}

// Whole entries behind the block's 12-byte head: with 8192-byte blocks and 88-byte entries, 8180 /
// 88 gives 92.
int gstore_blk_entries() { return (g_blk_size - 12) / (int)sizeof(GStore); }

int gstore_acting_master(int g) { return clu_acting_master(g - 1); }

bool gs_serves_grp(int g) {
  if (!masters || g < 1 || g > master_grp_num) return false;
  const MasterGrp &m = masters[g - 1];
  return my_node_id != 0 && (m.first == my_node_id || m.second == my_node_id);
}

int gstore_live_mirror() {
  int m = mirror_nid;
  return (m != 0 && m != my_node_id && clu_node_alive(m)) ? m : 0;
}

namespace {

// A copy rebuilt in the open repair holds no versions older than its
// rebuild (its stamps were reset): a reader whose snapshot is older reads
// the major instead.
bool rebuilt_after_snapshot(uint32_t n, int place) {
  Thd *thd = curr_thd;
  const TransCtl *t = thd && thd->sto ? thd->sto->curr_trans : nullptr;
  if (!t || !t->active) return false;
  uint64_t snap = t->cmd_clock ? t->cmd_clock : t->begin_clock.load(std::memory_order_acquire);
  GStore e;
  if (!lock_cache_get_gstore(n, e)) return false;
  // Bit `place` of rep_flag marks that copy as rebuilt: 5 marks places 0 and 2. With rep_clock
  // 120, a snapshot of 100 rejects the copy and one of 120 accepts it.
  return e.rep_clock != 0 && (e.rep_flag >> place & 1) && snap != 0 && snap < e.rep_clock;
}

}  // namespace

void get_copy_info2(uint32_t n, uint16_t &node, uint32_t &store_no, int read_mode) {
  if (n > GSTO_MAX_NO) {
    uint64_t key = 0;
    if (!gs_tmp_info(n, &node, &store_no, &key)) zm_raise(ERROR, 847);
    return;
  }
  uint32_t dup = get_cache_store_no(n);
  if (dup != 0 && dup != 0xFFFFFFFFu) {
    node = (uint16_t)my_node_id;
    store_no = dup;
    return;
  }
  uint8_t num = 0, sta = 0;
  uint16_t nodes[3] = {0, 0, 0};
  uint32_t stores[3] = {0, 0, 0};
  uint32_t split = 0;
  cache_pick_copy_info(n, num, sta, nodes, stores, split);
  int cand = -1;
  for (int i = 0; i < 3; ++i) {
    // Two status bits per place, so place 2 is in bits 4 and 5. A usable local copy ends the
    // search; a major elsewhere is only remembered.
    int s = (sta >> (2 * i)) & 3;
    if (nodes[i] == my_node_id && nodes[i] != 0 &&
        (s == GSTO_MAJOR || (s == GSTO_COPY && !rebuilt_after_snapshot(n, i)))) {
      node = nodes[i];
      store_no = stores[i];
      return;
    }
    if (nodes[i] != 0 && s == GSTO_MAJOR) cand = i;
  }
  // An uncached entry leaves all nodes 0 and cand -1, so it ends here too; the code below indexes
  // with cand and relies on zm_raise not returning.
  CluNode *cn = cand >= 0 ? clu_node(nodes[cand]) : nullptr;
  if (!cn || cn->state.load() != NODE_ALIVE) zm_raise(ERROR, 847);
  if (read_mode == 3) {
    BuildGStoreDupFn fn = build_dup_fn.load(std::memory_order_acquire);
    if (fn) fn(n);
  }
  node = nodes[cand];
  store_no = stores[cand];
}

TmpGStoreInfoFn tmp_gstore_info_fn_now() { return tmp_info_fn.load(std::memory_order_acquire); }
