// A made-up cluster for the gstore tests: `nodes` nodes (all alive, this
// node is 1), G master groups all served by this node, the storage-server
// list given, and store creations on other nodes captured instead of sent.
// The previous tables and values come back at scope end.
#pragma once

#include <vector>

#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"

// One captured create_store call; the callback's fifth argument is not kept.
struct RemoteCreate {
  uint16_t node;
  uint32_t gsto_no;
  int type, state;
};

// The capture-free callback reaches the list through this function. The static in an inline
// function is one vector for the whole program, so it outlives each cluster and the constructor
// has to clear it.
inline std::vector<RemoteCreate> &remote_creates() {
  static std::vector<RemoteCreate> v;
  return v;
}

class GsCluster {
 public:
  // The initializer list saves the globals before the body overwrites them.
  GsCluster(int grps, int nodes, std::vector<uint16_t> servers)
      : o_nodes_(clu_nodes), o_masters_(masters), o_srv_(stosrvs), o_zones_(sto_zones), o_srv_num_(stosrv_num),
        o_zones_num_(sto_zones_num), o_grps_(master_grp_num), o_max_(max_node_num), o_me_(my_node_id),
        o_flags_(my_node_flags), o_mirror_(mirror_nid), servers_(std::move(servers)) {
    if (!g_mem->alloc) init_mem_mgr();
    nodes_ = new CluNode[nodes]();
    // Ids count from 1 and the array from 0, so node 3 sits at index 2.
    for (int i = 0; i < nodes; ++i) {
      nodes_[i].id = i + 1;
      nodes_[i].flags = NODE_MASTER | NODE_STORE;
      nodes_[i].state = NODE_ALIVE;
    }
    masters_ = new MasterGrp[grps]();
    for (int g = 0; g < grps; ++g) masters_[g] = {1, 0};
    zones_ = new StoZone[4]();
    clu_nodes = nodes_;
    masters = masters_;
    // Points into the buffer of servers_, so that vector must not be resized while the cluster
    // stands.
    stosrvs = servers_.data();
    stosrv_num = (int32_t)servers_.size();
    sto_zones = zones_;
    sto_zones_num = 2;
    master_grp_num = grps;
    max_node_num = nodes;
    my_node_id = 1;
    my_node_flags = NODE_MASTER | NODE_STORE;
    mirror_nid = 0;
    remote_creates().clear();
    GStoreRemoteIf rif{};
    rif.create_store = [](uint16_t node, uint32_t gsto_no, int type, int state, int) -> uint32_t {
      remote_creates().push_back({node, gsto_no, type, state});
      // Invented store numbers tell node and order apart: a first create on node 2 returns 2001, a
      // second one on node 3 returns 3002.
      return 1000u * node + (uint32_t)remote_creates().size();
    };
    set_gstore_remote_if(rif);
    // Runs once the globals are in place, so what it reads of the cluster is this one.
    init_gstore_mgr();
  }
  // The globals are put back before the arrays are freed, so they never point at freed memory. The
  // remote interface becomes an empty one, not the one set before.
  ~GsCluster() {
    set_gstore_remote_if(GStoreRemoteIf{});
    clu_nodes = o_nodes_;
    masters = o_masters_;
    stosrvs = o_srv_;
    sto_zones = o_zones_;
    stosrv_num = o_srv_num_;
    sto_zones_num = o_zones_num_;
    master_grp_num = o_grps_;
    max_node_num = o_max_;
    my_node_id = o_me_;
    my_node_flags = o_flags_;
    mirror_nid = o_mirror_;
    delete[] nodes_;
    delete[] masters_;
    delete[] zones_;
  }
  // Nodes and groups are asked for by their number from 1, zones by plain index from 0.
  CluNode &node(int nid) { return nodes_[nid - 1]; }
  MasterGrp &grp(int g) { return masters_[g - 1]; }
  StoZone &zone(int z) { return zones_[z]; }

 private:
  CluNode *o_nodes_;
  MasterGrp *o_masters_;
  uint16_t *o_srv_;
  StoZone *o_zones_;
  int32_t o_srv_num_, o_zones_num_, o_grps_, o_max_, o_me_;
  uint32_t o_flags_;
  int32_t o_mirror_;
  std::vector<uint16_t> servers_;
  CluNode *nodes_ = nullptr;
  MasterGrp *masters_ = nullptr;
  StoZone *zones_ = nullptr;
};

// An entry with the given copies (node, state) and lsn.
inline GStore gs_entry(uint32_t n, uint64_t lsn, std::vector<std::pair<int, int>> copies = {{2, 1}}) {
  GStore e{};
  e.gsto_no = n;
  e.head_no = n;
  e.set_head(true);
  e.lsn = lsn;
  for (size_t i = 0; i < copies.size() && i < 3; ++i) {
    e.node_id[i] = (uint16_t)copies[i].first;
    // Store numbers follow the copy's position: 101 always means the second copy given.
    e.store_no[i] = 100 + (uint32_t)i;
    e.set_copy_sta((int)i, copies[i].second);
  }
  // With no copies this is 0, which makes the entry a free one.
  e.set_store_num((int)copies.size());
  return e;
}
