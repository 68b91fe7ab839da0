// Copying the acting master's setup to a joining node over pipe code 59
// (see member.h): one record per defined node, ended by a node id of 0.
//   u32 node id, u32 role flags, u32 state, u8 rack, u8 repair flag,
//   u8 LPU count, u8 storage weight, i64 join time, then per gate the
//   address (4 bytes, network order) and port (2 bytes, network order)
#include <cstring>

#include "cluster/member/member.h"
#include "cluster/member/member_int.h"
#include "cluster/pe/rmc_state.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "base/err.h"
#include "runtime/sys_state.h"

namespace {

constexpr int POLL_CFG_CODE = 59;

void _rpc_poll_cluster_cfg(RpcPipe *p) {
  for (int id = 1; id <= clu_node_num; ++id) {
    const CluNode *n = clu_node(id);
    if (!n || n->id == 0) continue;
    rpc_send_val<uint32_t>(p, (uint32_t)id);
    rpc_send_val<uint32_t>(p, n->flags.load());
    rpc_send_val<uint32_t>(p, n->state.load());
    rpc_send_val<uint8_t>(p, (uint8_t)n->rack);
    rpc_send_val<uint8_t>(p, n->repair.load());
    rpc_send_val<uint8_t>(p, n->lpu);
    rpc_send_val<uint8_t>(p, (uint8_t)n->weight);
    rpc_send_val<int64_t>(p, n->join_time.load());
    for (int g = 0; g < msg_gate_num; ++g) {
      rpc_send_val<uint32_t>(p, (uint32_t)n->gates[g].addr);
      rpc_send_val<uint16_t>(p, n->gates[g].port);
    }
  }
  rpc_send_val<uint32_t>(p, 0);
}

// Join notices of two nodes served at once both poll: one poll at a time
// rebuilds the storage server list.
Mutex poll_mu = {PTHREAD_MUTEX_INITIALIZER};

void poll_cluster_cfg() {
  int act = clu_acting_master(0);
  if (act <= 0 || act == my_node_id) return;
  MutexLock g(poll_mu);
  RpcPipe *p = rpc_begin((uint16_t)act, POLL_CFG_CODE);
  rpc_flush(p);
  stosrv_num = 0;
  for (;;) {
    uint32_t id = rpc_read_val<uint32_t>(p);
    if (id == 0) break;
    uint32_t flags = rpc_read_val<uint32_t>(p);
    uint32_t state = rpc_read_val<uint32_t>(p);
    uint8_t rack = rpc_read_val<uint8_t>(p), repair = rpc_read_val<uint8_t>(p);
    uint8_t lpu = rpc_read_val<uint8_t>(p), weight = rpc_read_val<uint8_t>(p);
    int64_t join = rpc_read_val<int64_t>(p);
    uint32_t addr[MSG_GATE_MAX];
    uint16_t port[MSG_GATE_MAX];
    for (int g = 0; g < msg_gate_num; ++g) {
      addr[g] = rpc_read_val<uint32_t>(p);
      port[g] = rpc_read_val<uint16_t>(p);
    }
    // A record of an id outside this node's table cannot be kept.
    CluNode *n = clu_node((int)id);
    if (!n) continue;
    // The identity and gate fields are plain: the receiving threads read
    // them without a lock, so only a field that differs is written (a node
    // whose addresses change while it runs is a setup change, not a join).
    if (n->id != (int32_t)id) n->id = (int32_t)id;
    n->flags.store(flags);
    if ((int)id != my_node_id) n->state.store((uint8_t)state);
    if (n->rack != (int8_t)rack) n->rack = (int8_t)rack;
    n->repair.store(repair);
    if (n->lpu != lpu) n->lpu = lpu;
    if (n->weight != (int8_t)weight) n->weight = (int8_t)weight;
    n->join_time.store(join);
    for (int g = 0; g < msg_gate_num; ++g) {
      if (n->gates[g].addr != addr[g]) n->gates[g].addr = addr[g];
      if (n->gates[g].port != port[g]) n->gates[g].port = port[g];
    }
    if ((int)id > clu_node_num) clu_node_num = (int)id;
    if ((flags & NODE_STORE) && stosrvs && stosrv_num < max_node_num) stosrvs[stosrv_num++] = (uint16_t)id;
  }
  rpc_stop(p);
  save_cluster_setups();
}

}  // namespace

void init_clu_poll() {
  set_rpc_code_fn(POLL_CFG_CODE, _rpc_poll_cluster_cfg);
  set_poll_cluster_config(poll_cluster_cfg);
}
