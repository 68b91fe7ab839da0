// Routing of the gstore calls and their single-node senders, shared by
// gcall.cpp and gcall_rfc.cpp.
#pragma once

#include <cstdint>

#include "base/err.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "cluster/setup/clu_setup.h"

struct GStore;

// Sleeps 100 ms, then while node deaths are being handled.
void wait_master_change();


// Runs local() on the acting master, remote(master) elsewhere, and tries
// again after error 1125 at level 3 (trace `retry`, tag "GSTO", when
// given). A group with no acting master while no death is being handled
// raises 1125 at once: waiting would not change it.
template <class Master, class Local, class Remote>
auto route_gstore_call(Master master, Local local, Remote remote, const char *retry = nullptr,
                       uint32_t n = 0) {
  for (;;) {
    int m = master();
    if (m == my_node_id) return local();
    if (m == 0 && deading_num.load(std::memory_order_acquire) == 0) zm_raise(ERROR, 1125);
    try {
      return remote((uint16_t)m);
    } catch (ZMEx &e) {
      if (e.level != ERROR || e.no != 1125) throw;
    }
    wait_master_change();
    if (retry) reg_sys_trace("GSTO", retry, n);
  }
}

// Senders (gcall_rfc.cpp); each raises what the call raised.
uint32_t rfc_create_gstore(uint16_t node, uint64_t obj_id, int copy_num, int type, int encry_id,
                           int zone_id, GStore &out);
void rfc_init_gstore(uint16_t node, uint64_t obj_id, uint32_t gsto_no, int copy_num, int type);
void rfc_append_gstore(uint16_t node, uint32_t head, uint32_t tail_seen, GStore &out);
void rfc_append_imp_gstore(uint16_t node, uint32_t head, GStore &out);
// Codes 26 and 28 (head), 128 (head, encryptor).
void rfc_chain_call(uint16_t node, int code, uint32_t head, int encry_id = 0);
// Codes 30 and 38: the master's entry, all zeros when it has none.
void rfc_get_entry(uint16_t node, int code, uint32_t n, GStore &out);
int rfc_check_store_used(uint16_t node, uint32_t n, uint32_t store_no);
// Pipe 7: the chain from `first` into the cache; the number of entries
// received.
int rpc_fetch_gstores(uint16_t node, uint32_t first);
// Is (node, store) a copy of n in the cached entry.
int gstore_copy_used(uint32_t n, uint16_t node, uint32_t store_no);
