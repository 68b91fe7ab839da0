// Set-up of the chain and temporary-gstore tests: a calling thread with a
// transaction (locks), the storage base with master spaces GSYS1..G, the
// local system space, a data and a temporary space, stores and temporary
// stores, and a made-up cluster in which this node (1) masters every group.
#pragma once

#include <string>
#include <vector>

#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gchain.h"
#include "cluster/gstore/gstore.h"
#include "cluster/gstore/gtmp.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/storage_env.h"

struct GcEnv {
  StorageEnv env;   // before the thread record: its set-up makes the thread keys
  CallThdScope thd;
  GsCluster cl;
  explicit GcEnv(int grps = 1, int nodes = 1, std::vector<uint16_t> servers = {1})
      : cl(grps, nodes, std::move(servers)) {
    setup(grps);
  }
  void setup(int grps) {
    for (int g = 1; g <= grps; ++g) {
      std::string name = "GSYS" + std::to_string(g), path = "/CATA/" + name + ".SYS";
      ZM_OK(make_space(name.c_str(), path.c_str(), SPACE_GSYS, 8, -1, 8));
    }
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 16, -1, 8));
    ZM_OK(init_stores());
    ZM_OK(make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, 16, -1, 8));
    init_tmp_store_mgr();
    init_tmp_gstore_mgr();
    ZM_OK(sys_init_gstores());
  }
  ~GcEnv() {
    set_gchain_remote_if(GChainRemoteIf{});
    set_tmp_gstore_info_fn(nullptr);
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
  }
  GStore entry(uint32_t n) {
    GStore e{};
    cache_get_gstore(n, e);
    return e;
  }
  uint32_t first_free(int g = 1) { return cache_get_gstore(g, 0)->next_no; }
};

// A chain of `len` gstores of owner `obj` made through the calls (its head
// first).
inline std::vector<uint32_t> gs_chain(int len, uint64_t obj) {
  std::vector<uint32_t> v;
  uint32_t h = 0;
  [&] { ZM_OK(h = create_gstore(obj, 1, 0, 0, 0)); }();
  v.push_back(h);
  for (int i = 1; i < len; ++i) {
    uint32_t n = 0;
    [&] { ZM_OK(n = append_gstore(h, v.back())); }();
    v.push_back(n);
  }
  return v;
}

// Is store n in use (a dropped or freed record stays addressable).
inline bool store_live(uint32_t n) {
  Store *s = get_store(n);
  return s && store_state(s) != STO_FREE && store_state(s) != STO_DROPPED;
}
